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

struct SyslogRecord {
    std::string ident;
    int priority;
    std::string text;
};

// Captures every record written while it exists (installed by its constructor, the previous
// sink put back by its destructor). Thread-safe.
class CCapturingSyslogSink : public CSyslogSink {
public:
    CCapturingSyslogSink();
    ~CCapturingSyslogSink() override;
    CCapturingSyslogSink(const CCapturingSyslogSink&) = delete;
    CCapturingSyslogSink& operator=(const CCapturingSyslogSink&) = delete;

    void Write(const char* ident, int priority, const char* text) override;
    std::vector<SyslogRecord> Records() const;
    void Clear();

private:
    CSyslogSink* m_previous;
    mutable std::mutex m_mutex;
    std::vector<SyslogRecord> m_records;
};
