// The line controller without sockets: the settings read at construction, the line table, the
// starts that fail before anything binds, and the routing of SIP events and digits.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <string>

#include "../sipctl/sipctltest.h"
#include "linectltest.h"
#include "platform/hostname.h"
#include "sipctl/sipcontrollerexports.h"

using namespace linectltest;

namespace {

// Joins the list's codes with commas so that a whole list can be compared as one string; an empty
// list gives "".
std::string Codes(const CCoderList& list) {
    std::string out;
    for (DWORD i = 0; i < list.m_dwCoderCount; ++i) out += (i ? "," : "") + std::to_string(list.m_dwCoders[i]);
    return out;
}

TEST(LineControllerCoderList, TextsAsTheControllerReadsThem) {
    struct Case {
        const char* text;
        const char* codes;
    };
    // At most ten codes are kept, so the twelve-code text gives 1 to 10. -1 is stored in a DWORD
    // and so reads back as 4294967295.
    const Case cases[] = {
        {"0,8", "0,8"},
        {"18", "18"},
        {"0,", "0"},  // a trailing comma ends the list
        {",8", ""},   // so does a leading one
        {"", ""},
        {"a,8", "0,8"},      // no number reads as 0
        {" 18,8x", "18,8"},  // read as atoi reads: leading blanks, trailing text ignored
        {"0,,8", "0"},       // an empty field ends the list
        {"-1,4294967295", "4294967295,4294967295"},
        {"99999999999", "1215752191"},  // beyond an int: its low 32 bits, as atoi gives them here
        {"1,2,3,4,5,6,7,8,9,10,11,12", "1,2,3,4,5,6,7,8,9,10"},
    };
    for (const Case& c : cases) {
        CCoderList list;
        list.m_dwCoderCount = 3;  // replaced, never appended to
        ParseLineControllerCoderList(c.text, list);
        EXPECT_EQ(Codes(list), c.codes) << '"' << c.text << '"';
    }
}

// Without a CoderList setting the list is 0,8,18,4. A setting that is present but empty gives an
// empty list, not the default.
TEST(LineControllerConstruction, CoderListSettingOrItsDefault) {
    {
        Registry registry;
        CSmartPtr<CSManager> m = MakeController({});
        EXPECT_EQ(Codes(m->GetCoderList()), "0,8,18,4");
    }
    {
        Registry registry(Settings("SController") + Text("CoderList", "18,0"));
        CSmartPtr<CSManager> m = MakeController({});
        EXPECT_EQ(Codes(m->GetCoderList()), "18,0");
    }
    {
        Registry registry(Settings("SController") + Text("CoderList", ""));  // present and empty
        CSmartPtr<CSManager> m = MakeController({});
        EXPECT_EQ(Codes(m->GetCoderList()), "");
    }
}

// The computer name is the host name cut to 15 characters. A null or empty instance name becomes
// that name lowercased, and a given name is lowercased.
TEST(LineControllerConstruction, InstanceNameIsTheArgumentOrTheComputerNameLowerCased) {
    Registry registry;
    char host[HOST_NAME_TEXT_SIZE] = "";
    ASSERT_TRUE(GetHostName(host, sizeof host));
    // Keeps at most 15 characters, for example the first 15 of a 20-character host name.
    std::string expected(host, std::string(host).size() < 15 ? std::string(host).size() : 15);
    EXPECT_STREQ(MakeController({})->GetComputerName(), expected.c_str());
    for (char& c : expected) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* name : {static_cast<const char*>(nullptr), ""}) {
        ControllerOptions o;
        o.instanceName = name;
        EXPECT_STREQ(MakeController(o)->GetInstanceName(), expected.c_str());
    }
    ControllerOptions o;
    o.instanceName = "Gateway-West";
    EXPECT_STREQ(MakeController(o)->GetInstanceName(), "gateway-west");
}

