// The record side of the user agent: the test server's answers as a table, the body of a local
// record, the record thread's path from the RTCP record to the log and the server, and the
// validation request.
#include "tester/sipuarecorder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "../linectl/linectltest.h"
#include "platform/systemtime.h"
#include "recordertest.h"
#include "testsupport/waituntil.h"

using recordertest::MakeRecord;
using recordertest::PythonLine;
using recordertest::PythonRecords;
using recordertest::TestUserAgent;
using testlog::Rec;

namespace {

// 2023-11-14 22:13:20 UTC as a file time: GetClock's seconds are then 1700000000.
constexpr DWORD kNow = 1700000000;
constexpr ULONGLONG kNowFileTime = (kNow * 1000000ull + FILETIME_UNIX_EPOCH_US) * 10;

std::string Body(const MorvelRecord& r) {
    char out[QOS_BODY_SIZE];
    EXPECT_GT(FormatQosBody(r, out, sizeof out), 0);
    return out;
}

// Waits up to 20 s for a condition that another thread makes true.
template <class F>
bool WaitFor(F condition) {
    return testsupport::WaitUntil(condition, std::chrono::seconds(20), std::chrono::milliseconds(2));
}

class CoderLine : public CSLine {
public:
    CoderLine(WORD number, CSmartPtr<CSManager> manager, int coder) : CSLine(number, manager, nullptr) {
        m_nSelectedCoder = coder;
    }
};

}  // namespace

