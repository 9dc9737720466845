#include "sipmsg/siplog.h"

#include <tinyxml2.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/nofollowfile.h"
#include "platform/systemtime.h"
#include "sipmsg/sipdef.h"
#include "sipmsg/siplogfiles.h"
#include "sipmsg/siplogtext.h"
#include "toolkit/eventlog.h"

// g++ 12 with the sanitizers reports atomic loads and stores on members of objects reached
// through a function-local static as overflows of a zero-sized region; the objects are whole.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif

namespace {

// Process-wide state of the log. The lock is recursive: a record write closes and reopens the
// file under it when the size limit is reached.
struct LogState {
    CRITICAL_SECTION lock;
    std::atomic<bool> enabled{false};
    siplog::NumberedLogFile log;
    eString alarmCategory;
};

LogState& State() {
    static LogState* s = new LogState;  // lives to the end of the process, like the handles that use it
    return *s;
}

// The text of a record. Every record may carry SIP text (a message, a datagram quoted in an
// event or a report), so every record masks what a message masks: crypto keys and digest
// responses never reach the file.
std::string FormatText(const char* format, va_list args) {
    eString text;
    if (format) text.FormatV(format, args);
    return siplog::MaskSecrets(std::string_view(static_cast<const char*>(text), static_cast<size_t>(text.GetLength())));
}

// One record: an element with its attributes in order and its content, printed compact by
// tinyxml2. Entity processing is off in the document: every value is escaped by us, so bytes
// from peers can neither break the record nor smuggle references into it.
class Record {
public:
    explicit Record(const char* element) : m_doc(false), m_root(m_doc.NewElement(element)) {
        m_doc.InsertEndChild(m_root);
    }
    Record& Attr(const char* name, const char* value) { return Attr(m_root, name, value); }
    Record& Attr(const char* name, int64_t value) {
        m_root->SetAttribute(name, value);
        return *this;
    }
    Record& Attr(tinyxml2::XMLElement* e, const char* name, const char* value) {
        e->SetAttribute(name, siplog::XmlEscape(value ? value : "").c_str());
        return *this;
    }
    // "Socket" is added only when the SIP socket text is known.
    Record& Socket(const char* socketText) {
        if (socketText && *socketText) Attr("Socket", socketText);
        return *this;
    }
    tinyxml2::XMLElement* Child(const char* name) {
        tinyxml2::XMLElement* c = m_doc.NewElement(name);
        m_root->InsertEndChild(c);
        return c;
    }
    static void Text(tinyxml2::XMLElement* e, const std::string& raw) { e->SetText(siplog::XmlEscape(raw).c_str()); }
    void Text(const std::string& raw) { Text(m_root, raw); }
    std::string Print() {
        tinyxml2::XMLPrinter printer(nullptr, true);
        m_doc.Print(&printer);
        return std::string(printer.CStr(), printer.CStrSize() > 0 ? static_cast<size_t>(printer.CStrSize() - 1) : 0);
    }

private:
    tinyxml2::XMLDocument m_doc;
    tinyxml2::XMLElement* m_root;
};

std::string TimeStamp() {
    char buf[32];
    CSIPLog::GetTimeStamp(buf);
    return buf;
}

// Writes one record line and rotates when the size limit is reached; the caller holds the lock.
void WriteLine(const std::string& record) {
    LogState& st = State();
    if (std::FILE* f = st.log.file) {
        const size_t n = std::fwrite(record.data(), 1, record.size(), f) + std::fwrite("\r\n", 1, 2, f);
        if (n < record.size() + 2) {
            // A short write means the disk is full or the file is gone: stop logging.
            st.log.Close();
            st.enabled = false;
        } else {
            st.log.Wrote(n);
        }
    }
    CSIPLog().CheckRotate();
}

void WriteNamedRecord(const char* element, const char* callId, int level, const char* ip, int port, const char* ani,
                      const char* dnis, const char* format, va_list args) {
    const std::string text = FormatText(format, args);
    LogState& st = State();
    CCriticalSectionLock lock(&st.lock);
    Record r(element);
    r.Attr("CallID", callId).Attr("Level", level).Attr("Time", TimeStamp().c_str()).Attr("IP", ip);
    r.Attr("Port", static_cast<int64_t>(static_cast<WORD>(port))).Attr("ANI", ani).Attr("DNIS", dnis);
    r.Socket(CSIPLog::m_strSocket).Text(text);
    WriteLine(r.Print());
}

// Writes the open file's closing line and closes it. The log stays enabled: a writer checks that
// before it takes the lock, so a record another thread writes while the log goes on to its next
// file waits for the lock and lands there instead of being dropped.
void FinishFile(LogState& st) {
    if (st.log.file) std::fwrite("</SIPLog>\r\n", 1, 11, st.log.file);
    st.log.Close();
}

}  // namespace

