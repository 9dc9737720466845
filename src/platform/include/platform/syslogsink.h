// Where event-log records go: the system log, or a sink that a test installs to capture them.
#pragma once

#include <mutex>
#include <string>
#include <vector>

// Severities of the system log, with the values of its LOG_ERR, LOG_WARNING and LOG_INFO.
enum SyslogPriority : int {
    SYSLOG_ERR = 3,
    SYSLOG_WARNING = 4,
    SYSLOG_INFO = 6,
    SYSLOG_DEBUG = 7,
};

class CSyslogSink {
public:
    virtual ~CSyslogSink() = default;
    // One record: ident is the program or source tag, text the whole message.
    virtual void Write(const char* ident, int priority, const char* text) = 0;
};

// Writes one record to the installed sink, or to the system log when none is installed.
void SyslogWrite(const char* ident, int priority, const char* text);

// Installs a sink (nullptr: back to the system log); returns the one it replaces.
CSyslogSink* SetSyslogSink(CSyslogSink* sink);

// The debugger output: trace lines for a developer that carry no behaviour (what a debugger's
// output window shows). Each goes as one record to the system log at debug priority under the
// tag, or to the sink installed for them; never to standard output or standard error, which
// belong to the program's own output. The event-log sink above does not see them.
void DebugOutputWrite(const char* tag, const char* text);

// Installs a sink for the debugger output (nullptr: back to the system log); returns the one it
// replaces.
CSyslogSink* SetDebugOutputSink(CSyslogSink* sink);

struct SyslogRecord {
    std::string ident;
    int priority;
    std::string text;
};

// Captures every record written while it exists (installed by its constructor, the previous
// sink put back by its destructor): those of the event log, or of the debugger output.
// Thread-safe.
class CCapturingSyslogSink : public CSyslogSink {
public:
    enum class Channel { EventLog, DebugOutput };

    explicit CCapturingSyslogSink(Channel channel = Channel::EventLog);
    ~CCapturingSyslogSink() override;
    CCapturingSyslogSink(const CCapturingSyslogSink&) = delete;
    CCapturingSyslogSink& operator=(const CCapturingSyslogSink&) = delete;

    void Write(const char* ident, int priority, const char* text) override;
    std::vector<SyslogRecord> Records() const;
    void Clear();

private:
    Channel m_channel;
    CSyslogSink* m_previous;
    mutable std::mutex m_mutex;
    std::vector<SyslogRecord> m_records;
};
