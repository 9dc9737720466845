// The test-log format unit against the independent Python struct writer and reader.
#include "testlog/testlogformat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "../testlog/testlogfixture.h"

using testlog::LogSpec;
using testlog::Rec;
using testlog::TempDir;

namespace {

// Three records shared by both round-trip tests, so the Python writer and our decoder, and our
// encoder and the Python reader, see the same values.
std::vector<Rec> ExtremeRecords() {
    Rec a;  // a typical record
    a.line = 3;
    a.remote = 1;
    a.pt = 18;
    a.time = 1700000000;
    a.rpc = 123456;
    a.rtd = 45;
    a.minj = 1;
    a.maxj = 9;
    a.avgj = 4;
    a.minjbs = 20;
    a.maxjbs = 60;
    a.avgjbs = 40;
    a.loss = 77;
    a.conl = 3;
    a.dup = 2;
    a.ooo = 1;
    Rec b;  // every field at its largest
    b.line = 255;
    b.remote = 1;
    b.pt = 127;
    b.time = 0xFFFFFFFFll;
    b.rpc = 0xFFFFFFFFll;
    b.rtd = b.minj = b.maxj = b.avgj = b.minjbs = b.maxjbs = b.avgjbs = 0xFFFF;
    b.loss = 0xFFFFFFFFll;
    b.conl = b.dup = b.ooo = 0xFFFF;
    // remote is 0 here, so this record also covers the local direction, while a and b are remote.
    Rec c;  // distinct bytes in every position show any swapped or shifted field
    c.line = 0x12;
    c.remote = 0;
    c.pt = 0x34;
    c.time = 0x01020304;
    c.rpc = 0x05060708;
    c.rtd = 0x090A;
    c.minj = 0x0B0C;
    c.maxj = 0x0D0E;
    c.avgj = 0x0F10;
    c.minjbs = 0x1112;
    c.maxjbs = 0x1314;
    c.avgjbs = 0x1516;
    c.loss = 0x1718191A;
    c.conl = 0x1B1C;
    c.dup = 0x1D1E;
    c.ooo = 0x1F20;
    return {a, b, c};
}

// Line, direction and codec come out of the packed key through the accessors; the 32-bit fields
// are compared after casting to DWORD, which is exact because each value fits in 32 bits.
void ExpectSame(const Rec& want, const TestLogRecord& got) {
    EXPECT_EQ(got.GetLine(), want.line);
    EXPECT_EQ(got.IsRemote(), want.remote != 0);
    EXPECT_EQ(got.GetCodec(), want.pt);
    EXPECT_EQ(got.time, static_cast<DWORD>(want.time));
    EXPECT_EQ(got.rpc, static_cast<DWORD>(want.rpc));
    EXPECT_EQ(got.rtd, want.rtd);
    EXPECT_EQ(got.minj, want.minj);
    EXPECT_EQ(got.maxj, want.maxj);
    EXPECT_EQ(got.avgj, want.avgj);
    EXPECT_EQ(got.minjbs, want.minjbs);
    EXPECT_EQ(got.maxjbs, want.maxjbs);
    EXPECT_EQ(got.avgjbs, want.avgjbs);
    EXPECT_EQ(got.loss, static_cast<DWORD>(want.loss));
    EXPECT_EQ(got.conl, want.conl);
    EXPECT_EQ(got.dup, want.dup);
    EXPECT_EQ(got.ooo, want.ooo);
}

// Reads in binary mode so the header text and the record bytes arrive unchanged.
std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(TestLogFormat, DecodesWhatPythonStructWrites) {
    TempDir dir;
    LogSpec spec;
    spec.g729 = 3;
    spec.g711 = 2;
    spec.records = ExtremeRecords();
    const std::string path = testlog::WriteLog(dir, "x.voip", spec);
    ASSERT_FALSE(path.empty());
    const std::string bytes = ReadAll(path);

    // The header is exactly what our formatter writes for the same values.
    TestLogHeader h;
    // The expected header uses test name T1 and resolution 10, so the check only holds while the
    // written file carries those values too.
    std::snprintf(h.szTest, sizeof h.szTest, "T1");
    h.nG729Lines = 3;
    h.nG711Lines = 2;
    h.nResolution = 10;
    char text[512];
    const int n = FormatTestLogHeader(h, text, sizeof text);
    ASSERT_GT(n, 0);
    ASSERT_EQ(bytes.substr(0, static_cast<size_t>(n)), std::string(text, static_cast<size_t>(n)));
    // The spec has no trailing bytes, so the file must be exactly the header plus the three
    // records.
    ASSERT_EQ(bytes.size(), static_cast<size_t>(n) + 3 * TESTLOG_RECORD_SIZE);

    for (size_t i = 0; i < spec.records.size(); ++i) {
        TestLogRecord r;
        // Records start right after the header text, record i at offset n + i *
        // TESTLOG_RECORD_SIZE.
        DecodeTestLogRecord(reinterpret_cast<const BYTE*>(bytes.data()) + n + i * TESTLOG_RECORD_SIZE, &r);
        SCOPED_TRACE(i);
        ExpectSame(spec.records[i], r);
    }
}

TEST(TestLogFormat, PythonStructReadsWhatWeEncode) {
    TempDir dir;
    const std::vector<Rec> recs = ExtremeRecords();
    std::string bytes;
    for (const Rec& w : recs) {
        TestLogRecord r;
        // Every value fits its cast exactly; b's 0xFFFF fields fill a WORD and its 0xFFFFFFFF
        // fields fill a DWORD.
        r.key = MakeTestLogKey(w.line, w.remote != 0, w.pt);
        r.time = static_cast<DWORD>(w.time);
        r.rpc = static_cast<DWORD>(w.rpc);
        r.rtd = static_cast<WORD>(w.rtd);
        r.minj = static_cast<WORD>(w.minj);
        r.maxj = static_cast<WORD>(w.maxj);
        r.avgj = static_cast<WORD>(w.avgj);
        r.minjbs = static_cast<WORD>(w.minjbs);
        r.maxjbs = static_cast<WORD>(w.maxjbs);
        r.avgjbs = static_cast<WORD>(w.avgjbs);
        r.loss = static_cast<DWORD>(w.loss);
        r.conl = static_cast<WORD>(w.conl);
        r.dup = static_cast<WORD>(w.dup);
        r.ooo = static_cast<WORD>(w.ooo);
        BYTE out[TESTLOG_RECORD_SIZE];
        EncodeTestLogRecord(r, out);
        bytes.append(reinterpret_cast<const char*>(out), sizeof out);
    }
    const std::string path = dir.File("ours.bin");
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the script reads it.
    std::ofstream(path, std::ios::binary) << bytes;
    const testsupport::CommandResult r =
        testlog::RunChild({"python3", testlog::WriterScript(), "--decode", path, "0", std::to_string(recs.size())});
    ASSERT_TRUE(r.Ok()) << r.description;
    std::istringstream lines(r.out);
    for (const Rec& w : recs) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        char want[512];
        // The script prints one line per record as a list of the 16 fields in Rec order, all in
        // decimal; the long long fields need %lld.
        std::snprintf(want, sizeof want, "[%d, %d, %d, %lld, %lld, %d, %d, %d, %d, %d, %d, %d, %lld, %d, %d, %d]",
                      w.line, w.remote, w.pt, w.time, w.rpc, w.rtd, w.minj, w.maxj, w.avgj, w.minjbs, w.maxjbs,
                      w.avgjbs, w.loss, w.conl, w.dup, w.ooo);
        EXPECT_EQ(line, want);
    }
}

