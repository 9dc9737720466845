// Received SIP datagrams (at most what the receive path reads): split into lines and decoded
// as the receive path does (the first byte of the input chooses light mode). The oracle reads
// the same text itself: its own line split, start line, table of header names (compact forms
// and light mode included) and reading of every header class (sipmodel.h). It requires:
//   - the message is accepted exactly when the oracle reads it (an SDP body, which fuzz_sdp
//     checks, may still refuse it);
//   - the decoded message holds what the oracle read: the start line, every header the
//     parser dispatches (whether it was present, and every field of it, list elements in
//     order), the unknown headers and the body, field by field;
//   - it builds into the call controller's 3072-byte send buffer and into a roomy one (output
//     contract: inside the room, ending with its NUL at the cursor, truncation flagged
//     exactly), and a copy builds the same text;
//   - the roomy text decodes again, builds the same text, and the second message holds what
//     the first one held as the message writes it: every header the message's rules write, as
//     its print carries it (fuzzsupport.h), the others as a new message holds them. (Bodies
//     decoded into fields, SDP, DTMF relay and x-sipura, are sent only when set for sending,
//     so a decoded one is not in the built text; the reason phrase is the table's.)
// Only an address that was written as a mailto URI (the Request-URI, or the address of one
// header or list element) reads back otherwise (fuzzsupport.h): everything else the built
// text carries must read back from it, and the message with a plain address in its place is
// checked in full.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzzsupport.h"
#include "sipmodel.h"
#include "sipmsg/sipmessage.h"
#include "toolkit/estringarray.h"

using namespace fuzzsupport;
using std::string;
using std::string_view;

