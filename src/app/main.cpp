// The tester without its window: runs the main window's test state machine once a tick (a
// second unless --tick-ms says otherwise) and prints what the window would show.
//
//   voiptester [--server HOST[:PORT]] [--interface NAME] [--tick-ms N] [--time-limit S] [TEST-CODE]
//
// At start it does what the window does at start: reads the settings file and the test list and
// continues the newest test that was left stopped (a test that was running when the program
// was killed reads back as stopped). Otherwise it starts a new test with TEST-CODE. --server and
// --interface are stored as the Server and SelectedInterface settings first. One instance runs
// per user. It ends when the run ends: 0 when the server reported the test completed, 1 when the
// run ended otherwise, 2 for a usage error, nothing to run or another instance running, 3 when
// SIGINT, SIGTERM or the time limit stopped it (a running test is stopped as the Stop Test
// button stops it, and can be continued later). Every way of ending first ends the calls the
// program placed, at the peer too, and de-registers last; the SIP transaction time-outs bound
// that wait.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "consoleview.h"
#include "platform/singleinstance.h"
#include "platform/tickcount.h"
#include "tester/ctestmanager.h"
#include "tester/cteststatemachine.h"
#include "tester/ctestuseragent.h"
#include "tester/settingsvalidation.h"

namespace {

volatile std::sig_atomic_t g_stopRequested = 0;

void OnStopSignal(int) { g_stopRequested = 1; }

struct Options {
    std::string server;
    WORD serverPort = 0;
    std::string interfaceName;
    std::string testCode;
    DWORD tickMs = 1000;
    DWORD timeLimitS = 0;  // 0: none
};

int Usage(const char* message) {
    std::fprintf(stderr, "voiptester: %s\n", message);
    std::fprintf(stderr,
                 "usage: voiptester [--server HOST[:PORT]] [--interface NAME] [--tick-ms N] [--time-limit S] "
                 "[TEST-CODE]\n");
    return 2;
}

bool ParseNumber(const char* text, unsigned long low, unsigned long high, unsigned long* out) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 10);
    if (!*text || *end || v < low || v > high || text[0] == '-') return false;
    *out = v;
    return true;
}

bool ParseOptions(int argc, char** argv, Options* o, std::string* error) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        unsigned long n = 0;
        if (a == "--server" && hasValue) {
            const std::string v = argv[++i];
            const std::size_t colon = v.find(':');
            o->server = v.substr(0, colon);
            if (colon != std::string::npos) {
                if (!ParseNumber(v.c_str() + colon + 1, 1, 65535, &n)) {
                    *error = "the server's port is 1 to 65535";
                    return false;
                }
                o->serverPort = static_cast<WORD>(n);
            }
            if (!IsValidServerName(o->server.c_str())) {
                *error = "the server is a host name or a dotted IPv4 address";
                return false;
            }
        } else if (a == "--interface" && hasValue) {
            o->interfaceName = argv[++i];
        } else if (a == "--tick-ms" && hasValue) {
            if (!ParseNumber(argv[++i], 10, 1000, &n)) {
                *error = "--tick-ms is 10 to 1000";
                return false;
            }
            o->tickMs = static_cast<DWORD>(n);
        } else if (a == "--time-limit" && hasValue) {
            if (!ParseNumber(argv[++i], 1, 100000000, &n)) {
                *error = "--time-limit is a number of seconds";
                return false;
            }
            o->timeLimitS = static_cast<DWORD>(n);
        } else if (!a.empty() && a[0] != '-' && o->testCode.empty()) {
            o->testCode = a;
        } else {
            *error = "unknown argument " + CConsoleView::Printable(a.c_str());
            return false;
        }
    }
    return true;
}

