// The keep-awake request's helper: started with the pipe as its input, it sees that input end
// when the request is released, and is reaped; a helper that ignores the end is killed past the
// bound, so a release never hangs.
#include "platform/keepawake.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>

#include "testsupport/tempdir.h"

namespace {

struct HelperGuard {
    ~HelperGuard() { CKeepAwake::SetHelperForTests({}); }
};

TEST(KeepAwake, TheHelperHoldsUntilReleasedAndSeesItsInputEnd) {
    HelperGuard guard;
    testsupport::TempDir dir("keepawake");
    const std::string mark = dir.File("ended");
    CKeepAwake::SetHelperForTests({"sh", "-c", "cat; echo ended > '" + mark + "'"});
    CKeepAwake keep;
    ASSERT_TRUE(keep.Acquire("Morvella", "A line test is running"));
    ASSERT_TRUE(keep.IsHeld());
    const pid_t pid = keep.HelperPid();
    EXPECT_EQ(kill(pid, 0), 0);  // running while held
    EXPECT_TRUE(keep.Acquire("Morvella", "again"));
    EXPECT_EQ(keep.HelperPid(), pid);
    keep.Release();
    EXPECT_FALSE(keep.IsHeld());
    EXPECT_EQ(testsupport::ReadFile(mark), "ended\n");
    EXPECT_NE(kill(pid, 0), 0);  // reaped
}

TEST(KeepAwake, AHelperThatDoesNotEndIsKilledAndAMissingOneIsRefused) {
    HelperGuard guard;
    CKeepAwake::SetHelperForTests({"sh", "-c", "trap '' HUP; exec sleep 60"});
    CKeepAwake keep;
    ASSERT_TRUE(keep.Acquire("Morvella", "test"));
    const auto start = std::chrono::steady_clock::now();
    keep.Release();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_FALSE(keep.IsHeld());

    CKeepAwake::SetHelperForTests({"/nonexistent/keepawake-helper"});
    CKeepAwake missing;
    EXPECT_FALSE(missing.Acquire("Morvella", "test"));
    EXPECT_FALSE(missing.IsHeld());
}

}  // namespace
