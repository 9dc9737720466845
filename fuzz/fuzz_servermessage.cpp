// The parser of the test server's answers on arbitrary bodies. The oracle: the validation
// answer's values stay within their fields (line counts 0 to 255, a server name that is empty or
// a host name or dotted address); at most one record is queued, and a record that was queued
// prints as a "type=QOS" body that parses again into the same record, printing the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tester/sipuarecorder.h"

namespace {

class FuzzUserAgent : public SIPUARecorder {
public:
    CSmartPtr<CSManager> GetLineController() override { return nullptr; }
    int SendMorvelOnLine(int, const char*) override { return 1; }
    using SIPUARecorder::TakeQueuedRecord;
};

bool IsNameText(const char* s) {
    const size_t n = std::strlen(s);
    if (n > 253) return false;
    for (const char* p = s; *p; ++p) {
        const char c = *p;
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'))
            return false;
    }
    return true;
}

std::string Body(const MorvelRecord& r) {
    char out[QOS_BODY_SIZE];
    if (FormatQosBody(r, out, sizeof out) <= 0) std::abort();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096) return 0;
    const BOOL remote = data[0] & 1;
    // The SIP layer hands the body over as a C text: it ends at its first NUL.
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);

    FuzzUserAgent ua;
    ua.OnServerMessage(body.c_str(), remote);
    if (ua.GetG729Lines() < 0 || ua.GetG729Lines() > 255 || ua.GetG711Lines() < 0 || ua.GetG711Lines() > 255)
        std::abort();
    if (!IsNameText(ua.GetServerName())) std::abort();

    CSmartPtr<MorvelRecord> record = ua.TakeQueuedRecord();
    if (ua.TakeQueuedRecord() != nullptr) std::abort();
    if (record == nullptr) return 0;
    if ((record->IsRemote() != FALSE) != (remote != FALSE)) std::abort();
    const std::string printed = Body(*record);
    FuzzUserAgent again;
    again.OnServerMessage(printed.c_str(), remote);
    CSmartPtr<MorvelRecord> reparsed = again.TakeQueuedRecord();
    if (reparsed == nullptr || Body(*reparsed) != printed || reparsed->m_wKey != record->m_wKey) std::abort();
    return 0;
}