// A host name longer than the 15 characters the controller keeps is read whole and cut, in a
// child process with a host name of its own (a UTS namespace).
TEST(LineControllerConstruction, LongHostNameIsCutNotRefused) {
    Registry registry;
    // The child changes its host name inside its own namespace, so the parent's host name and the
    // other tests are not touched.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // First tries a UTS namespace alone, then one together with a user namespace. Exit code 77
        // tells the parent to skip the test.
        if (unshare(CLONE_NEWUTS) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWUTS) != 0) _exit(77);
        const char name[] = "Line-Tester-Host-With-A-Long-Name";
        // sizeof counts the closing NUL, so 1 is taken off to pass only the 33 characters.
        if (sethostname(name, sizeof name - 1) != 0) _exit(77);
        // Stays 1 if the controller is built but the names are not the 15-character cuts.
        int status = 1;
        try {
            ControllerOptions o;
            o.noMedia = TRUE;
            CSmartPtr<CSManager> m = MakeController(o);
            if (std::string(m->GetComputerName()) == "Line-Tester-Hos" &&
                std::string(m->GetInstanceName()) == "line-tester-hos")
                status = 0;
        } catch (...) {
            status = 2;
        }
        // _exit ends the child without running atexit handlers or static destructors, which would
        // otherwise run a second time in the forked copy.
        _exit(status);
    }
    int status = 0;
    pid_t done = 0;
    // Polls without blocking every millisecond, up to 30000 times (about 30 seconds), so a hung
    // child cannot stall the test run.
    for (int waited = 0; waited < 30000 && (done = waitpid(child, &status, WNOHANG)) == 0; ++waited) usleep(1000);
    // A child that is still running is killed and reaped before the failure is reported.
    if (done == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the child did not end";
    }
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no UTS namespace for this user";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: the constructor threw; 1: the name was not cut to 15 characters";
}

// With noMedia there is no media gateway and all three data counters read 0. The last check shows
// that a default controller does get a gateway.
TEST(LineControllerConstruction, WithoutMediaThereIsNoMediaGatewayAndNoTick) {
    Registry registry;
    ControllerOptions o;
    o.noMedia = TRUE;
    CSmartPtr<CSManager> m = MakeController(o);
    EXPECT_EQ(m->GetMediaGateway(), nullptr);
    EXPECT_TRUE(m->IsWithoutMedia());
    EXPECT_EQ(m->RecvData(), 0u);
    EXPECT_EQ(m->SendData(), 0u);
    EXPECT_EQ(m->SendRecvData(), 0u);
    EXPECT_NE(MakeController({})->GetMediaGateway(), nullptr);
}

// The statistics rows come from the trunk table, or from the default trunk's name.
TEST(LineControllerConstruction, StatisticsTrunksFromTheTrunkTableOrTheDefaultName) {
    // Holds the statistics lock during the lookup and returns "(none)" when the trunk has no total
    // row.
    auto rowName = [](CSManager* m, const char* trunk) -> std::string {
        CSmartPtr<CSNMPDeviceStats> s = m->GetStatistics();
        CLockUnlock lock(s->GetLock());
        CSmartPtr<CSNMPTrunkStats> row;
        return s->FindTrunkStats(trunk, SNMP_ROW_TOTAL, row) ? row->GetTrunkName() : "(none)";
    };
    {
        // With no settings there is one row, named default.
        Registry registry;
        CSmartPtr<CSManager> m = MakeController({});
        EXPECT_EQ(m->GetStatistics()->GetTrunkCount(), 1u);
        EXPECT_EQ(rowName(m, ""), "default");
    }
    {
        Registry registry(Settings("CEController") + Text("DefaultTrunkName", "fallback"));
        EXPECT_EQ(rowName(MakeController({}), ""), "fallback");
    }
    {
        // A DefaultTrunkName under the instance's own key wins over the one under CEController.
        Registry registry(Settings("gw7") + Text("DefaultTrunkName", "mine") + Settings("CEController") +
                          Text("DefaultTrunkName", "fallback"));
        ControllerOptions o;
        o.instanceName = "gw7";
        EXPECT_EQ(rowName(MakeController(o), ""), "mine");
    }
    {
        // Each table row is a name followed by ",extra", and the row takes only the name. Of the
        // 120 rows only t0 to t99 get statistics, so the count is 100.
        std::vector<std::string> rows;
        for (int i = 0; i < 120; ++i) rows.push_back("t" + std::to_string(i) + ",extra");
        Registry registry(Tables("SIPController") + Multi("SIPTrunks", rows));
        CSmartPtr<CSManager> m = MakeController({});
        EXPECT_EQ(m->GetStatistics()->GetTrunkCount(), 100u);
        EXPECT_EQ(rowName(m, "t99"), "t99");
        EXPECT_EQ(rowName(m, "t100"), "(none)");
    }
}

