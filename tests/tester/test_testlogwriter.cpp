// The test-log writer against the independent Python struct reader and writer, and what a kill
// of the writing process leaves.
#include "tester/testlogwriter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "platform/tickcount.h"
#include "recordertest.h"
#include "testsupport/childprocess.h"
#include "testsupport/waituntil.h"

using recordertest::PythonLine;
using recordertest::PythonRecords;
using testlog::LogSpec;
using testlog::Rec;
using testlog::TempDir;

namespace {

const char kHeader[] = "[VoipLog]\nTest=T1\nG729=3\nG711=2\nResolution=10\n[End]\n";
const long long kHeaderLength = sizeof kHeader - 1;

CTestLogWriter::HeaderValues Values() {
    CTestLogWriter::HeaderValues v;
    v.nG729Lines = 3;
    v.nG711Lines = 2;
    v.nResolution = 10;
    return v;
}

// Distinct values in every field, so that a swapped or shifted field shows.
Rec Numbered(long long i) {
    Rec r;
    r.line = static_cast<int>(1 + i % 250);
    r.remote = static_cast<int>(i & 1);
    r.pt = (i & 2) ? 0 : 18;
    r.time = 1700000000 + i;
    r.rpc = 50 * i + 7;
    r.rtd = static_cast<int>((i * 3) & 0xFFFF);
    r.minj = 1;
    r.maxj = static_cast<int>(i % 400);
    r.avgj = 5;
    r.minjbs = 20;
    r.maxjbs = 0xFFFF;
    r.avgjbs = 40;
    r.loss = i * 2;
    r.conl = static_cast<int>(i % 7);
    r.dup = 0x1234;
    r.ooo = static_cast<int>(i % 3);
    return r;
}

// The writer on the log of a Test Code, as the test manager sets it up at the start of the calls.
void Use(CTestLogWriter& w, const std::string& path, const char* testCode = "T1") {
    w.SetTestCode(testCode);
    w.SetLogFile(path.c_str());
}

bool Append(CTestLogWriter& w, const Rec& r) {
    return w.Append(recordertest::MakeRecord(r)->ToTestLogRecord(), Values());
}

long long FileSize(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? -1 : static_cast<long long>(size);
}

}  // namespace

TEST(TestLogWriter, NewLogReadsBackInPythonFieldByField) {
    TempDir dir;
    const std::string path = dir.File("T1.voip");
    CTestLogWriter w;
    Use(w, path);
    Rec extreme;  // every field at its largest
    extreme.line = 255;
    extreme.remote = 1;
    extreme.pt = 127;
    extreme.time = 0xFFFFFFFFll;
    extreme.rpc = 0x7FFFFFFF;
    extreme.rtd = extreme.minj = extreme.maxj = extreme.avgj = extreme.minjbs = extreme.maxjbs = extreme.avgjbs =
        0xFFFF;
    extreme.loss = -1;
    extreme.conl = extreme.dup = extreme.ooo = 0xFFFF;
    const std::vector<Rec> recs = {Numbered(1), Numbered(2), extreme};
    for (const Rec& r : recs) ASSERT_TRUE(Append(w, r));

    const std::string bytes = testsupport::ReadFile(path);
    ASSERT_EQ(bytes.substr(0, kHeaderLength), kHeader);
    ASSERT_EQ(static_cast<long long>(bytes.size()), kHeaderLength + 3 * TESTLOG_RECORD_SIZE);
    EXPECT_EQ(w.GetRecordsOffset(), kHeaderLength);
    const std::vector<std::string> got = PythonRecords(path, kHeaderLength, 3);
    ASSERT_EQ(got.size(), 3u);
    for (size_t i = 0; i < recs.size(); ++i) EXPECT_EQ(got[i], PythonLine(recs[i])) << i;
}

