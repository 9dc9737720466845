#include "sipmsg/crtcpdatarecord.h"

#include <cstdio>
#include <ctime>

#include "platform/nofollowfile.h"
#include "toolkit/estring.h"
#include "toolkit/eventlog.h"

namespace {

struct DataRecordState {
    CRITICAL_SECTION lock;
    bool enabled = false;
    std::FILE* file = nullptr;
    DWORD bytesWritten = 0;
    DWORD sizeLimit = 0;
    eString host, node, inst, baseName;
};

DataRecordState& State() {
    static DataRecordState* s = new DataRecordState;
    return *s;
}

void Keep(eString& stored, const char* given) {
    if (given && *given) stored = given;
}

}  // namespace

int CRTCPDataRecord::Open(const char* host, const char* node, const char* inst, const char* baseName, int sizeMB) {
    DataRecordState& st = State();
    CLockUnlock lock(&st.lock);
    Keep(st.host, host);
    Keep(st.node, node);
    Keep(st.inst, inst);
    Keep(st.baseName, baseName);

    char name[1024];
    std::snprintf(name, sizeof name, "%s%lld", static_cast<const char*>(st.baseName),
                  static_cast<long long>(std::time(nullptr)));
    std::FILE* f = platform::OpenFileNoFollow(name, "ab");
    if (!f) {
        WriteEventLogStub("SIPMessage", 0xC0000002, "siplog", __LINE__, nullptr, nullptr, 0,
                          "fopen() throw an exception trying to open log file %s", name);
        st.enabled = false;
        std::printf("Failed to open %s\n", name);
        return 1;
    }
    st.file = f;
    std::printf("Opened new data record file %s\n", name);
    st.enabled = true;
    st.bytesWritten = 0;
    if (sizeMB != 0) st.sizeLimit = static_cast<DWORD>(sizeMB) * 1048576u;
    if (std::fputs("<?xml version='1.0' encoding='ISO-8859-1'?>\r\n", f) < 0) {
        st.enabled = false;
        std::printf("Failed to fprintf to %s\n", name);
        return 1;
    }
    return 0;
}

int CRTCPDataRecord::Close() {
    DataRecordState& st = State();
    CLockUnlock lock(&st.lock);
    if (st.file) std::fclose(st.file);
    st.file = nullptr;
    st.enabled = false;
    return 0;
}

void CRTCPDataRecord::WriteRecord(const char* source, const char* text, unsigned int timeValue) {
    DataRecordState& st = State();
    CLockUnlock lock(&st.lock);
    if (!st.enabled || !st.file) return;
    const int a = std::fprintf(st.file,
                               "<DR ctime=\"%u\" node=\"%s\" host=\"%s\" inst=\"%s\" type=\"RTCP\" from=\"%s\" "
                               "dvers=\"1\" bvers=\"1\">\r\n",
                               timeValue, static_cast<const char*>(st.node), static_cast<const char*>(st.host),
                               static_cast<const char*>(st.inst), source ? source : "");
    const int b = std::fprintf(st.file, "  %s\r\n", text ? text : "");
    const int c = std::fprintf(st.file, "</DR>\r\n");
    for (int n : {a, b, c})
        if (n > 0) st.bytesWritten += static_cast<DWORD>(n);
    CheckRotate();
}

void CRTCPDataRecord::CheckRotate() {
    DataRecordState& st = State();
    CLockUnlock lock(&st.lock);
    if (st.sizeLimit != 0 && st.bytesWritten >= st.sizeLimit) {
        Close();
        Open(nullptr, nullptr, nullptr, nullptr, 0);
    }
}