namespace {

constexpr const char* kTarget = "fuzz_sipmessage";
constexpr unsigned kSendBuffer = 3072;
constexpr unsigned kRoomy = 1 << 17;

// ---- Building ------------------------------------------------------------------------------

// A scratch of room bytes and one more, filled with kFill, is kept from one build to the next:
// filling a fresh 128 KiB for every build cost most of this target's time. Building needs no
// zeroed room (each piece is terminated where it ends, and a message ends with its NUL), so
// only the bytes the last build wrote are set back to the fill; the rest still holds it, as a
// fresh scratch would.
constexpr char kFill = 0x5A;
struct Scratch {
    std::vector<char> bytes;
    std::size_t used = 0;
};

// Builds and checks the output contract: inside the room (the byte past it untouched), the text
// ending with its NUL just before the cursor, cursor and room agreeing.
string EncodeChecked(SIPMessage& msg, unsigned room) {
    static std::map<unsigned, Scratch> scratches;
    Scratch& s = scratches[room];
    if (s.bytes.empty()) s.bytes.assign(room + 1, kFill);
    std::memset(s.bytes.data(), kFill, s.used);
    char* const buf = s.bytes.data();
    char* cursor = buf;
    unsigned remaining = room;
    msg.Encode(&cursor, &remaining);
    const auto written = static_cast<std::size_t>(cursor - buf);
    s.used = std::min<std::size_t>(written + 1, room);
    if (buf[room] != kFill) Fail(kTarget, "wrote past the room", "", "");
    if (written != room - remaining) Fail(kTarget, "cursor and room disagree", "", "");
    const char* end = static_cast<const char*>(std::memchr(buf, 0, room));
    if (written == 0 || end != buf + written - 1) Fail(kTarget, "text does not end with its NUL at the cursor", "", "");
    return string(static_cast<const char*>(buf), end);
}

int Decode(SIPMessage& msg, const string& text, BOOL light) {
    eStringArray lines;
    lines.SplitLines(eString(text.c_str()));
    lines.TrimLeft();
    return msg.Decode(lines, TRUE, light);
}

// ---- The header kinds ----------------------------------------------------------------------
// One entry per header name the parser dispatches: its compact form, whether light mode keeps
// it as an unknown header, the oracle's reader, and how a decoded message holds and writes it.

struct Kind {
    string name;  // lower case
    char compact = 0;
    bool light = false;  // its full name is kept as an unknown header in light mode (see LookUp)
    bool list = false;
    bool address = false;             // its value (each element's) opens with a name-address
    std::vector<string> fromAddress;  // fields the class reads from its address's headers
    model::Reader read;
    Fields defaults;  // a new object's (element's) fields
    // Single headers: the member's fields and present flag; lists: each element's fields.
    std::function<Fields(SIPMessage&)> of;
    std::function<int(SIPMessage&)> present;
    std::function<std::vector<Fields>(SIPMessage&)> elements;
    // Whether the message writes it (a list: which elements print), and what its print carries.
    std::function<bool(SIPMessage&)> written;
    std::function<std::vector<bool>(SIPMessage&)> elementsWritten;
    std::function<Fields(Fields)> carried;
    // A plain address in place of each converted one (marks: one per element, or one).
    std::function<void(SIPMessage&, const std::vector<bool>&)> makePlain;
};

using Written = std::function<bool(SIPMessage&)>;

template <class H, class Get>
Kind Single(const char* name, char compact, bool light, model::Reader read, Get get, Written written) {
    Kind k;
    k.name = name;
    k.compact = compact;
    k.light = light;
    k.read = std::move(read);
    k.defaults = fields::Defaults<H>();
    k.of = [get](SIPMessage& m) { return fields::Of(get(m)); };
    k.present = [get](SIPMessage& m) { return get(m).IsPresent(); };
    k.written = std::move(written);
    k.carried = [](Fields f) { return Carried<H>(std::move(f)); };
    if constexpr (requires(H h) { h.m_URL; }) {
        k.address = true;
        k.fromAddress = FromAddress<H>();
        k.makePlain = [get](SIPMessage& m, const std::vector<bool>& marks) {
            if (!marks.empty() && marks[0]) get(m).m_URL = PlainAddress(get(m).m_URL);
        };
    }
    return k;
}

template <class T, class Get>
Kind List(const char* name, char compact, bool light, model::Reader read, Get get) {
    Kind k;
    k.name = name;
    k.compact = compact;
    k.light = light;
    k.list = true;
    k.read = std::move(read);
    k.defaults = fields::Defaults<T>();
    k.elements = [get](SIPMessage& m) {
        std::vector<Fields> out;
        for (T* e = get(m).m_pHead; e; e = e->m_pNext) out.push_back(fields::Of(*e));
        return out;
    };
    k.elementsWritten = [get](SIPMessage& m) {
        std::vector<bool> out;
        for (T* e = get(m).m_pHead; e; e = e->m_pNext) out.push_back(!PrintsNothing(*e));
        return out;
    };
    k.carried = [](Fields f) { return Carried<T>(std::move(f)); };
    if constexpr (requires(T t) { t.m_URL; }) {
        k.address = true;
        k.fromAddress = FromAddress<T>();
        k.makePlain = [get](SIPMessage& m, const std::vector<bool>& marks) {
            std::size_t i = 0;
            for (T* e = get(m).m_pHead; e; e = e->m_pNext, ++i)
                if (i < marks.size() && marks[i]) e->m_URL = PlainAddress(e->m_URL);
        };
    }
    return k;
}

// What a header whose print writes a text carries back: that text read again by a new object.
std::function<Fields(Fields)> Reread(const Fields& defaults, model::Reader read, std::function<string(Fields&)> text) {
    return [defaults, read, text](Fields f) {
        Fields out = defaults;
        string value = text(f);
        read(out, value);
        return out;
    };
}

// The message's rules for writing a header: always, or when its own print writes something.
Written Always() {
    return [](SIPMessage&) { return true; };
}
template <class Get>
Written PrintsSomething(Get get) {
    return [get](SIPMessage& m) { return !PrintsNothing(get(m)); };
}

#define MEMBER(expr) \
    [](SIPMessage & m) -> auto& { return expr; }

std::vector<Kind> MakeKinds() {
    using namespace model;
    std::vector<Kind> k;
    const auto value = [](const char* key) { return [key](Fields& f) { return f[key]; }; };
    const auto valueOr = [](const char* empty) {
        return [empty](Fields& f) { return f["value"].empty() ? string(empty) : f["value"]; };
    };

    k.push_back(Single<SIPAccept>("accept", 0, true, TrimmedTokens, MEMBER(m.GetAccept()),
                                  [](SIPMessage& m) { return m.GetAccept().m_bSend || m.GetAccept().IsPresent(); }));
    k.back().carried =
        Reread(k.back().defaults, TrimmedTokens, valueOr("application/sdp, application/dtmf, application/dtmf-relay"));
    k.push_back(Single<SIPAlertInfo>("alert-info", 0, true, AlertInfo, MEMBER(m.GetAlertInfo()),
                                     PrintsSomething(MEMBER(m.GetAlertInfo()))));
    k.push_back(Single<SIPAllow>("allow", 0, true, Allow, MEMBER(m.GetAllow()),
                                 [](SIPMessage& m) { return m.GetAllow().m_bSend || m.GetAllow().IsPresent(); }));
    k.back().carried =
        Reread(k.back().defaults, Allow,
               valueOr("INVITE, ACK, CANCEL, BYE, REGISTER, OPTIONS, PRACK, SUBSCRIBE, NOTIFY, INFO, UPDATE, REFER"));
    k.push_back(
        Single<SIPAllowEvents>("allow-events", 0, true, TrimmedTokens, MEMBER(m.GetAllowEvents()), [](SIPMessage& m) {
            SIPAllowEvents& h = m.GetAllowEvents();
            return h.m_strValue.GetLength() > 0 || h.m_Events.GetCount() > 0 || h.IsPresent();
        }));
    // Without a value text it writes its tokens joined by ','.
    k.back().carried = Reread(k.back().defaults, TrimmedTokens, [](Fields& f) {
        if (!f["value"].empty()) return f["value"];
        string joined;
        for (const string& tag : model::Items(f["tags"])) joined += (joined.empty() ? "" : ",") + tag;
        return joined;
    });
    k.push_back(Single<SIPAuthorization>(
        "authorization", 0, false, Credentials, MEMBER(m.GetAuthorization()),
        [](SIPMessage& m) { return !m.IsResponse() && *m.GetAuthorization().GetUserName() != '\0'; }));
    k.push_back(Single<SIPCallID>("call-id", 'i', false, LeftTrimmed, MEMBER(m.GetCallID()), Always()));
    k.push_back(Single<SIPCallPark>("call-park", 0, true, CallPark, MEMBER(m.GetCallPark()),
                                    PrintsSomething(MEMBER(m.GetCallPark()))));
    k.push_back(List<SIPContact>("contact", 'm', false, Contact, MEMBER(m.GetContacts())));
    // Content-Length and Content-Type are written with the body (CheckRoundTrip).
    k.push_back(
        Single<SIPContentLength>("content-length", 'l', false, ContentLength, MEMBER(m.GetContentLength()), Always()));
    k.push_back(Single<SIPContentType>("content-type", 'c', false, ContentType, MEMBER(m.GetContentType()), Always()));
    k.push_back(Single<SIPCSeq>("cseq", 0, false, CSeq, MEMBER(m.GetCSeq()), Always()));
    k.push_back(Single<SIPDeviceID>("device-id", 0, false, LeftTrimmed, MEMBER(m.GetDeviceID()),
                                    [](SIPMessage& m) { return *m.GetDeviceID().GetValue() != '\0'; }));
    k.push_back(List<SIPDiversion>("diversion", 0, true, Diversion, MEMBER(m.GetDiversions())));
    k.push_back(Single<SIPEvent>("event", 0, false, Event, MEMBER(m.GetEvent()),
                                 [](SIPMessage& m) { return *m.GetEvent().GetEvent() != '\0'; }));
    k.push_back(Single<SIPExpires>("expires", 0, false, Expires, MEMBER(m.GetExpires()),
                                   [](SIPMessage& m) { return m.GetExpires().GetValue() != -1; }));
    // It writes its text when it has one, else its number.
    k.back().carried =
        Reread(k.back().defaults, Expires, [](Fields& f) { return f["text"].empty() ? f["value"] : f["text"]; });
    k.push_back(Single<SIPFrom>("from", 'f', false, Address, MEMBER(m.GetFrom()), Always()));
    k.push_back(
        Single<SIPFwdext>("fwdext", 0, true, Fwdext, MEMBER(m.GetFwdext()), PrintsSomething(MEMBER(m.GetFwdext()))));
    k.push_back(List<SIPHistoryInfo>("history-info", 0, true, HistoryInfo, MEMBER(m.GetHistoryInfos())));
    k.push_back(Single<SIPICDInfo>("icd-info", 0, true, ICDInfo, MEMBER(m.GetICDInfo()),
                                   PrintsSomething(MEMBER(m.GetICDInfo()))));
    k.push_back(
        Single<SIPIGInfo>("ig-info", 0, true, IGInfo, MEMBER(m.GetIGInfo()), PrintsSomething(MEMBER(m.GetIGInfo()))));
    k.push_back(
        Single<SIPIGPass>("ig-pass", 0, true, Trimmed, MEMBER(m.GetIGPass()), PrintsSomething(MEMBER(m.GetIGPass()))));
    k.push_back(Single<SIPMaxForwards>("max-forwards", 0, false, NumberValue, MEMBER(m.GetMaxForwards()),
                                       [](SIPMessage& m) { return m.GetMaxForwards().GetValue() != -1; }));
    k.push_back(Single<SIPMinSE>("min-se", 0, true, MinSE, MEMBER(m.GetMinSE()), [](SIPMessage& m) {
        return m.GetMinSE().m_nSeconds != 0 || m.GetMinSE().IsPresent();
    }));
    k.push_back(Single<SIPPrivateAssertedIdentity>("p-asserted-identity", 0, false, Identity,
                                                   MEMBER(m.GetAssertedIdentity()), [](SIPMessage& m) {
                                                       SIPURL& u = m.GetAssertedIdentity().m_URL;
                                                       return *u.GetHost() != '\0' || *u.GetUser() != '\0';
                                                   }));
    k.push_back(Single<SIPPrivateChargeInfo>("p-charge-info", 0, true, ChargeInfo, MEMBER(m.GetChargeInfo()),
                                             PrintsSomething(MEMBER(m.GetChargeInfo()))));
    k.push_back(Single<SIPPrivateHVCodec>("p-hv-codec", 0, true, Trimmed, MEMBER(m.GetCodec()),
                                          PrintsSomething(MEMBER(m.GetCodec()))));
    k.push_back(Single<SIPPrivateHVEmergencyNumber>("p-hv-emergency-number", 0, false, Trimmed,
                                                    MEMBER(m.GetEmergencyNumber()),
                                                    PrintsSomething(MEMBER(m.GetEmergencyNumber()))));
    k.push_back(Single<SIPPrivateHVGateway>("p-hv-gateway", 0, true, HVGateway, MEMBER(m.GetGateway()),
                                            PrintsSomething(MEMBER(m.GetGateway()))));
    k.back().carried = Reread(k.back().defaults, HVGateway, value("text"));
    k.push_back(Single<SIPPrivateHVGID>("p-hv-gid", 0, false, Trimmed, MEMBER(m.GetGID()),
                                        PrintsSomething(MEMBER(m.GetGID()))));
    k.push_back(Single<SIPPrivateHVMaxSimCalls>("p-hv-max-sim-calls", 0, false, NumberValue, MEMBER(m.GetMaxSimCalls()),
                                                PrintsSomething(MEMBER(m.GetMaxSimCalls()))));
    k.push_back(Single<SIPPrivateHVNumberOfCalls>("p-hv-number-of-calls", 0, false, HVNumberOfCalls,
                                                  MEMBER(m.GetNumberOfCalls()),
                                                  PrintsSomething(MEMBER(m.GetNumberOfCalls()))));
    k.push_back(Single<SIPPrivateHVSourceAddress>("p-hv-sa", 0, false, HVSourceAddress, MEMBER(m.GetSourceAddress()),
                                                  PrintsSomething(MEMBER(m.GetSourceAddress()))));
    k.push_back(Single<SIPPrivateHVSettings>("p-hv-settings", 0, false, HVSettings, MEMBER(m.GetSettings()),
                                             PrintsSomething(MEMBER(m.GetSettings()))));
    k.back().carried = Reread(k.back().defaults, HVSettings, value("text"));
    k.push_back(Single<SIPPrivateHVSourceRTP>("p-hv-source-rtp", 0, false, Trimmed, MEMBER(m.GetSourceRTP()),
                                              PrintsSomething(MEMBER(m.GetSourceRTP()))));
    k.push_back(Single<SIPPrivateHVTrunk>("p-hv-trunk", 0, false, Trimmed, MEMBER(m.GetTrunk()),
                                          PrintsSomething(MEMBER(m.GetTrunk()))));
    k.push_back(Single<SIPPrivateHVUser>("p-hv-user", 0, false, HVUser, MEMBER(m.GetHVUser()),
                                         PrintsSomething(MEMBER(m.GetHVUser()))));
    k.push_back(Single<SIPPrivatePreferredIdentity>("p-preferred-identity", 0, false, Identity,
                                                    MEMBER(m.GetPreferredIdentity()), [](SIPMessage& m) {
                                                        SIPURL& u = m.GetPreferredIdentity().m_URL;
                                                        return *u.GetHost() != '\0' || *u.GetUser() != '\0';
                                                    }));
    k.push_back(Single<SIPPrivacy>("privacy", 0, false, Privacy, MEMBER(m.GetPrivacy()), [](SIPMessage& m) {
        return (m.GetPrivacy().m_strText.GetLength() > 0 || m.GetPrivacy().IsPresent()) &&
               !PrintsNothing(m.GetPrivacy());
    }));
    k.back().carried = Reread(k.back().defaults, Privacy, value("text"));
    // A challenge writes its opaque parameter always: it reads back as given.
    const auto opaqueWritten = [](Fields f) {
        f["opaqueflag"] = "1";
        return f;
    };
    k.push_back(Single<SIPProxyAuthenticate>(
        "proxy-authenticate", 0, false, Challenge, MEMBER(m.GetProxyAuthenticate()),
        [](SIPMessage& m) { return m.IsResponse() == TRUE && *m.GetProxyAuthenticate().GetNonce() != '\0'; }));
    k.back().carried = opaqueWritten;
    k.push_back(Single<SIPProxyAuthorization>(
        "proxy-authorization", 0, false, Credentials, MEMBER(m.GetProxyAuthorization()),
        [](SIPMessage& m) { return !m.IsResponse() && *m.GetProxyAuthorization().GetUserName() != '\0'; }));
    k.push_back(Single<SIPProxyRequire>(
        "proxy-require", 0, false, UntrimmedTokens, MEMBER(m.GetProxyRequire()),
        [](SIPMessage& m) { return m.GetProxyRequire().m_bSend || m.GetProxyRequire().IsPresent(); }));
    k.back().carried = Reread(k.back().defaults, UntrimmedTokens, valueOr(""));
    k.push_back(Single<SIPQuintum>("quintum", 0, false, Trimmed, MEMBER(m.GetQuintum()), [](SIPMessage& m) {
        return (m.GetQuintum().m_strValue.GetLength() > 0 || m.GetQuintum().IsPresent()) &&
               !PrintsNothing(m.GetQuintum());
    }));
    k.push_back(Single<SIPRAck>("rack", 0, true, RAck, MEMBER(m.GetRAck()),
                                [](SIPMessage& m) { return !m.IsResponse() && m.GetRAck().GetRSeq() != 0; }));
    k.push_back(List<SIPRecordRoute>("record-route", 0, false, Route, MEMBER(m.GetRecordRoutes())));
    k.push_back(Single<SIPReferTo>("refer-to", 'r', true, ReferTo, MEMBER(m.GetReferTo()),
                                   [](SIPMessage& m) { return !m.IsResponse() && *m.GetReferTo().GetHost() != '\0'; }));
    k.push_back(Single<SIPReferredBy>("referred-by", 'b', true, Identity, MEMBER(m.GetReferredBy()), [](SIPMessage& m) {
        return !m.IsResponse() && *m.GetReferredBy().GetHost() != '\0';
    }));
    k.push_back(List<SIPRemotePartyID>("remote-party-id", 0, true, RemotePartyID, MEMBER(m.GetRemotePartyIDs())));
    k.push_back(Single<SIPReplaces>("replaces", 0, true, Replaces, MEMBER(m.GetReplaces()), [](SIPMessage& m) {
        return !m.IsResponse() && *m.GetReplaces().GetCallID() != '\0';
    }));
    k.push_back(Single<SIPRequire>("require", 0, true, UntrimmedTokens, MEMBER(m.GetRequire()),
                                   [](SIPMessage& m) { return m.GetRequire().m_bSend || m.GetRequire().IsPresent(); }));
    k.back().carried = Reread(k.back().defaults, UntrimmedTokens, valueOr("100rel"));
    k.push_back(List<SIPRoute>("route", 0, false, Route, MEMBER(m.GetRoutes())));
    k.push_back(List<SIPRPIDPrivacy>("rpid-privacy", 0, true, RPIDPrivacy, MEMBER(m.GetRPIDPrivacies())));
    k.push_back(Single<SIPRSeq>("rseq", 0, true, NumberValue, MEMBER(m.GetRSeq()),
                                [](SIPMessage& m) { return m.IsResponse() == TRUE && m.GetRSeq().GetValue() != 0; }));
    k.push_back(Single<SIPServer>("server", 0, false, LeftTrimmed, MEMBER(m.GetServer()),
                                  [](SIPMessage& m) { return *m.GetServer().GetValue() != '\0'; }));
    k.push_back(Single<SIPSessionExpires>(
        "session-expires", 'x', true, SessionExpires, MEMBER(m.GetSessionExpires()),
        [](SIPMessage& m) { return m.GetSessionExpires().m_nSeconds != 0 || m.GetSessionExpires().IsPresent(); }));
    k.push_back(
        Single<SIPSubscriptionState>("subscription-state", 0, true, SubscriptionState, MEMBER(m.GetSubscriptionState()),
                                     [](SIPMessage& m) { return *m.GetSubscriptionState().GetState() != '\0'; }));
    // Light mode keeps only its compact form among the unknown headers (see LookUp).
    k.push_back(
        Single<SIPSupported>("supported", 'k', false, TrimmedTokens, MEMBER(m.GetSupported()), [](SIPMessage& m) {
            return (m.GetSupported().m_strValue.GetLength() > 0 || m.GetSupported().IsPresent()) &&
                   !PrintsNothing(m.GetSupported());
        }));
    k.back().carried = Reread(k.back().defaults, TrimmedTokens, value("value"));
    k.push_back(Single<SIPTimestamp>("timestamp", 0, false, Timestamp, MEMBER(m.GetTimestamp()),
                                     [](SIPMessage& m) { return *m.GetTimestamp().GetValue() != '\0'; }));
    k.push_back(Single<SIPTo>("to", 't', false, Address, MEMBER(m.GetTo()), Always()));
    k.push_back(Single<SIPUserAgent>("user-agent", 0, false, LeftTrimmed, MEMBER(m.GetUserAgent()),
                                     [](SIPMessage& m) { return *m.GetUserAgent().GetValue() != '\0'; }));
    k.push_back(List<SIPVia>("via", 'v', false, Via, MEMBER(m.GetVias())));
    k.push_back(Single<SIPWarning>("warning", 0, true, Warning, MEMBER(m.GetWarning()),
                                   [](SIPMessage& m) { return m.GetWarning().m_nCode != 0; }));
    k.push_back(Single<SIPWWWAuthenticate>(
        "www-authenticate", 0, false, Challenge, MEMBER(m.GetWWWAuthenticate()),
        [](SIPMessage& m) { return m.IsResponse() == TRUE && *m.GetWWWAuthenticate().GetNonce() != '\0'; }));
    k.back().carried = opaqueWritten;
    return k;
}

#undef MEMBER

const std::vector<Kind>& Kinds() {
    static const std::vector<Kind> kinds = MakeKinds();
    return kinds;
}

// The kind of a header name as received (any case; one character: a compact form), or -1 for
// a header kept among the unknown ones. Light mode keeps the rarely used headers there, and
// the compact forms b, k, r and x.
int LookUp(string_view name, bool light) {
    const std::vector<Kind>& kinds = Kinds();
    if (name.size() == 1) {
        const char c = model::Lower(name[0]);
        if (light && string_view("bkrx").find(c) != string_view::npos) return -1;
        for (std::size_t i = 0; i < kinds.size(); ++i)
            if (kinds[i].compact == c) return static_cast<int>(i);
        return -1;
    }
    for (std::size_t i = 0; i < kinds.size(); ++i)
        if (model::NoCase(name, kinds[i].name)) return (light && kinds[i].light) ? -1 : static_cast<int>(i);
    return -1;
}

// ---- A message as fields ------------------------------------------------------------------
// The start line, every header the parser dispatches (a single header: whether it is present
// and, when it is, its fields; a list: each element's fields), the unknown headers and the
// body. A header that is not present holds a new object's fields (nothing writes to it but its
// parse), so only present ones are written out.

struct Message {
    Fields start;
    std::vector<int> present;
    std::vector<Fields> singles;
    std::vector<std::vector<Fields>> lists;
    std::vector<Fields> unknowns;
    Fields body;
    bool operator==(const Message&) const = default;

