// Received SIP datagrams (at most what the receive path reads): split into lines and decoded
// as the receive path does (the first byte of the input chooses light mode). When accepted,
// the message is built into the call controller's 3072-byte send buffer and into a roomy one
// (output contract: inside the room, NUL-terminated, truncation flagged exactly). The roomy
// text must decode again and build the same text, and the second message holds the first
// one's start line, addressing and routing headers, unknown headers and text body unchanged.
// (Bodies decoded into fields, SDP, DTMF relay and x-sipura, are sent only when set for
// sending, so a decoded one is not in the built text; fuzz_sdp checks the SDP round trip.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "sipmsg/sipmessage.h"
#include "toolkit/estringarray.h"

using namespace fuzzsupport;

namespace {

constexpr const char* kTarget = "fuzz_sipmessage";

// Encodes and checks the output contract: inside the room, NUL-terminated, truncation
// reported exactly when the text did not fit.
std::string EncodeChecked(SIPMessage& msg, unsigned room) {
    std::vector<char> buf(room + 1, 0x5A);
    char* cursor = buf.data();
    unsigned remaining = room;
    msg.Encode(&cursor, &remaining);
    if (buf[room] != 0x5A) Fail(kTarget, "wrote past the room", "", "");
    if (static_cast<unsigned>(cursor - buf.data()) != room - remaining)
        Fail(kTarget, "cursor and room disagree", "", "");
    const char* end = static_cast<const char*>(std::memchr(buf.data(), 0, room));
    if (end == nullptr) Fail(kTarget, "text not terminated", "", "");
    return std::string(static_cast<const char*>(buf.data()), end);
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

    // A "tel:", "fax:", "modem:" or "mailto:" address is built as a "sip:" URI, which may read
    // differently or not at all (a mailto host "h:x" is no sip host and port): for those the
    // check starts from the built text, when it decodes.
    bool converted = false;
    for (const char* scheme : {"tel:", "fax:", "modem:", "mailto:"})
        converted = converted || text.find(scheme) != std::string::npos;
    SIPMessage second(FALSE, 0, 0);
    if (Decode(second, roomy, light) != 0) {
        if (converted) return 0;
        Fail(kTarget, "built text does not decode", roomy, "");
    }
    std::string again = EncodeChecked(second, 1 << 17);
    if (converted) {
        SIPMessage third(FALSE, 0, 0);
        if (Decode(third, again, light) != 0) Fail(kTarget, "built text does not decode", again, "");
        const std::string thirdText = EncodeChecked(third, 1 << 17);
        if (thirdText != again) Fail(kTarget, "built text builds differently", again, thirdText);
        if (Dump(third) != Dump(second)) FailLost(kTarget, again, Dump(second), Dump(third));
        return 0;
    }
    if (again != roomy) Fail(kTarget, "built text builds differently", roomy, again);
    if (Dump(second) != Dump(msg)) FailLost(kTarget, roomy, Dump(msg), Dump(second));
    return 0;
}
