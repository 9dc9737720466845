/*
 * Packs stored records byte by byte, low byte first, builds record keys, and formats and parses
 * the text header one line at a time. Encoding moves one cursor through the output, so the call
 * order in EncodeTestLogRecord is the stored layout and must match the reader's field offsets.
 */
#include "testlog/testlogformat.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Writes v low byte first and moves the cursor past it, so that consecutive calls lay the fields
// end to end.
void Put16(BYTE*& p, WORD v) {
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
    p += 2;
}

void Put32(BYTE*& p, DWORD v) {
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
    p[2] = static_cast<BYTE>(v >> 16);
    p[3] = static_cast<BYTE>(v >> 24);
    p += 4;
}

bool StartsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// A line count: 1 to 3 decimal digits, nothing else, at most 255 (a line number is 8 bits in a key).
bool ParseLineCount(const char* text, int* out) {
    int value = 0;
    int digits = 0;
    for (; *text != '\0'; ++text) {
        // The digit count is checked before the value grows, so at most three digits are ever
        // added up.
        if (*text < '0' || *text > '9' || ++digits > 3) return false;
        value = value * 10 + (*text - '0');
    }
    // An empty field is refused; "255" passes, while "256" reads as 256 and fails.
    if (digits == 0 || value > 255) return false;
    *out = value;
    return true;
}

}  // namespace

WORD MakeTestLogKey(int line, bool remote, int payloadType) {
    return static_cast<WORD>(((line & 0xFF) << 8) | (remote ? TESTLOG_KEY_REMOTE : 0) |
                             (payloadType & TESTLOG_KEY_CODEC_MASK));
}

void EncodeTestLogRecord(const TestLogRecord& r, BYTE out[TESTLOG_RECORD_SIZE]) {
    BYTE* p = out;
    Put16(p, r.key);
    Put32(p, r.time);
    Put32(p, r.rpc);
    Put16(p, r.rtd);
    Put16(p, r.minj);
    Put16(p, r.maxj);
    Put16(p, r.avgj);
    Put16(p, r.minjbs);
    Put16(p, r.maxjbs);
    Put16(p, r.avgjbs);
    Put32(p, r.loss);
    Put16(p, r.conl);
    Put16(p, r.dup);
    Put16(p, r.ooo);
}

int FormatTestLogHeader(const TestLogHeader& h, char* out, int size) {
    if (out == nullptr || size <= 0) return -1;
    if (std::strpbrk(h.szTest, "\r\n") != nullptr) return -1;
    const int n = std::snprintf(out, static_cast<size_t>(size), "%s\nTest=%s\nG729=%d\nG711=%d\nResolution=%d\n%s\n",
                                TESTLOG_MARKER, h.szTest, h.nG729Lines, h.nG711Lines, h.nResolution, TESTLOG_END);
    // snprintf returns the length it would have needed, so n >= size means the header was cut
    // short; out is emptied so that no partial header is left.
    if (n < 0 || n >= size) {
        out[0] = '\0';
        return -1;
    }
    return n;
}

TestLogHeaderLine ParseTestLogHeaderLine(const char* line, TestLogHeader* h) {
    // Only the prefix is compared, so "[End]" followed by anything still ends the header.
    if (StartsWith(line, TESTLOG_END)) return TestLogHeaderLine::End;
    if (StartsWith(line, "G729=")) {
        return ParseLineCount(line + 5, &h->nG729Lines) ? TestLogHeaderLine::Value : TestLogHeaderLine::Damaged;
    }
    if (StartsWith(line, "G711=")) {
        return ParseLineCount(line + 5, &h->nG711Lines) ? TestLogHeaderLine::Value : TestLogHeaderLine::Damaged;
    }
    if (StartsWith(line, "Test=")) {
        std::snprintf(h->szTest, sizeof h->szTest, "%s", line + 5);
        return TestLogHeaderLine::Value;
    }
    if (StartsWith(line, "Resolution=")) {
        // atoi gives 0 when no digits follow, and the line still counts as a value.
        h->nResolution = std::atoi(line + 11);
        return TestLogHeaderLine::Value;
    }
    return TestLogHeaderLine::Other;
}