eString CSIPLog::m_strSocket;

CSIPLog::CSIPLog() { (void)State(); }
CSIPLog::~CSIPLog() = default;

bool CSIPLog::IsEnabled() { return State().enabled.load(std::memory_order_relaxed); }

int CSIPLog::ReadCounter() {
    LogState& st = State();
    CCriticalSectionLock lock(&st.lock);
    return st.log.NextNumber();
}

void CSIPLog::WriteCounter(int index) {
    LogState& st = State();
    CCriticalSectionLock lock(&st.lock);
    st.log.StoreNumber(index);
}

int CSIPLog::Open(const char* baseName, unsigned sizeMB, unsigned maxFiles, BOOL enable, int priority) {
    LogState& st = State();
    CCriticalSectionLock lock(&st.lock);
    st.log.Keep(baseName, maxFiles, priority);
    eString name;
    if (!st.log.OpenNext("xml", "log", "fopen() throw an exception trying to open log file", sizeMB, name)) {
        st.enabled = false;
        return 1;
    }
    // The opening line is not counted among the bytes written.
    if (std::fwrite("<SIPLog>\r\n", 1, 10, st.log.file) != 10) {
        st.enabled = false;
        std::printf("Failed to open %s\n", static_cast<const char*>(name));
        return 0;
    }
    st.enabled = enable != 0;
    return 0;
}

int CSIPLog::Close() {
    LogState& st = State();
    CCriticalSectionLock lock(&st.lock);
    FinishFile(st);
    st.enabled = false;
    return 0;
}

void CSIPLog::CheckRotate() {
    LogState& st = State();
    CCriticalSectionLock lock(&st.lock);
    if (st.log.RotateDue()) {
        FinishFile(st);
        Open(nullptr, 0, 0, TRUE, 999999);
    }
}

void CSIPLog::Reopen() {
    LogState& st = State();
    CCriticalSectionLock lock(&st.lock);
    FinishFile(st);
    Open(nullptr, 0, 0, TRUE, 999999);
}

void CSIPLog::DeleteAll() {
    LogState& st = State();
    CCriticalSectionLock lock(&st.lock);
    Close();
    for (int i = 0;; ++i) {
        const eString name = st.log.FileName(i, "xml");
        std::FILE* f = platform::OpenFileNoFollow(name, "r");
        if (!f) break;
        std::fclose(f);
        platform::RemoveFileEntry(name);
    }
    st.log.fileNumber = 0;
}

void CSIPLog::FlushIfIdle() {
    LogState& st = State();
    CCriticalSectionLock lock(&st.lock);
    st.log.FlushIfIdle(st.enabled);
}

void CSIPLog::GetTimeStamp(char* buffer) {
    SYSTEMTIME t;
    GetLocalTime(&t);
    char text[64];
    std::snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d:%02d.%03d", t.wMonth, t.wDay, t.wYear, t.wHour,
                  t.wMinute, t.wSecond, t.wMilliseconds);
    // Every field is bounded by its type, so the text always fits the caller's 24 characters.
    std::memcpy(buffer, text, 23);
    buffer[23] = '\0';
}

int CSIPLog::SetTrapInfo(const char*, const char*, const char* alarmCategory) {
    LogState& st = State();
    CCriticalSectionLock lock(&st.lock);
    st.alarmCategory = alarmCategory;
    return 0;
}

int CSIPLog::Term() {
    // The lock lives as long as the process: taking it once waits for any writer still inside.
    LogState& st = State();
    st.lock.Enter();
    st.lock.Leave();
    return 0;
}

