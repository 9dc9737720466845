// One SIP request or response held as parsed objects: the start-line fields, one object per
// known header (a list for the headers that may repeat), the unknown headers kept whole, the
// SDP body and the other body kinds.
//
// Receiving: split the datagram with eStringArray::SplitLines, remove each line's leading
// white space (eStringArray::TrimLeft) and call Decode. Any header value that its class
// refuses rejects the whole message; missing mandatory headers are the caller's business.
//
// Sending: fill the members through the accessors, set a body with one of the body setters and
// call Encode with the send buffer (3072 bytes for the SIP call controller). Encode writes the
// headers in a fixed order, each only when it holds something, computes Content-Length from
// the body it writes, and always leaves the text NUL-terminated. A piece that does not fit is
// skipped whole, never cut; when anything was left out, IsTruncated() is TRUE afterwards and
// the text must not be sent as if it were the message.
//
// A message has no lock: one thread uses it at a time.
#pragma once

#include "platform/wintypes.h"
#include "sipmsg/sipaccept.h"
#include "sipmsg/sipalertinfo.h"
#include "sipmsg/sipallow.h"
#include "sipmsg/sipallowevents.h"
#include "sipmsg/sipauthorization.h"
#include "sipmsg/sipcallid.h"
#include "sipmsg/sipcallpark.h"
#include "sipmsg/sipcontact.h"
#include "sipmsg/sipcontentlength.h"
#include "sipmsg/sipcontenttype.h"
#include "sipmsg/sipcseq.h"
#include "sipmsg/sipdeviceid.h"
#include "sipmsg/sipdiversion.h"
#include "sipmsg/sipevent.h"
#include "sipmsg/sipexpires.h"
#include "sipmsg/sipfrom.h"
#include "sipmsg/sipfwdext.h"
#include "sipmsg/sipheader.h"
#include "sipmsg/siphistoryinfo.h"
#include "sipmsg/sipicdinfo.h"
#include "sipmsg/sipiginfo.h"
#include "sipmsg/sipigpass.h"
#include "sipmsg/sipmaxforwards.h"
#include "sipmsg/sipminse.h"
#include "sipmsg/sipprivacy.h"
#include "sipmsg/sipprivateassertedidentity.h"
#include "sipmsg/sipprivatechargeinfo.h"
#include "sipmsg/sipprivatehvcodec.h"
#include "sipmsg/sipprivatehvemergencynumber.h"
#include "sipmsg/sipprivatehvgateway.h"
#include "sipmsg/sipprivatehvgid.h"
#include "sipmsg/sipprivatehvmaxsimcalls.h"
#include "sipmsg/sipprivatehvnumberofcalls.h"
#include "sipmsg/sipprivatehvsettings.h"
#include "sipmsg/sipprivatehvsourceaddress.h"
#include "sipmsg/sipprivatehvsourcertp.h"
#include "sipmsg/sipprivatehvtrunk.h"
#include "sipmsg/sipprivatehvuser.h"
#include "sipmsg/sipprivatepreferredidentity.h"
#include "sipmsg/sipproxyauthenticate.h"
#include "sipmsg/sipproxyauthorization.h"
#include "sipmsg/sipproxyrequire.h"
#include "sipmsg/sipquintum.h"
#include "sipmsg/siprack.h"
#include "sipmsg/siprecordroute.h"
#include "sipmsg/sipreferredby.h"
#include "sipmsg/sipreferto.h"
#include "sipmsg/sipremotepartyid.h"
#include "sipmsg/sipreplaces.h"
#include "sipmsg/siprequire.h"
#include "sipmsg/siproute.h"
#include "sipmsg/siprpidprivacy.h"
#include "sipmsg/siprseq.h"
#include "sipmsg/sipsdp.h"
#include "sipmsg/sipserver.h"
#include "sipmsg/sipsessionexpires.h"
#include "sipmsg/sipsubscriptionstate.h"
#include "sipmsg/sipsupported.h"
#include "sipmsg/siptimestamp.h"
#include "sipmsg/sipto.h"
#include "sipmsg/sipunknown.h"
#include "sipmsg/sipurl.h"
#include "sipmsg/sipuseragent.h"
#include "sipmsg/sipvalueptr.h"
#include "sipmsg/sipvia.h"
#include "sipmsg/sipwarning.h"
#include "sipmsg/sipwwwauthenticate.h"
#include "toolkit/estring.h"
#include "toolkit/estringarray.h"