TEST(TestLogFormat, KeyPacksLineDirectionAndCodec) {
    EXPECT_EQ(MakeTestLogKey(3, true, 18), 0x0392);
    EXPECT_EQ(MakeTestLogKey(1, false, 0), 0x0100);
    EXPECT_EQ(MakeTestLogKey(256 + 7, false, 18), 0x0712);  // a line above 255 keeps its low 8 bits
    EXPECT_EQ(MakeTestLogKey(1, false, 0x80 | 5), 0x0105);  // the codec cannot set the remote bit
}

TEST(TestLogFormat, HeaderFormattingRefusesWhatWouldBreakTheFile) {
    TestLogHeader h;
    char out[128];
    std::snprintf(h.szTest, sizeof h.szTest, "AB\nG729=9");
    // A newline in the test name would add a line, so the whole header is refused.
    EXPECT_EQ(FormatTestLogHeader(h, out, sizeof out), -1);  // a seventh line would follow
    std::snprintf(h.szTest, sizeof h.szTest, "ABC");
    // On refusal the buffer is left as an empty string, not a partial header.
    EXPECT_EQ(FormatTestLogHeader(h, out, 20), -1);  // does not fit
    EXPECT_EQ(out[0], '\0');
    // 52 is the header's length without the terminator: 10 + 9 + 7 + 7 + 13 + 6 characters across
    // its six lines.
    EXPECT_EQ(FormatTestLogHeader(h, out, sizeof out), 52);
    EXPECT_STREQ(out, "[VoipLog]\nTest=ABC\nG729=0\nG711=0\nResolution=0\n[End]\n");
}

TEST(TestLogFormat, HeaderLines) {
    struct Case {
        const char* line;
        TestLogHeaderLine kind;
        int g729, g711;
    } const cases[] = {
        {"G729=12", TestLogHeaderLine::Value, 12, 0},      {"G711=250", TestLogHeaderLine::Value, 0, 250},
        {"G711=0", TestLogHeaderLine::Value, 0, 0},        {"G729=256", TestLogHeaderLine::Damaged, 0, 0},
        {"G729=-1", TestLogHeaderLine::Damaged, 0, 0},     {"G729=", TestLogHeaderLine::Damaged, 0, 0},
        {"G711=3x", TestLogHeaderLine::Damaged, 0, 0},     {"G711=0012", TestLogHeaderLine::Damaged, 0, 0},
        {"[End]", TestLogHeaderLine::End, 0, 0},           {"Test=abc", TestLogHeaderLine::Value, 0, 0},
        {"Resolution=10", TestLogHeaderLine::Value, 0, 0}, {"Colour=blue", TestLogHeaderLine::Other, 0, 0},
    };
    // 250 is accepted but 256, a negative value, an empty value, trailing text and leading zeros
    // are all Damaged, and a damaged line leaves both counts at 0; Test and Resolution lines are
    // Value yet change neither count.
    for (const Case& c : cases) {
        TestLogHeader h;
        EXPECT_EQ(ParseTestLogHeaderLine(c.line, &h), c.kind) << c.line;
        EXPECT_EQ(h.nG729Lines, c.g729) << c.line;
        EXPECT_EQ(h.nG711Lines, c.g711) << c.line;
    }
    // Test= and Resolution= lines fill szTest and nResolution, which the table above cannot check.
    TestLogHeader h;
    ParseTestLogHeaderLine("Test=XYZ-1", &h);
    ParseTestLogHeaderLine("Resolution=20", &h);
    EXPECT_STREQ(h.szTest, "XYZ-1");
    EXPECT_EQ(h.nResolution, 20);
}
