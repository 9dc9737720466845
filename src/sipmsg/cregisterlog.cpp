/*
 * Keeps one process-wide register log behind a lock, in state made on first use and never freed,
 * so every CRegisterLog handle writes the same file. Open stores the settings and opens the next
 * numbered file. WriteRecord formats one comma-separated line and passes its written byte count to
 * the log. CheckRotate closes and reopens with the stored settings once rotation is due.
 */
#include "sipmsg/cregisterlog.h"

#include <cstdio>

#include "platform/systemtime.h"
#include "sipmsg/sipdef.h"
#include "sipmsg/siplogfiles.h"
#include "toolkit/estring.h"

namespace {

struct RegisterLogState {
    CRITICAL_SECTION lock;
    int enabled = 0;
    siplog::NumberedLogFile log;
};

// The lock exists for the whole process, so Init and Term have nothing to create or destroy,
// and an operation before Init is safe.
RegisterLogState& State() {
    static RegisterLogState* s = new RegisterLogState;
    return *s;
}

}  // namespace

void CRegisterLog::Init() { (void)State(); }

// Entering and leaving the lock waits for an operation running on another thread to finish.
void CRegisterLog::Term() {
    RegisterLogState& st = State();
    st.lock.Enter();
    st.lock.Leave();
}

int CRegisterLog::ReadCounter() {
    RegisterLogState& st = State();
    CLockUnlock lock(&st.lock);
    return st.log.NextNumber();
}

void CRegisterLog::WriteCounter(int number) {
    RegisterLogState& st = State();
    CLockUnlock lock(&st.lock);
    st.log.StoreNumber(number);
}

int CRegisterLog::Open(const char* baseName, int sizeMB, unsigned int maxFiles, int enable, int priority) {
    RegisterLogState& st = State();
    CLockUnlock lock(&st.lock);
    st.log.Keep(baseName, maxFiles, priority);
    eString name;
    if (!st.log.OpenNext("txt", "register", "fopen() throw an exception trying to open register file",
                         static_cast<unsigned>(sizeMB), name)) {
        // A failed open turns writing off whatever enable asked for, so records are dropped until
        // an Open succeeds.
        st.enabled = 0;
        return 1;
    }
    st.enabled = enable;
    return 0;
}

int CRegisterLog::Close() {
    RegisterLogState& st = State();
    CLockUnlock lock(&st.lock);
    st.log.Close();
    st.enabled = 0;
    return 0;
}

void CRegisterLog::WriteRecord(const char* name, DWORD ipv4, WORD port, const char* text, int value1, int value2,
                               const char* address) {
    RegisterLogState& st = State();
    CLockUnlock lock(&st.lock);
    if (!st.enabled || !st.log.file) return;
    SYSTEMTIME t;
    GetLocalTime(&t);
    char ip[16];
    char line[1024];
    int n =
        std::snprintf(line, sizeof line, "%02d/%02d/%04d %02d:%02d:%02d.%03d,%s,%s:%d,%s,%d,%d,%s\r\n", t.wMonth,
                      t.wDay, t.wYear, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds, name ? name : "",
                      FormatIPAddress(ipv4, ip), port, text ? text : "", value1, value2, address ? address : "0.0.0.0");
    if (n < 0) return;
    if (n >= static_cast<int>(sizeof line)) {
        // A record longer than the line buffer is cut, keeping its line end.
        n = sizeof line - 1;
        line[n - 2] = '\r';
        line[n - 1] = '\n';
    }
    st.log.Wrote(std::fwrite(line, 1, static_cast<size_t>(n), st.log.file));
    CheckRotate();
}

void CRegisterLog::FlushIfIdle() {
    RegisterLogState& st = State();
    CLockUnlock lock(&st.lock);
    st.log.FlushIfIdle(st.enabled);
}

void CRegisterLog::CheckRotate() {
    RegisterLogState& st = State();
    CLockUnlock lock(&st.lock);
    if (st.log.RotateDue()) {
        Close();
        // Null, 0, 0 and 999999 keep the stored name, size, file count and priority; enable 1
        // turns writing back on.
        Open(nullptr, 0, 0, 1, 999999);
    }
}