    Message() : present(Kinds().size(), 0), singles(Kinds().size()), lists(Kinds().size()) {}

    // Everything in one map, for a failure message: "start.", "<name>." (and "<name>.present"),
    // "<name>#<i>.", "unknown#<i>.", "body.".
    Fields Flat() const {
        Fields out;
        const auto merge = [&out](const string& prefix, const Fields& f) {
            for (const auto& [key, value] : f) out[prefix + key] = value;
        };
        merge("start.", start);
        const std::vector<Kind>& kinds = Kinds();
        for (std::size_t i = 0; i < kinds.size(); ++i) {
            if (kinds[i].list) {
                for (std::size_t e = 0; e < lists[i].size(); ++e)
                    merge(kinds[i].name + "#" + std::to_string(e) + ".", lists[i][e]);
                model::Put(out, kinds[i].name + "#count", static_cast<long long>(lists[i].size()));
            } else {
                merge(kinds[i].name + ".", singles[i]);
                model::Put(out, kinds[i].name + ".present", present[i]);
            }
        }
        for (std::size_t e = 0; e < unknowns.size(); ++e) merge("unknown#" + std::to_string(e) + ".", unknowns[e]);
        model::Put(out, "unknown#count", static_cast<long long>(unknowns.size()));
        merge("body.", body);
        return out;
    }
};

[[noreturn]] void FailMessage(const char* what, const string& text, const Message& expected, const Message& got) {
    FailFields(kTarget, what, text, expected.Flat(), got.Flat());
}

Fields Start(SIPMessage& m) {
    Fields f;
    model::Put(f, "response", m.IsResponse());
    model::Put(f, "status", m.GetStatusCode());
    model::Put(f, "reason", fields::S(m.GetReasonPhrase()));
    model::Put(f, "method", fields::S(m.GetMethodText()));
    model::Put(f, "methodcode", m.GetMethod());
    fields::Write(f, "uri.", m.GetRequestURI());
    return f;
}

Fields Body(SIPMessage& m) {
    Fields f;
    model::Put(f, "text", fields::S(m.GetBody()));
    model::Put(f, "dtmfsignal", m.GetDTMFSignal());
    model::Put(f, "dtmfduration", m.GetDTMFDuration());
    model::Put(f, "sipura", fields::S(m.GetSipuraLine()));
    return f;
}

// Everything a decoded message holds.
Message Decoded(SIPMessage& m) {
    Message out;
    out.start = Start(m);
    const std::vector<Kind>& kinds = Kinds();
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        if (kinds[i].list) {
            out.lists[i] = kinds[i].elements(m);
        } else {
            out.present[i] = kinds[i].present(m);
            if (out.present[i]) out.singles[i] = kinds[i].of(m);
        }
    }
    for (SIPUnknown* u = m.GetUnknowns().m_pHead; u; u = u->m_pNext) out.unknowns.push_back(fields::Of(*u));
    out.body = Body(m);
    return out;
}

