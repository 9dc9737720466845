/*
 * Sends log records to the system log unless a sink object is installed for the channel, which is
 * either the syslog channel or the debug-output channel. Sinks sit in atomics swapped by exchange,
 * which returns the sink replaced. CCapturingSyslogSink installs itself that way for its lifetime
 * and keeps each record under its own mutex.
 */
#include "platform/syslogsink.h"

#include <syslog.h>

#include <atomic>

static_assert(SYSLOG_ERR == LOG_ERR && SYSLOG_WARNING == LOG_WARNING && SYSLOG_INFO == LOG_INFO &&
                  SYSLOG_DEBUG == LOG_DEBUG,
              "SyslogPriority mirrors the system log's severities");

namespace {

std::atomic<CSyslogSink*> g_sink{nullptr};
std::atomic<CSyslogSink*> g_debugSink{nullptr};
// openlog() keeps the ident pointer process-wide, so a record and its ident are written under
// one lock and the log is closed again before another record may change the ident.
std::mutex g_syslogMutex;

void Write(const std::atomic<CSyslogSink*>& installed, const char* ident, int priority, const char* text) {
    if (CSyslogSink* sink = installed.load(std::memory_order_acquire)) {
        // A null ident or text reaches the sink as an empty string, so sinks never receive null.
        sink->Write(ident ? ident : "", priority, text ? text : "");
        return;
    }
    std::lock_guard<std::mutex> lock(g_syslogMutex);
    openlog(ident, LOG_PID, LOG_USER);
    syslog(priority, "%s", text ? text : "");
    closelog();
}

}  // namespace

void SyslogWrite(const char* ident, int priority, const char* text) { Write(g_sink, ident, priority, text); }

CSyslogSink* SetSyslogSink(CSyslogSink* sink) { return g_sink.exchange(sink, std::memory_order_acq_rel); }

void DebugOutputWrite(const char* tag, const char* text) { Write(g_debugSink, tag, SYSLOG_DEBUG, text); }

CSyslogSink* SetDebugOutputSink(CSyslogSink* sink) { return g_debugSink.exchange(sink, std::memory_order_acq_rel); }

CCapturingSyslogSink::CCapturingSyslogSink(Channel channel)
    : m_channel(channel),
      m_previous(channel == Channel::DebugOutput ? SetDebugOutputSink(this) : SetSyslogSink(this)) {}

CCapturingSyslogSink::~CCapturingSyslogSink() {
    // Puts back the sink found at construction, so capturing sinks must be destroyed in reverse
    // order of creation or a stale pointer is reinstalled.
    if (m_channel == Channel::DebugOutput)
        SetDebugOutputSink(m_previous);
    else
        SetSyslogSink(m_previous);
}

void CCapturingSyslogSink::Write(const char* ident, int priority, const char* text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_records.push_back(SyslogRecord{ident, priority, text});
}

std::vector<SyslogRecord> CCapturingSyslogSink::Records() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Returns a copy taken under the lock, so the caller can read it while other threads keep
    // writing.
    return m_records;
}

void CCapturingSyslogSink::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_records.clear();
}
