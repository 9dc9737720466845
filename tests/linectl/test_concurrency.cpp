// The line controller's shared state under several threads: call reports from many lines while
// the statistics are published, and the trunk lookups of the lines and of the SIP call
// controller while the trunks are loaded again.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "linectltest.h"
#include "platform/tickcount.h"

using namespace linectltest;

namespace {

// Four threads each run 2000 whole calls (offer, alert, answer, end, quality) while a fifth
// publishes in a loop. Every step that raises a count is matched by one that lowers it, so a lost
// update between the threads leaves a nonzero count at the end.
TEST(LineControllerConcurrency, CallReportsWhilePublishing) {
    Registry registry(Tables("SIPController") + Multi("SIPTrunks", {"east", "west"}));
    ControllerOptions o;
    o.instanceName = "gw";
    CSmartPtr<CSManager> m = MakeController(o);
    CSmartPtr<CSNMPDeviceStats> s = m->GetStatistics();
    std::atomic<bool> stop{false};
    std::thread publisher([&] {
        while (!stop) m->PublishStatistics();
    });
    std::vector<std::thread> lines;
    for (int t = 0; t < 4; ++t)
        lines.emplace_back([&, t] {
            // Threads 1 and 3 use east and threads 0 and 2 use west, while t < 2 makes the flag
            // true for threads 0 and 1 only, so each trunk sees both values of the flag.
            const char* trunk = t % 2 ? "east" : "west";
            const SNMPStatistics media{1000, 990, 60, 500, 10, 20, 30};
            for (int i = 0; i < 2000; ++i) {
                const DWORD start = GetTickCount();
                s->CallOffered(trunk, t < 2);
                s->CallAlerted(trunk, t < 2, start);
                s->CallAnswered(trunk, t < 2);
                s->CallEnded(trunk, t < 2, 0, start, TRUE, FALSE, FALSE);
                s->AddCallQuality(trunk, t < 2, &media);
            }
        });
    // The lines are joined before stop is set, so the publisher runs during all of their work.
    for (std::thread& t : lines) t.join();
    stop = true;
    publisher.join();
    EXPECT_EQ(s->GetActiveCalls(), 0u);
    // The statistics lock is held while the rows are looked up and read, as every FindTrunkStats
    // call in these tests does.
    CLockUnlock lock(s->GetLock());
    for (const char* trunk : {"east", "west"})
        for (int kind = 0; kind < 3; ++kind) {
            CSmartPtr<CSNMPTrunkStats> row;
            ASSERT_TRUE(s->FindTrunkStats(trunk, kind, row));
            EXPECT_EQ(row->GetActiveCalls(), 0u);
            EXPECT_EQ(row->GetConnectedCalls(), 0u);
        }
}

// Three readers look up trunk settings while the trunks are loaded 50 more times, and any answer
// that differs from the registry counts as wrong.
TEST(LineControllerConcurrency, TrunkLookupsWhileTheTrunksAreLoaded) {
    Registry registry(Tables("SIPController") + Multi("SIPTrunks", {"east", "west"}) + Settings("SIPController.west") +
                      Dword("T1Timer", 250));
    CSmartPtr<CSManager> m = MakeController({});
    // One load before the readers start, so their first lookups already find both trunks; the
    // load's printing is captured to keep it out of the test output.
    CaptureStdout([&] { m->LoadTrunkSettings(FALSE); });
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&, t] {
            while (!stop) {
                if (t == 0) {
                    CSIPControllerSettings line;
                    // T1Timer starts at 1, so a lookup that fills in nothing shows up as a value
                    // other than 250.
                    line.m_dwT1Timer = 1;
                    CSManager::GetTrunkSIPControllerSettings("west", &line, m);
                    if (line.m_dwT1Timer != 250) ++wrong;
                } else {
                    CGatewaySettings out;
                    // Thread 1 asks for east and thread 2 passes a null name, and both must get
                    // the trunk named east.
                    m->GetTrunkSettings(t == 1 ? "east" : nullptr, out);
                    if (std::string(out.m_strTrunkName) != "east") ++wrong;
                }
            }
        });
    CaptureStdout([&] {
        for (int i = 0; i < 50; ++i) m->LoadTrunkSettings(FALSE);
    });
    stop = true;
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
