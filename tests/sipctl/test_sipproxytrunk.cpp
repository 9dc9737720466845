// Proxy trunks: the entry grammar, the choice of the next proxy (round robin, priority, fixed
// proxies), the trunk events and reports of proxy state changes, trunk loading and reloading
// from the settings, and what the manager's proxy look-ups answer with no trunk at all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "registryfile.h"
#include "sipctl/sipline.h"
#include "sipctl/sipmanager.h"
#include "sipctl/sipproxytrunk.h"
#include "sipctltest.h"

namespace sipctltest {
namespace {

// Builds the section header for a component's key, or for its CurrentVersion subkey when settings
// is true.
std::string Key(const std::string& component, bool settings) {
    return "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ostrand\\" + component + (settings ? "\\CurrentVersion" : "") + "]\n";
}

// Settings of a registry trunk: its proxy list and credentials under its component.
std::string TrunkSettings(const std::string& component, const std::string& proxies) {
    // The proxy list goes under the component key as a multi-string, and the credentials u and p
    // go under CurrentVersion.
    return Key(component, false) + "\"SIPProxyServerList\"=multi:\"" + proxies + "\"\n" + Key(component, true) +
           "\"UserName\"=\"u\"\n\"Password\"=\"p\"\n";
}

TEST(ProxyEntry, GrammarTable) {
    struct Row {
        const char* entry;
        WORD port;
        BOOL outbound, inbound;
        DWORD priority;
        DWORD ip;  // network order
    } rows[] = {
        {"10.0.0.5", 5060, TRUE, TRUE, 1, 0x0500000Au},
        {"10.0.0.5:in", 5060, FALSE, TRUE, 1, 0x0500000Au},
        {"10.0.0.5: inbound ", 5060, FALSE, TRUE, 1, 0x0500000Au},
        {"10.0.0.5:outboundonly", 5060, TRUE, FALSE, 1, 0x0500000Au},
        {"10.0.0.5:5071", 5071, TRUE, TRUE, 1, 0x0500000Au},
        {"10.0.0.5:5070:outonly:2", 5070, TRUE, FALSE, 2, 0x0500000Au},
        {"10.0.0.5:5070:OUT", 5070, TRUE, TRUE, 1, 0x0500000Au},  // mode words are case-sensitive
        {"10.0.0.5:5070:none", 5070, FALSE, FALSE, 1, 0x0500000Au},
        {"10.0.0.5:5070:disable:7", 5070, FALSE, FALSE, 7, 0x0500000Au},
        {"proxy.example:5062", 5062, TRUE, TRUE, 1, 0xFFFFFFFFu},  // a name has no stored address
        {"", 5060, TRUE, TRUE, 1, 0},
    };
    // An entry with no port gets 5060, no mode means both directions, and no priority means 1. A
    // mode must be one of the exact lowercase words, so OUT leaves both directions TRUE.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.entry);
        CProxyAddress p;
        p.Parse(r.entry, FALSE);
        EXPECT_EQ(r.port, p.GetPort());
        EXPECT_EQ(r.outbound, p.IsOutbound());
        EXPECT_EQ(r.inbound, p.IsInbound());
        EXPECT_EQ(r.priority, p.GetPriority());
        EXPECT_EQ(r.ip, p.GetIP());
    }
    // A priority not given keeps the entry's earlier one.
    CProxyAddress p;
    p.Parse("10.0.0.5:5070:out:4", FALSE);
    // Reparsing the same object without a priority keeps the 4 it already had.
    p.Parse("10.0.0.5:5070:out", FALSE);
    EXPECT_EQ(4u, p.GetPriority());
}

// Asks for n proxies one after another, recording each success as host:port and each non-zero
// answer as "-".
std::vector<std::string> Choices(CSIPProxyTrunk& trunk, int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) {
        eString host;
        WORD port = 0;
        out.push_back(trunk.GetNextProxy(host, &port) == 0 ? std::string(host) + ":" + std::to_string(port) : "-");
    }
    return out;
}