class SIPMessage {
public:
    // Content-type codes of SIPContentType that select how a body is read and written.
    enum {
        BODY_OTHER = 0,
        BODY_SDP = 1,
        BODY_TEXT = 2,
        BODY_SIPFRAG = 3,
        BODY_DTMF = 4,
        BODY_DTMF_RELAY = 5,
        BODY_SIPURA = 6,
    };
    enum { SDP_SCRATCH_SIZE = 1024 };

    // An empty message; the method text is GetMethodName(methodCode). The receive path
    // constructs (FALSE, 0, 0) and decodes into it.
    SIPMessage(BOOL isResponse = FALSE, int methodCode = 0, int statusCode = 0);
    // A copy holds a copy of every header, list and body.
    SIPMessage(const SIPMessage&) = default;
    SIPMessage& operator=(const SIPMessage&) = default;
    // A move hands over what can be handed over (texts, the block of rare headers) and copies
    // the rest; the source is left valid but unspecified.
    SIPMessage(SIPMessage&&) = default;
    SIPMessage& operator=(SIPMessage&&) = default;
    virtual ~SIPMessage() = default;

    // ---- Parsing ---------------------------------------------------------------------------
    // 0 when the whole message was accepted, 1 at the first error (the message keeps what was
    // parsed before it). Decoding adds to what the message holds; decode into a new message.
    // decodeBody FALSE keeps any body as text; lightMode keeps the rarely used headers as
    // unknown headers instead of parsing them.
    int Decode(eStringArray& lines, BOOL decodeBody, BOOL lightMode);
    int DecodeStartLine(eString line);
    // 0 accepted, 1 malformed, 2 the line is empty (the header section ends).
    int DecodeHeader(eString line, BOOL lightMode);
    int DecodeDTMFRelayLine(eString line);
    int DecodeSipuraLine(eString line);
    // Where the body of a received message text starts: the offset just after the empty line
    // that ends its header section, with line ends as Decode reads them (CR LF, a lone CR or a
    // lone LF). -1 when the text holds no such line before its end or a NUL byte: the header
    // section was cut short. The body's length on the wire is then length minus that offset,
    // to be held against Content-Length.
    static int FindBodyStart(const char* text, int length);

    // ---- Building --------------------------------------------------------------------------
    // Writes the message at the cursor, NUL-terminated. Afterwards a request without
    // Max-Forwards holds 70, Content-Length holds the length of the body written (0 when none
    // is) and a response's reason phrase is the table's. IsTruncated() tells whether anything
    // was left out.
    virtual void Encode(char** cursor, unsigned* remaining);
    void EncodeRequestLine(char** cursor, unsigned* remaining);
    void EncodeStatusLine(char** cursor, unsigned* remaining);
    // TRUE when the last Encode could not write the whole message into the room it was given
    // (a header piece, the body or part of the SDP was skipped). Such a text must not be sent.
    BOOL IsTruncated() const { return m_bTruncated; }

    // Bodies: each setter replaces an earlier body.
    void SetSDP(const SIPSDP& sdp);
    void SetTextBody(const char* text);
    void SetSipfragBody(const char* text);
    void SetDTMFRelayBody(const char* text);
    void SetSipuraBody(const char* text);
    // Raw body with its content-type text; the content-type code stays as it was.
    void SetBody(const char* body, const char* contentType);
    // Copy display name, URI, tag and header parameters; the member keeps its present flag
    // and its quoted-name and angle-bracket flags.
    void SetFrom(const SIPFrom& from);
    void SetTo(const SIPTo& to);

