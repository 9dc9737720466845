#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "toolkit/ctrunksettingstable.h"

namespace {

// A trunk object recognisable by its T1 timer and its primary coder.
CGatewaySettings* MakeTrunk(const char* name, DWORD tag) {
    auto* trunk = new CGatewaySettings;
    trunk->m_strTrunkName = name;
    trunk->m_oSIPController.m_dwT1Timer = tag;
    trunk->m_dwPrimaryCoderFromSIP = tag;
    return trunk;
}

// Loads trunks into consecutive slots and makes them visible, as the trunk loader does.
void Load(CTrunkSettingsTable& table, const std::vector<std::pair<const char*, DWORD>>& trunks) {
    DWORD i = 0;
    for (const auto& [name, tag] : trunks) table.SetSlot(i++, MakeTrunk(name, tag));
    table.SetCount(i);
}

constexpr DWORD kUntouched = 7777;

TEST(TrunkSettingsTable, LookupsByName) {
    CTrunkSettingsTable table;
    Load(table, {{"", 1}, {"east", 2}, {"west", 3}, {"east", 4}});

    struct Case {
        const char* name;
        DWORD settings;  // tag copied by GetTrunkSettings / GetTrunkSIPControllerSettings
        DWORD mask;      // tag of the trunk whose coder mask GetTrunkCoderMask returns, 0: NULL
    } cases[] = {
        {nullptr, 1, 1},  // no name: the first trunk
        {"", 1, 1},
        {"west", 3, 3},           // exact match
        {"east", 4, 2},           // a repeated name: the copies take the last, the mask the first
        {"East", kUntouched, 0},  // case counts
        {"eas", kUntouched, 0},
        {"north", kUntouched, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        CGatewaySettings out;
        out.m_oSIPController.m_dwT1Timer = kUntouched;
        table.GetTrunkSettings(c.name, out);
        EXPECT_EQ(out.m_oSIPController.m_dwT1Timer, c.settings);
        if (c.settings != kUntouched) {
            EXPECT_EQ(out.m_dwPrimaryCoderFromSIP, c.settings);
        }

        CSIPControllerSettings line;
        line.m_dwT1Timer = kUntouched;
        table.GetTrunkSIPControllerSettings(c.name, &line);
        EXPECT_EQ(line.m_dwT1Timer, c.settings);

        const CCoderList* mask = table.GetTrunkCoderMask(c.name);
        if (c.mask == 0) {
            EXPECT_EQ(mask, nullptr);
        } else {
            ASSERT_NE(mask, nullptr);
            EXPECT_EQ(mask, &table.GetSlot(c.mask - 1)->m_CoderMask);
        }
    }
    table.GetTrunkSIPControllerSettings("east", nullptr);  // no block to fill: nothing happens
}

TEST(TrunkSettingsTable, EmptyTableLeavesDestinationsUnchanged) {
    CTrunkSettingsTable table;
    // A trunk created but not yet made visible must not be found either.
    table.SetSlot(0, MakeTrunk("east", 5));

    for (const char* name : {static_cast<const char*>(nullptr), "", "east"}) {
        CGatewaySettings out;
        out.m_oSIPController.m_dwT1Timer = kUntouched;
        table.GetTrunkSettings(name, out);
        EXPECT_EQ(out.m_oSIPController.m_dwT1Timer, kUntouched);

        CSIPControllerSettings line;
        line.m_dwT1Timer = kUntouched;
        table.GetTrunkSIPControllerSettings(name, &line);
        EXPECT_EQ(line.m_dwT1Timer, kUntouched);

        EXPECT_EQ(table.GetTrunkCoderMask(name), nullptr);
    }
}

TEST(TrunkSettingsTable, CountIsCappedAndSlotsAreOwned) {
    CTrunkSettingsTable table;
    table.SetCount(500);
    EXPECT_EQ(table.GetCount(), CTrunkSettingsTable::kMaxTrunks);
    table.SetSlot(CTrunkSettingsTable::kMaxTrunks, MakeTrunk("far", 1));  // out of range: freed
    EXPECT_EQ(table.GetSlot(CTrunkSettingsTable::kMaxTrunks), nullptr);
    table.SetSlot(3, MakeTrunk("a", 1));
    table.SetSlot(3, MakeTrunk("b", 2));  // replaces and frees the first
    EXPECT_EQ(std::string(table.GetSlot(3)->m_strTrunkName), "b");
    // The table frees what it holds (LeakSanitizer checks the rest).
}

// Trunks are created outside the lock and published by the count while other threads look them
// up: a lookup sees either no trunk or a completely read one.
TEST(TrunkSettingsTableConcurrency, PublishWhileLookingUp) {
    CTrunkSettingsTable table;
    constexpr DWORD kTrunks = 40;
    std::atomic<bool> done{false};

    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            while (!done.load()) {
                for (DWORD i = 0; i < kTrunks; i += 7) {
                    const std::string name = "t" + std::to_string(i);
                    CGatewaySettings out;
                    out.m_oSIPController.m_dwT1Timer = kUntouched;
                    table.GetTrunkSettings(name.c_str(), out);
                    const DWORD got = out.m_oSIPController.m_dwT1Timer;
                    EXPECT_TRUE(got == kUntouched || got == i + 1) << name << " " << got;
                }
            }
        });
    }
    for (DWORD i = 0; i < kTrunks; ++i) {
        const std::string name = "t" + std::to_string(i);
        table.SetSlot(i, MakeTrunk(name.c_str(), i + 1));
        table.SetCount(i + 1);
    }
    done = true;
    for (std::thread& t : readers) t.join();

    CGatewaySettings out;
    table.GetTrunkSettings("t35", out);
    EXPECT_EQ(out.m_oSIPController.m_dwT1Timer, 36u);
}

}  // namespace