// ---- The oracle's reading of the text ------------------------------------------------------

struct Line {
    string text;
    std::size_t next;  // where the text after its line break starts (npos: no break)
};

// Logical lines: CR LF, a lone CR and a lone LF end one; a break followed by a space or a tab
// continues a line that is not empty (the break stays in it). A final break ends the last line.
std::vector<Line> SplitLines(const string& t) {
    std::vector<Line> out;
    const bool finalBreak = !t.empty() && (t.back() == '\r' || t.back() == '\n');
    std::size_t start = 0, scan = 0;
    for (;;) {
        const std::size_t brk = t.find_first_of("\r\n", scan);
        if (brk == string::npos) {
            if (!finalBreak || start < t.size()) out.push_back({t.substr(start), string::npos});
            break;
        }
        scan = (t[brk] == '\r' && brk + 1 < t.size() && t[brk + 1] == '\n') ? brk + 2 : brk + 1;
        if (brk > start && scan < t.size() && (t[scan] == ' ' || t[scan] == '\t')) continue;
        out.push_back({t.substr(start, brk - start), scan});
        start = scan;
    }
    return out;
}

struct Reading {
    int result = 0;    // 0: every line read; 1: a line refused
    bool sdp = false;  // an SDP body (not read here) may still refuse the message
    Message message;
    bool mailtoURI = false;
    std::vector<std::vector<bool>> mailto;  // per kind: which addresses were written as mailto
};

