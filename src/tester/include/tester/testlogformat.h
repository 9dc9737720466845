// The ".voip" test log on disk: a short text header followed by fixed-size binary records.
//
// The header is six lines, each ending in one byte 0x0A:
//     [VoipLog]
//     Test=<Test Code>
//     G729=<number of G.729 test lines>
//     G711=<number of G.711 test lines>
//     Resolution=<seconds per reporting period, as the server gave it>
//     [End]
// Records follow the "[End]" line directly, TESTLOG_RECORD_SIZE bytes each, no padding, all
// numbers little-endian and unsigned, the fields in the order of TestLogRecord. A trailing
// fragment shorter than a record is a record still being written and is no record.
//
// The writer (the test engine) and the reader (the graph generator) both go through the
// functions below, which encode and decode byte by byte so that the layout never depends on
// the compiler's structure packing or the host's byte order.
#pragma once

#include "platform/wintypes.h"

inline constexpr int TESTLOG_RECORD_SIZE = 34;
inline constexpr char TESTLOG_MARKER[] = "[VoipLog]";  // the first 9 bytes of every log
inline constexpr char TESTLOG_END[] = "[End]";         // the header's last line
inline constexpr int TESTLOG_TEST_CODE_SIZE = 256;     // Test Code text, NUL included

// Key bits of a record.
inline constexpr WORD TESTLOG_KEY_REMOTE = 0x80;      // measured by the test server (upstream)
inline constexpr WORD TESTLOG_KEY_CODEC_MASK = 0x7F;  // RTP payload type of the line's codec

// One record as stored. Times are seconds since 1970 UTC on the test server's clock.
struct TestLogRecord {
    WORD key = 0;      // line << 8 | remote 0x80 | payload type
    DWORD time = 0;
    DWORD rpc = 0;     // packets received since the call's media began
    WORD rtd = 0;      // round-trip delay, ms
    WORD minj = 0, maxj = 0, avgj = 0;        // jitter of the period, ms
    WORD minjbs = 0, maxjbs = 0, avgjbs = 0;  // jitter-buffer size of the period, ms
    DWORD loss = 0;    // packets lost since the call's media began
    WORD conl = 0;     // longest run of consecutive lost packets in the period
    WORD dup = 0;      // duplicated packets in the period
    WORD ooo = 0;      // packets out of order in the period

    int GetLine() const { return key >> 8; }
    bool IsRemote() const { return (key & TESTLOG_KEY_REMOTE) != 0; }
    int GetCodec() const { return key & TESTLOG_KEY_CODEC_MASK; }
};

// Packs line (low 8 bits kept), direction and payload type (low 7 bits) into a key.
WORD MakeTestLogKey(int line, bool remote, int payloadType);

void EncodeTestLogRecord(const TestLogRecord& record, BYTE out[TESTLOG_RECORD_SIZE]);
// Inline: the reader decodes millions of records in one go.
inline void DecodeTestLogRecord(const BYTE in[TESTLOG_RECORD_SIZE], TestLogRecord* r) {
    auto get16 = [in](int at) { return static_cast<WORD>(in[at] | (in[at + 1] << 8)); };
    auto get32 = [in](int at) {
        return static_cast<DWORD>(in[at]) | (static_cast<DWORD>(in[at + 1]) << 8) |
               (static_cast<DWORD>(in[at + 2]) << 16) | (static_cast<DWORD>(in[at + 3]) << 24);
    };
    r->key = get16(0);
    r->time = get32(2);
    r->rpc = get32(6);
    r->rtd = get16(10);
    r->minj = get16(12);
    r->maxj = get16(14);
    r->avgj = get16(16);
    r->minjbs = get16(18);
    r->maxjbs = get16(20);
    r->avgjbs = get16(22);
    r->loss = get32(24);
    r->conl = get16(28);
    r->dup = get16(30);
    r->ooo = get16(32);
}

// The header's values.
struct TestLogHeader {
    char szTest[TESTLOG_TEST_CODE_SIZE] = {};
    int nG729Lines = 0;
    int nG711Lines = 0;
    int nResolution = 0;
};

// Writes the six header lines into out (NUL-terminated). Returns the header's length in bytes,
// or -1 when it does not fit in size bytes or the Test Code holds a line break (which would
// make a seventh line).
int FormatTestLogHeader(const TestLogHeader& header, char* out, int size);

// Reading a header line by line. A line is given without its line end.
enum class TestLogHeaderLine {
    Value,    // "Test=", "Resolution=", "G729=" or "G711=": stored into the header
    Other,    // an unknown line, passed over
    End,      // "[End]": the records follow
    Damaged,  // a line count that is not a decimal number from 0 to 255
};
// The Test Code is cut to its field; the resolution is read as atoi reads it.
TestLogHeaderLine ParseTestLogHeaderLine(const char* line, TestLogHeader* header);
