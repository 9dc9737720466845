// The gateway's registration against real registrars on loopback, with a started manager (its
// own receive, retransmission and registration threads): kamailio with its auth and registrar
// modules, credentials in a db_text subscriber table the test writes; and a sipp registrar
// whose scenario verifies the credentials with sipp's own digest code. Both challenge the first
// REGISTER; the manager's Stop removes the registration with a de-REGISTER that carries
// credentials for the kept challenge.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../registryfile.h"
#include "../sipctltest.h"
#include "sipctl/sipcontrollerexports.h"
#include "sipctl/sipmanager.h"
#include "sipppeertools.h"
#include "testsupport/childprocess.h"
#include "testsupport/freeports.h"
#include "testsupport/sipp.h"
#include "testsupport/tempdir.h"
#include "testsupport/waituntil.h"

namespace sipctltest {
namespace {

using testsupport::Millis;

constexpr const char* kUser = "gwtrunk";
constexpr const char* kPassword = "Kx9-rv2pW";
const std::string kModules = "/usr/lib/x86_64-linux-gnu/kamailio/modules";

// Trunk events of a started manager, waited for with a bound.
class TrunkEvents {
public:
    static int Callback(int event, WORD line, WORD, const char*, void* user) {
        auto* self = static_cast<TrunkEvents*>(user);
        if (line == 0xFFFF) {
            std::lock_guard<std::mutex> lock(self->m_mutex);
            self->m_events.push_back(event);
        }
        return 0;
    }
    bool WaitFor(int event, Millis bound = Millis(10000)) {
        return testsupport::WaitUntil(
            [&] {
                std::lock_guard<std::mutex> lock(m_mutex);
                for (int e : m_events)
                    if (e == event) return true;
                return false;
            },
            bound, Millis(20));
    }
    std::vector<int> All() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }

private:
    std::mutex m_mutex;
    std::vector<int> m_events;
};

// kamailio in the foreground on 127.0.0.1:port, its configuration and its subscriber table in a
// temporary folder. Every REGISTER is challenged (realm: the To host) and, once authorised,
// saved; each step is logged to stderr, which the test reads.
class Kamailio {
public:
    explicit Kamailio(const std::string& password) : m_dir("kamailio") {
        m_port = testsupport::FreeUdpPortRange(1);
        const std::string db = m_dir.File("db");
        std::filesystem::create_directories(db);
        std::ofstream(db + "/version") << "table_name(string) table_version(int)\nsubscriber:7\nlocation:9\n";
        std::ofstream(db + "/subscriber")
            << "id(int,auto) username(string) domain(string) password(string) ha1(string,null) ha1b(string,null)\n"
            << "1:" << kUser << ":127.0.0.1:" << password << "::\n";
        std::ofstream(m_dir.File("kamailio.cfg"))
            << "#!KAMAILIO\n"
               "debug=1\nlog_stderror=yes\nchildren=1\nauto_aliases=no\n"
               "listen=udp:127.0.0.1:"
            << m_port << "\nmpath=\"" << kModules << "\"\n"
            << "loadmodule \"sl.so\"\nloadmodule \"pv.so\"\nloadmodule \"xlog.so\"\nloadmodule \"textops.so\"\nloadmodule \"db_text.so\"\n"
               "loadmodule \"auth.so\"\nloadmodule \"auth_db.so\"\nloadmodule \"usrloc.so\"\n"
               "loadmodule \"registrar.so\"\n"
               "modparam(\"auth_db\", \"db_url\", \"text://"
            << db << "\")\nmodparam(\"auth_db\", \"calculate_ha1\", 1)\n"
            << "modparam(\"auth_db\", \"password_column\", \"password\")\n"
               "modparam(\"usrloc\", \"db_mode\", 0)\n"
               "request_route {\n"
               "  if (!is_method(\"REGISTER\")) { sl_send_reply(\"404\", \"Not here\"); exit; }\n"
               "  if (!www_authorize(\"$td\", \"subscriber\")) {\n"
               "    xlog(\"L_ERR\", \"CHALLENGED $ci $cs\\n\");\n"
               "    www_challenge(\"$td\", \"0\");\n"
               "    exit;\n"
               "  }\n"
               "  if (!save(\"location\")) { xlog(\"L_ERR\", \"SAVE FAILED $ci\\n\"); sl_reply_error(); exit; }\n"
               "  xlog(\"L_ERR\", \"SAVED $tu contact=$ct expires=$hdr(Expires) $ci\\n\");\n"
               "}\n";
    }
    ~Kamailio() {
        if (m_child.Started()) m_child.Stop(SIGTERM, Millis(5000));
    }
    // Starts it and waits (bounded) until it answers an OPTIONS.
    bool Start() {
        if (!m_child.Start({"kamailio", "-DD", "-E", "-f", m_dir.File("kamailio.cfg"), "-Y", m_dir.Path(), "-w",
                            m_dir.Path(), "-m", "32", "-M", "8"},
                           m_dir.File("kamailio.out")))
            return false;
        testsupport::UdpSocket probe;
        const std::string options =
            "OPTIONS sip:probe@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(probe.Port()) +
            ";branch=z9hG4bK-probe\r\nFrom: <sip:t@127.0.0.1>;tag=p\r\nTo: <sip:probe@127.0.0.1>\r\n"
            "Call-ID: probe@127.0.0.1\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
        for (int tries = 0; tries < 100 && m_child.Running(); ++tries) {
            std::string answer;
            probe.SendTo(m_port, options);
            if (probe.Receive(&answer, Millis(200))) return true;
        }
        return false;
    }
    uint16_t Port() const { return m_port; }
    std::string Log() const { return testsupport::ReadFile(m_dir.File("kamailio.out")); }
    std::string Describe() const { return m_child.Describe(); }

private:
    testsupport::TempDir m_dir;
    testsupport::ChildProcess m_child;
    uint16_t m_port = 0;
};

std::unique_ptr<SIPManager> StartedManager(uint16_t proxyPort, const char* password, TrunkEvents& events) {
    const std::string proxy = "127.0.0.1:" + std::to_string(proxyPort);
    auto manager = std::make_unique<SIPManager>(4, 0, kUser, password, TRUE, FALSE, FALSE, TRUE, proxy.c_str());
    manager->SetEventCallback(&TrunkEvents::Callback, &events);
    EXPECT_EQ(0, manager->Start("127.0.0.1"));
    // As the test application runs it: no periodic REGISTER, no keep-alives.
    manager->SetProxyKeepAliveSettings(0, 31536000, 0, 0, "");
    return manager;
}

// The requests kamailio challenged, told apart by Call-ID and CSeq: a copy of a request that was
// sent again before its challenge came back is challenged again, which is no fault of the client.
size_t Challenged(const std::string& log) {
    std::set<std::string> requests;
    for (size_t at = log.find("CHALLENGED "); at != std::string::npos; at = log.find("CHALLENGED ", at + 1))
        requests.insert(log.substr(at, log.find('\n', at) - at));
    return requests.size();
}

TEST(RegisterAgainstKamailio, DigestAcceptedRegistrationSavedAndRemovedAtStop) {
    if (!testsupport::HaveProgram("kamailio")) GTEST_SKIP() << "kamailio is not installed";
    RegistryFile registry;
    Kamailio kamailio(kPassword);
    ASSERT_TRUE(kamailio.Start()) << kamailio.Describe();
    TrunkEvents events;
    auto manager = StartedManager(kamailio.Port(), kPassword, events);
    ASSERT_EQ(0, manager->ReregisterGateway(nullptr));
    ASSERT_TRUE(events.WaitFor(SIP_EV_TRUNK_UP)) << kamailio.Log();
    const std::string local = "127.0.0.1:" + std::to_string(manager->GetSIPPort());
    // kamailio logs a registration after it has sent its answer: its line is waited for.
    const std::string saved = "SAVED sip:gwtrunk@" + local + " contact=\"gwtrunk\" <sip:gwtrunk@" + local;
    EXPECT_TRUE(testsupport::WaitUntil([&] { return kamailio.Log().find(saved) != std::string::npos; }, Millis(10000),
                                       Millis(20)))
        << kamailio.Log();
    EXPECT_EQ(1u, Challenged(kamailio.Log())) << kamailio.Log();
    // Stop de-registers, with the kept challenge's credentials, and waits for the answer.
    EXPECT_EQ(0, manager->Stop());
    EXPECT_TRUE(testsupport::WaitUntil([&] { return kamailio.Log().find("contact=* expires=0") != std::string::npos; },
                                       Millis(10000), Millis(20)))
        << kamailio.Log();
    EXPECT_EQ(1u, Challenged(kamailio.Log())) << kamailio.Log();
}

// A manager started a second time registers again: its proxy line kept the registration's
// dialog, whose answers (the challenge first) must reach it through the new Call-ID table.
TEST(RegisterAgainstKamailio, SecondStartRegistersAgain) {
    if (!testsupport::HaveProgram("kamailio")) GTEST_SKIP() << "kamailio is not installed";
    RegistryFile registry;
    Kamailio kamailio(kPassword);
    ASSERT_TRUE(kamailio.Start()) << kamailio.Describe();
    TrunkEvents first;
    auto manager = StartedManager(kamailio.Port(), kPassword, first);
    ASSERT_EQ(0, manager->ReregisterGateway(nullptr));
    ASSERT_TRUE(first.WaitFor(SIP_EV_TRUNK_UP)) << kamailio.Log();
    EXPECT_EQ(0, manager->Stop());
    TrunkEvents second;
    manager->SetEventCallback(&TrunkEvents::Callback, &second);
    ASSERT_EQ(0, manager->Start("127.0.0.1"));
    manager->SetProxyKeepAliveSettings(0, 31536000, 0, 0, "");
    ASSERT_EQ(0, manager->ReregisterGateway(nullptr));
    EXPECT_TRUE(second.WaitFor(SIP_EV_TRUNK_UP)) << kamailio.Log();
    // Saved twice (and removed once, by the first Stop), the second time at the new socket's port.
    const std::string local = "127.0.0.1:" + std::to_string(manager->GetSIPPort());
    const std::string log = kamailio.Log();
    size_t saved = 0;
    for (size_t at = log.find("expires=<null>"); at != std::string::npos; at = log.find("expires=<null>", at + 1))
        ++saved;
    EXPECT_EQ(2u, saved) << log;
    EXPECT_NE(std::string::npos, kamailio.Log().find("contact=\"gwtrunk\" <sip:gwtrunk@" + local)) << kamailio.Log();
    EXPECT_EQ(0, manager->Stop());
}

TEST(RegisterAgainstKamailio, WrongPasswordIsRefusedOnceAndReported) {
    if (!testsupport::HaveProgram("kamailio")) GTEST_SKIP() << "kamailio is not installed";
    RegistryFile registry;
    ReportCapture reports;
    Kamailio kamailio(kPassword);
    ASSERT_TRUE(kamailio.Start()) << kamailio.Describe();
    TrunkEvents events;
    auto manager = StartedManager(kamailio.Port(), "not-the-password", events);
    ASSERT_EQ(0, manager->ReregisterGateway(nullptr));
    // The challenge is answered once; the second one ends the exchange with a report.
    const bool reported = testsupport::WaitUntil(
        [&] { return Challenged(kamailio.Log()) >= 2 && reports.Contains("REGISTER authentication failed"); },
        Millis(10000), Millis(50));
    EXPECT_TRUE(reported) << kamailio.Log();
    std::this_thread::sleep_for(Millis(300));
    EXPECT_EQ(2u, Challenged(kamailio.Log())) << kamailio.Log();
    EXPECT_EQ(std::string::npos, kamailio.Log().find("SAVED"));
    EXPECT_TRUE(events.All().empty());
    manager->Stop();
    EXPECT_EQ(std::string::npos, reports.Text().find("not-the-password"));
}

TEST(RegisterAgainstSipp, RegistrarVerifiesTheAnsweredAndTheUnaskedCredentials) {
    if (!testsupport::Sipp::Available()) GTEST_SKIP() << "sipp is not installed";
    RegistryFile registry;
    testsupport::TempDir dir("sippregister");
    const std::string scenario =
        PreparedScenario(dir, "register_auth_uas.xml", {{"@USER@", kUser}, {"@PASSWORD@", kPassword}});
    const uint16_t port = testsupport::FreeUdpPortRange(1);
    testsupport::Sipp registrar(dir);
    ASSERT_TRUE(registrar.StartServer(scenario, port, 1)) << registrar.Describe();
    TrunkEvents events;
    auto manager = StartedManager(port, kPassword, events);
    ASSERT_EQ(0, manager->ReregisterGateway(nullptr));
    EXPECT_TRUE(events.WaitFor(SIP_EV_TRUNK_UP)) << registrar.Describe();
    EXPECT_EQ(0, manager->Stop());
    EXPECT_TRUE(registrar.Finish(Millis(20000))) << registrar.Describe();
}

}  // namespace
}  // namespace sipctltest
