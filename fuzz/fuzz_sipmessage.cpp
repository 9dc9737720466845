// Received SIP datagrams (at most what the receive path reads): split into lines and decoded
// as the receive path does (the first byte of the input chooses light mode). When accepted,
// the message is built into the call controller's 3072-byte send buffer and into a roomy one
// (output contract: inside the room, NUL-terminated, truncation flagged exactly). The roomy
// text must decode again and build the same text, and the second message holds the first
// one's start line, addressing and routing headers, unknown headers and text body unchanged.
// (Bodies decoded into fields, SDP, DTMF relay and x-sipura, are sent only when set for
// sending, so a decoded one is not in the built text; fuzz_sdp checks the SDP round trip.)
// Only an address that was written as a mailto URI (the Request-URI, or the address of one
// header or list element) is followed instead (fuzzsupport.h); the message with a plain
// address in its place is checked in full.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "fuzzsupport.h"
#include "sipmsg/sipmessage.h"
#include "toolkit/estringarray.h"

using namespace fuzzsupport;

namespace {

constexpr const char* kTarget = "fuzz_sipmessage";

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
std::string EncodeChecked(SIPMessage& msg, unsigned room) {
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
    return std::string(static_cast<const char*>(buf), end);
}

int Decode(SIPMessage& msg, const std::string& text, BOOL light) {
    eStringArray lines;
    lines.SplitLines(eString(text.c_str()));
    lines.TrimLeft();
    return msg.Decode(lines, TRUE, light);
}

std::string Dump(SIPMessage& m) {
    Dumper d;
    d.Field("response", m.IsResponse());
    if (m.IsResponse()) {
        d.Field("status", m.GetStatusCode());  // the phrase is the table's when built
    } else {
        d.Field("method", m.GetMethodText()).Field("methodcode", m.GetMethod());
        d.Nested("uri", fuzzsupport::Dump(m.GetRequestURI()));
    }
    d.Field("vias", fuzzsupport::Dump(m.GetVias()).c_str());
    d.Field("recordroutes", fuzzsupport::Dump(m.GetRecordRoutes()).c_str());
    d.Field("routes", fuzzsupport::Dump(m.GetRoutes()).c_str());
    d.Nested("from", fuzzsupport::Dump(m.GetFrom())).Nested("to", fuzzsupport::Dump(m.GetTo()));
    d.Field("callid", m.GetCallID().GetValue());
    d.Field("cseq", m.GetCSeq().GetNumber()).Field("cseqmethod", m.GetCSeq().GetMethod());
    d.Field("contacts", fuzzsupport::Dump(m.GetContacts()).c_str());
    std::string unknowns;
    for (SIPUnknown* u = m.GetUnknowns().m_pHead; u; u = u->m_pNext)
        unknowns += "[" + std::string(u->m_strName) + "|" + std::string(u->m_strValue) + "]";
    d.Field("unknowns", unknowns.c_str());
    d.Field("body", m.GetBody());
    return d.Text();
}

// The text of m, which must decode again into a message that builds the same text and holds
// the same contents.
void CheckRoundTrip(SIPMessage& m, BOOL light) {
    const std::string built = EncodeChecked(m, 1 << 17);
    SIPMessage second(FALSE, 0, 0);
    if (Decode(second, built, light) != 0) Fail(kTarget, "built text does not decode", built, "");
    const std::string again = EncodeChecked(second, 1 << 17);
    if (again != built) Fail(kTarget, "built text builds differently", built, again);
    if (Dump(second) != Dump(m)) FailLost(kTarget, built, Dump(m), Dump(second));
}

// A message whose converted mailto addresses are followed through what its text decodes as,
// until that builds the text it was decoded from (kConversions builds at most), then checked
// in full. The message with plain addresses in their place was checked in full already, so a
// text that does not decode is one whose converted address does not read back: that ends it.
void FollowConversion(SIPMessage& m, BOOL light, int conversions = kConversions) {
    const std::string built = EncodeChecked(m, 1 << 17);
    SIPMessage next(FALSE, 0, 0);
    if (Decode(next, built, light) != 0) return;
    if (conversions <= 1 || EncodeChecked(next, 1 << 17) == built)
        CheckRoundTrip(next, light);
    else
        FollowConversion(next, light, conversions - 1);
}

// The message's members that hold one address each, and its lists of addresses, in a fixed
// order: f(index, member).
template <class F>
void ForEachAddress(SIPMessage& m, F f) {
    f(0, m.GetFrom());
    f(1, m.GetTo());
    f(2, m.GetAssertedIdentity());
    f(3, m.GetPreferredIdentity());
    f(4, m.GetChargeInfo());
    f(5, m.GetReferTo());
    f(6, m.GetReferredBy());
}
template <class F>
void ForEachAddressList(SIPMessage& m, F f) {
    f(0, m.GetContacts());
    f(1, m.GetRoutes());
    f(2, m.GetRecordRoutes());
    f(3, m.GetRemotePartyIDs());
    f(4, m.GetDiversions());
    f(5, m.GetHistoryInfos());
}

// Which addresses of a message were written as mailto URIs, read from its text as the message
// read it: the Request-URI from the start line, every other address from the header line that
// gave it. A probe message decodes each header line alone, so that the member it fills (by the
// message's own name table, compact forms and light mode) tells whose address the line holds;
// a list line is walked element by element as the list walked it. A header given twice keeps
// one address, which is converted when either line held a mailto.
struct MailtoAddresses {
    bool requestURI = false;
    std::array<bool, 7> single{};
    std::array<std::vector<bool>, 6> lists;