// The start line: a method, a blank, the URI, a blank and "SIP/2.0"; or "SIP/2.0", a blank, the
// code, a blank and the reason phrase (blanks after the first blank of each pair passed over).
int ReadStart(string_view line, Fields& f, bool& mailto) {
    const std::size_t space = line.find(' ');
    if (space == string_view::npos) return 1;
    const string_view first = line.substr(0, space), rest = model::TrimL(line.substr(space + 1));
    const std::size_t gap = rest.find(' ');
    if (first == "SIP/2.0") {
        model::Put(f, "response", 1);
        if (gap == string_view::npos) return 1;
        model::Put(f, "reason", model::TrimL(rest.substr(gap + 1)));
        model::Put(f, "status", model::Number(rest.substr(0, gap)));
        return 0;
    }
    model::Put(f, "response", 0);
    model::Put(f, "method", first);
    model::Put(f, "methodcode", model::MethodCode(first));
    if (gap == string_view::npos || model::TrimL(rest.substr(gap + 1)) != "SIP/2.0") return 1;
    mailto = UriIsMailto(rest.substr(0, gap));
    return model::Uri(f, "uri.", rest.substr(0, gap));
}

// A new message's start line and body fields.
const Fields& NewStart() {
    static const Fields start = [] {
        SIPMessage fresh(FALSE, 0, 0);
        return Start(fresh);
    }();
    return start;
}
const Fields& NewBody() {
    static const Fields body = [] {
        SIPMessage fresh(FALSE, 0, 0);
        return Body(fresh);
    }();
    return body;
}