// Settings given on the command line are stored first, as Advanced Settings stores its own.
bool StoreSettings(const Options& o) {
    if (o.server.empty() && o.interfaceName.empty()) return true;
    CTestManager settings;
    settings.Init();  // the folders and the file; an unresolvable old server does not matter here
    if (settings.GetSettingsFile().GetLength() == 0) {
        std::fprintf(stderr, "voiptester: %s\n", CConsoleView::Printable(settings.GetMessage()).c_str());
        return false;
    }
    if (!o.server.empty()) settings.SetServer(o.server.c_str(), o.serverPort);
    if (!o.interfaceName.empty()) settings.SetSelectedInterface(o.interfaceName.c_str());
    if (!settings.SaveSettings()) {
        std::fprintf(stderr, "voiptester: cannot write %s\n", static_cast<const char*>(settings.GetSettingsFile()));
        return false;
    }
    return true;
}

int TestStateOf(CTestStateMachine& machine, const std::string& code) {
    ITestManager& m = machine.GetTestManager();
    for (int i = 0; i < m.GetNumberOfTests(); ++i) {
        if (std::string(m.GetTest(i).m_strTestCode) == code) return m.GetTest(i).m_iState;
    }
    return TEST_STATE_UNKNOWN;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string error;
    if (!ParseOptions(argc, argv, &options, &error)) return Usage(error.c_str());
    // One tester per user: two would write one settings file and test list over each other.
    CSingleInstanceLock instance;
    if (instance.Acquire("voiptester") == SingleInstanceResult::HeldByAnother) {
        std::fprintf(stderr,
                     "The application detected that another instance of Morvella is running. Please exit all other "
                     "instances of Morvella before starting a new one.\n");
        return 2;
    }
    if (!StoreSettings(options)) return 1;

    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);

    auto owned = std::make_unique<CTestManager>(CreateTestUserAgent);
    CTestManager* manager = owned.get();
    CConsoleView view(stdout);
    CTestStateMachine machine(std::move(owned), &view);

    machine.InitTestManager();
    std::printf("Settings file: %s\n", CConsoleView::Printable(manager->GetSettingsFile()).c_str());
    if (!machine.IsTimerRunning() && !options.testCode.empty()) machine.StartNewTest(options.testCode.c_str());
    if (!machine.IsTimerRunning()) {
        view.Flush();
        std::printf("\nNo test is running.\n");
        return options.testCode.empty() ? 2 : 1;
    }
    const std::string code = static_cast<const char*>(machine.GetTestCode());
    const std::string logPath = std::string(manager->GetFolder()) + code + ".voip";
    std::printf("Test %s; its test log: %s\n\n", code.c_str(), CConsoleView::Printable(logPath.c_str()).c_str());
    std::fflush(stdout);
    view.Flush();

    const DWORD started = GetTickCount();
    DWORD next = started + options.tickMs;
    bool stopped = false;
    while (machine.IsTimerRunning()) {
        const bool timeUp =
            options.timeLimitS != 0 && TickElapsed(GetTickCount(), started) >= options.timeLimitS * 1000ull;
        if (g_stopRequested || timeUp) {
            stopped = true;
            // A running test stops as Stop Test stops it; a run still starting up ends with its
            // validation call. Returns once the calls ended at the peer and the user agent
            // de-registered.
            machine.StopForExit();
            view.Flush();
            break;
        }
        const LONG wait = static_cast<LONG>(next - GetTickCount());
        if (wait > 0) {
            Sleep(static_cast<DWORD>(wait > 100 ? 100 : wait));
            continue;
        }
        // A late tick is not made up, as a window timer's is not: the next one comes a whole tick
        // after this one, and a tick that itself took longer than a tick is followed a whole
        // tick after its end. Every countdown of the state machine then counts ticks that were
        // really a tick apart, however long the program was held up (a loaded machine, a
        // stopped process).
        const DWORD fired = GetTickCount();
        machine.Tick();
        view.Flush();
        const DWORD done = GetTickCount();
        next = (TickElapsed(done, fired) >= options.tickMs ? done : fired) + options.tickMs;
    }
    std::printf("\nTest log: %s\n", CConsoleView::Printable(logPath.c_str()).c_str());
    if (stopped) return 3;
    return TestStateOf(machine, code) == TEST_STATE_COMPLETED ? 0 : 1;
}