    // ---- Start line ------------------------------------------------------------------------
    BOOL IsResponse() const { return m_bIsResponse; }
    void SetResponse(BOOL isResponse) { m_bIsResponse = isResponse; }
    int GetMethod() const { return m_nMethod; }
    const char* GetMethodText() const { return m_strMethod; }
    // Sets the method code and its table text.
    void SetMethod(int methodCode);
    int GetStatusCode() const { return m_nStatusCode; }
    void SetStatusCode(int statusCode) { m_nStatusCode = statusCode; }
    const char* GetReasonPhrase() const { return m_strReasonPhrase; }
    SIPURL& GetRequestURI() { return m_RequestURI; }
    const SIPURL& GetRequestURI() const { return m_RequestURI; }
    void SetRequestURI(const SIPURL& uri) { m_RequestURI = uri; }

    // ---- Headers (the objects themselves; the message keeps ownership) ---------------------
    SIPAllow& GetAllow() { return m_Allow; }
    const SIPAllow& GetAllow() const { return m_Allow; }
    SIPAllowEvents& GetAllowEvents() { return m_AllowEvents; }
    const SIPAllowEvents& GetAllowEvents() const { return m_AllowEvents; }
    SIPCallID& GetCallID() { return m_CallID; }
    const SIPCallID& GetCallID() const { return m_CallID; }
    SIPCSeq& GetCSeq() { return m_CSeq; }
    const SIPCSeq& GetCSeq() const { return m_CSeq; }
    SIPContentLength& GetContentLength() { return m_ContentLength; }
    const SIPContentLength& GetContentLength() const { return m_ContentLength; }
    SIPContentType& GetContentType() { return m_ContentType; }
    const SIPContentType& GetContentType() const { return m_ContentType; }
    SIPExpires& GetExpires() { return m_Expires; }
    const SIPExpires& GetExpires() const { return m_Expires; }
    SIPMaxForwards& GetMaxForwards() { return m_MaxForwards; }
    const SIPMaxForwards& GetMaxForwards() const { return m_MaxForwards; }
    SIPFrom& GetFrom() { return m_From; }
    const SIPFrom& GetFrom() const { return m_From; }
    SIPTo& GetTo() { return m_To; }
    const SIPTo& GetTo() const { return m_To; }
    SIPHeaderArray<SIPContact>& GetContacts() { return m_Contacts; }
    const SIPHeaderArray<SIPContact>& GetContacts() const { return m_Contacts; }
    SIPHeaderArray<SIPVia>& GetVias() { return m_Vias; }
    const SIPHeaderArray<SIPVia>& GetVias() const { return m_Vias; }
    SIPHeaderArray<SIPRecordRoute>& GetRecordRoutes() { return m_RecordRoutes; }
    const SIPHeaderArray<SIPRecordRoute>& GetRecordRoutes() const { return m_RecordRoutes; }
    SIPHeaderArray<SIPRoute>& GetRoutes() { return m_Routes; }
    const SIPHeaderArray<SIPRoute>& GetRoutes() const { return m_Routes; }
    SIPHeaderArray<SIPUnknown>& GetUnknowns() { return m_Unknowns; }
    const SIPHeaderArray<SIPUnknown>& GetUnknowns() const { return m_Unknowns; }
    SIPUserAgent& GetUserAgent() { return m_UserAgent; }
    const SIPUserAgent& GetUserAgent() const { return m_UserAgent; }
    SIPServer& GetServer() { return m_Server; }
    const SIPServer& GetServer() const { return m_Server; }
    SIPDeviceID& GetDeviceID() { return m_DeviceID; }
    const SIPDeviceID& GetDeviceID() const { return m_DeviceID; }
    SIPRSeq& GetRSeq() { return m_RSeq; }
    const SIPRSeq& GetRSeq() const { return m_RSeq; }
    SIPRAck& GetRAck() { return m_RAck; }
    const SIPRAck& GetRAck() const { return m_RAck; }
    SIPRequire& GetRequire() { return m_Require; }
    const SIPRequire& GetRequire() const { return m_Require; }
    SIPProxyRequire& GetProxyRequire() { return m_ProxyRequire; }
    const SIPProxyRequire& GetProxyRequire() const { return m_ProxyRequire; }
    SIPSupported& GetSupported() { return m_Supported; }
    const SIPSupported& GetSupported() const { return m_Supported; }
    SIPMinSE& GetMinSE() { return m_MinSE; }
    const SIPMinSE& GetMinSE() const { return m_MinSE; }
    SIPSessionExpires& GetSessionExpires() { return m_SessionExpires; }
    const SIPSessionExpires& GetSessionExpires() const { return m_SessionExpires; }
    SIPHeaderArray<SIPRemotePartyID>& GetRemotePartyIDs() { return m_RemotePartyIDs; }
    const SIPHeaderArray<SIPRemotePartyID>& GetRemotePartyIDs() const { return m_RemotePartyIDs; }
    SIPHeaderArray<SIPRPIDPrivacy>& GetRPIDPrivacies() { return m_RPIDPrivacies; }
    const SIPHeaderArray<SIPRPIDPrivacy>& GetRPIDPrivacies() const { return m_RPIDPrivacies; }
    SIPHeaderArray<SIPDiversion>& GetDiversions() { return m_Diversions; }
    const SIPHeaderArray<SIPDiversion>& GetDiversions() const { return m_Diversions; }
    SIPHeaderArray<SIPHistoryInfo>& GetHistoryInfos() { return m_HistoryInfos; }
    const SIPHeaderArray<SIPHistoryInfo>& GetHistoryInfos() const { return m_HistoryInfos; }