Reading Read(const string& text, bool light) {
    const std::vector<Kind>& kinds = Kinds();
    Reading r;
    r.mailto.resize(kinds.size());
    Message& m = r.message;
    m.start = NewStart();
    m.body = NewBody();

    const string t = text.c_str();  // the text up to a NUL, as the parser is given it
    const std::vector<Line> lines = SplitLines(t);
    const string first = lines.empty() ? string() : string(model::TrimL(lines[0].text));
    r.result = ReadStart(first, m.start, r.mailtoURI);
    std::size_t bodyStart = lines.size(), emptyLine = string::npos;
    for (std::size_t i = 1; r.result == 0 && i < lines.size(); ++i) {
        const string line(model::TrimL(lines[i].text));
        if (line.empty()) {
            emptyLine = i;
            bodyStart = i + 1;
            break;
        }
        const std::size_t colon = line.find(':');
        if (colon == string::npos) {
            r.result = 1;
            break;
        }
        const string_view name = model::TrimR(string_view(line).substr(0, colon));
        const string value(model::TrimL(string_view(line).substr(colon + 1)));
        const int kind = name.empty() ? -1 : LookUp(name, light);
        if (kind < 0) {
            Fields u;
            model::Put(u, "name", name);
            model::Put(u, "value", value);
            m.unknowns.push_back(std::move(u));
            continue;
        }
        const auto i_ = static_cast<std::size_t>(kind);
        const Kind& k = kinds[i_];
        if (k.list) {
            std::vector<string> texts;
            r.result = ReadList(value, k.defaults, k.read, m.lists[i_], texts);
            for (const string& element : texts) r.mailto[i_].push_back(AddressIsMailto(element));
        } else {
            if (!m.present[i_]) m.singles[i_] = k.defaults;
            m.present[i_] = 1;
            string rest = value;
            r.result = k.read(m.singles[i_], rest);
            if (k.address) {
                std::vector<bool>& marks = r.mailto[i_];
                const bool mailto = AddressIsMailto(value);
                if (marks.empty())
                    marks.push_back(mailto);
                else
                    marks[0] = marks[0] || mailto;
            }
        }
    }
    if (r.result != 0) return r;

    // The body, by the content type the headers left: SDP (not read here), DTMF relay lines,
    // x-sipura lines (the last one kept), or the text after the empty line, byte for byte.
    const std::size_t ct = static_cast<std::size_t>(LookUp("content-type", false));
    const int type = m.present[ct] ? std::stoi(m.singles[ct]["type"]) : 0;
    if (type == 1) {
        r.sdp = true;
    } else if (type == 5) {
        for (std::size_t i = bodyStart; i < lines.size() && r.result == 0; ++i) {
            const string_view l = model::Trim(lines[i].text);
            const std::size_t eq = l.find('=');
            const string_view name = model::TrimR(l.substr(0, eq));
            const string_view val = eq == string_view::npos ? string_view() : model::TrimL(l.substr(eq + 1));
            if (eq != string_view::npos && name == "Signal")
                model::Put(m.body, "dtmfsignal", val.empty() ? 0 : static_cast<signed char>(val[0]));
            else if (eq != string_view::npos && name == "Duration")
                model::Put(m.body, "dtmfduration", model::Number(val));
            else
                r.result = 1;
        }
    } else if (type == 6) {
        for (std::size_t i = bodyStart; i < lines.size(); ++i) model::Put(m.body, "sipura", model::Trim(lines[i].text));
    } else if (emptyLine != string::npos && lines[emptyLine].next != string::npos) {
        model::Put(m.body, "text", string_view(t).substr(lines[emptyLine].next));
    }
    return r;
}

