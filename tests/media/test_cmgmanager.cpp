// The manager before Start: per-line operations with a bad line, the tick, the sine table.
#include <gtest/gtest.h>

#include <functional>

#include "../toolkit/settingsstorefixture.h"
#include "media/cmgmanager.h"
#include "mgtestutil.h"

using namespace mgtest;

namespace {

// Every per-line operation answers a line beyond the last with its bad-line result.
TEST(MGManager, PerLineOperationsRefuseABadLine) {
    CSmartPtr<CMGManager> manager(new CMGManager(4));
    const WORD bad = 4;
    CSmartPtr<CDataHandler> handler(new TestHandler);
    RTCPRecord records[2];
    DWORD count = 2;
    MGSessionStatistics statistics{};
    SNMPStatistics snmp{};
    // Both start at 9 so that the checks after the loop show the bit-count overload writes zero to
    // its outputs even when it refuses the line.
    DWORD sent = 9, received = 9;
    struct Case {
        const char* name;
        std::function<DWORD()> call;
        DWORD expected;
    };
    // Most operations answer a bad line with 1; GetT38Log gives no log (mapped to 0 here) and
    // GetLastReceiveTime gives a time of 0, so these cases expect 0.
    const Case cases[] = {
        {"SetDataChannel", [&] { return manager->SetDataChannel(bad, handler); }, 1},
        {"ModifyDataChannel", [&] { return manager->ModifyDataChannel(bad, handler, TRUE, 1); }, 1},
        {"EnableDataChannel", [&] { return manager->EnableDataChannel(bad, 1); }, 1},
        {"DisableDataChannel", [&] { return manager->DisableDataChannel(bad, TRUE); }, 1},
        {"StartDataSession",
         [&] {
             return manager->StartDataSession(bad, 0, 2, 1, "127.0.0.1", 4000, 0, "127.0.0.1", 4000, 0, TRUE, 0, 0, 0,
                                              0, 101, 101, 1, 1, FALSE, 1, FALSE, nullptr, nullptr, nullptr, 0, 0,
                                              nullptr, nullptr);
         },
         1},
        {"StopDataSession", [&] { return manager->StopDataSession(bad); }, 1},
        {"ClearDataSession", [&] { return manager->ClearDataSession(bad); }, 1},
        {"StartDataRecording", [&] { return manager->StartDataRecording(bad, "1.1.1.1", 1, 0, "1.1.1.1", 2, 0); }, 1},
        {"StopDataRecording", [&] { return manager->StopDataRecording(bad); }, 1},
        {"StartReplicatingRTP", [&] { return manager->StartReplicatingRTP(bad, 1, 1, 1, 1, 1, 1, 1); }, 1},
        {"StopReplicatingRTP", [&] { return manager->StopReplicatingRTP(bad); }, 1},
        {"GetRTCPRecords", [&] { return manager->GetRTCPRecords(bad, records, &count, nullptr); }, 1},
        {"GetSessionStatistics", [&] { return manager->GetSessionStatistics(bad, &statistics); }, 1},
        {"GetSessionStatistics bits", [&] { return manager->GetSessionStatistics(bad, &sent, &received); }, 1},
        {"GetSNMPStatistics", [&] { return manager->GetSNMPStatistics(bad, &snmp, FALSE); }, 1},
        {"GetT38Log", [&] { return manager->GetT38Log(bad) == nullptr ? 0u : 1u; }, 0},
        {"InitSRTP", [&] { return manager->InitSRTP(bad, nullptr, nullptr, 2, 0, 0, FALSE, 0); }, 1},
        {"SetT38Bypass", [&] { return manager->SetT38Bypass(bad, TRUE); }, 1},
        {"SetFaxBypass", [&] { return manager->SetFaxBypass(bad, TRUE); }, 1},
        {"GetLastReceiveTime", [&] { return manager->GetLastReceiveTime(bad); }, 0},
        {"SetLastReceiveTime", [&] { return manager->SetLastReceiveTime(bad); }, 1},
    };
    // The cases run in table order on one manager, so a refusal that changed the manager would
    // show up in a later case or in the good-line check below.
    for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.name;
    EXPECT_EQ(sent, 0u);
    EXPECT_EQ(received, 0u);
    // A good line reaches its session.
    EXPECT_EQ(manager->SetDataChannel(3, handler), 0u);
}

// Before Start, none of the three tick entry points does any work: each returns 0 and the clock
// stays at 0.
TEST(MGManager, TickBeforeStartDoesNothing) {
    CSmartPtr<CMGManager> manager(new CMGManager(2));
    EXPECT_EQ(manager->RecvData(), 0u);
    EXPECT_EQ(manager->SendData(), 0u);
    EXPECT_EQ(manager->SendRecvData(), 0u);
    EXPECT_EQ(manager->GetClock(), 0u);
}

// The fixture gives the test UseStore, which replaces the settings that a manager reads when it is
// built.
class MGManagerSettings : public SettingsStoreTest {};

// Each manager builds the tone generator's table with its DTMFAmplitude, capped.
TEST_F(MGManagerSettings, SineTableTakesTheManagersAmplitude) {
    {
        // With the default amplitude of 4096, entries match 4096 times sin(2π·i/8000), rounded:
        // entry 1 gives 3.2, which rounds to 3, and entry 2000 is the peak.
        CSmartPtr<CMGManager> manager(new CMGManager(1));
        EXPECT_EQ(CMGManager::GetSineTable()[1], 3);
        EXPECT_EQ(CMGManager::GetSineTable()[2000], 4096);
    }
    // 20000 is above the cap, so the peak below is 16383 instead.
    UseStore("[MediaGateway]\nDTMFAmplitude = dword:20000\n");
    {
        CSmartPtr<CMGManager> manager(new CMGManager(1));
        EXPECT_EQ(CMGManager::GetSineTable()[2000], 16383);
        // 16383 times sin(2π·7999/8000) is about -12.9, which rounds to -13.
        EXPECT_EQ(CMGManager::GetSineTable()[7999], -13);
    }
    UseStore("[MediaGateway]\nDTMFAmplitude = dword:4096\n");
    // The table is shared through a static accessor, so this manager rebuilds it and undoes the
    // capped table left by the previous one.
    CSmartPtr<CMGManager> manager(new CMGManager(1));
    EXPECT_EQ(CMGManager::GetSineTable()[2000], 4096);
}

}  // namespace