    // The Contact at index (0 is the first); NULL past the end.
    SIPContact* GetContact(int index) const { return index < 0 ? nullptr : m_Contacts.GetAt(index); }
    void SetRoutes(const SIPHeaderArray<SIPRoute>& routes) { m_Routes = routes; }
    void SetContacts(const SIPHeaderArray<SIPContact>& contacts) { m_Contacts = contacts; }
    // One more Via, Contact or Remote-Party-ID, put first in its list.
    void AddVia(const SIPVia& via) { m_Vias.AddHead(via); }
    void AddVia(SIPVia&& via) { m_Vias.AddHead(std::move(via)); }
    void AddContact(const SIPContact& contact) { m_Contacts.AddHead(contact); }
    void AddRemotePartyID(const SIPRemotePartyID& rpid) { m_RemotePartyIDs.AddHead(rpid); }

    // Authentication, transfer, event, identity, vendor and private headers. Most messages
    // carry none or one of them, so each one's object is made when the message first needs
    // it (a message that carries one holds only that one, not the whole set); read through a
    // const message, an absent one reads as a new, empty header.
    // FALSE while none of them was made (parsed or asked for through a non-const accessor).
    BOOL HasExtraHeaders() const { return m_pExtras != nullptr; }
    SIPAuthorization& GetAuthorization() { return Extras().m_Authorization.Get(); }
    const SIPAuthorization& GetAuthorization() const {
        return ReadExtras().m_Authorization.Read();
    }
    SIPWWWAuthenticate& GetWWWAuthenticate() { return Extras().m_WWWAuthenticate.Get(); }
    const SIPWWWAuthenticate& GetWWWAuthenticate() const {
        return ReadExtras().m_WWWAuthenticate.Read();
    }
    SIPProxyAuthorization& GetProxyAuthorization() { return Extras().m_ProxyAuthorization.Get(); }
    const SIPProxyAuthorization& GetProxyAuthorization() const {
        return ReadExtras().m_ProxyAuthorization.Read();
    }
    SIPProxyAuthenticate& GetProxyAuthenticate() { return Extras().m_ProxyAuthenticate.Get(); }
    const SIPProxyAuthenticate& GetProxyAuthenticate() const {
        return ReadExtras().m_ProxyAuthenticate.Read();
    }
    SIPReferTo& GetReferTo() { return Extras().m_ReferTo.Get(); }
    const SIPReferTo& GetReferTo() const { return ReadExtras().m_ReferTo.Read(); }
    SIPReferredBy& GetReferredBy() { return Extras().m_ReferredBy.Get(); }
    const SIPReferredBy& GetReferredBy() const {
        return ReadExtras().m_ReferredBy.Read();
    }
    SIPReplaces& GetReplaces() { return Extras().m_Replaces.Get(); }
    const SIPReplaces& GetReplaces() const { return ReadExtras().m_Replaces.Read(); }
    SIPEvent& GetEvent() { return Extras().m_Event.Get(); }
    const SIPEvent& GetEvent() const { return ReadExtras().m_Event.Read(); }
    SIPSubscriptionState& GetSubscriptionState() { return Extras().m_SubscriptionState.Get(); }
    const SIPSubscriptionState& GetSubscriptionState() const {
        return ReadExtras().m_SubscriptionState.Read();
    }
    SIPTimestamp& GetTimestamp() { return Extras().m_Timestamp.Get(); }
    const SIPTimestamp& GetTimestamp() const {
        return ReadExtras().m_Timestamp.Read();
    }
    SIPAccept& GetAccept() { return Extras().m_Accept.Get(); }
    const SIPAccept& GetAccept() const { return ReadExtras().m_Accept.Read(); }
    SIPPrivateHVGateway& GetGateway() { return Extras().m_HVGateway.Get(); }
    const SIPPrivateHVGateway& GetGateway() const {
        return ReadExtras().m_HVGateway.Read();
    }
    SIPPrivateHVCodec& GetCodec() { return Extras().m_HVCodec.Get(); }
    const SIPPrivateHVCodec& GetCodec() const { return ReadExtras().m_HVCodec.Read(); }
    // Kept with the message itself: the dialog puts it on nearly every request it sends.
    SIPPrivateHVNumberOfCalls& GetNumberOfCalls() { return m_HVNumberOfCalls; }
    const SIPPrivateHVNumberOfCalls& GetNumberOfCalls() const { return m_HVNumberOfCalls; }
    SIPPrivateHVEmergencyNumber& GetEmergencyNumber() { return Extras().m_HVEmergencyNumber.Get(); }
    const SIPPrivateHVEmergencyNumber& GetEmergencyNumber() const {
        return ReadExtras().m_HVEmergencyNumber.Read();
    }
    SIPPrivateHVSourceAddress& GetSourceAddress() { return Extras().m_HVSourceAddress.Get(); }
    const SIPPrivateHVSourceAddress& GetSourceAddress() const {
        return ReadExtras().m_HVSourceAddress.Read();
    }
    SIPPrivateHVUser& GetHVUser() { return Extras().m_HVUser.Get(); }
    const SIPPrivateHVUser& GetHVUser() const { return ReadExtras().m_HVUser.Read(); }
    SIPPrivateHVMaxSimCalls& GetMaxSimCalls() { return Extras().m_HVMaxSimCalls.Get(); }
    const SIPPrivateHVMaxSimCalls& GetMaxSimCalls() const {
        return ReadExtras().m_HVMaxSimCalls.Read();
    }
    SIPPrivateHVTrunk& GetTrunk() { return Extras().m_HVTrunk.Get(); }
    const SIPPrivateHVTrunk& GetTrunk() const { return ReadExtras().m_HVTrunk.Read(); }
    SIPPrivateHVSourceRTP& GetSourceRTP() { return Extras().m_HVSourceRTP.Get(); }
    const SIPPrivateHVSourceRTP& GetSourceRTP() const {
        return ReadExtras().m_HVSourceRTP.Read();
    }
    SIPPrivateHVGID& GetGID() { return Extras().m_HVGID.Get(); }
    const SIPPrivateHVGID& GetGID() const { return ReadExtras().m_HVGID.Read(); }
    SIPPrivateHVSettings& GetSettings() { return Extras().m_HVSettings.Get(); }
    const SIPPrivateHVSettings& GetSettings() const {
        return ReadExtras().m_HVSettings.Read();
    }
    SIPPrivateAssertedIdentity& GetAssertedIdentity() { return Extras().m_AssertedIdentity.Get(); }
    const SIPPrivateAssertedIdentity& GetAssertedIdentity() const {
        return ReadExtras().m_AssertedIdentity.Read();
    }
    SIPPrivatePreferredIdentity& GetPreferredIdentity() { return Extras().m_PreferredIdentity.Get(); }
    const SIPPrivatePreferredIdentity& GetPreferredIdentity() const {
        return ReadExtras().m_PreferredIdentity.Read();
    }
    SIPPrivacy& GetPrivacy() { return Extras().m_Privacy.Get(); }
    const SIPPrivacy& GetPrivacy() const { return ReadExtras().m_Privacy.Read(); }
    SIPQuintum& GetQuintum() { return Extras().m_Quintum.Get(); }
    const SIPQuintum& GetQuintum() const { return ReadExtras().m_Quintum.Read(); }
    SIPPrivateChargeInfo& GetChargeInfo() { return Extras().m_ChargeInfo.Get(); }
    const SIPPrivateChargeInfo& GetChargeInfo() const {
        return ReadExtras().m_ChargeInfo.Read();
    }
    SIPWarning& GetWarning() { return Extras().m_Warning.Get(); }
    const SIPWarning& GetWarning() const { return ReadExtras().m_Warning.Read(); }
    SIPAlertInfo& GetAlertInfo() { return Extras().m_AlertInfo.Get(); }
    const SIPAlertInfo& GetAlertInfo() const {
        return ReadExtras().m_AlertInfo.Read();
    }
    SIPCallPark& GetCallPark() { return Extras().m_CallPark.Get(); }
    const SIPCallPark& GetCallPark() const { return ReadExtras().m_CallPark.Read(); }
    SIPIGPass& GetIGPass() { return Extras().m_IGPass.Get(); }
    const SIPIGPass& GetIGPass() const { return ReadExtras().m_IGPass.Read(); }
    SIPIGInfo& GetIGInfo() { return Extras().m_IGInfo.Get(); }
    const SIPIGInfo& GetIGInfo() const { return ReadExtras().m_IGInfo.Read(); }
    SIPICDInfo& GetICDInfo() { return Extras().m_ICDInfo.Get(); }
    const SIPICDInfo& GetICDInfo() const { return ReadExtras().m_ICDInfo.Read(); }
    SIPFwdext& GetFwdext() { return Extras().m_Fwdext.Get(); }
    const SIPFwdext& GetFwdext() const { return ReadExtras().m_Fwdext.Read(); }