TEST(LineControllerLineTable, AddLineChecksTheNumberAndGetLineTheRange) {
    Registry registry;
    sipctltest::ReportCapture reports;
    CSmartPtr<CSManager> m = MakeController({});
    CSmartPtr<CSLine> line(new CountingLine(4, m));
    EXPECT_EQ(m->AddLine(line), 0x80000001u);
    EXPECT_TRUE(reports.Contains("LineNumber 4 greater than number of lines 4"));
    CSmartPtr<CSLine> two(new CountingLine(2, m));
    EXPECT_EQ(m->AddLine(two), 0u);
    CSmartPtr<CSLine> out;
    EXPECT_EQ(m->GetLine(2, out), 0u);
    EXPECT_EQ(out, two);
    EXPECT_EQ(m->GetLine(1, out), 0u);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(m->GetLine(4, out), 0x80000001u);
    EXPECT_TRUE(reports.Contains("Invalid line 4"));
    EXPECT_EQ(m->SetLineRange(0, 3), 0);
    EXPECT_EQ(m->SetLineRange(2, 1), 1);
    EXPECT_EQ(m->SetLineRange(-1, 2), 1);
    EXPECT_EQ(m->SetLineRange(0, 4), 1);
    m->Stop();
}

// A start that finds a line missing fails before anything is started, and a stopped controller
// has no table left to start with.
TEST(LineControllerStart, MissingLineFailsBeforeAnythingStarts) {
    Registry registry;
    sipctltest::ReportCapture reports;
    CSmartPtr<CSManager> m = MakeController({});
    CSmartPtr<CDataHandler> handler(new NullDataHandler);
    // Slot 2 is left empty on purpose, so Start finds the gap after the trunk has been set up but
    // before the controller or the media gateway starts.
    for (WORD n : {0, 1, 3}) ASSERT_EQ(m->AddLine(CSmartPtr<CSLine>(new CountingLine(n, m, handler))), 0u);
    std::string printed;
    DWORD rc = 0;
    printed = CaptureStdout([&] { rc = m->Start(20, 40000); });
    EXPECT_EQ(rc, 0x80000001u);
    EXPECT_TRUE(reports.Contains("line 2 was not added"));
    EXPECT_FALSE(m->IsStarted());
    EXPECT_FALSE(m->GetMediaGateway()->IsStarted());
    EXPECT_NE(printed.find("\nInitialize trunk #1\n"), std::string::npos);
    // Stop leaves no line table, so a later AddLine fails and a second Start reports an array size
    // of 0 against the expected 4.
    EXPECT_EQ(m->Stop(), 0u);
    CSmartPtr<CSLine> late(new CountingLine(2, m, handler));
    EXPECT_EQ(m->AddLine(late), 0x80000001u);  // no slot left after stop
    CaptureStdout([&] { rc = m->Start(20, 40000); });
    EXPECT_EQ(rc, 0x80000001u);
    EXPECT_TRUE(reports.Contains("Invalid array size 0, expected 4"));
}

