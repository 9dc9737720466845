// A placed call that the upper layer released as soon as it heard the call ended, before the
// INVITE had its final answer: the call must still be ended at the peer. sipp as the far end
// answers only after the release (a 180 that must get its CANCEL, a 200 that must get its ACK
// and BYE, a 200 that crossed our CANCEL); sipp's own scenario checks what reaches it, tshark
// what the line sent, and the manager must report no open exchange and keep no Call-ID entry
// once the call ended there. The released line raises no further event.
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "../registryfile.h"
#include "../sipctltest.h"
#include "sipctl/sipdialog.h"
#include "sipctl/sipline.h"
#include "sipctl/sipmanager.h"
#include "sipppeertools.h"
#include "testsupport/freeports.h"
#include "testsupport/sipp.h"
#include "testsupport/tsharkcapture.h"

using namespace sipctltest;
using testsupport::Millis;

namespace {

// The events of line 0, recorded on whatever thread raises them.
class Events {
public:
    static int Callback(int event, WORD line, WORD, const char*, void* user) {
        auto* self = static_cast<Events*>(user);
        std::lock_guard<std::mutex> lock(self->m_mutex);
        if (line == 0) self->m_seen.push_back(event);
        return 0;
    }
    bool WaitFor(int event, Millis bound = Millis(30000)) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                for (int e : m_seen)
                    if (e == event) return true;
            }
            std::this_thread::sleep_for(Millis(5));
        }
        return false;
    }
    std::vector<int> Seen() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }

private:
    std::mutex m_mutex;
    std::vector<int> m_seen;
};

struct ReleaseCase {
    const char* name;
    const char* scenario;
    bool waitForRinging;            // give up while it rings (CANCEL at once), else before any answer
    std::vector<int> events;        // what the upper layer heard, all before its release
    std::vector<std::string> wire;  // what the line sent, in order (a retransmission counts once)
};

class ReleasedBeforeTheEnd : public ::testing::TestWithParam<ReleaseCase> {};

TEST_P(ReleasedBeforeTheEnd, CallStillEndsAtThePeer) {
    const ReleaseCase& c = GetParam();
    if (!testsupport::Sipp::Available()) GTEST_SKIP() << "sipp is not installed";
    RegistryFile registry(RegistryFile::Settings());
    const uint16_t sippPort = testsupport::FreeUdpPort();
    ASSERT_NE(sippPort, 0);
    const std::string proxy = "127.0.0.1:" + std::to_string(sippPort);
    SIPManager manager(2, 0, "tester", "s3cret", TRUE, FALSE, FALSE, TRUE, proxy.c_str());

    testsupport::TempDir dir("sipprelease");
    testsupport::TsharkCapture capture(dir);
    const bool captured = capture.Start("udp port " + std::to_string(sippPort));
    if (!captured && !capture.Unavailable()) FAIL() << capture.Error();
    testsupport::Sipp sipp(dir);
    ASSERT_TRUE(sipp.StartServer(PreparedScenario(dir, c.scenario, {}), sippPort, 1)) << sipp.Describe();
    ASSERT_EQ(0, manager.Start("127.0.0.1"));
    Events events;
    SIPLine& line = *manager.GetLine(0);
    line.SetEventCallback(&Events::Callback, &events);

    const DWORD coders[] = {18, 0};
    const RTPInfo media("127.0.0.1", 40000, coders, 2);
    {
        CCriticalSectionLock lock(line.GetLock());
        ASSERT_EQ(0,
                  line.MakeCall("6050", nullptr, "100", -1, "Line Tester", nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, &media, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr, FALSE, FALSE));
    }
    if (c.waitForRinging) {
        ASSERT_TRUE(events.WaitFor(SIP_EV_ALERTING)) << sipp.Describe();
    }
    {
        CCriticalSectionLock lock(line.GetLock());
        ASSERT_EQ(0, line.ClearCall(16, 0, 603));
    }
    // The upper layer hands the line back as soon as it hears the call ended, as the tester does.
    ASSERT_TRUE(events.WaitFor(SIP_EV_CLEARED)) << sipp.Describe();
    {
        CCriticalSectionLock lock(line.GetLock());
        line.Release();
    }
    const std::vector<int> beforeRelease = events.Seen();

    EXPECT_TRUE(sipp.Finish(Millis(60000))) << sipp.Describe();
    // The kept dialog ends with the call's last exchange: nothing stays open or listed.
    const auto deadline = std::chrono::steady_clock::now() + Millis(20000);
    while ((manager.HasOpenCallExchanges() || manager.GetCallIDEntryCount() != 0) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(Millis(20));
    EXPECT_FALSE(manager.HasOpenCallExchanges());
    EXPECT_EQ(0u, manager.GetCallIDEntryCount());
    EXPECT_EQ(c.events, beforeRelease);
    EXPECT_EQ(beforeRelease, events.Seen()) << "the released line raised events";
    EXPECT_EQ(0, manager.Stop());

    if (!captured) GTEST_SKIP() << capture.Error();
    ASSERT_TRUE(capture.Stop()) << capture.Error();
    const std::vector<std::string> decode = {"-d", "udp.port==" + std::to_string(manager.GetSIPPort()) + ",sip", "-d",
                                             "udp.port==" + std::to_string(sippPort) + ",sip"};
    auto args = decode;
    // The call's messages; the manager's own REGISTER at its stop is not the call's.
    args.insert(args.end(), {"-Y", "sip && sip.CSeq.method != \"REGISTER\" && udp.srcport == " +
                                       std::to_string(manager.GetSIPPort())});
    std::vector<std::string> wire;
    for (const auto& row : capture.Fields({"sip.Method", "sip.Status-Code"}, args)) {
        const std::string item = row[0].empty() ? row[1] : row[0];
        if (wire.empty() || wire.back() != item) wire.push_back(item);
    }
    EXPECT_EQ(c.wire, wire) << capture.Log();
}

INSTANTIATE_TEST_SUITE_P(SipLine, ReleasedBeforeTheEnd,
                         ::testing::Values(
                             // CLEARED comes with the CANCEL's 200; the INVITE's 200 comes after the release.
                             ReleaseCase{"AnswerAfterTheCancelsAnswer",
                                         "release_answer_after_cancel_uas.xml",
                                         true,
                                         {SIP_EV_ALERTING, SIP_EV_CLEARED},
                                         {"INVITE", "CANCEL", "ACK", "BYE"}},
                             // Given up before any answer: CLEARED at once, the CANCEL waits for the 180.
                             ReleaseCase{"RingingAfterTheRelease",
                                         "release_ring_after_give_up_uas.xml",
                                         false,
                                         {SIP_EV_CLEARED},
                                         {"INVITE", "CANCEL", "ACK"}},
                             ReleaseCase{"AnswerAfterTheRelease",
                                         "release_answer_after_give_up_uas.xml",
                                         false,
                                         {SIP_EV_CLEARED},
                                         {"INVITE", "ACK", "BYE"}}),
                         [](const ::testing::TestParamInfo<ReleaseCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
