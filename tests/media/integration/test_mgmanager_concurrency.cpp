// Stop while the media tick runs on every line: the tick thread goes on calling both halves
// through and after Stop; Stop must wait for a half that is inside and free the lines only
// then. Run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "../mgtestutil.h"
#include "mgsockettest.h"
#include "platform/tickcount.h"
#include "testsupport/waituntil.h"

using namespace mgtest;

namespace {

TEST(MGManagerConcurrency, StopWhileTheTickRunsOnAllLines) {
    const DWORD lines = 250;
    const int descriptors = OpenDescriptors();
    CSmartPtr<CMGManager> manager(new CMGManager(lines));
    const WORD base = StartOnFreePorts(manager, lines);
    ASSERT_NE(base, 0);
    CSmartPtr<TestHandler> handler(new TestHandler);
    handler->Repeat(G711(160, 1));
    for (DWORD n = 0; n < lines; ++n) {
        const WORD line = static_cast<WORD>(n);
        const WORD port = static_cast<WORD>(base + 2 * n);
        // All 250 lines share one handler, so ReceivedCount at the end is a total over every line.
        ASSERT_EQ(manager->SetDataChannel(line, CSmartPtr<CDataHandler>(handler.Get())), 0u);
        ASSERT_EQ(
            manager->StartDataSession(line, 0, 2, 1, "127.0.0.1", port, 0, "127.0.0.1", port, 0, TRUE, 0, 0, 0, 0, 101,
                                      101, 1, 1, FALSE, 1, FALSE, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr),
            0u);
        ASSERT_EQ(manager->EnableDataChannel(line, static_cast<int>(n)), 0u);
    }

    std::atomic<bool> stopped{false};
    std::atomic<int> ticksAfterStop{0};
    std::atomic<int> ticks{0};
    std::thread tick([&] {
        // This is a 20-second bound. With unsigned arithmetic, GetTickCount() - until wraps above
        // 0x80000000 while now is still before until (5 ms early gives 0xFFFFFFFB). The difference
        // drops below it once the deadline passes, so the loop ends after 50 post-Stop ticks or at
        // the deadline, whichever comes first.
        const DWORD until = GetTickCount() + 20000;
        while (ticksAfterStop.load() < 50 && GetTickCount() - until > 0x80000000u) {
            // The flag is read before the halves run. A tick counts as after-stop only if Stop had
            // already returned when it began, because stopped is set only after Stop.
            const bool after = stopped.load();
            manager->RecvData();
            manager->SendData();
            ++ticks;
            if (after) ++ticksAfterStop;
        }
    });
    // Meanwhile the line controller stops and restarts calls on some lines.
    std::thread calls([&] {
        for (int round = 0; round < 20; ++round) {
            for (WORD line = 0; line < 10; ++line) {
                const WORD port = static_cast<WORD>(base + 2 * line);
                manager->ClearDataSession(line);
                manager->StartDataSession(line, 0, 3, 1, "127.0.0.1", port, 0, "127.0.0.1", port, 0, TRUE, 8, 0, 0, 0,
                                          101, 101, 1, 1, round % 2, 1, FALSE, nullptr, nullptr, nullptr, 0, 0, nullptr,
                                          nullptr);
                SNMPStatistics snmp;
                manager->GetSNMPStatistics(line, &snmp, FALSE);
            }
        }
    });
    calls.join();
    // At least 20 ticks must have run before Stop, so Stop arrives while the tick thread is inside
    // or between halves.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return ticks.load() >= 20; }, std::chrono::seconds(30),
                                       std::chrono::milliseconds(1)));
    EXPECT_EQ(manager->Stop(), 0u);
    stopped = true;
    tick.join();
    // Fifty whole ticks on the stopped manager must have run without touching freed lines.
    EXPECT_GE(ticksAfterStop.load(), 50);
    EXPECT_GT(handler->ReceivedCount(), 0u);
    EXPECT_EQ(OpenDescriptors(), descriptors);
}

}  // namespace
