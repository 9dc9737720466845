#include "sipmsg/textdebuglog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "platform/nofollowfile.h"
#include "platform/systemtime.h"
#include "toolkit/estring.h"
#include "toolkit/eventlog.h"
#include "toolkit/smartobject.h"

// g++ 12 with the sanitizers reports atomic loads and stores on members of objects reached
// through a function-local static as overflows of a zero-sized region; the objects are whole.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif

namespace {

// The lock lives for the whole process rather than from open to close: a write racing with a
// close then never touches a destroyed lock.
struct TextLogState {
    CRITICAL_SECTION lock;
    std::FILE* file = nullptr;
    std::atomic<bool> open{false};
    std::atomic<bool> enabled{false};
    eString path;
};

TextLogState& State() {
    static TextLogState s;
    return s;
}

// Closes the file and disables the log; the caller holds the lock or owns the log alone.
void CloseFile(TextLogState& st) {
    st.enabled = false;
    st.open = false;
    if (st.file) std::fclose(st.file);
    st.file = nullptr;
}

bool WritePrefix(std::FILE* f) {
    SYSTEMTIME t;
    GetLocalTime(&t);
    return std::fprintf(f, "[%u.%u.%u %u:%u:%u.%u]  ", t.wMonth, t.wDay, t.wYear, t.wHour, t.wMinute, t.wSecond,
                        t.wMilliseconds) > 0;
}

}  // namespace

void OpenTextDebugLog(const char* path, BOOL enable) {
    TextLogState& st = State();
    CLockUnlock lock(&st.lock);
    st.path = path;
    st.file = platform::OpenFileNoFollow(path, "ab");
    if (!st.file) {
        std::printf("Failed to open text debug log\n");
        st.enabled = false;
        return;
    }
    st.open = true;
    st.enabled = enable != 0;
    WriteTextDebugLog(TRUE, "Starting SIP debug log.\r\n\r\n");
}

void CloseTextDebugLog() {
    TextLogState& st = State();
    CLockUnlock lock(&st.lock);
    CloseFile(st);
}

void WriteTextDebugLog(BOOL timeStamp, const char* format, ...) {
    TextLogState& st = State();
    if (!st.open || !st.enabled || !format) return;
    CLockUnlock lock(&st.lock);
    if (!st.file || !st.enabled) return;
    eString text;
    va_list args;
    va_start(args, format);
    text.FormatV(format, args);
    va_end(args);
    bool ok = !timeStamp || WritePrefix(st.file);
    ok = ok && std::fwrite(static_cast<const char*>(text), 1, static_cast<size_t>(text.GetLength()), st.file) ==
                   static_cast<size_t>(text.GetLength());
    ok = ok && std::fflush(st.file) == 0;
    if (!ok) st.enabled = false;
}

void PauseTextDebugLog() {
    TextLogState& st = State();
    CLockUnlock lock(&st.lock);
    st.enabled = false;
}

void ResumeTextDebugLog() {
    TextLogState& st = State();
    CLockUnlock lock(&st.lock);
    if (st.file) {
        st.enabled = true;
        return;
    }
    if (st.path.GetLength() == 0) return;
    st.file = platform::OpenFileNoFollow(st.path, "ab");
    if (!st.file) {
        WriteEventLogStub("SIPMessage", 0xC0000002, "sipdef", __LINE__, nullptr, nullptr, 0,
                          "fopen() throw an exception trying to open log file %s", static_cast<const char*>(st.path));
        std::printf("Failed to open text debug log\n");
        st.enabled = false;
        return;
    }
    st.open = true;
    st.enabled = true;
}

void DeleteTextDebugLog() {
    TextLogState& st = State();
    CLockUnlock lock(&st.lock);
    CloseFile(st);
    if (st.path.GetLength() == 0) return;
    if (std::FILE* f = platform::OpenFileNoFollow(st.path, "r")) {
        std::fclose(f);
        platform::RemoveFileEntry(st.path);
    }
}
