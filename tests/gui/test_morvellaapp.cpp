// One instance of the windowed program per user: a second start while the first runs is
// refused with the instance message and does not open the main window; once the first ended,
// a new start runs normally. The programs run on the test's own display, with a home, data and
// runtime folder of their own, each bounded in time.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "testsupport/childprocess.h"
#include "testsupport/tempdir.h"
#include "testsupport/waituntil.h"

namespace {

using testsupport::ChildProcess;
using testsupport::Millis;

constexpr const char* kRefused =
    "The application detected that another instance of Morvella is running. Please exit all other instances of "
    "Morvella before starting a new one.";

bool WaitFor(const std::function<bool()>& done, Millis bound) {
    return testsupport::WaitUntil(done, bound, Millis(50));
}

bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

class MorvellaInstances : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.Path().empty());
        ::mkdir(dir.File("home").c_str(), 0700);
        ::mkdir(dir.File("run").c_str(), 0700);
        settings = dir.File("data") + "/Morvella/Morvella.ini";
    }
    bool Start(ChildProcess& p, const std::string& name) {
        return p.Start({"env", "HOME=" + dir.File("home"), "XDG_RUNTIME_DIR=" + dir.File("run"),
                        "XDG_DATA_HOME=" + dir.File("data"), VQ_MORVELLA},
                       dir.File(name + ".out"), dir.File(name + ".err"));
    }
    std::string Err(const std::string& name) { return testsupport::ReadFile(dir.File(name + ".err")); }

    testsupport::TempDir dir{"morvellaapp"};
    std::string settings;
};

TEST_F(MorvellaInstances, ASecondStartIsRefusedWhileTheFirstRunsAndANewStartAfterItWorks) {
    ChildProcess first, second, third;
    ASSERT_TRUE(Start(first, "first")) << first.Error();
    // The settings file is written by the main window's start-up, after the name was taken.
    ASSERT_TRUE(WaitFor([&] { return Exists(settings); }, Millis(60000))) << first.Describe();

    ASSERT_TRUE(Start(second, "second")) << second.Error();
    ASSERT_TRUE(
        WaitFor([&] { return Err("second").find(kRefused) != std::string::npos || !second.Running(); }, Millis(60000)))
        << second.Describe();
    EXPECT_NE(Err("second").find(kRefused), std::string::npos) << second.Describe();
    second.Stop(SIGTERM, Millis(5000));
    EXPECT_TRUE(first.Running()) << first.Describe();
    EXPECT_EQ(Err("first").find(kRefused), std::string::npos);

    first.Stop(SIGTERM, Millis(5000));
    ASSERT_EQ(std::remove(settings.c_str()), 0);
    ASSERT_TRUE(Start(third, "third")) << third.Error();
    EXPECT_TRUE(WaitFor([&] { return Exists(settings); }, Millis(60000))) << third.Describe();
    EXPECT_TRUE(third.Running()) << third.Describe();
    EXPECT_EQ(Err("third").find(kRefused), std::string::npos) << third.Describe();
    third.Stop(SIGTERM, Millis(5000));
}

}  // namespace