// ---- What the built text carries -----------------------------------------------------------

// What a message built from m must read back as: the start line without its reason phrase
// (the table decides it); every header the message writes, as its print carries it, and no
// other; the list elements that print; the unknown headers; the text body with the
// Content-Type that goes with it. Content-Length states the body's length and is not compared
// (it is always written); decoded SDP, DTMF relay and x-sipura bodies are not sent.
Message BuiltContent(SIPMessage& m) {
    Message out;
    out.start = Start(m);
    out.start.erase("reason");
    const bool bodyWritten = *m.GetBody() != '\0';
    const std::vector<Kind>& kinds = Kinds();
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        const Kind& k = kinds[i];
        if (k.list) {
            const std::vector<Fields> elements = k.elements(m);
            const std::vector<bool> prints = k.elementsWritten(m);
            for (std::size_t e = 0; e < elements.size(); ++e)
                if (prints[e]) out.lists[i].push_back(k.carried(elements[e]));
        } else if (k.name == "content-type") {
            // Written with a text body only: the table's media type for a known code.
            if (!bodyWritten) continue;
            string text(model::MediaTypeText(m.GetContentType().GetType(), fields::S(m.GetContentType().m_strValue)));
            out.singles[i] = k.defaults;
            model::ContentType(out.singles[i], text);
            out.present[i] = 1;
        } else if (k.name != "content-length" && k.written(m)) {
            out.singles[i] = k.carried(k.of(m));
            out.present[i] = 1;
        }
    }
    for (SIPUnknown* u = m.GetUnknowns().m_pHead; u; u = u->m_pNext) out.unknowns.push_back(fields::Of(*u));
    out.body = NewBody();
    model::Put(out.body, "text", bodyWritten ? fields::S(m.GetBody()) : string_view());
    return out;
}

// A decoded message as BuiltContent gives it.
Message ReadBack(SIPMessage& m) {
    Message f = Decoded(m);
    f.start.erase("reason");
    f.body = NewBody();
    model::Put(f.body, "text", fields::S(m.GetBody()));
    const auto length = static_cast<std::size_t>(LookUp("content-length", false));
    f.present[length] = 0;
    f.singles[length].clear();
    return f;
}

// The text of m, which must decode again into a message that builds the same text and holds
// what m's text carries.
void CheckRoundTrip(SIPMessage& m, BOOL light) {
    const string built = EncodeChecked(m, kRoomy);
    SIPMessage second(FALSE, 0, 0);
    if (Decode(second, built, light) != 0) Fail(kTarget, "built text does not decode", built, "");
    const string again = EncodeChecked(second, kRoomy);
    if (again != built) Fail(kTarget, "built text builds differently", built, again);
    const Message expected = BuiltContent(m), got = ReadBack(second);
    if (!(expected == got)) FailMessage("built text lost content", built, expected, got);
}