    // ---- Bodies ----------------------------------------------------------------------------
    // Made on first use (most messages carry none); through a const message an absent one
    // reads as a new, empty SDP.
    SIPSDP& GetSDP() { return m_SDP.Get(); }
    const SIPSDP& GetSDP() const { return m_SDP.Read(); }
    BOOL HasSDP() const { return m_bHasSDP; }
    const char* GetBody() const { return m_strBody; }
    char GetDTMFSignal() const { return m_cDTMFSignal; }
    int GetDTMFDuration() const { return m_nDTMFDuration; }
    const char* GetSipuraLine() const { return m_strSipuraLine; }

protected:
    struct ExtraHeaders {
        SIPLazy<SIPAuthorization> m_Authorization;
        SIPLazy<SIPWWWAuthenticate> m_WWWAuthenticate;
        SIPLazy<SIPProxyAuthorization> m_ProxyAuthorization;
        SIPLazy<SIPProxyAuthenticate> m_ProxyAuthenticate;
        SIPLazy<SIPReferTo> m_ReferTo;
        SIPLazy<SIPReferredBy> m_ReferredBy;
        SIPLazy<SIPReplaces> m_Replaces;
        SIPLazy<SIPEvent> m_Event;
        SIPLazy<SIPSubscriptionState> m_SubscriptionState;
        SIPLazy<SIPTimestamp> m_Timestamp;
        SIPLazy<SIPAccept> m_Accept;
        SIPLazy<SIPPrivateHVGateway> m_HVGateway;
        SIPLazy<SIPPrivateHVCodec> m_HVCodec;
        SIPLazy<SIPPrivateHVEmergencyNumber> m_HVEmergencyNumber;
        SIPLazy<SIPPrivateHVSourceAddress> m_HVSourceAddress;
        SIPLazy<SIPPrivateHVUser> m_HVUser;
        SIPLazy<SIPPrivateHVMaxSimCalls> m_HVMaxSimCalls;
        SIPLazy<SIPPrivateHVTrunk> m_HVTrunk;
        SIPLazy<SIPPrivateHVSourceRTP> m_HVSourceRTP;
        SIPLazy<SIPPrivateHVGID> m_HVGID;
        SIPLazy<SIPPrivateHVSettings> m_HVSettings;
        SIPLazy<SIPPrivateAssertedIdentity> m_AssertedIdentity;
        SIPLazy<SIPPrivatePreferredIdentity> m_PreferredIdentity;
        SIPLazy<SIPPrivacy> m_Privacy;
        SIPLazy<SIPQuintum> m_Quintum;
        SIPLazy<SIPPrivateChargeInfo> m_ChargeInfo;
        SIPLazy<SIPWarning> m_Warning;
        SIPLazy<SIPAlertInfo> m_AlertInfo;
        SIPLazy<SIPCallPark> m_CallPark;
        SIPLazy<SIPIGPass> m_IGPass;
        SIPLazy<SIPIGInfo> m_IGInfo;
        SIPLazy<SIPICDInfo> m_ICDInfo;
        SIPLazy<SIPFwdext> m_Fwdext;
    };

