// Trunk loading: the trunk table read from "SIPTrunks" with each trunk's overrides, the settings
// dump printed at every load, reloads, and the lookups of the lines and of the SIP call
// controller's line-setup callback.
#include <gtest/gtest.h>

#include <string>

#include "linectltest.h"
#include "sipctl/sipmanager.h"
#include "testsupport/tempdir.h"

using namespace linectltest;

namespace {

// The dump of a trunk read with no value set at all (the gateway settings' own golden text),
// with the lines a test's settings change replaced.
std::string Dump(std::initializer_list<std::pair<std::string, std::string>> changes) {
    std::string text = testsupport::ReadFile(std::string(VQ_TESTDATA) + "/gatewaysettings_defaults.txt");
    EXPECT_FALSE(text.empty());
    for (const auto& [from, to] : changes) {
        const size_t at = text.find("\n" + from + "\n");
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) text.replace(at + 1, from.size(), to);
    }
    return text;
}

std::string Load(CSManager* m, BOOL reload = FALSE) {
    return CaptureStdout([&] { m->LoadTrunkSettings(reload); });
}

TEST(TrunkLoading, TwoTrunksWithTheirOverridesPrintedAsTheyAreRead) {
    Registry registry(Tables("SIPController") + Multi("SIPTrunks", {"alpha,alphauser,alpha-row-secret", "beta"}) +
                      Settings("MediaGateway") + Dword("JitterDecayFactor", 512) + Settings("SIPController.alpha") +
                      Dword("T1Timer", 250) + Text("Password", "alpha-secret") + Settings("SController.beta") +
                      Dword("EnableChargeInfo", 0) + Settings("MediaGateway.beta") + Dword("RTCPInterval", 10));
    CSmartPtr<CSManager> m = MakeController({});
    const std::string printed = Load(m);
    const std::string expected = "\nInitialize trunk #1 (alpha)\n" +
                                 Dump({{"m_dwJitterDecayFactor = 1024", "m_dwJitterDecayFactor = 512"},
                                       {"m_dwT1Timer = 500", "m_dwT1Timer = 250"}}) +
                                 "\nInitialize trunk #2 (beta)\n" +
                                 Dump({{"m_dwJitterDecayFactor = 1024", "m_dwJitterDecayFactor = 512"},
                                       {"m_bEnableChargeInfo = 1", "m_bEnableChargeInfo = 0"},
                                       {"m_dwRTCPInterval = 0 [samples]", "m_dwRTCPInterval = 80000 [samples]"}}) +
                                 "\n";
    EXPECT_EQ(printed, expected);
    EXPECT_EQ(printed.find("secret"), std::string::npos);
    EXPECT_EQ(m->GetTrunkCount(), 2u);

    // The lines' lookup: by exact name, the first trunk for no name, an unknown name changes nothing.
    CGatewaySettings out;
    m->GetTrunkSettings("beta", out);
    EXPECT_STREQ(out.m_strTrunkName, "beta");
    EXPECT_EQ(out.m_oMediaGateway.m_dwRTCPInterval, 80000u);
    m->GetTrunkSettings(nullptr, out);
    EXPECT_STREQ(out.m_strTrunkName, "alpha");
    m->GetTrunkSettings("Beta", out);
    EXPECT_STREQ(out.m_strTrunkName, "alpha");

    // The SIP call controller's line-setup callback, with the controller as its user data.
    CSIPControllerSettings line;
    line.m_dwT1Timer = 7;
    CSManager::GetTrunkSIPControllerSettings("gamma", &line, m);
    EXPECT_EQ(line.m_dwT1Timer, 7u);
    CSManager::GetTrunkSIPControllerSettings("alpha", &line, m);
    EXPECT_EQ(line.m_dwT1Timer, 250u);
    CSManager::GetTrunkSIPControllerSettings("beta", &line, m);
    EXPECT_EQ(line.m_dwT1Timer, 500u);
    CSManager::GetTrunkSIPControllerSettings("", &line, m);
    EXPECT_EQ(line.m_dwT1Timer, 250u);
}

TEST(TrunkLoading, WithoutTheTableOneUnnamedTrunk) {
    Registry registry;
    CSmartPtr<CSManager> m = MakeController({});
    EXPECT_EQ(Load(m), "\nInitialize trunk #1\n" + Dump({}) + "\n");
    EXPECT_EQ(m->GetTrunkCount(), 1u);
    CGatewaySettings out;
    out.m_dwForceRingbackDelay = 12345;
    m->GetTrunkSettings("any", out);
    EXPECT_EQ(out.m_dwForceRingbackDelay, 12345u);
    m->GetTrunkSettings("", out);
    EXPECT_NE(out.m_dwForceRingbackDelay, 12345u);
    // Loaded again, the one trunk is read in place.
    registry.Use(Settings("SIPController") + Dword("T1Timer", 300));
    EXPECT_EQ(Load(m), "\nReconfigure trunk #1\n" + Dump({{"m_dwT1Timer = 500", "m_dwT1Timer = 300"}}) + "\n");
}

TEST(TrunkLoading, ReloadsKeepEveryTrunkAndReadTheLoadedOnesInPlace) {
    Registry registry(Tables("SIPController") + Multi("SIPTrunks", {"a", "b", "c"}));
    CSmartPtr<CSManager> m = MakeController({});
    Load(m);
    ASSERT_EQ(m->GetTrunkCount(), 3u);
    EXPECT_EQ(m->GetSIPManager()->GetNumberOfTrunks(), 0u);  // the SIP side is not asked to load

    registry.Use(Tables("SIPController") + Multi("SIPTrunks", {"a", "b"}));
    EXPECT_EQ(Load(m), "\n");  // fewer rows: nothing changes
    EXPECT_EQ(m->GetTrunkCount(), 3u);

    registry.Use(Tables("SIPController") + Multi("SIPTrunks", {"a", "b", "c", "d"}) + Settings("SIPController.b") +
                 Dword("T1Timer", 333));
    const std::string printed = Load(m, TRUE);
    EXPECT_NE(printed.find("\nReconfigure trunk #1 (a)\n"), std::string::npos);
    EXPECT_NE(printed.find("\nReconfigure trunk #3 (c)\n"), std::string::npos);
    EXPECT_NE(printed.find("\nInitialize trunk #4 (d)\n"), std::string::npos);
    EXPECT_EQ(printed.find("Initialize trunk #3"), std::string::npos);
    EXPECT_EQ(m->GetTrunkCount(), 4u);
    CGatewaySettings out;
    m->GetTrunkSettings("b", out);
    EXPECT_EQ(out.m_oSIPController.m_dwT1Timer, 333u);
    // The flag makes the SIP call controller load its own trunks (it reads the table its own way).
    EXPECT_NE(m->GetSIPManager()->GetNumberOfTrunks(), 0u);
}

TEST(TrunkLoading, AtMostAHundredTrunks) {
    std::vector<std::string> rows;
    for (int i = 0; i < 101; ++i) rows.push_back("t" + std::to_string(i));
    Registry registry(Tables("SIPController") + Multi("SIPTrunks", rows));
    CSmartPtr<CSManager> m = MakeController({});
    const std::string printed = Load(m);
    EXPECT_EQ(m->GetTrunkCount(), 100u);
    EXPECT_NE(printed.find("\nInitialize trunk #100 (t99)\n"), std::string::npos);
    EXPECT_EQ(printed.find("(t100)"), std::string::npos);
    CGatewaySettings out;
    m->GetTrunkSettings("t100", out);
    EXPECT_STREQ(out.m_strTrunkName, "");
}

}  // namespace