TEST(ProxyTrunk, NextProxyRoundRobinPriorityAndFixedProxies) {
    RegistryFile registry(TrunkSettings("SIPController.rr", "10.0.0.1,10.0.0.2,10.0.0.3") +
                          TrunkSettings("SIPController.prio", "10.0.0.1:5060:out:3,10.0.0.2:5060:out:2"));
    CSIPProxyTrunk rr;
    ASSERT_EQ(0, rr.Initialize("rr", nullptr, nullptr, nullptr));
    // Initialize reads this trunk's list from the registry file. Its proxies stay down until
    // SetProxyState marks them up.
    EXPECT_EQ((std::vector<std::string>{"-"}), Choices(rr, 1));  // registry proxies start down
    for (const char* host : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) rr.SetProxyState(host, 5060, TRUE, FALSE);
    // The three up proxies are handed out in rotation, wrapping back to the first.
    EXPECT_EQ((std::vector<std::string>{"10.0.0.1:5060", "10.0.0.2:5060", "10.0.0.3:5060", "10.0.0.1:5060"}),
              Choices(rr, 4));
    rr.SetProxyState("10.0.0.3", 5060, FALSE, FALSE);
    EXPECT_EQ((std::vector<std::string>{"10.0.0.2:5060", "10.0.0.1:5060", "10.0.0.2:5060"}), Choices(rr, 3));

    CSIPProxyTrunk prio;
    ASSERT_EQ(0, prio.Initialize("prio", nullptr, nullptr, nullptr));
    prio.SetProxyState("10.0.0.1", 5060, TRUE, FALSE);
    prio.SetProxyState("10.0.0.2", 5060, TRUE, FALSE);
    EXPECT_EQ((std::vector<std::string>{"10.0.0.2:5060", "10.0.0.2:5060"}), Choices(prio, 2));
    prio.SetProxyState("10.0.0.2", 5060, FALSE, FALSE);
    EXPECT_EQ((std::vector<std::string>{"10.0.0.1:5060"}), Choices(prio, 1));

    // Proxies given as text count whatever their state; 25 entries keep the first 20.
    std::string list;
    for (int i = 1; i <= 25; ++i) list += (i > 1 ? "," : "") + std::string("10.0.1.") + std::to_string(i);
    CSIPProxyTrunk fixed;
    // With an empty name and a text list, the proxies come from the text and not from the
    // registry.
    ASSERT_EQ(0, fixed.Initialize("", "u", "p", list.c_str()));
    EXPECT_EQ(20u, fixed.GetNumberOfProxies());
    fixed.SetProxyState("10.0.1.2", 5060, FALSE, FALSE);
    // A text proxy marked down is still handed out in its turn.
    EXPECT_EQ((std::vector<std::string>{"10.0.1.1:5060", "10.0.1.2:5060"}), Choices(fixed, 2));
}

TEST(ProxyTrunk, StateReportsGiveTrunkEventsAndOneReportPerLoss) {
    ReportCapture reports;
    RegistryFile registry(TrunkSettings("SIPController.t", "10.0.0.1,10.0.0.2"));
    CSIPProxyTrunk t;
    ASSERT_EQ(0, t.Initialize("t", nullptr, nullptr, nullptr));
    struct Step {
        const char* host;
        BOOL up;
        int event;
        const char* report;  // the report this step writes, "" none
    } steps[] = {
        {"10.0.0.1", FALSE, 20, "Gateway (trunk=t) couldn't connect to Proxy (10.0.0.1 : 5060)"},
        {"10.0.0.1", FALSE, 20, ""},
        {"10.0.0.1", TRUE, 18, ""},
        {"10.0.0.2", TRUE, 20, ""},
        {"10.0.0.1", FALSE, -1,
         "Gateway (trunk=t) lost connection to Proxy (10.0.0.1 : 5060). REGISTER or keep alive timeout"},
        {"10.0.0.2", FALSE, 19,
         "Gateway (trunk=t) lost connection to Proxy (10.0.0.2 : 5060). REGISTER or keep alive timeout"},
        {"10.0.0.2", FALSE, 20, ""},
        {"10.0.0.9", TRUE, 18, ""},  // no such proxy: nothing changes, but the trunk is down
    };
    size_t reported = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.host) + (s.up ? " up" : " down"));
        // The event number is compared against the table without being interpreted; -1 means the
        // step raised no trunk event.
        const int event = t.SetProxyState(s.host, 5060, s.up, FALSE);
        // For the unknown host the table's 18 is replaced by -1: SetProxyState returns -1 for a
        // proxy this trunk does not have.
        EXPECT_EQ(s.event == 18 && std::string(s.host) == "10.0.0.9" ? -1 : s.event, event);
        const std::string text = reports.Text();
        size_t now = 0;
        // Counts every "Gateway (trunk=" report written so far, so each step is checked to add at
        // most the one report in its row.
        for (size_t at = text.find("Gateway (trunk="); at != std::string::npos;
             at = text.find("Gateway (trunk=", at + 1))
            ++now;
        // The first failure of a proxy that was never up reports "couldn't connect", and repeats
        // stay silent. Losing a proxy that was up reports "lost connection" once.
        EXPECT_EQ(reported + (*s.report ? 1 : 0), now);
        if (*s.report) {
            EXPECT_NE(std::string::npos, text.find(s.report));
        }
        reported = now;
    }
}

