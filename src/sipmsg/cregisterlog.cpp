#include "sipmsg/cregisterlog.h"

#include <cstdio>

#include "platform/systemtime.h"
#include "platform/tickcount.h"
#include "sipmsg/sipdef.h"
#include "sipmsg/siplogfiles.h"
#include "toolkit/estring.h"
#include "toolkit/eventlog.h"

namespace {

struct RegisterLogState {
    CRITICAL_SECTION lock;
    int enabled = 0;
    std::FILE* file = nullptr;
    DWORD bytesWritten = 0;
    DWORD sizeLimit = 0;
    int fileNumber = 0;
    DWORD maxFiles = 0;
    DWORD lastWrite = 0;
    int priority = 0;
    eString baseName, counterName;
};

// The lock exists for the whole process, so Init and Term have nothing to create or destroy,
// and an operation before Init is safe.
RegisterLogState& State() {
    static RegisterLogState* s = new RegisterLogState;
    return *s;
}

}  // namespace

void CRegisterLog::Init() { (void)State(); }

void CRegisterLog::Term() {
    RegisterLogState& st = State();
    st.lock.Enter();
    st.lock.Leave();
}

int CRegisterLog::ReadCounter() {
    RegisterLogState& st = State();
    CLockUnlock lock(&st.lock);
    return siplog::NextCounterValue(st.counterName, st.maxFiles);
}

void CRegisterLog::WriteCounter(int number) {
    RegisterLogState& st = State();
    CLockUnlock lock(&st.lock);
    siplog::WriteCounterFile(st.counterName, number);
}

int CRegisterLog::Open(const char* baseName, int sizeMB, unsigned int maxFiles, int enable, int priority) {
    RegisterLogState& st = State();
    CLockUnlock lock(&st.lock);
    if (maxFiles != 0) st.maxFiles = maxFiles;
    if (priority != 999999) st.priority = priority;
    if (baseName && *baseName) {
        st.baseName = baseName;
        st.counterName = st.baseName + ".counter";
    }
    st.fileNumber = ReadCounter();
    char name[1024];
    std::snprintf(name, sizeof name, "%s.%d.txt", static_cast<const char*>(st.baseName), st.fileNumber);
    std::FILE* f = siplog::ReplaceAndOpen(name);
    if (!f) {
        WriteEventLogStub("SIPMessage", 0xC0000002, "siplog", __LINE__, nullptr, nullptr, 0,
                          "fopen() throw an exception trying to open register file %s", name);
        st.enabled = 0;
        std::printf("Failed to open %s\n", name);
        return 1;
    }
    st.file = f;
    std::printf("Opened new register file %s\n", name);
    st.enabled = enable;
    st.bytesWritten = 0;
    if (sizeMB != 0) st.sizeLimit = static_cast<DWORD>(sizeMB) * 1048576u;
    return 0;
}

int CRegisterLog::Close() {
    RegisterLogState& st = State();
    CLockUnlock lock(&st.lock);
    if (st.file) std::fclose(st.file);
    st.file = nullptr;
    st.enabled = 0;
    return 0;
}

void CRegisterLog::WriteRecord(const char* name, DWORD ipv4, WORD port, const char* text, int value1, int value2,
                               const char* address) {
    RegisterLogState& st = State();
    CLockUnlock lock(&st.lock);
    if (!st.enabled || !st.file) return;
    SYSTEMTIME t;
    GetLocalTime(&t);
    char ip[16];
    char line[1024];
    int n = std::snprintf(line, sizeof line, "%02d/%02d/%04d %02d:%02d:%02d.%03d,%s,%s:%d,%s,%d,%d,%s\r\n", t.wMonth,
                          t.wDay, t.wYear, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds, name ? name : "",
                          FormatIPAddress(ipv4, ip), port, text ? text : "", value1, value2,
                          address ? address : "0.0.0.0");
    if (n < 0) return;
    if (n >= static_cast<int>(sizeof line)) {
        // A record longer than the line buffer is cut, keeping its line end.
        n = sizeof line - 1;
        line[n - 2] = '\r';
        line[n - 1] = '\n';
    }
    st.bytesWritten += static_cast<DWORD>(std::fwrite(line, 1, static_cast<size_t>(n), st.file));
    st.lastWrite = GetTickCount();
    CheckRotate();
}

void CRegisterLog::FlushIfIdle() {
    RegisterLogState& st = State();
    CLockUnlock lock(&st.lock);
    if (static_cast<DWORD>(GetTickCount() - st.lastWrite) > 1999 && st.enabled && st.file) std::fflush(st.file);
}

void CRegisterLog::CheckRotate() {
    RegisterLogState& st = State();
    CLockUnlock lock(&st.lock);
    if (st.sizeLimit != 0 && st.bytesWritten >= st.sizeLimit) {
        Close();
        Open(nullptr, 0, 0, 1, 999999);
    }
}
