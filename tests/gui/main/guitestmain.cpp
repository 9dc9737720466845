// The main of the window tests: every test process runs its windows on a virtual X server of
// its own (Xvfb, on a display number the server picks itself, so parallel tests never share or
// race for one), with wxWidgets set up once around the whole run. Listing the tests needs no
// display. The server is a bounded child: it is stopped when the run ends, and its own time limit
// (15 minutes) ends it should the test process die first (an abort, a kill past the test's limit).
// The screen is 1280x1024 pixels unless VQ_GUI_TEST_SCREEN names another (WIDTHxHEIGHTxDEPTH, as
// Xvfb takes it): the tests of a small screen run with that set (tests/CMakeLists.txt).
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "testsupport/childprocess.h"
#include "testsupport/tempdir.h"
#include "testsupport/waituntil.h"

namespace {

bool ListingOnly(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--gtest_list_tests") return true;
    return false;
}

// The display number Xvfb writes to its -displayfd (here its stdout file), or "" after the bound.
std::string WaitForDisplay(testsupport::ChildProcess& server, const std::string& path) {
    std::string number;
    testsupport::WaitUntil(
        [&] {
            std::ifstream in(path);
            number.clear();
            if (in >> number && !number.empty() && in.peek() == '\n') return true;
            number.clear();
            return !server.Running();
        },
        std::chrono::seconds(20), std::chrono::milliseconds(20));
    return number;
}

}  // namespace

// LeakSanitizer's built-in suppressions (it asks for them at start, so they hold for listing the
// tests too): what the toolkit libraries below wxWidgets keep for the life of the process and
// never free. Allocations of the program's own code never pass through these libraries.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libdbus-1.so\n"
           "leak:libglib-2.0.so\n"
           "leak:libgobject-2.0.so\n"
           "leak:libgio-2.0.so\n"
           "leak:libgtk-3.so\n"
           "leak:libgdk-3.so\n"
           "leak:libpango-1.0.so\n"
           "leak:libpangoft2-1.0.so\n"
           "leak:libcairo.so\n"
           "leak:libharfbuzz.so\n"
           "leak:libatk-bridge-2.0.so\n"
           "leak:libatspi.so\n";
}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (ListingOnly(argc, argv)) return RUN_ALL_TESTS();

    const char* screen = std::getenv("VQ_GUI_TEST_SCREEN");
    if (screen == nullptr || *screen == '\0') screen = "1280x1024x24";
    testsupport::TempDir dir("guitest");
    testsupport::ChildProcess server;
    const std::string out = dir.File("xvfb.out");
    if (!server.Start(
            {"timeout", "-k", "5", "900", "Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", screen}, out,
            dir.File("xvfb.err"))) {
        fprintf(stderr, "cannot start Xvfb: %s\n", server.Error().c_str());
        return 2;
    }
    const std::string display = WaitForDisplay(server, out);
    if (display.empty()) {
        fprintf(stderr, "Xvfb gave no display within 20 s\n");
        return 2;
    }
    setenv("DISPLAY", (":" + display).c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");

    wxApp::SetInstance(new wxApp());
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        fprintf(stderr, "wxWidgets did not start on display :%s\n", display.c_str());
        return 2;
    }
    const int result = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    server.Stop(SIGTERM, std::chrono::seconds(5));
    return result;
}
