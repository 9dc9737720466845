// Session descriptions from peers: every line goes through the parser, then the description
// is written back into the message builder's 1024-byte scratch and read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sipmsg/sipsdp.h"
#include "toolkit/estringarray.h"

namespace {

void ParseAll(SIPSDP& sdp, const char* text) {
    eStringArray lines;
    lines.SplitLines(eString(text));
    lines.TrimLeft();
    for (int i = 0; i < lines.GetCount(); ++i) {
        eString line(lines.GetAt(i));
        if (sdp.ParseLine(line) == 2) break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    SIPSDP sdp;
    ParseAll(sdp, text.c_str());
    if (sdp.m_dwCoderCount > SIPSDP::MAX_CODERS || sdp.m_dwCryptoCount > SIPSDP::MAX_CRYPTO) abort();

    char buffer[1024 + 1];
    buffer[1024] = 0x5A;
    char* cursor = buffer;
    unsigned remaining = 1024;
    BOOL whole = sdp.Encode(&cursor, &remaining);
    if (buffer[1024] != 0x5A || remaining == 0 || *cursor != 0) abort();
    if (std::strlen(buffer) != static_cast<size_t>(cursor - buffer)) abort();

    SIPSDP copy;
    copy = sdp;
    if (!(copy == sdp)) abort();

    SIPSDP again;
    ParseAll(again, buffer);
    (void)whole;
    return 0;
}
