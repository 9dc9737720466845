// SIPDialog: what a message from the peer says about the call. Its Contact (corrected for NAT),
// its software, charging data, the route set, the options it asks for in P-HV-Settings and
// P-HV-Gateway, and its SDP: remote SDP, hold state, packet format and the remote media, and
// whether an offer's SDP can be used at all.
#include <cstring>
#include <utility>

#include "sipctl/sipdialog.h"
#include "sipctl/sipmanager.h"
#include "sipctl/sipresolve.h"
#include "sipmsg/sipdef.h"

using namespace sipctl;

namespace {

// Works on its own copy, so the caller's token stays as parsed; every option value and list item
// below goes through it before being compared or converted.
eString Trimmed(eString text) {
    text.TrimLeft();
    text.TrimRight();
    return text;
}

// Coder names of a coder list: G.729 18, G.711 u-law 0, G.711 A-law 8; others skipped; at most 10.
void ParseCoderList(const eString& list, RTPInfo& out) {
    // The count is reset first, so a list of only unknown names leaves no coders rather than the
    // previous ones.
    out.m_dwCoderCount = 0;
    eString rest(list), name;
    // Each pass takes one comma-separated item off rest, and names past kMaxCoders are dropped.
    // Example: "g729, foo, 711" gives coders 18 and 0 with a count of 2.
    while (rest.GetLength() > 0 && out.m_dwCoderCount < RTPInfo::kMaxCoders) {
        rest.ExtractToken(',', name);
        const eString n = Trimmed(name);
        // All ones marks "no match": a name that fits none of the three groups keeps it and is
        // skipped below.
        DWORD coder = 0xFFFFFFFFu;
        for (const char* g729 : {"729", "G729", "G.729"})
            if (n.CompareNoCase(g729) == 0) coder = 18;
        // The bare "711" and "G.711" count as u-law; only names that end in A give A-law.
        for (const char* ulaw : {"711U", "711", "G711U", "G.711U", "G711", "G.711"})
            if (n.CompareNoCase(ulaw) == 0) coder = 0;
        for (const char* alaw : {"711A", "G711A", "G.711A"})
            if (n.CompareNoCase(alaw) == 0) coder = 8;
        if (coder != 0xFFFFFFFFu) out.m_dwCoders[out.m_dwCoderCount++] = coder;
    }
}

// Accepts exactly the spellings that ParseCoderList maps to u-law, so A-law names return false.
bool IsG711Name(const eString& value) {
    for (const char* name : {"711U", "711", "G711U", "G.711U", "G711", "G.711"})
        if (value.CompareNoCase(name) == 0) return true;
    return false;
}

}  // namespace

