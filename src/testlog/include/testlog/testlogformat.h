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
    WORD key = 0;  // line << 8 | remote 0x80 | payload type
    DWORD time = 0;
    DWORD rpc = 0;                            // packets received since the call's media began
    WORD rtd = 0;                             // round-trip delay, ms
    WORD minj = 0, maxj = 0, avgj = 0;        // jitter of the period, ms
    WORD minjbs = 0, maxjbs = 0, avgjbs = 0;  // jitter-buffer size of the period, ms
    DWORD loss = 0;                           // packets lost since the call's media began
    WORD conl = 0;                            // longest run of consecutive lost packets in the period
    WORD dup = 0;                             // duplicated packets in the period
    WORD ooo = 0;                             // packets out of order in the period

    int GetLine() const { return key >> 8; }
    bool IsRemote() const { return (key & TESTLOG_KEY_REMOTE) != 0; }
    int GetCodec() const { return key & TESTLOG_KEY_CODEC_MASK; }
};

// Packs line (low 8 bits kept), direction and payload type (low 7 bits) into a key.
WORD MakeTestLogKey(int line, bool remote, int payloadType);

void EncodeTestLogRecord(const TestLogRecord& record, BYTE out[TESTLOG_RECORD_SIZE]);

// Where each field of TestLogRecord starts inside a stored record, in bytes.
enum TestLogFieldOffset {
    TESTLOG_AT_KEY = 0,
    TESTLOG_AT_TIME = 2,
    TESTLOG_AT_RPC = 6,
    TESTLOG_AT_RTD = 10,
    TESTLOG_AT_MINJ = 12,
    TESTLOG_AT_MAXJ = 14,
    TESTLOG_AT_AVGJ = 16,
    TESTLOG_AT_MINJBS = 18,
    TESTLOG_AT_MAXJBS = 20,
    TESTLOG_AT_AVGJBS = 22,
    TESTLOG_AT_LOSS = 24,
    TESTLOG_AT_CONL = 28,
    TESTLOG_AT_DUP = 30,
    TESTLOG_AT_OOO = 32,
};

// One little-endian field of a stored record, whatever the host's byte order; inline, as
// the reader takes single fields of millions of records.
inline WORD ReadTestLog16(const BYTE* at) { return static_cast<WORD>(at[0] | (at[1] << 8)); }
inline DWORD ReadTestLog32(const BYTE* at) {
    return static_cast<DWORD>(at[0]) | (static_cast<DWORD>(at[1]) << 8) | (static_cast<DWORD>(at[2]) << 16) |
           (static_cast<DWORD>(at[3]) << 24);
}

inline void DecodeTestLogRecord(const BYTE in[TESTLOG_RECORD_SIZE], TestLogRecord* r) {
    r->key = ReadTestLog16(in + TESTLOG_AT_KEY);
    r->time = ReadTestLog32(in + TESTLOG_AT_TIME);
    r->rpc = ReadTestLog32(in + TESTLOG_AT_RPC);
    r->rtd = ReadTestLog16(in + TESTLOG_AT_RTD);
    r->minj = ReadTestLog16(in + TESTLOG_AT_MINJ);
    r->maxj = ReadTestLog16(in + TESTLOG_AT_MAXJ);
    r->avgj = ReadTestLog16(in + TESTLOG_AT_AVGJ);
    r->minjbs = ReadTestLog16(in + TESTLOG_AT_MINJBS);
    r->maxjbs = ReadTestLog16(in + TESTLOG_AT_MAXJBS);
    r->avgjbs = ReadTestLog16(in + TESTLOG_AT_AVGJBS);
    r->loss = ReadTestLog32(in + TESTLOG_AT_LOSS);
    r->conl = ReadTestLog16(in + TESTLOG_AT_CONL);
    r->dup = ReadTestLog16(in + TESTLOG_AT_DUP);
    r->ooo = ReadTestLog16(in + TESTLOG_AT_OOO);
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