TEST(TestLogWriter, AppendsToWhatPythonWroteAndCutsATrailingFragment) {
    struct Case {
        const char* name;
        int records;
        int trailing;
    } const cases[] = {
        {"header alone", 0, 0},
        {"records", 2, 0},
        {"records and a fragment", 2, 20},
        {"header and a fragment", 0, 33},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        LogSpec spec;
        spec.g729 = 3;
        spec.g711 = 2;
        for (int i = 0; i < c.records; ++i) spec.records.push_back(Numbered(100 + i));
        spec.trailing = c.trailing;
        const std::string path = testlog::WriteLog(dir, "T1.voip", spec);
        ASSERT_FALSE(path.empty());
        ASSERT_EQ(FileSize(path), kHeaderLength + c.records * TESTLOG_RECORD_SIZE + c.trailing);

        CTestLogWriter w;
        Use(w, path, "another code");  // a log that exists keeps its header
        ASSERT_TRUE(Append(w, Numbered(1)));
        ASSERT_TRUE(Append(w, Numbered(2)));
        EXPECT_EQ(w.GetRecordsOffset(), kHeaderLength);

        const int total = c.records + 2;
        ASSERT_EQ(FileSize(path), kHeaderLength + total * TESTLOG_RECORD_SIZE);
        EXPECT_EQ(testsupport::ReadFile(path).substr(0, kHeaderLength), kHeader);
        const std::vector<std::string> got = PythonRecords(path, kHeaderLength, total);
        ASSERT_EQ(got.size(), static_cast<size_t>(total));
        for (int i = 0; i < c.records; ++i) EXPECT_EQ(got[i], PythonLine(Numbered(100 + i)));
        EXPECT_EQ(got[c.records], PythonLine(Numbered(1)));
        EXPECT_EQ(got[c.records + 1], PythonLine(Numbered(2)));
    }
}

TEST(TestLogWriter, WritesNothingWhereItCannotWriteALog) {
    TempDir dir;
    CTestLogWriter w;
    w.SetTestCode("T1");
    EXPECT_FALSE(Append(w, Numbered(1)));  // no path: logging is off

    // A Test Code that would add a header line: no file, and no record without its header.
    const std::string broken = dir.File("broken.voip");
    w.SetTestCode("T1\nG729=9");
    w.SetLogFile(broken.c_str());
    EXPECT_FALSE(Append(w, Numbered(1)));
    EXPECT_FALSE(std::filesystem::exists(broken));

    // A link planted at the path is not followed, and its target is left alone.
    const std::string target = dir.File("target");
    std::ofstream(target) << "keep";
    const std::string link = dir.File("link.voip");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    Use(w, link);
    EXPECT_FALSE(Append(w, Numbered(1)));
    EXPECT_EQ(testsupport::ReadFile(target), "keep");

    // A file that is not a log is appended to as it stands: nothing of it is rewritten.
    const std::string other = dir.File("other.voip");
    std::ofstream(other, std::ios::binary) << "not a log, 27 bytes long!!!";
    w.SetLogFile(other.c_str());
    EXPECT_TRUE(Append(w, Numbered(1)));
    EXPECT_EQ(w.GetRecordsOffset(), -1);
    EXPECT_EQ(FileSize(other), 27 + TESTLOG_RECORD_SIZE);
    EXPECT_EQ(PythonRecords(other, 27, 1).at(0), PythonLine(Numbered(1)));

    // Nothing left behind in the folder but what the test made.
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 3);
}

TEST(TestLogWriter, RefusesWhatIsNoRegularFileWithoutWaitingOnIt) {
    // A FIFO that nobody reads would hold a blocking open for ever; a folder cannot be written.
    struct Case {
        const char* name;
        bool fifo;
    } const cases[] = {{"FIFO", true}, {"folder", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.File("T1.voip");
        ASSERT_EQ(c.fifo ? ::mkfifo(path.c_str(), 0600) : ::mkdir(path.c_str(), 0700), 0);
        CTestLogWriter w;
        Use(w, path);
        bool appended = true;
        EXPECT_TRUE(recordertest::FinishesWithin(
            [&] {
                appended = Append(w, Numbered(1));
                w.Sync();
            },
            path));
        EXPECT_FALSE(appended);
        EXPECT_FALSE(w.HasUnsyncedRecords());
    }
}

TEST(TestLogWriter, ANewLogIsReadableByItsOwnerOnly) {
    TempDir dir;
    const std::string path = dir.File("T1.voip");
    const mode_t before = ::umask(0);  // the mode is the writer's own, not a umask's doing
    CTestLogWriter w;
    Use(w, path);
    const bool appended = Append(w, Numbered(1));
    ::umask(before);
    ASSERT_TRUE(appended);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(TestLogWriter, ALogDeletedWhileTheTestRunsComesBackWithItsHeader) {
    TempDir dir;
    const std::string path = dir.File("T1.voip");
    CTestLogWriter w;
    Use(w, path);
    ASSERT_TRUE(Append(w, Numbered(1)));
    ASSERT_TRUE(std::filesystem::remove(path));
    ASSERT_TRUE(Append(w, Numbered(2)));
    EXPECT_EQ(testsupport::ReadFile(path).substr(0, kHeaderLength), kHeader);
    EXPECT_EQ(PythonRecords(path, kHeaderLength, 1).at(0), PythonLine(Numbered(2)));
}

TEST(TestLogWriter, SyncIsDueOnlyAfterASecondWithRecordsNotYetDurable) {
    TempDir dir;
    CTestTickClock ticks(5000);
    CTestLogWriter w;
    Use(w, dir.File("T1.voip"));
    EXPECT_FALSE(w.HasUnsyncedRecords());
    ASSERT_TRUE(Append(w, Numbered(1)));
    EXPECT_TRUE(w.HasUnsyncedRecords());
    ticks.Advance(999);
    EXPECT_FALSE(w.IsSyncDue());
    ticks.Advance(1);
    EXPECT_TRUE(w.IsSyncDue());
    w.Sync();
    EXPECT_FALSE(w.HasUnsyncedRecords());
    EXPECT_FALSE(w.IsSyncDue());
}

// ---- A writer killed at full rate -----------------------------------------------------------

namespace {

const char kKillEnv[] = "VQ_TESTLOG_KILL_PATH";

// The records the child says are in the file: one more than the last number on a line of its
// own among what it wrote (the test framework writes other lines too).
long long Confirmed(const std::string& out) {
    long long last = -1;
    size_t start = 0;
    for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = out.substr(start, end - start);
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) last = std::stoll(line);
    }
    return last + 1;
}

}  // namespace