// The plan is refused before anything binds, so the same controller starts once it is right.
TEST(LineControllerStart, PortPlanRefusedBeforeAnythingBinds) {
    // Each case gives a base port, a line count and settings that Start must refuse with 1001 and
    // the given report. Neither the gateway nor the controller may start. For example, 250 lines
    // from 65100 by 2 put the last line's RTP port at 65100 + 249 * 2 = 65598, which is past
    // 65535.
    struct Case {
        const char* name;
        std::string settings;
        WORD base;
        int lines;
        const char* report;
    };
    const Case cases[] = {
        {"last RTCP port 65536", "", 65530, 4, "The RTP ports of 4 lines from 65530 by 2 pass 65535"},
        {"last T.38 port passes", Settings("SController") + Dword("UseRTPPortForT38", 0), 65528, 4,
         "The RTP ports of 4 lines from 65528 by 2 pass 65535"},
        {"250 lines near the top", "", 65100, 250, "The RTP ports of 250 lines from 65100 by 2 pass 65535"},
        {"no base port at all", Settings("SController") + Dword("StandardRTPBasePort", 0), 0, 4,
         "RTP base port 0 and RTPPortOffset 2 make no port plan"},
        {"base port beyond 16 bits", Settings("SController") + Dword("StandardRTPBasePort", 70000), 0, 4,
         "RTP base port 70000 and RTPPortOffset 2 make no port plan"},
        {"step 0", Settings("SController") + Dword("RTPPortOffset", 0), 40000, 4,
         "RTP base port 40000 and RTPPortOffset 0 make no port plan"},
        {"steps differ", Settings("SController") + Dword("RTPPortOffset", 4), 40000, 4,
         "RTPPortOffset 4 differs from the media gateway's PortOffset 2"},
    };
    for (const Case& c : cases) {
        Registry registry(c.settings);
        sipctltest::ReportCapture reports;
        ControllerOptions o;
        o.lines = c.lines;
        // The controller gets the case's line count so that AddLines can fill every slot and the
        // port plan is the first thing Start refuses.
        CSmartPtr<CSManager> m = MakeController(o);
        AddLines(m, c.lines);
        DWORD rc = 0;
        CaptureStdout([&] { rc = m->Start(20, c.base); });
        EXPECT_EQ(rc, 1001u) << c.name;
        EXPECT_EQ(m->GetStartError(), 1001u) << c.name;
        EXPECT_TRUE(reports.Contains(c.report)) << c.name << "\n" << reports.Text();
        EXPECT_FALSE(m->GetMediaGateway()->IsStarted()) << c.name;
        EXPECT_FALSE(m->IsStarted()) << c.name;
        // Stop runs after each case before the next case's registry and controller are built.
        m->Stop();
    }
}

// A second start reads the trunks into fresh objects and frees those of the first (the leak
// checker of the sanitizer build sees any that stay).
TEST(LineControllerStart, SecondStartFreesTheFirstStartsTrunkSettings) {
    // Base port 65530 makes each Start fail on the port plan after the trunks have been read. Both
    // rounds print trunk 2 as beta, never print a reconfigure, and report two trunks, not four.
    Registry registry(Tables("SIPController") + Multi("SIPTrunks", {"alpha", "beta"}));
    CSmartPtr<CSManager> m = MakeController({});
    AddLines(m, 4);
    for (int round = 0; round < 2; ++round) {
        DWORD rc = 0;
        const std::string printed = CaptureStdout([&] { rc = m->Start(20, 65530); });
        EXPECT_EQ(rc, 1001u);
        EXPECT_NE(printed.find("\nInitialize trunk #2 (beta)\n"), std::string::npos) << round;
        EXPECT_EQ(printed.find("Reconfigure"), std::string::npos) << round;
        EXPECT_EQ(m->GetTrunkCount(), 2u);
    }
    m->Stop();
}