TEST(MorvelRecord, KeyFieldsAndQosBody) {
    const MorvelRecord r(5, FALSE, 18, 4000000000u, 1234, 0x10028, 1, 2, 3, 20, 0x70000 | 60, 40, -7, 3, 4, 5);
    EXPECT_EQ(r.GetLine(), 5);
    EXPECT_FALSE(r.IsRemote());
    EXPECT_EQ(r.GetCodec(), 18);
    EXPECT_EQ(r.m_wRtd, 0x28);  // 16-bit fields keep their low 16 bits
    EXPECT_EQ(r.m_wMaxJbs, 60);
    // The time is written as the unsigned number it is, past 2038 too.
    EXPECT_EQ(Body(r),
              "type=QOS\r\nline=5\r\ncodec=18\r\ntime=4000000000\r\nrpc=1234\r\nrtd=40\r\nminj=1\r\nmaxj=2\r\n"
              "avgj=3\r\nminjbs=20\r\nmaxjbs=60\r\navgjbs=40\r\nloss=-7\r\nconl=3\r\ndup=4\r\nooo=5\r\n");
    const MorvelRecord server(259, TRUE, 0x80 | 18, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(server.m_wKey, 0x0392);  // line 259 keeps its low 8 bits; the codec cannot set bit 7

    MorvelRecord t;
    t.m_dwTime = 10;
    t.ShiftTime(-3);
    EXPECT_EQ(t.GetTime(), 7);
    t.ShiftTime(-100);  // held at the ends of the 32 bits, never wrapped
    EXPECT_EQ(t.GetTime(), 0);
    t.m_dwTime = 0xFFFFFFF0u;
    t.ShiftTime(100);
    EXPECT_EQ(t.GetTime(), 0xFFFFFFFFll);
}

TEST(SIPUARecorder, ValidateAnswers) {
    CTestSystemClock clock(kNowFileTime);
    struct Want {
        const char* result;
        const char* reason;
        int g729, g711, resolution, start, end;
        LONG offset;
        const char* server;
    };
    // Each answer comes after a first one that set every value, so that a value not taken shows
    // as the earlier one.
    const char* const kFirst =
        "type=VALIDATE\r\nresult=running\r\nreason=earlier\r\nstarttime=5\r\nendtime=6\r\nG729=7\r\nG711=8\r\n"
        "resolution=9\r\ntimestamp=1700000100\r\nServer=earlier.example.org\r\n";
    const Want kEarlier = {"running", "earlier", 7, 8, 9, 5, 6, 100, "earlier.example.org"};
    struct Case {
        const char* body;
        Want want;
    } const cases[] = {
        {"type=VALIDATE\r\nresult = valid\r\nG729 = 3\r\nG711=2\r\nresolution=10\r\ntimestamp=1000000000\r\n",
         {"valid", "earlier", 3, 2, 10, 5, 6, 1000000000 - static_cast<LONG>(kNow), "earlier.example.org"}},
        {"TYPE=validate\nRESULT=expired\nreason=  Test Code expired  \n",
         {"expired", "Test Code expired", 7, 8, 9, 5, 6, 100, "earlier.example.org"}},
        {"  type=VALIDATE\rresult=valid\r", {"valid", "earlier", 7, 8, 9, 5, 6, 100, "earlier.example.org"}},
        {"type=VALIDATE \r\nresult=valid\r\nG729=1\r\n", kEarlier},  // a blank after the first line's text
        {"type=QOSX\r\nresult=valid\r\n", kEarlier},
        {"result=valid\r\ntype=VALIDATE\r\n", kEarlier},
        {"", kEarlier},
        // Numbers that do not fit their field are not taken.
        {"type=VALIDATE\r\nG729=256\r\nG711=-1\r\nresolution=2147483648\r\nstarttime=-2147483649\r\n"
         "endtime=99999999999999999999\r\ntimestamp=4294967296\r\n",
         kEarlier},
        {"type=VALIDATE\r\nG729=255\r\nG711=0\r\nresolution=-2147483648\r\nstarttime=2147483647\r\nendtime=12abc\r\n"
         "timestamp=0\r\n",
         {"running", "earlier", 255, 0, INT32_MIN, INT32_MAX, 12, -static_cast<LONG>(kNow), "earlier.example.org"}},
        // An offset beyond the 32-bit field is not taken: a timestamp more than 68 years ahead.
        {"type=VALIDATE\r\ntimestamp=4294967295\r\n", kEarlier},
        {"type=VALIDATE\r\nno equals sign\r\nunknown=1\r\n=2\r\n", kEarlier},
        // Server names: host names and dotted addresses only.
        {"type=VALIDATE\r\nServer = test-2.example.net \r\n",
         {"running", "earlier", 7, 8, 9, 5, 6, 100, "test-2.example.net"}},
        {"type=VALIDATE\r\nserver=192.0.2.10\r\n", {"running", "earlier", 7, 8, 9, 5, 6, 100, "192.0.2.10"}},
        {"type=VALIDATE\r\nServer=host;rm -rf ~\r\n", kEarlier},
        {"type=VALIDATE\r\nServer=-lead.example.net\r\n", kEarlier},
        {"type=VALIDATE\r\nServer=trail-.example.net\r\n", kEarlier},
        {"type=VALIDATE\r\nServer=a..b\r\n", kEarlier},
        {"type=VALIDATE\r\nServer=999.1.1.1\r\n", kEarlier},
        {"type=VALIDATE\r\nServer=1.2.3\r\n", kEarlier},
        {"type=VALIDATE\r\nServer=\r\n", kEarlier},
        {"type=VALIDATE\r\nServer=host:6050\r\n", kEarlier},
        {"type=VALIDATE\r\nServer=example.org/../x\r\n", kEarlier},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        TestUserAgent ua;
        ua.OnServerMessage(kFirst, TRUE);
        ua.OnServerMessage(c.body, TRUE);
        EXPECT_STREQ(ua.GetValidationResult(), c.want.result);
        EXPECT_STREQ(ua.GetValidationReason(), c.want.reason);
        EXPECT_EQ(ua.GetG729Lines(), c.want.g729);
        EXPECT_EQ(ua.GetG711Lines(), c.want.g711);
        EXPECT_EQ(ua.GetResolution(), c.want.resolution);
        EXPECT_EQ(ua.GetStartTime(), c.want.start);
        EXPECT_EQ(ua.GetEndTime(), c.want.end);
        EXPECT_EQ(ua.GetClockOffset(), c.want.offset);
        EXPECT_STREQ(ua.GetServerName(), c.want.server);
        EXPECT_EQ(ua.TakeQueuedRecord(), nullptr);  // a validation answer makes no record
    }
    TestUserAgent ua;
    ua.OnServerMessage(nullptr, TRUE);
    EXPECT_EQ(ua.TakeQueuedRecord(), nullptr);
}

TEST(SIPUARecorder, QosAnswers) {
    struct Case {
        const char* body;
        BOOL remote;
        bool queued;
        Rec want;  // the record queued
        const char* state;
    };
    auto rec = [](int line, int remote, int pt) {
        Rec r;
        r.line = line;
        r.remote = remote;
        r.pt = pt;
        return r;
    };
    Rec full = rec(7, 1, 18);
    full.time = 4000000000ll;
    full.rpc = 2147483647;
    full.rtd = 45;
    full.minj = 1;
    full.maxj = 9;
    full.avgj = 4;
    full.minjbs = 20;
    full.maxjbs = 60;
    full.avgjbs = 40;
    full.loss = -3;
    full.conl = 2;
    full.dup = 65535;
    full.ooo = 1;
    Rec wrapped = rec(3, 1, 0);
    wrapped.rtd = 1;       // 65537: the low 16 bits
    wrapped.minj = 65531;  // -5: the low 16 bits
    Rec limits = rec(0, 1, 0);
    limits.rpc = 12;  // atoi stops at the first other character
    Rec minus = rec(0, 1, 0);
    minus.loss = INT32_MIN;
    const Case cases[] = {
        {"type=QOS\r\nline=7\r\ncodec=18\r\ntime=4000000000\r\nrpc=2147483647\r\nrtd=45\r\nminj=1\r\nmaxj=9\r\n"
         "avgj=4\r\nminjbs=20\r\nmaxjbs=60\r\navgjbs=40\r\nloss=-3\r\nconl=2\r\ndup=65535\r\nooo=1\r\nstate=running\r\n",
         TRUE, true, full, "running"},
        {"type=QOS\r\nline=3\r\ncodec=0\r\nrtd=65537\r\nminj=-5\r\n", TRUE, true, wrapped, ""},
        {"type=qos\nLINE=3\nCODEC=18\n", FALSE, true, rec(3, 0, 18), ""},
        // Blanks around the '=' make another key: the record stays on line 0.
        {"type=QOS\r\nline = 3\r\n", TRUE, true, rec(0, 1, 0), ""},
        {"type=QOS\r\nstate=completed\r\n", TRUE, true, rec(0, 1, 0), "completed"},
        // Repeated line and codec keys add their bits.
        {"type=QOS\r\nline=1\r\nline=2\r\ncodec=16\r\ncodec=2\r\n", TRUE, true, rec(3, 1, 18), ""},
        // Numbers that do not fit their field are not taken.
        {"type=QOS\r\nline=256\r\ncodec=128\r\ntime=-1\r\nrpc=2147483648\r\nrtd=4294967296\r\nloss=-2147483649\r\n",
         TRUE, true, rec(0, 1, 0), ""},
        {"type=QOS\r\nline=-1\r\ncodec=-1\r\ntime=4294967296\r\n", TRUE, true, rec(0, 1, 0), ""},
        {"type=QOS\r\nrpc= 12abc\r\nnothing\r\nfoo=1\r\n", TRUE, true, limits, ""},
        {"type=QOS\r\nloss=-2147483648\r\n", TRUE, true, minus, ""},
        {"type=QOS \r\nline=3\r\n", TRUE, false, Rec(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        TestUserAgent ua;
        ua.OnServerMessage(c.body, c.remote);
        CSmartPtr<MorvelRecord> got = ua.TakeQueuedRecord();
        eString state;
        ua.GetState(state);
        EXPECT_STREQ(state, c.state);
        if (!c.queued) {
            EXPECT_EQ(got, nullptr);
            continue;
        }
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(Body(*got), Body(*MakeRecord(c.want)));
        EXPECT_EQ(got->IsRemote(), c.want.remote != 0);
        EXPECT_EQ(ua.TakeQueuedRecord(), nullptr);
    }
}

TEST(SIPUARecorder, LocalAndServerRecordsReachTheLogAndTheServer) {
    CTestSystemClock clock(kNowFileTime);
    testlog::TempDir dir;
    TestUserAgent ua;
    const std::string path = ua.StartLogging(dir);
    // The server's clock is 3 s behind this one.
    ua.OnServerMessage("type=VALIDATE\r\nresult=valid\r\nG729=2\r\nG711=1\r\nresolution=10\r\ntimestamp=1699999997\r\n",
                       TRUE);
    ASSERT_EQ(ua.GetClockOffset(), -3);

    Rec local;
    local.line = 5;
    local.pt = 18;
    local.time = 1700000500;
    local.rpc = 500;
    local.rtd = 30;
    local.maxjbs = 60;
    local.loss = 2;
    Rec line0 = local;
    line0.line = 0;
    ua.QueueRecord(MakeRecord(local));
    ua.QueueRecord(MakeRecord(line0));
    ASSERT_TRUE(WaitFor([&] { return ua.Sent().size() == 1; }));
    ua.OnServerMessage(
        "type=QOS\r\nline=5\r\ncodec=18\r\ntime=1700000499\r\nrpc=480\r\nrtd=31\r\nloss=20\r\n"
        "state=running\r\n",
        TRUE);
    const std::string header = "[VoipLog]\nTest=T1\nG729=2\nG711=1\nResolution=10\n[End]\n";
    const size_t size = header.size() + 2 * TESTLOG_RECORD_SIZE;
    ASSERT_TRUE(WaitFor([&] { return testsupport::ReadFile(path).size() == size; }));
    ua.StopRecordThread();

    // The local record went out once, on its line, with the server's time.
    Rec shifted = local;
    shifted.time = local.time - 3;
    const auto sent = ua.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, 5);
    EXPECT_EQ(sent[0].second, Body(*MakeRecord(shifted)));
    // The log: the header from the validation answer, the local record as sent, the server's
    // record with its own time; nothing of line 0.
    Rec server;
    server.line = 5;
    server.remote = 1;
    server.pt = 18;
    server.time = 1700000499;
    server.rpc = 480;
    server.rtd = 31;
    server.loss = 20;
    const std::string bytes = testsupport::ReadFile(path);
    ASSERT_EQ(bytes.size(), size);
    EXPECT_EQ(bytes.substr(0, header.size()), header);
    const std::vector<std::string> got = PythonRecords(path, static_cast<long long>(header.size()), 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], PythonLine(shifted));
    EXPECT_EQ(got[1], PythonLine(server));
}

TEST(SIPUARecorder, RecordsStillQueuedAtStopAreLogged) {
    testlog::TempDir dir;
    TestUserAgent ua;
    const std::string path = ua.StartLogging(dir);
    constexpr int kRecords = 300;
    for (int i = 0; i < kRecords; ++i) {
        Rec r;
        r.line = 1 + i % 20;
        r.remote = i & 1;
        r.time = 1700000000 + i;
        ua.QueueRecord(MakeRecord(r));
    }
    ua.StopRecordThread();
    const long long offset = ua.GetTestLog().GetRecordsOffset();
    ASSERT_GT(offset, 0);
    ASSERT_EQ(testsupport::ReadFile(path).size(), static_cast<size_t>(offset) + kRecords * TESTLOG_RECORD_SIZE);
    const std::vector<std::string> got = PythonRecords(path, offset, kRecords);
    ASSERT_EQ(got.size(), static_cast<size_t>(kRecords));
    for (int i = 0; i < kRecords; ++i) {
        Rec r;
        r.line = 1 + i % 20;
        r.remote = i & 1;
        r.time = 1700000000 + i;
        ASSERT_EQ(got[i], PythonLine(r)) << i;
    }
    // Each local record was sent at most once, and the thread can start again after a stop.
    EXPECT_LE(ua.Sent().size(), static_cast<size_t>(kRecords / 2));
    EXPECT_EQ(ua.StartRecordThread(), 0);
    ua.StopRecordThread();
}

TEST(SIPUARecorder, AFifoInTheLogsPlaceDoesNotHoldTheStop) {
    testlog::TempDir dir;
    ASSERT_EQ(::mkfifo(dir.File("T1.voip").c_str(), 0600), 0);
    TestUserAgent ua;
    const std::string path = ua.StartLogging(dir);
    Rec r;
    r.time = 1700000000;
    ua.QueueRecord(MakeRecord(r));
    r.remote = 1;
    ua.QueueRecord(MakeRecord(r));
    EXPECT_TRUE(recordertest::FinishesWithin([&] { ua.StopRecordThread(); }, path));
    EXPECT_TRUE(std::filesystem::is_fifo(path));  // refused, not replaced
}

TEST(SIPUARecorder, LineOneRecordsFeedTheFiguresWithOrWithoutALog) {
    testlog::TempDir dir;
    TestUserAgent ua;  // no log file yet: logging is off
    Rec up;
    up.line = 1;
    up.remote = 1;
    up.rpc = 990;
    up.loss = 10;
    up.rtd = 40;
    up.maxjbs = 60;
    Rec down = up;
    down.remote = 0;
    down.rtd = 30;
    down.maxjbs = 80;
    Rec other = up;
    other.line = 2;
    other.rtd = 500;
    for (const Rec& r : {up, other, down}) ua.LogRecord(MakeRecord(r));
    int v[12];
    ASSERT_EQ(ua.GetStats(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10], &v[11]), 1);
    const int want[12] = {40, 60, 10, 40, 60, 0, 30, 80, 10, 30, 80, 0};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(v[i], want[i]) << i;
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));

    // With a log, line 1 still feeds the figures, and every line but 0 reaches the file.
    ua.SetTestCode("T1");
    ua.SetLogFile(dir.File("T1.voip").c_str());
    Rec line0 = up;
    line0.line = 0;
    for (const Rec& r : {line0, up, other}) ua.LogRecord(MakeRecord(r));
    const long long offset = ua.GetTestLog().GetRecordsOffset();
    ASSERT_GT(offset, 0);
    const std::vector<std::string> got = PythonRecords(dir.File("T1.voip"), offset, 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], PythonLine(up));
    EXPECT_EQ(got[1], PythonLine(other));
    EXPECT_EQ(testsupport::ReadFile(dir.File("T1.voip")).size(), static_cast<size_t>(offset) + 2 * TESTLOG_RECORD_SIZE);
    ua.ResetStats();
    EXPECT_EQ(ua.GetStats(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10], &v[11]), 0);
}