    MailtoAddresses(const std::string& text, BOOL light) {
        if (text.find("mailto:") == std::string::npos) return;  // most messages: none at all
        eStringArray lines;
        lines.SplitLines(eString(text.c_str()));
        lines.TrimLeft();
        if (lines.GetCount() == 0) return;
        // The Request-URI: the text between the first blank (and the blanks after it) and the
        // next one, as the start line reads it.
        const std::string_view start(lines.GetAt(0));
        const std::size_t space = start.find(' ');
        if (space != std::string_view::npos && start.substr(0, space) != "SIP/2.0") {
            const std::string_view rest = siptext::TrimLeft(start.substr(space + 1));
            requestURI = UriIsMailto(rest.substr(0, rest.find(' ')));
        }
        for (int i = 1; i < lines.GetCount(); ++i) {
            const std::string line(lines.GetAt(i));
            if (line.empty()) break;  // the end of the header section
            SIPMessage probe(FALSE, 0, 0);
            probe.DecodeHeader(eString(line.c_str()), light);
            const std::size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            const std::string value(siptext::TrimLeft(std::string_view(line).substr(colon + 1)));
            ForEachAddress(probe, [&](int k, auto& header) {
                if (header.IsPresent() && AddressIsMailto(value)) single[static_cast<std::size_t>(k)] = true;
            });
            ForEachAddressList(probe, [&](int k, auto& list) {
                if (list.m_nCount == 0) return;
                using T = std::remove_reference_t<decltype(*list.m_pHead)>;
                for (const std::string& item : ElementTexts<T>(value))
                    lists[static_cast<std::size_t>(k)].push_back(AddressIsMailto(item));
            });
        }
    }

    bool Any() const {
        bool any = requestURI;
        for (bool b : single) any = any || b;
        for (const auto& list : lists)
            for (bool b : list) any = any || b;
        return any;
    }

    // A plain address in place of every converted one of m, the message decoded from the text.
    void MakePlain(SIPMessage& m) const {
        if (requestURI) m.GetRequestURI() = PlainAddress(m.GetRequestURI());
        ForEachAddress(m, [&](int k, auto& header) {
            if (single[static_cast<std::size_t>(k)]) header.m_URL = PlainAddress(header.m_URL);
        });
        ForEachAddressList(m, [&](int k, auto& list) {
            const std::vector<bool>& marks = lists[static_cast<std::size_t>(k)];
            if (static_cast<int>(marks.size()) != list.m_nCount)
                Fail(kTarget, "a list holds other elements than its lines give", std::to_string(list.m_nCount),
                     std::to_string(marks.size()));
            std::size_t i = 0;
            for (auto* e = list.m_pHead; e; e = e->m_pNext)
                if (marks[i++]) e->m_URL = PlainAddress(e->m_URL);
        });
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size - 1 > kMaxDatagram) return 0;
    const BOOL light = data[0] & 1;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

    SIPMessage msg(FALSE, 0, 0);
    if (Decode(msg, text, light) != 0) return 0;

    EncodeChecked(msg, 3072);
    const std::string roomy = EncodeChecked(msg, 1 << 17);
    if (msg.IsTruncated()) Fail(kTarget, "roomy buffer flagged as truncated", roomy, "");

    SIPMessage copy(FALSE, 0, 0);
    copy = msg;
    if (EncodeChecked(copy, 1 << 17) != roomy) Fail(kTarget, "a copy builds other text", roomy, "");

    const MailtoAddresses mailto(text, light);
    if (!mailto.Any()) {
        CheckRoundTrip(msg, light);
        return 0;
    }
    SIPMessage plain(FALSE, 0, 0);
    plain = msg;
    mailto.MakePlain(plain);
    CheckRoundTrip(plain, light);
    FollowConversion(msg, light);
    return 0;
}