// Keeps the type and trunk of each notification; the test expects a null trunk name to arrive as
// "".
class RecordingHandler : public CSNotificationHandler {
public:
    void OnNotification(CSNotificationEvent* event) override {
        types.push_back(event->m_nType);
        trunks.push_back(static_cast<const char*>(event->m_strTrunk));
    }
    std::vector<int> types;
    std::vector<std::string> trunks;
};

TEST(LineControllerEvents, TrunkEventsToTheHandlerOtherEventsToTheirLine) {
    Registry registry;
    sipctltest::ReportCapture reports;
    RecordingHandler handler;
    ControllerOptions o;
    o.handler = &handler;
    CSmartPtr<CSManager> m = MakeController(o);
    auto* line = new CountingLine(1, m);
    line->result = 7;
    ASSERT_EQ(m->AddLine(CSmartPtr<CSLine>(line)), 0u);

    EXPECT_EQ(CSManager::OnSIPEvent(SIP_EV_TRUNK_UP, 0xFFFF, 0, "east", m), 0);
    EXPECT_EQ(CSManager::OnSIPEvent(SIP_EV_TRUNK_DOWN, 0xFFFF, 0, "west", m), 0);
    EXPECT_EQ(CSManager::OnSIPEvent(SIP_EV_PROXY_STATE, 0xFFFF, 0, nullptr, m), 0);
    EXPECT_EQ(handler.types, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(handler.trunks, (std::vector<std::string>{"east", "west", ""}));
    EXPECT_TRUE(line->events.empty());

    EXPECT_EQ(CSManager::OnSIPEvent(SIP_EV_CONNECTED, 1, 3, "", m), 7);  // the line's answer
    EXPECT_EQ(line->events, (std::vector<int>{SIP_EV_CONNECTED}));
    EXPECT_EQ(line->dialogs, (std::vector<WORD>{3}));
    EXPECT_EQ(CSManager::OnSIPEvent(12, 1, 0, "", m), 1);  // a code a line does not handle
    EXPECT_EQ(line->events.size(), 1u);
    EXPECT_TRUE(reports.Contains("Unexpected state 12"));

    // Slot 0 has no line and 300 is past the table, so both return 1; only the second is reported
    // as invalid.
    EXPECT_EQ(CSManager::OnSIPEvent(SIP_EV_CLEARED, 0, 0, "", m), 1);    // slot without a line
    EXPECT_EQ(CSManager::OnSIPEvent(SIP_EV_CLEARED, 300, 0, "", m), 1);  // beyond the table
    EXPECT_TRUE(reports.Contains("Invalid line number 300"));
    m->Stop();

    // With no handler set, a trunk event still returns 0.
    CSmartPtr<CSManager> quiet = MakeController({});
    EXPECT_EQ(CSManager::OnSIPEvent(SIP_EV_TRUNK_DOWN, 0xFFFF, 0, "east", quiet), 0);  // no handler
}

// PutDigit stores a digit only for a line in digit mode 1. The default mode 2 drops it, and a
// digit for the empty slot 3 is ignored, so exactly one digit is written.
TEST(LineControllerEvents, DigitsReachOnlyALineInDigitModeOne) {
    Registry registry;
    CSmartPtr<CSManager> m = MakeController({});
    auto* line = new CountingLine(0, m);
    ASSERT_EQ(m->AddLine(CSmartPtr<CSLine>(line)), 0u);
    CSManager::PutDigit(0, 5, m);
    EXPECT_EQ(line->DigitWriteIndex(), 0u);  // mode 2 after construction: dropped
    line->SetDigitMode(1);
    CSManager::PutDigit(0, 5, m);
    CSManager::PutDigit(3, 5, m);  // no line there
    EXPECT_EQ(line->DigitWriteIndex(), 1u);
    m->Stop();
}

}  // namespace