void CSIPLog::WriteMessage(const char* callId, int level, BOOL sent, const char* ipAddress, int port,
                           const char* socketText, const char* format, ...) {
    if (!IsEnabled()) return;
    va_list args;
    va_start(args, format);
    const std::string text = FormatText(format, args);
    va_end(args);
    LogState& st = State();
    CCriticalSectionLock lock(&st.lock);
    Record r(sent ? "SendMessage" : "RecvMessage");
    r.Attr("CallID", callId).Attr("Level", level).Attr("Time", TimeStamp().c_str()).Attr("IPAddr", ipAddress);
    r.Attr("Port", static_cast<int64_t>(static_cast<WORD>(port))).Socket(socketText).Text(text);
    WriteLine(r.Print());
}

void CSIPLog::WriteEvent(const char* callId, int level, const char* format, ...) {
    if (!IsEnabled()) return;
    va_list args;
    va_start(args, format);
    const std::string text = FormatText(format, args);
    va_end(args);
    LogState& st = State();
    CCriticalSectionLock lock(&st.lock);
    Record r("Event");
    r.Attr("CallID", callId).Attr("Level", level).Attr("Time", TimeStamp().c_str());
    r.Socket(m_strSocket).Text(text);
    WriteLine(r.Print());
}

void CSIPLog::WriteTransactionState(const char* callId, const void* transaction, int cseq, const char* method,
                                    const char* state, int level, const char* format, ...) {
    if (!IsEnabled()) return;
    va_list args;
    va_start(args, format);
    const std::string text = FormatText(format, args);
    va_end(args);
    LogState& st = State();
    CCriticalSectionLock lock(&st.lock);
    Record r("TransactionState");
    r.Attr("CallID", callId).Attr("TransactionID", static_cast<int64_t>(reinterpret_cast<intptr_t>(transaction)));
    r.Attr("CSeq", cseq).Attr("Method", method).Attr("State", state).Attr("Level", level);
    r.Attr("Time", TimeStamp().c_str()).Socket(m_strSocket).Text(text);
    WriteLine(r.Print());
}

void CSIPLog::WriteReport(const char* callId, int level, const char* source, DWORD eventId, const char* fileName,
                          int line, const char* server, const void* data, DWORD dataLength, const char* format, ...) {
    // The report entry point does nothing, so a closed log has nothing to format for it.
    if (!IsEnabled()) return;
    va_list args;
    va_start(args, format);
    const std::string text = FormatText(format, args);
    va_end(args);
    // The data bytes are whole received datagrams: masked as SIP text before they go anywhere.
    const std::string masked =
        data ? siplog::MaskSecrets(std::string_view(static_cast<const char*>(data), dataLength)) : std::string();
    WriteEventLogStub(source ? source : "", eventId, fileName ? fileName : "", line, server ? server : "",
                      data ? masked.data() : nullptr, static_cast<DWORD>(masked.size()), "%s", text.c_str());
    LogState& st = State();
    CCriticalSectionLock lock(&st.lock);
    Record r("ReportEmail");
    r.Attr("CallID", callId).Attr("Level", level).Attr("Time", TimeStamp().c_str()).Socket(m_strSocket);
    tinyxml2::XMLElement* t = r.Child("Text");
    r.Attr(t, "Source", source).Attr(t, "EventID", std::to_string(static_cast<int32_t>(eventId)).c_str());
    r.Attr(t, "Filename", fileName).Attr(t, "Line", std::to_string(line).c_str());
    Record::Text(t, text);
    eString hex;
    if (data) HexEncode(hex, reinterpret_cast<const BYTE*>(masked.data()), static_cast<DWORD>(masked.size()));
    Record::Text(r.Child("Data"), std::string(static_cast<const char*>(hex), hex.GetLength()));
    WriteLine(r.Print());
}

#define VQ_NAMED_RECORD(fn, element)                                                                  \
    void CSIPLog::fn(const char* callId, int level, const char* ipAddress, int port, const char* ani, \
                     const char* dnis, const char* format, ...) {                                     \
        if (!IsEnabled()) return;                                                                     \
        va_list args;                                                                                 \
        va_start(args, format);                                                                       \
        WriteNamedRecord(element, callId, level, ipAddress, port, ani, dnis, format, args);           \
        va_end(args);                                                                                 \
    }
VQ_NAMED_RECORD(WriteQOS, "QOS")
VQ_NAMED_RECORD(WriteRTCP, "RTCP")
VQ_NAMED_RECORD(WriteT38, "T38")
#undef VQ_NAMED_RECORD
