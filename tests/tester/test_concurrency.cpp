// The record side under its real threads at once (run under ThreadSanitizer too): records from
// several media ticks, server answers from the event thread, the window's reads and the record
// thread, and every record in the log at the end.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "recordertest.h"

using recordertest::MakeRecord;
using recordertest::TestUserAgent;
using testlog::Rec;

TEST(SIPUARecorderConcurrency, RecordsFromEveryThreadReachTheLog) {
    testlog::TempDir dir;
    TestUserAgent ua;
    const std::string path = ua.StartLogging(dir);

    constexpr int kTicks = 4;
    constexpr int kPerTick = 150;
    constexpr int kAnswers = 150;
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kTicks; ++t) {
        threads.emplace_back([&ua, t] {
            for (int i = 0; i < kPerTick; ++i) {
                Rec r;
                r.line = 1 + (t + i) % 4;
                r.time = 1700000000 + i;
                r.rpc = i * 50;
                r.rtd = 20 + i % 10;
                ua.QueueRecord(MakeRecord(r));
            }
        });
    }
    threads.emplace_back([&ua] {
        for (int i = 0; i < kAnswers; ++i) {
            char body[256];
            std::snprintf(
                body, sizeof body,
                "type=QOS\r\nline=1\r\ncodec=18\r\ntime=%d\r\nrpc=%d\r\nloss=%d\r\nrtd=30\r\nstate=running\r\n",
                1700000000 + i, i * 50, i);
            ua.OnServerMessage(body, TRUE);
            if (i % 10 == 0)
                ua.OnServerMessage(
                    "type=VALIDATE\r\nresult=valid\r\nG729=2\r\nServer=s.example.net\r\ntimestamp=1700000000\r\n",
                    TRUE);
        }
    });
    // The window's thread reads the figures and the answer all along.
    std::thread window([&] {
        while (!done.load()) {
            int v[12];
            ua.GetStats(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10], &v[11]);
            eString state;
            ua.GetState(state);
            (void)ua.GetValidationResult();
            (void)ua.GetServerName();
            (void)ua.GetG729Lines();
        }
    });
    for (std::thread& t : threads) t.join();
    done = true;
    window.join();
    ua.StopRecordThread();

    const long long offset = ua.GetTestLog().GetRecordsOffset();
    ASSERT_GT(offset, 0);
    const long long records = kTicks * kPerTick + kAnswers;
    EXPECT_EQ(static_cast<long long>(testsupport::ReadFile(path).size()), offset + records * TESTLOG_RECORD_SIZE);
    EXPECT_LE(ua.Sent().size(), static_cast<size_t>(kTicks * kPerTick));
}