// The flag options are only ever switched on here, so a later message without an item keeps what
// an earlier one set. Only prack, rx-prf-id and codec-flags can switch something off.
void SIPDialog::TakeOptions(SIPMessage& message) {
    // A message without any of the private headers (the common case) is read through empty
    // ones, rather than making its whole set of rarely used headers just to find them absent.
    SIPPrivateHVSettings noSettings;
    SIPPrivateHVGateway noGateway;
    const bool extras = message.HasExtraHeaders();
    SIPPrivateHVSettings& settings = extras ? message.GetSettings() : noSettings;
    SIPPrivateHVGateway& gateway = extras ? message.GetGateway() : noGateway;
    const SIPMessage& in = message;
    // This is the shared output of every item() look-up and holds the value of the most recent one
    // that succeeded.
    eString value;
    // With no settings at all every look-up fails; value is read only after one that succeeded.
    const bool anySettings = settings.m_Params.GetCount() > 0;
    auto item = [&](const char* name) { return anySettings && settings.GetValue(name, value) != FALSE; };
    // A flag is set when the setting is named at all, whatever its value, or when the gateway
    // header carries the token. A null token checks the settings only.
    auto flag = [&](const char* name, const char* token, BOOL& member) {
        if (item(name) || (token && gateway.Contains(token))) member = TRUE;
    };
    flag("early-answer", "early-answer", m_bEarlyAnswer);
    flag("ringback", "ringback", m_bRingback);
    flag("moh", "moh", m_bMusicOnHold);
    flag("modem", "modem", m_bModem);
    flag("modem-g711", "modem-g711", m_bModemG711);
    // When fax-mode is in the settings it decides alone: any other value leaves T.38 mode as it
    // was, and the gateway token is then not consulted.
    if (item("fax-mode")) {
        if (Trimmed(value).CompareNoCase("ARTP-T38") == 0) m_bT38FaxMode = TRUE;
    } else if (gateway.Contains("ARTP-T38")) {
        m_bT38FaxMode = TRUE;
    }
    flag("fax-bypass", "fax-bypass", m_bFaxBypass);
    flag("silence", "silence", m_bSilence);
    flag("preferred-codec", "preferred-codec", m_bPreferredCodec);
    flag("403", "403", m_bRemap403);
    // An empty value leaves the earlier drop numbers untouched.
    if (item("drop-to") && value.GetLength() > 0) m_nDropTo = Trimmed(value).ToInt();
    if (item("drop-from") && value.GetLength() > 0) m_nDropFrom = Trimmed(value).ToInt();
    flag("force-connect", nullptr, m_bForceConnect);
    if (item("prack") && value.GetLength() > 0) {
        if (Trimmed(value).CompareNoCase("no") == 0) {
            m_bPrackWanted = FALSE;
            // "100rel" leaves the front of the Supported text with the ", " that follows it.
            if (m_strSupported.Find("100rel", 0) == 0) {
                // Only a leading 100rel is removed. Example: "100rel, timer" becomes ", timer",
                // then " timer", then "timer".
                eString rest = m_strSupported.Mid(6);
                if (rest.GetAt(0) == ',') rest = rest.Mid(1);
                rest.TrimLeft();
                m_strSupported = rest;
            }
        } else {
            m_bPrackWanted = TRUE;
        }
    }
    // With a non-empty value, anything other than yes (no, or any other word) turns it off.
    if (item("rx-prf-id") && value.GetLength() > 0)
        m_bRxPrfId = Trimmed(value).CompareNoCase("yes") == 0 ? TRUE : FALSE;
    // item() must run first, because && makes it fill value before Trimmed(value) reads it. Only a
    // G.711 name turns no-JBC on.
    if (item("nojbc") && IsG711Name(Trimmed(value))) m_bNoJBC = TRUE;
    if (item("codec-flags")) {
        eString rest(value), token;
        // Unknown words are skipped, and e2ecn-nosdp sets both E2ECN flags.
        while (rest.GetLength() > 0) {
            rest.ExtractToken(',', token);
            // The words are compared without regard to case, as every option value here.
            const eString t = Trimmed(token);
            auto is = [&t](const char* word) { return t.CompareNoCase(word) == 0; };
            if (is("no-reorder") || is("noreorder")) {
                m_bCoderReorderAllowed = FALSE;
            } else if (is("cpe-changes") || is("cpechanges")) {
                m_bCPEChanges = TRUE;
            } else if (is("e2ecn")) {
                m_bE2ECN = TRUE;
            } else if (is("e2ecn-nosdp") || is("e2ecnnosdp")) {
                m_bE2ECN = TRUE;
                m_bE2ECNNoSDP = TRUE;
            }
        }
    }
    // Only the first message that names a model fills the phone model. fw is appended only
    // together with a model, and it reuses value only after the model text was copied. Example:
    // model X and fw Y give "model=X;fw=Y", which is the form ParsePhoneModel splits.
    if (m_strPhoneModel.GetLength() == 0 && item("model")) {
        eString model = "model=";
        model += Trimmed(value);
        if (item("fw")) {
            model += ";fw=";
            model += Trimmed(value);
        }
        m_strPhoneModel = model;
    }
    if (item("fax-ani")) m_strFaxANI = Trimmed(value);
    // Without the item, the default of u-law then G.729 is restored on every message, even over a
    // list an earlier message set.
    if (item("fax-ani-codec")) {
        ParseCoderList(value, m_FaxANICoders);
    } else {
        m_FaxANICoders.m_dwCoders[0] = 0;
        m_FaxANICoders.m_dwCoders[1] = 18;
        m_FaxANICoders.m_dwCoderCount = 2;
    }
    // An empty user keeps the one taken from an earlier message.
    if (*in.GetHVUser().GetUser()) m_strPrivateUser = in.GetHVUser().GetUser();
    // The codec setting wins over the codec header. With neither, the earlier requested list
    // stays.
    if (item("codec"))
        ParseCoderList(value, m_RequestedCoders);
    else if (*in.GetCodec().GetValue())
        ParseCoderList(eString(in.GetCodec().GetValue()), m_RequestedCoders);

    // With no item, the count is 0 when a settings header is present and otherwise comes from its
    // own header. An item with an empty value changes nothing.
    if (!item("max-sim-calls")) {
        if (settings.IsPresent()) {
            m_nMaxSimCalls = 0;
            m_nMaxSimCallsDirection = 2;
        } else {
            m_nMaxSimCalls = in.GetMaxSimCalls().GetValue();
            m_nMaxSimCallsDirection = 2;
        }
    } else if (value.GetLength() > 0) {
        eString count, direction;
        // Example: "4, To-GW" gives 4 calls with direction 4, and an unknown direction word gives
        // 5. Without a comma, the direction is 2.
        if (value.Split(',', count, direction)) {
            m_nMaxSimCalls = Trimmed(count).ToInt();
            const eString d = Trimmed(direction);
            m_nMaxSimCallsDirection = d.CompareNoCase("From-GW") == 0 ? 3 : d.CompareNoCase("To-GW") == 0 ? 4 : 5;
        } else {
            m_nMaxSimCalls = Trimmed(value).ToInt();
            m_nMaxSimCallsDirection = 2;
        }
    }
}