TEST(SIPUARecorder, RTCPRecordsOfKnownLinesBecomeLocalRecords) {
    linectltest::Registry registry;
    linectltest::ControllerOptions options;
    options.lines = 4;
    CSmartPtr<CSManager> manager = linectltest::MakeController(options);
    for (int n = 0; n < 3; ++n)  // line 3 is not in the table
        ASSERT_EQ(manager->AddLine(CSmartPtr<CSLine>(new CoderLine(static_cast<WORD>(n), manager, n == 2 ? 0 : 18))),
                  0u);
    TestUserAgent ua;
    ua.SetController(manager);

    RTCPRecord r{};
    r.dwSent = 1;
    r.dwNTPHigh = 1700000010;
    r.dwNTPLow = 123;
    r.dwCumulativeNumberOfPacketsLost = 4;
    r.dwRoundTripDelay = 70001;  // keeps its low 16 bits: 4465
    r.dwCumulativeReceivedPackets = 496;
    r.dwDuplicatePackets = 2;
    r.dwOutOfOrderPackets = 3;
    r.dwMinJitter = 1;
    r.dwMaxJitter = 9;
    r.dwMeanJitter = 4;
    r.dwMinJitterBufferSize = 20;
    r.dwMaxJitterBufferSize = 80;
    r.dwAvgJitterBufferSize = 40;
    r.dwMaxConsecutivePacketLost = 2;
    for (int line : {0, 1, 2, 3, 70000}) SIPUARecorder::OnRTCPRecord(&r, line, static_cast<SIPUARecorder*>(&ua));

    Rec want;
    want.pt = 18;
    want.time = 1700000010;
    want.rpc = 496;
    want.rtd = 70001 & 0xFFFF;
    want.minj = 1;
    want.maxj = 9;
    want.avgj = 4;
    want.minjbs = 20;
    want.maxjbs = 80;
    want.avgjbs = 40;
    want.loss = 4;
    want.conl = 2;
    want.dup = 2;
    want.ooo = 3;
    for (int line : {1, 2}) {
        want.line = line;
        want.pt = line == 2 ? 0 : 18;
        CSmartPtr<MorvelRecord> got = ua.TakeQueuedRecord();
        ASSERT_NE(got, nullptr);
        EXPECT_FALSE(got->IsRemote());
        EXPECT_EQ(Body(*got), Body(*MakeRecord(want)));
    }
    EXPECT_EQ(ua.TakeQueuedRecord(), nullptr);  // line 0, a line not in the table, a line beyond them
    ua.SetController(nullptr);
    SIPUARecorder::OnRTCPRecord(&r, 1, static_cast<SIPUARecorder*>(&ua));
    EXPECT_EQ(ua.TakeQueuedRecord(), nullptr);  // no line controller
    manager->Stop();
}