TEST(ProxyTrunk, ReloadKeepsTrunksAndARenamedTrunkIsRefused) {
    const std::string trunks = Key("SIPController", false) + "\"SIPTrunks\"=multi:\"east,west\"\n" +
                               TrunkSettings("SIPController.east", "10.0.0.1,10.0.0.2") +
                               TrunkSettings("SIPController.west", "10.0.0.1,10.0.0.2");
    std::vector<std::string> events;
    // A lambda without captures converts to the plain function pointer SetEventCallback takes; it
    // records each event as "event:trunk".
    auto record = [](int event, WORD, WORD, const char* trunk, void* user) {
        static_cast<std::vector<std::string>*>(user)->push_back(std::to_string(event) + ":" + trunk);
        return 0;
    };
    SIPManager manager(2, 0, "", "", TRUE, FALSE, FALSE, TRUE, "");
    manager.SetEventCallback(record, &events);
    {
        // The registry file exists only inside this block; LoadTrunks reads it there, and the
        // trunks keep their settings after it is gone.
        RegistryFile registry(trunks);
        manager.LoadTrunks();
    }
    ASSERT_EQ(2u, manager.GetNumberOfTrunks());
    // The manager reports 2 proxies for the two trunks, which list the same two addresses.
    EXPECT_EQ(2u, manager.GetNumberOfProxies());
    // Without a trunk name every trunk takes the report, each event with its own name; with
    // one, only that trunk.
    manager.SetProxyState("10.0.0.1", 5060, TRUE, nullptr, FALSE);
    manager.SetProxyState("10.0.0.2", 5060, TRUE, "west", FALSE);
    // The unnamed report reaches both trunks, each raising its own event. The named one reaches
    // only west, whose second proxy coming up gives a different event.
    EXPECT_EQ((std::vector<std::string>{"18:east", "18:west", "20:west"}), events);
    EXPECT_EQ(1, manager.GetNumberOfActiveProxies("east"));
    EXPECT_EQ(2, manager.GetNumberOfActiveProxies("west"));
    // IsProxyDown answers 3 for an unknown trunk, 1 for a down proxy of the trunk, 2 for an
    // address or name the trunk lacks, and 0 for an up proxy.
    EXPECT_EQ(3, manager.IsProxyDown("10.0.0.1", 5060, "north"));
    EXPECT_EQ(1, manager.IsProxyDown("10.0.0.2", 5060, "east"));
    EXPECT_EQ(2, manager.IsProxyDown("10.0.0.3", 5060, "east"));
    EXPECT_EQ(2, manager.IsProxyDown("proxy.example", 5060, "east"));

    // A name removed from "SIPTrunks": the reload leaves every trunk and proxy as it was.
    {
        RegistryFile registry(Key("SIPController", false) + "\"SIPTrunks\"=multi:\"east\"\n" +
                              TrunkSettings("SIPController.east", "10.0.0.1"));
        manager.LoadTrunks();
    }
    EXPECT_EQ(2u, manager.GetNumberOfTrunks());
    EXPECT_EQ(2u, manager.GetNumberOfProxies());
    EXPECT_EQ(0, manager.IsProxyDown("10.0.0.2", 5060, "west"));

    ReportCapture reports;
    CSIPProxyTrunk east;
    {
        RegistryFile registry(trunks);
        ASSERT_EQ(0, east.Initialize("east", nullptr, nullptr, nullptr));
        // Reinitialize refuses any name other than the trunk's own, and a null name too, returning
        // 1 and reporting both names.
        EXPECT_EQ(1, east.Reinitialize("west"));
        EXPECT_EQ(1, east.Reinitialize(nullptr));
    }
    EXPECT_TRUE(reports.Contains("Failed to reinitialize trunk - name doesn't match (east != west)"));
    EXPECT_TRUE(reports.Contains("Failed to reinitialize trunk - name doesn't match (east != NULL)"));
}

TEST(ProxyTrunk, WithoutAnyTrunkTheProxyChoiceAnswersNone) {
    ReportCapture reports;
    RegistryFile registry;
    SIPManager manager(2, 0, "", "", TRUE, FALSE, FALSE, FALSE, "");
    eString host("stale");
    WORD port = 9;
    // The out parameters are reset even on failure: host to empty and port to 0.
    EXPECT_EQ(1, manager.GetNextActiveProxy(host, &port, nullptr));
    EXPECT_EQ("", std::string(host));
    EXPECT_EQ(0, port);
    // With no trunk at all, the null trunk name gets 2 rather than the 3 given for a named unknown
    // trunk.
    EXPECT_EQ(2, manager.IsProxyDown("10.0.0.1", 5060, nullptr));
    EXPECT_EQ(0, manager.GetNumberOfActiveProxies(nullptr));
    EXPECT_EQ("", std::string(manager.GetTrunkUserName(nullptr)));
    EXPECT_EQ("", std::string(manager.GetTrunkPassword("any")));
    // A call finds no proxy and leaves no dialog; registration finds nothing to send.
    SIPLine& line = *manager.GetLine(0);
    EXPECT_EQ(1, line.MakeCall("6050", nullptr, "100", -1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr, FALSE, FALSE));
    EXPECT_EQ(0, line.GetDialogCount());
    EXPECT_TRUE(reports.Contains("MakeCall failed, SIP proxy servers are not active"));
    // Both registration calls return 0 when there is no trunk to register, and RunRegisterGateway
    // must return without any network.
    EXPECT_EQ(0, manager.ReregisterGateway(nullptr));
    EXPECT_EQ(0, manager.RegisterGateway("none", nullptr));
    manager.RunRegisterGateway();
}

}  // namespace
}  // namespace sipctltest
