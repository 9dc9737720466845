/*
 * Formats an event record and hands it to the system log. WriteEventLog builds the text with
 * RecordText, which joins the source file and line, the identifier in hex, a message formatted by
 * FormatMessage and a hex dump of up to 512 data bytes. Priority maps the identifier's top two
 * bits to a log priority. FormatMessage writes through a Cursor, which cuts the output at the
 * buffer's end but always keeps it terminated.
 */
#include "toolkit/eventlog.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/syslogsink.h"

namespace {

// Appends into a fixed buffer, dropping whatever does not fit; the buffer stays terminated.
class Cursor {
public:
    // One byte of size is kept for the terminator, so size must be at least 1.
    Cursor(char* buf, size_t size) : m_buf(buf), m_room(size - 1) { m_buf[0] = '\0'; }
    bool Full() const { return m_len == m_room; }
    void Put(char c) {
        if (m_len < m_room) m_buf[m_len++] = c;
        m_buf[m_len] = '\0';
    }
    void Put(const char* s) {
        while (*s && m_len < m_room) m_buf[m_len++] = *s++;
        m_buf[m_len] = '\0';
    }

private:
    char* m_buf;
    size_t m_room;
    size_t m_len = 0;
};

void FormatMessage(char* buf, size_t size, const char* format, va_list ap) {
    Cursor out(buf, size);
    char num[16];
    // Only %%, %d, %x and %s are understood, without flags or widths. Any other conversion is
    // copied as written, so "%u" stays "%u" and takes no argument.
    for (const char* p = format; *p && !out.Full(); ++p) {
        if (*p != '%') {
            out.Put(*p);
            continue;
        }
        const char conv = p[1];
        if (conv == '\0') break;  // a '%' at the very end ends the message
        ++p;
        switch (conv) {
        case '%': out.Put('%'); break;
        case 'd':
            std::snprintf(num, sizeof num, "%d", va_arg(ap, int));
            out.Put(num);
            break;
        case 'x':
            std::snprintf(num, sizeof num, "%x", va_arg(ap, unsigned int));
            out.Put(num);
            break;
        case 's': {
            const char* s = va_arg(ap, const char*);
            out.Put(s ? s : "(null)");
            break;
        }
        default:
            out.Put('%');
            out.Put(conv);
            break;
        }
    }
}

int Priority(DWORD identifier) {
    // The top two bits choose the priority. For example, 0x80000001 shifts to 2 and logs as a
    // warning, while identifiers whose top bits are 00 or 01 log as information.
    switch (identifier >> 30) {
    case 3: return SYSLOG_ERR;
    case 2: return SYSLOG_WARNING;
    default: return SYSLOG_INFO;
    }
}

// The raw data of a record is shown as hex bytes, at most this many.
constexpr DWORD kMaxDataBytes = 512;

std::string RecordText(DWORD identifier, const char* file, int line, const void* data, DWORD dataLength,
                       const char* format, va_list ap) {
    char head[64];
    std::snprintf(head, sizeof head, "(%d): event 0x%08X", line, static_cast<unsigned>(identifier));
    std::string text = file ? file : "";
    text += head;
    if (format) {
        char message[EVENTLOG_MESSAGE_SIZE];
        FormatMessage(message, sizeof message, format, ap);
        text += ": ";
        text += message;
    }
    if (data && dataLength > 0) {
        static const char kHex[] = "0123456789abcdef";
        const auto* bytes = static_cast<const unsigned char*>(data);
        const DWORD shown = dataLength < kMaxDataBytes ? dataLength : kMaxDataBytes;
        text += " [data";
        for (DWORD i = 0; i < shown; ++i) {
            text += ' ';
            text += kHex[bytes[i] >> 4];
            text += kHex[bytes[i] & 15];
        }
        // With 600 data bytes, for example, the first 512 are shown, followed by " ...".
        if (shown < dataLength) text += " ...";
        text += ']';
    }
    return text;
}

}  // namespace

DWORD WriteEventLog(const char* source, DWORD identifier, const char* file, int line, const char* /*server*/,
                    const void* data, DWORD dataLength, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    // Stays 0 unless building the text throws; whatever SyslogWrite does with the record does not
    // change it.
    DWORD result = 0;
    try {
        const std::string text = RecordText(identifier, file, line, data, dataLength, format, ap);
        SyslogWrite(source, Priority(identifier), text.c_str());
    } catch (...) {
        result = 8;  // not enough memory for the record's text
    }
    va_end(ap);
    return result;
}
