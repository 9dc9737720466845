// The test-server protocol: the validation request and the parser of the server's answers.
//
// An answer is a text body, one "key=value" a line, whose first line names its kind. Every
// number in it is read as C's atoi reads it (leading blanks, a sign, digits up to the first other
// character, none giving 0), but without atoi's undefined overflow: a number that does not fit
// the field it fills is not taken, and the field keeps what it had, as when the key is missing.
// The 16-bit measurements keep the low 16 bits of any 32-bit number, as the server's records
// have always been read.
#include <cstdint>
#include <cstring>

#include "platform/socketaddress.h"
#include "tester/sipuarecorder.h"
#include "toolkit/estringarray.h"

namespace {

// The number at the start of text as atoi reads it. FALSE when its digits go beyond what any
// field can hold (the value is then useless).
bool ParseNumber(const char* text, LONGLONG* out) {
    while (eString::IsSpace(*text)) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    LONGLONG value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        if (value > 0xFFFFFFFFll) return false;
    }
    *out = negative ? -value : value;
    return true;
}

bool ParseInRange(const char* text, LONGLONG low, LONGLONG high, LONGLONG* out) {
    LONGLONG value = 0;
    if (!ParseNumber(text, &value) || value < low || value > high) return false;
    *out = value;
    return true;
}

// A signed 32-bit number, the width the server's figures are written in.
bool ParseInt32(const char* text, LONGLONG* out) { return ParseInRange(text, INT32_MIN, INT32_MAX, out); }

// A host name of letters, digits and hyphens in dot-separated labels of 1 to 63 characters, none
// beginning or ending with a hyphen, 253 characters at most; or a dotted IPv4 address. Nothing
// else may become the server that the next test talks to.
bool IsServerName(const char* name) {
    DWORD address = 0;
    if (ParseIPv4Address(name, &address)) return true;
    const size_t length = std::strlen(name);
    if (length == 0 || length > 253) return false;
    size_t label = 0;
    char previous = '.';
    bool allDigitsAndDots = true;
    for (const char* p = name; *p != '\0'; ++p) {
        const char c = *p;
        if (c == '.') {
            if (label == 0 || previous == '-') return false;
            label = 0;
        } else {
            const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            const bool digit = c >= '0' && c <= '9';
            if (!letter && !digit && c != '-') return false;
            if (c == '-' && label == 0) return false;
            if (++label > 63) return false;
            if (!digit) allDigitsAndDots = false;
        }
        previous = c;
    }
    // A name of digits and dots only would be read as an address: it must have been a valid one.
    return label > 0 && previous != '-' && !allDigitsAndDots;
}

}  // namespace

void SIPUARecorder::SendValidate(const char* testCode) {
    {
        CLockUnlock lock(&m_csState);
        m_strState = "";
        m_strServerName = "";
        m_strValidationResult = "";
        m_strValidationReason = "";
    }
    m_nG729Lines = 0;
    m_nG711Lines = 0;
    eString body;
    body.Format("type=VALIDATE\r\ntest=%s\r\n", testCode ? testCode : "");
    SendMorvelOnLine(0, body);
}

eString SIPUARecorder::GetValidationResult() {
    CLockUnlock lock(&m_csState);
    return m_strValidationResult;
}

eString SIPUARecorder::GetValidationReason() {
    CLockUnlock lock(&m_csState);
    return m_strValidationReason;
}

eString SIPUARecorder::GetServerName() {
    CLockUnlock lock(&m_csState);
    return m_strServerName;
}

void SIPUARecorder::GetState(eString& out) {
    CLockUnlock lock(&m_csState);
    out = m_strState;
}

void SIPUARecorder::OnServerMessage(const char* body, BOOL remote) {
    if (body == nullptr) return;
    eStringArray lines;
    lines.SplitLines(body);
    lines.TrimLeft();
    if (lines.GetCount() == 0) return;
    const eString first(lines.GetAt(0));
    if (first.CompareNoCase("type=VALIDATE") == 0)
        OnValidateAnswer(lines);
    else if (first.CompareNoCase("type=QOS") == 0)
        OnQosAnswer(lines, remote);
}

