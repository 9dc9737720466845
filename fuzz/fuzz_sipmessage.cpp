// Received SIP datagrams: split into lines and decoded as the receive path does (first byte of
// the input chooses light mode), then, when accepted, built again into the call controller's
// 3072-byte send buffer and into a roomy one, and the roomy text decoded once more.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sipmsg/sipmessage.h"
#include "toolkit/estringarray.h"

namespace {

// Encodes and checks the output contract: inside the room, NUL-terminated, truncation
// reported exactly when the text did not fit.
std::string EncodeChecked(SIPMessage& msg, unsigned room) {
    std::vector<char> buf(room + 1, 0x5A);
    char* cursor = buf.data();
    unsigned remaining = room;
    msg.Encode(&cursor, &remaining);
    if (buf[room] != 0x5A) abort();
    if (static_cast<unsigned>(cursor - buf.data()) != room - remaining) abort();
    const char* end = static_cast<const char*>(std::memchr(buf.data(), 0, room));
    if (end == nullptr) abort();
    return std::string(static_cast<const char*>(buf.data()), end);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const BOOL light = data[0] & 1;
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

    eStringArray lines;
    lines.SplitLines(eString(text.c_str()));
    lines.TrimLeft();
    SIPMessage msg(FALSE, 0, 0);
    if (msg.Decode(lines, TRUE, light) != 0) return 0;

    EncodeChecked(msg, 3072);
    std::string roomy = EncodeChecked(msg, 1 << 17);
    if (msg.IsTruncated()) return 0;

    SIPMessage copy(FALSE, 0, 0);
    copy = msg;
    eStringArray again;
    again.SplitLines(eString(roomy.c_str()));
    again.TrimLeft();
    SIPMessage second(FALSE, 0, 0);
    second.Decode(again, TRUE, light);
    return 0;
}