    ExtraHeaders& Extras() {
        if (!m_pExtras) m_pExtras.reset(new ExtraHeaders);
        return *m_pExtras;
    }
    static const ExtraHeaders& DefaultExtras();
    // Reading never makes a header: through a const object an absent one reads as empty.
    const ExtraHeaders& ReadExtras() const { return m_pExtras ? *m_pExtras : DefaultExtras(); }

    // Writes everything; FALSE when one of this class's own pieces (start line, body, the
    // SDP or its Content-Length) did not fit.
    BOOL EncodeText(char** cursor, unsigned* remaining);
    int DecodeHeaderText(const char* text, int length, BOOL lightMode, eString& value);
    int DecodeStartText(const char* text, int length);
    void AppendTextBody(eStringArray& lines, int first);

    BOOL m_bIsResponse;
    eString m_strMethod;
    int m_nMethod;
    SIPURL m_RequestURI;
    int m_nStatusCode;
    eString m_strReasonPhrase;
    SIPAllow m_Allow;
    SIPAllowEvents m_AllowEvents;
    SIPCallID m_CallID;
    SIPCSeq m_CSeq;
    SIPContentLength m_ContentLength;
    SIPContentType m_ContentType;
    SIPExpires m_Expires;
    SIPMaxForwards m_MaxForwards;
    SIPFrom m_From;
    SIPTo m_To;
    SIPHeaderArray<SIPContact> m_Contacts;
    SIPHeaderArray<SIPVia> m_Vias;
    SIPHeaderArray<SIPRecordRoute> m_RecordRoutes;
    SIPHeaderArray<SIPRoute> m_Routes;
    SIPHeaderArray<SIPUnknown> m_Unknowns;
    SIPUserAgent m_UserAgent;
    SIPServer m_Server;
    SIPDeviceID m_DeviceID;
    SIPRSeq m_RSeq;
    SIPRAck m_RAck;
    SIPRequire m_Require;
    SIPProxyRequire m_ProxyRequire;
    SIPSupported m_Supported;
    SIPMinSE m_MinSE;
    SIPSessionExpires m_SessionExpires;
    SIPHeaderArray<SIPRemotePartyID> m_RemotePartyIDs;
    SIPHeaderArray<SIPRPIDPrivacy> m_RPIDPrivacies;
    SIPHeaderArray<SIPDiversion> m_Diversions;
    SIPHeaderArray<SIPHistoryInfo> m_HistoryInfos;
    SIPPrivateHVNumberOfCalls m_HVNumberOfCalls;
    SIPValuePtr<ExtraHeaders> m_pExtras;
    SIPLazy<SIPSDP> m_SDP;
    BOOL m_bHasSDP;
    BOOL m_bDecodeBody;
    eString m_strBody;
    char m_cDTMFSignal;
    int m_nDTMFDuration;
    eString m_strSipuraLine;
    BOOL m_bTruncated;
};