void SIPUARecorder::OnValidateAnswer(const eStringArray& lines) {
    for (int i = 1; i < lines.GetCount(); ++i) {
        eString key, value;
        if (!eString(lines.GetAt(i)).Split('=', key, value)) continue;
        key.TrimLeft();
        key.TrimRight();
        value.TrimLeft();
        value.TrimRight();
        LONGLONG n = 0;
        if (key.CompareNoCase("result") == 0) {
            CLockUnlock lock(&m_csState);
            m_strValidationResult = value;
        } else if (key.CompareNoCase("reason") == 0) {
            CLockUnlock lock(&m_csState);
            m_strValidationReason = value;
        } else if (key.CompareNoCase("starttime") == 0) {
            if (ParseInt32(value, &n)) m_nStartTime = static_cast<int>(n);
        } else if (key.CompareNoCase("endtime") == 0) {
            if (ParseInt32(value, &n)) m_nEndTime = static_cast<int>(n);
        } else if (key.CompareNoCase("G729") == 0) {
            // A line count fills 8 bits of a record's key and the log header's count line.
            if (ParseInRange(value, 0, 255, &n)) m_nG729Lines = static_cast<int>(n);
        } else if (key.CompareNoCase("G711") == 0) {
            if (ParseInRange(value, 0, 255, &n)) m_nG711Lines = static_cast<int>(n);
        } else if (key.CompareNoCase("resolution") == 0) {
            if (ParseInt32(value, &n)) m_nResolution = static_cast<int>(n);
        } else if (key.CompareNoCase("timestamp") == 0) {
            // The server's clock, a time of the 32 bits records carry; the offset must fit its
            // 32-bit signed field.
            DWORD now = 0;
            GetClock(&now, nullptr);
            if (ParseInRange(value, 0, 0xFFFFFFFFll, &n)) {
                const LONGLONG offset = n - static_cast<LONGLONG>(now);
                if (offset >= INT32_MIN && offset <= INT32_MAX) m_nClockOffset = static_cast<LONG>(offset);
            }
        } else if (key.CompareNoCase("Server") == 0) {
            if (IsServerName(value)) {
                CLockUnlock lock(&m_csState);
                m_strServerName = value;
            }
        }
    }
}

void SIPUARecorder::OnQosAnswer(const eStringArray& lines, BOOL remote) {
    CSmartPtr<MorvelRecord> record = new MorvelRecord();
    MorvelRecord& r = *record;
    r.m_wKey = remote ? TESTLOG_KEY_REMOTE : 0;
    struct Field16 {
        const char* key;
        WORD MorvelRecord::*field;
    };
    static constexpr Field16 kFields16[] = {
        {"rtd", &MorvelRecord::m_wRtd},       {"minj", &MorvelRecord::m_wMinJ},
        {"maxj", &MorvelRecord::m_wMaxJ},     {"avgj", &MorvelRecord::m_wAvgJ},
        {"minjbs", &MorvelRecord::m_wMinJbs}, {"maxjbs", &MorvelRecord::m_wMaxJbs},
        {"avgjbs", &MorvelRecord::m_wAvgJbs}, {"conl", &MorvelRecord::m_wConl},
        {"dup", &MorvelRecord::m_wDup},       {"ooo", &MorvelRecord::m_wOoo},
    };
    for (int i = 1; i < lines.GetCount(); ++i) {
        // Key and value as they stand: a key written with blanks around it is no key.
        eString key, value;
        if (!eString(lines.GetAt(i)).Split('=', key, value)) continue;
        LONGLONG n = 0;
        if (key.CompareNoCase("state") == 0) {
            CLockUnlock lock(&m_csState);
            m_strState = value;
        } else if (key.CompareNoCase("line") == 0) {
            if (ParseInRange(value, 0, 255, &n)) r.m_wKey |= static_cast<WORD>(n << 8);
        } else if (key.CompareNoCase("codec") == 0) {
            if (ParseInRange(value, 0, TESTLOG_KEY_CODEC_MASK, &n)) r.m_wKey |= static_cast<WORD>(n);
        } else if (key.CompareNoCase("time") == 0) {
            if (ParseInRange(value, 0, 0xFFFFFFFFll, &n)) r.m_dwTime = static_cast<DWORD>(n);
        } else if (key.CompareNoCase("rpc") == 0) {
            if (ParseInt32(value, &n)) r.m_nRpc = static_cast<LONG>(n);
        } else if (key.CompareNoCase("loss") == 0) {
            if (ParseInt32(value, &n)) r.m_nLoss = static_cast<LONG>(n);
        } else {
            for (const Field16& f : kFields16) {
                if (key.CompareNoCase(f.key) != 0) continue;
                if (ParseInt32(value, &n)) r.*f.field = static_cast<WORD>(n);
                break;
            }
        }
    }
    QueueRecord(record);
}