// Takes what an incoming request or answer says about the peer, in a fixed order, and returns TRUE
// when it carries an offer to answer. TakeOptions runs after the manager's defaults replaced the
// peer's settings, so the defaults win. Offer detection follows TakeOptions because it reads
// m_bCPEChanges and m_RequestedCoders.
BOOL SIPDialog::ProcessRemoteMessage(SIPMessage& message) {
    // 1. Where the peer can be reached, corrected for a NAT between us.
    if (const SIPContact* contact = message.GetContact(0); contact && *contact->GetHost()) {
        // Only a Contact with a host replaces the target; otherwise the old remote target stays.
        m_RemoteTarget = *contact;
        const char* received = contact->GetReceived();
        if (*received) {
            const bool sameHost = std::strcmp(received, contact->GetHost()) == 0;
            const bool keep =
                (sameHost && !m_Settings.m_bCheckNATPort) || (sameHost && contact->GetRPort() == contact->GetPort());
            if (!keep) {
                m_RemoteTarget.SetHost(received);
                m_RemoteTarget.SetPort(contact->GetRPort());
            }
        }
        // received and rport are cleared from the stored copy.
        m_RemoteTarget.SetReceived("");
        m_RemoteTarget.SetRPort(0);
    }
    // 2. Its software.
    if (message.GetUserAgent().IsPresent()) m_strRemoteUserAgent = message.GetUserAgent().GetValue();
    if (message.GetServer().IsPresent()) m_strRemoteServer = message.GetServer().GetValue();
    // 3. Charging data.
    if (m_Settings.m_bEnableChargeInfoFromSIP) {
        // With the header, its user is taken unless an override is set. Without it, the fill value
        // is used, and with neither the old value stays.
        if (std::as_const(message).GetChargeInfo().IsPresent()) {
            m_strChargeInfo = std::as_const(message).GetChargeInfo().GetUser();
            if (m_Settings.m_strOverrideChargeInfo.GetLength() > 0)
                m_strChargeInfo = m_Settings.m_strOverrideChargeInfo;
        } else if (m_Settings.m_strFillChargeInfo.GetLength() > 0) {
            m_strChargeInfo = m_Settings.m_strFillChargeInfo;
        }
    }
    // 4. The route set, once per dialog, from an INVITE or an answer to it that opens the dialog.
    const int status = message.GetStatusCode();
    const bool inviteRequest = !message.IsResponse() && message.GetMethod() == SIP_METHOD_INVITE;
    const bool inviteAnswer =
        message.IsResponse() && message.GetCSeq().GetMethod() == SIP_METHOD_INVITE && status >= 102 && status <= 200;
    // Only the first Record-Route set of the dialog is kept; later messages cannot change it.
    if (message.GetRecordRoutes().GetCount() > 0 && m_RouteSet.GetCount() == 0 && (inviteRequest || inviteAnswer)) {
        BuildRouteSet(m_RouteSet, message.GetRecordRoutes());
        // An answer lists the routes from the far side, so the list is reversed to start next to
        // this side.
        if (message.IsResponse()) m_RouteSet.Reverse();
    }
    // 5. The manager's default settings replace what the peer sent.
    if (m_pManager) {
        const eString defaults = m_pManager->GetDefaultSettings();
        if (defaults.GetLength() > 0) {
            // The peer's settings are discarded, not merged, whenever the default text is
            // non-empty.
            message.GetSettings().Clear();
            eString text(defaults);
            message.GetSettings().Parse(text);
        }
    }
    // 6. Capabilities.
    if (m_Settings.m_bEnableUpdate && message.GetAllow().Contains("UPDATE")) m_bPeerAllowsUpdate = TRUE;
    if (message.GetSupported().Contains("x-sipura")) m_bPeerSipura = TRUE;
    // 7, 8. Options.
    TakeOptions(message);

    // 9. Offer detection.
    m_bDelayedOffer = FALSE;
    BOOL offer = FALSE;
    // A description whose media cannot be used (no dotted IPv4 address that fits, or SRTP only)
    // is not taken: the media must never go to a cut-short or unresolved address.
    bool hasSDP = message.GetSDP().m_strConnectionAddress.GetLength() > 0 && IsUsableSDP(message.GetSDP());
    if (hasSDP) {
        // An SDP equal to the stored remote one is not a new offer.
        offer = (m_bRemoteSDPKnown && m_RemoteSDP == message.GetSDP()) ? FALSE : TRUE;
    } else if (m_bCPEChanges && inviteRequest) {
        m_bDelayedOffer = TRUE;
        offer = TRUE;
        if (m_Settings.m_bAllowInitialInviteWithoutSDP && m_nState == UA_IDLE && m_RequestedCoders.m_dwCoderCount > 0) {
            SIPSDP fake;
            fake.m_strSessionName = "Fake SDP";
            fake.m_strOwnerUser = "fake";
            fake.m_dwOwnerSessionID = static_cast<DWORD>(GetSDPSessionID());
            fake.m_dwOwnerVersion = static_cast<DWORD>(NextSDPVersion());
            fake.m_strOwnerAddress = "0.0.0.0";
            fake.m_strConnectionAddress = "0.0.0.0";
            fake.m_wAudioPort = 1234;
            fake.m_wT38Port = 1234;
            fake.SetCodecs(m_RequestedCoders.m_dwCoders, m_RequestedCoders.m_dwCoderCount, FALSE);
            fake.m_byRFC2833PayloadType = 101;
            fake.m_bT38 = FALSE;
            fake.m_bAnnexB = FALSE;
            fake.m_nDirection = SIPSDP::DIR_NONE;
            message.SetSDP(fake);
            m_bFakeSDP = TRUE;
            hasSDP = true;
        }
    }

    // 10. The remote SDP and the media made from it.
    if (hasSDP) {
        m_bRemoteSDPKnown = TRUE;
        m_RemoteSDP = message.GetSDP();
        if (m_RemoteSDP.m_nDirection == SIPSDP::DIR_SENDONLY || m_RemoteSDP.m_nDirection == SIPSDP::DIR_INACTIVE)
            m_RemoteSDP.m_strConnectionAddress = "0.0.0.0";
        if (m_RemoteSDP.m_strConnectionAddress == "0.0.0.0") {
            m_bOnHold = TRUE;
            // The call-park value is read only while on hold and is cleared otherwise.
            m_strCallPark = static_cast<const SIPMessage&>(message).GetCallPark().GetCallPark();
        } else {
            m_bOnHold = FALSE;
            m_strCallPark = "";
        }
        // format stays 0 unless one of the two peer tests picks another value; the second test
        // wins when both match.
        DWORD format = 0;
        const char* product = message.IsResponse() ? message.GetServer().GetValue() : message.GetUserAgent().GetValue();
        static const char kAudiocodes[] = "Audiocodes-Sip-Gateway";
        // Only peers whose Server (in an answer) or User-Agent (in a request) starts with the
        // fixed prefix are tested. Example with base 30000: port 30120 passes, while 30125 and
        // 30240 do not.
        if (std::strncmp(product, kAudiocodes, sizeof kAudiocodes - 1) == 0) {
            // The T.38 port is tested when T.38 is the first coder; otherwise the audio port is
            // tested.
            const WORD port = (m_RemoteSDP.m_dwCoderCount > 0 && m_RemoteSDP.m_dwCoders[0] == SIPSDP::T38_PAYLOAD)
                                  ? m_RemoteSDP.m_wT38Port
                                  : m_RemoteSDP.m_wAudioPort;
            // 30000 is used when no manager is set.
            const WORD base = m_pManager ? m_pManager->GetRTPBasePort() : 30000;
            if (port >= base && port < base + 240 && port % 10 == 0) format = 5;
        }
        eString ignored;
        // Once a message marks the peer, the mark holds for the whole dialog, so later messages
        // without the token still get format 7.
        if (m_bDazuraVuvevPeer ||
            (message.HasExtraHeaders() && (message.GetGateway().Contains("dazuravuvev") ||
                                           message.GetSettings().GetValue("dazuravuvev", ignored)))) {
            format = 7;
            m_bDazuraVuvevPeer = TRUE;
        }
        // The media is built from the adjusted copy, so a held call's media address is 0.0.0.0.
        m_RemoteMedia = RTPInfo(m_RemoteSDP.m_strConnectionAddress, m_RemoteSDP.m_wAudioPort, m_RemoteSDP.m_dwCoders,
                                m_RemoteSDP.m_dwCoderCount, m_RemoteSDP.m_wT38Port, m_RemoteSDP.m_byRFC2833PayloadType,
                                format, m_RemoteSDP.m_bTelephoneEvent, 0);
    } else {
        // m_RemoteSDP and m_RemoteMedia keep the last description; only its direction, the hold
        // state and the park value are reset.
        m_strCallPark = "";
        m_RemoteSDP.m_nDirection = SIPSDP::DIR_NONE;
        m_bOnHold = FALSE;
    }

    // 11. The coders the caller asked for go first.
    const int method = message.GetMethod();
    // Only INVITE, UPDATE or ACK requests that carried or were given SDP are reordered, and only
    // when both the setting and the peer's codec-flags allow it.
    if (m_Settings.m_bReorderInviteCoders && m_bCoderReorderAllowed && m_RequestedCoders.m_dwCoderCount > 0 && hasSDP &&
        !message.IsResponse() &&
        (method == SIP_METHOD_INVITE || method == SIP_METHOD_UPDATE || method == SIP_METHOD_ACK))
        ReorderCoders(&m_RemoteMedia, &m_RequestedCoders);
    return offer;
}