// The child of the test below: appends numbered records as fast as it can and, after each one
// is in the file, writes its number to standard output. It stops by itself after 60 s.
TEST(TestLogWriterKill, DISABLED_ChildAppendsUntilKilled) {
    const char* path = std::getenv(kKillEnv);
    ASSERT_NE(path, nullptr);
    CTestLogWriter w;
    Use(w, path);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (long long i = 0; std::chrono::steady_clock::now() < end; ++i) {
        ASSERT_TRUE(Append(w, Numbered(i)));
        char line[32];
        const int n = std::snprintf(line, sizeof line, "%lld\n", i);
        ASSERT_EQ(::write(1, line, static_cast<size_t>(n)), n);
    }
}

TEST(TestLogWriterKill, AKilledWriterLosesAtMostTheRecordItWasWriting) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::mt19937 random(20240229);
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE(run);
        TempDir dir;
        const std::string path = dir.File("T1.voip");
        ASSERT_EQ(::setenv(kKillEnv, path.c_str(), 1), 0);
        testsupport::ChildProcess child;
        ASSERT_TRUE(child.Start({self, "--gtest_also_run_disabled_tests",
                                 "--gtest_filter=TestLogWriterKill.DISABLED_ChildAppendsUntilKilled"},
                                dir.File("child.out"), dir.File("child.err")))
            << child.Error();
        // Kill it once it has written a few hundred records, at a moment of its own.
        const long long wanted = 200 + static_cast<long long>(random() % 300);
        long long confirmed = 0;
        testsupport::WaitUntil(
            [&] {
                confirmed = Confirmed(testsupport::ReadFile(dir.File("child.out")));
                return confirmed >= wanted || !child.Running();
            },
            std::chrono::seconds(60), std::chrono::milliseconds(1));
        ASSERT_GE(confirmed, wanted) << child.Describe();
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        child.Kill();
        ASSERT_EQ(child.Signal(), SIGKILL) << child.Describe();

        // Every record the child finished is there, in order, and at most the one it was
        // writing beyond them, whole or as a fragment.
        confirmed = Confirmed(testsupport::ReadFile(dir.File("child.out")));
        const long long size = FileSize(path);
        ASSERT_EQ(testsupport::ReadFile(path).substr(0, kHeaderLength), kHeader);
        const long long complete = (size - kHeaderLength) / TESTLOG_RECORD_SIZE;
        ASSERT_GE(complete, confirmed);
        ASSERT_LE(complete, confirmed + 1);
        const std::vector<std::string> got = PythonRecords(path, kHeaderLength, complete);
        ASSERT_EQ(got.size(), static_cast<size_t>(complete));
        for (long long i = 0; i < complete; ++i) ASSERT_EQ(got[i], PythonLine(Numbered(i))) << i;

        // The test goes on after the restart: what follows stays in step.
        CTestLogWriter w;
        Use(w, path);
        ASSERT_TRUE(Append(w, Numbered(complete)));
        ASSERT_TRUE(Append(w, Numbered(complete + 1)));
        ASSERT_EQ(FileSize(path), kHeaderLength + (complete + 2) * TESTLOG_RECORD_SIZE);
        const std::vector<std::string> tail = PythonRecords(path, kHeaderLength + complete * TESTLOG_RECORD_SIZE, 2);
        ASSERT_EQ(tail.size(), 2u);
        EXPECT_EQ(tail[0], PythonLine(Numbered(complete)));
        EXPECT_EQ(tail[1], PythonLine(Numbered(complete + 1)));
    }
    ::unsetenv(kKillEnv);
}