TEST(SIPUARecorder, SendValidateClearsTheAnswerAndAsksOnLineZero) {
    TestUserAgent ua;
    ua.OnServerMessage(
        "type=VALIDATE\r\nresult=valid\r\nreason=r\r\nG729=3\r\nG711=2\r\nresolution=10\r\n"
        "Server=old.example.net\r\n",
        TRUE);
    ua.OnServerMessage("type=QOS\r\nstate=running\r\n", TRUE);
    ua.SendValidate("AB12");
    const auto sent = ua.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, 0);
    EXPECT_EQ(sent[0].second, "type=VALIDATE\r\ntest=AB12\r\n");
    EXPECT_STREQ(ua.GetValidationResult(), "");
    EXPECT_STREQ(ua.GetValidationReason(), "");
    EXPECT_STREQ(ua.GetServerName(), "");
    eString state;
    ua.GetState(state);
    EXPECT_STREQ(state, "");
    EXPECT_EQ(ua.GetG729Lines(), 0);
    EXPECT_EQ(ua.GetG711Lines(), 0);
    EXPECT_EQ(ua.GetResolution(), 10);  // kept until an answer carries a new one
}

TEST(SIPUARecorder, ClockIsTheSystemTimeSince1970WithABinaryFraction) {
    CTestSystemClock clock(kNowFileTime + 2500000);  // 0.25 s later
    DWORD seconds = 0, fraction = 0;
    SIPUARecorder::GetClock(&seconds, &fraction);
    EXPECT_EQ(seconds, kNow);
    EXPECT_EQ(fraction, 0x40000000u);
    clock.Set(kNowFileTime + 9999999);  // 999999.9 us: the microseconds are truncated
    SIPUARecorder::GetClock(&seconds, &fraction);
    EXPECT_EQ(fraction, static_cast<DWORD>(999999ull * 4294967296ull / 1000000));
}