// ---- The mailto conversion -----------------------------------------------------------------

// Leaves out of both the fields of an address written as a mailto, and what its class reads
// from that address's headers when the address did not read back with the same user, host and
// headers.
void LeaveOutAddress(Fields& expected, Fields& got, const std::vector<string>& derived) {
    const auto at = [](const Fields& f, const string& key) {
        const auto it = f.find(key);
        return it == f.end() ? string() : it->second;
    };
    bool same = true;
    for (const char* key : {"uri.user", "uri.host", "uri.headers"}) same = same && at(expected, key) == at(got, key);
    for (Fields* f : {&expected, &got}) {
        for (auto it = f->begin(); it != f->end();) it = it->first.compare(0, 4, "uri.") == 0 ? f->erase(it) : ++it;
        if (!same)
            for (const string& key : derived) f->erase(key);
    }
}

void LeaveOutAddresses(const Reading& r, Message& expected, Message& got) {
    if (r.mailtoURI) LeaveOutAddress(expected.start, got.start, {});
    const std::vector<Kind>& kinds = Kinds();
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        const std::vector<bool>& marks = r.mailto[i];
        for (std::size_t e = 0; e < marks.size(); ++e) {
            if (!marks[e]) continue;
            if (!kinds[i].list)
                LeaveOutAddress(expected.singles[i], got.singles[i], kinds[i].fromAddress);
            else if (e < expected.lists[i].size() && e < got.lists[i].size())
                LeaveOutAddress(expected.lists[i][e], got.lists[i][e], kinds[i].fromAddress);
        }
    }
}

// A message whose converted mailto addresses are followed through what its text decodes as,
// until that builds the text it was decoded from (kConversions builds at most), then checked
// in full. The first build must carry everything but those addresses. A text that does not
// decode is one whose converted address does not read back: that ends it (the message with
// plain addresses in their place was checked in full).
void FollowConversion(SIPMessage& m, BOOL light, const Reading& r, int conversions = kConversions) {
    const string built = EncodeChecked(m, kRoomy);
    SIPMessage next(FALSE, 0, 0);
    if (Decode(next, built, light) != 0) return;
    if (conversions == kConversions) {
        Message expected = BuiltContent(m), got = ReadBack(next);
        LeaveOutAddresses(r, expected, got);
        if (!(expected == got)) FailMessage("built text lost content beside a mailto address", built, expected, got);
    }
    if (conversions <= 1 || EncodeChecked(next, kRoomy) == built)
        CheckRoundTrip(next, light);
    else
        FollowConversion(next, light, r, conversions - 1);
}

// m with a plain address in place of every converted one.
void MakePlain(SIPMessage& m, const Reading& r) {
    if (r.mailtoURI) m.GetRequestURI() = PlainAddress(m.GetRequestURI());
    const std::vector<Kind>& kinds = Kinds();
    for (std::size_t i = 0; i < kinds.size(); ++i)
        if (kinds[i].makePlain) kinds[i].makePlain(m, r.mailto[i]);
}

bool AnyMailto(const Reading& r) {
    bool any = r.mailtoURI;
    for (const std::vector<bool>& marks : r.mailto)
        for (const bool b : marks) any = any || b;
    return any;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size - 1 > kMaxDatagram) return 0;
    const BOOL light = data[0] & 1;
    const string text(reinterpret_cast<const char*>(data) + 1, size - 1);

    SIPMessage msg(FALSE, 0, 0);
    const int result = Decode(msg, text, light);
    const Reading reading = Read(text, light != 0);
    if (result == 0 && reading.result != 0) Fail(kTarget, "accepted a message the oracle's reading refuses", text, "");
    if (result != 0 && reading.result == 0 && !reading.sdp)
        Fail(kTarget, "refused a message the oracle reads", text, "");
    if (result != 0) return 0;
    const Message decoded = Decoded(msg);
    if (!(decoded == reading.message))
        FailMessage("decoded message differs from its reading", text, reading.message, decoded);

    // The send buffer holds the whole text exactly when it fits with its NUL; otherwise the
    // build is flagged as truncated.
    const string sent = EncodeChecked(msg, kSendBuffer);
    const bool truncated = msg.IsTruncated() != FALSE;
    const string roomy = EncodeChecked(msg, kRoomy);
    if (msg.IsTruncated()) Fail(kTarget, "roomy buffer flagged as truncated", roomy, "");
    if (truncated != (roomy.size() + 1 > kSendBuffer)) Fail(kTarget, "truncation flagged wrongly", roomy, sent);
    if (!truncated && sent != roomy) Fail(kTarget, "a whole build differs from the roomy one", roomy, sent);

    SIPMessage copy(FALSE, 0, 0);
    copy = msg;
    if (EncodeChecked(copy, kRoomy) != roomy) Fail(kTarget, "a copy builds other text", roomy, "");

    if (!AnyMailto(reading)) {
        CheckRoundTrip(msg, light);
        return 0;
    }
    SIPMessage plain(FALSE, 0, 0);
    plain = msg;
    MakePlain(plain, reading);
    CheckRoundTrip(plain, light);
    FollowConversion(msg, light, reading);
    return 0;
}