// Puts the preferred coders that the list holds first, in preferred order and without repeats,
// then the list's other coders in their own order. Example: list 8,0,18 with preferred 18,0 gives
// 18,0,8.
void SIPDialog::ReorderCoders(RTPInfo* list, const RTPInfo* preferred) {
    // A list of one coder or none, or an empty preference, has nothing to reorder.
    if (!list || !preferred || list->m_dwCoderCount <= 1 || preferred->m_dwCoderCount == 0) return;
    DWORD reordered[RTPInfo::kMaxCoders];
    DWORD n = 0;
    auto contains = [](const DWORD* coders, DWORD count, DWORD coder) {
        for (DWORD i = 0; i < count; ++i)
            if (coders[i] == coder) return true;
        return false;
    };
    // n never passes the list's own count in either loop, so reordered holds no more entries than
    // the list.
    for (DWORD i = 0; i < preferred->m_dwCoderCount && n < list->m_dwCoderCount; ++i) {
        const DWORD c = preferred->m_dwCoders[i];
        if (contains(list->m_dwCoders, list->m_dwCoderCount, c) && !contains(reordered, n, c)) reordered[n++] = c;
    }
    for (DWORD i = 0; i < list->m_dwCoderCount && n < list->m_dwCoderCount; ++i) {
        const DWORD c = list->m_dwCoders[i];
        if (!contains(preferred->m_dwCoders, preferred->m_dwCoderCount, c)) reordered[n++] = c;
    }
    for (DWORD i = 0; i < n; ++i) list->m_dwCoders[i] = reordered[i];
}

// Returns FALSE for SRTP media or for a connection address that is not dotted IPv4. It also
// refuses an address too long for RTPInfo's address field with one byte left for its terminator.
BOOL SIPDialog::IsUsableSDP(const SIPSDP& sdp) {
    if (sdp.m_bSRTP) return FALSE;
    const eString& address = sdp.m_strConnectionAddress;
    DWORD parsed = 0;
    return (address.GetLength() < static_cast<int>(sizeof RTPInfo().m_szIPAddress) && ParseDottedIPv4(address, &parsed))
               ? TRUE
               : FALSE;
}
