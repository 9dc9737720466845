/*
 * Tests the user data and documents folder lookup and the single-instance lock file. Each test
 * gets a temporary HOME with the XDG variables cleared, so only what the test sets affects the
 * result. The lock tests check exclusivity within the process and, through the flock command, from
 * another process. They also cover the choice of lock folder, the refusal of unsuitable names, and
 * a symbolic link planted at the lock path.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/singleinstance.h"
#include "platform/userfolders.h"
#include "testsupport/childprocess.h"
#include "testsupport/savedenv.h"
#include "testsupport/tempdir.h"

namespace {

// A private home and XDG environment for each test, put back afterwards.
class UserFolders : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.Ok()) << m_dir.Error();
        m_home = m_dir.Path();
        // All four variables are cleared first, so values from the caller's environment cannot
        // decide a result; only HOME is set again.
        for (const char* name : kVars) unsetenv(name);
        setenv("HOME", m_home.c_str(), 1);
    }
    static bool IsDir(const std::string& p) {
        struct stat st;
        return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    static constexpr const char* kVars[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"};
    testsupport::SavedEnvironment m_saved{"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"};
    testsupport::TempDir m_dir{"home"};
    std::string m_home;
};

TEST_F(UserFolders, DataFolderFollowsXdgAndIsCreated) {
    std::string path;
    ASSERT_TRUE(GetUserDataFolder(&path));
    // With no XDG_DATA_HOME the folder is HOME/.local/share, and it is created if it is missing.
    EXPECT_EQ(path, m_home + "/.local/share");
    EXPECT_TRUE(IsDir(path));

    setenv("XDG_DATA_HOME", (m_home + "/data/deep/").c_str(), 1);
    ASSERT_TRUE(GetUserDataFolder(&path));
    EXPECT_EQ(path, m_home + "/data/deep");
    EXPECT_TRUE(IsDir(path));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    setenv("XDG_DATA_HOME", "relative/ignored", 1);  // not absolute: the rules say ignore it
    ASSERT_TRUE(GetUserDataFolder(&path));
    EXPECT_EQ(path, m_home + "/.local/share");

    // A file where the folder should be: no folder can be made.
    std::ofstream(m_home + "/blocker") << "x";
    setenv("XDG_DATA_HOME", (m_home + "/blocker/sub").c_str(), 1);
    EXPECT_FALSE(GetUserDataFolder(&path));
    // On failure the output string is cleared, not left holding an older path.
    EXPECT_TRUE(path.empty());
}

TEST_F(UserFolders, DocumentsFolderFromUserDirsOrHome) {
    std::string path;
    ASSERT_TRUE(GetUserDocumentsFolder(&path));
    // The order is: the XDG_DOCUMENTS_DIR entry of user-dirs.dirs if that folder exists, then
    // HOME/Documents if it exists, then HOME itself.
    EXPECT_EQ(path, m_home);  // nothing configured, no ~/Documents

    ASSERT_EQ(mkdir((m_home + "/Documents").c_str(), 0700), 0);
    ASSERT_TRUE(GetUserDocumentsFolder(&path));
    EXPECT_EQ(path, m_home + "/Documents");

    ASSERT_EQ(mkdir((m_home + "/.config").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((m_home + "/Dokumente").c_str(), 0700), 0);
    std::ofstream(m_home + "/.config/user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                      << "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                                      << "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
    ASSERT_TRUE(GetUserDocumentsFolder(&path));
    // $HOME in the entry is replaced by the HOME value.
    EXPECT_EQ(path, m_home + "/Dokumente");

    // A configured folder that does not exist falls back.
    std::ofstream(m_home + "/.config/user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Gone\"\n";
    ASSERT_TRUE(GetUserDocumentsFolder(&path));
    EXPECT_EQ(path, m_home + "/Documents");
}

TEST_F(UserFolders, SingleInstanceLockIsExclusiveUntilReleased) {
    const std::string runtime = m_home + "/run";
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

    CSingleInstanceLock first, second;
    EXPECT_EQ(first.Acquire("voiptester-test"), SingleInstanceResult::Acquired);
    // The lock file is the name plus ".lock" inside XDG_RUNTIME_DIR.
    EXPECT_EQ(first.Path(), runtime + "/voiptester-test.lock");
    EXPECT_EQ(first.Acquire("voiptester-test"), SingleInstanceResult::Acquired);  // already ours
    // A second lock object in the same process is refused, so the lock belongs to each object and
    // not to the process.
    EXPECT_EQ(second.Acquire("voiptester-test"), SingleInstanceResult::HeldByAnother);
    EXPECT_FALSE(second.IsHeld());

    // Another process sees it taken too: flock(1) of util-linux, not waiting (-n), exits 75 when
    // the lock is held.
    auto otherProcessFindsItHeld = [&] {
        const testsupport::CommandResult r =
            testsupport::RunCommand({"flock", "-n", "-E", "75", first.Path(), "true"}, testsupport::Millis(10000));
        EXPECT_TRUE(r.started && !r.timedOut) << r.description;
        return r.exitCode == 75;
    };
    EXPECT_TRUE(otherProcessFindsItHeld());

    first.Release();
    EXPECT_EQ(second.Acquire("voiptester-test"), SingleInstanceResult::Acquired);
    // The lock moved to the second object, so another process still finds it held.
    EXPECT_TRUE(otherProcessFindsItHeld());
    second.Release();
    // With both objects released, flock gets the lock, so the process no longer holds it.
    EXPECT_FALSE(otherProcessFindsItHeld());

    // Names that could leave the folder are refused.
    CSingleInstanceLock bad;
    for (const char* name : {"", "../escape", "a/b", ".hidden", "x y"})
        EXPECT_EQ(bad.Acquire(name), SingleInstanceResult::Failed) << name;

    // No runtime folder: the data folder holds the lock.
    unsetenv("XDG_RUNTIME_DIR");
    // first was released earlier, so it can acquire again; without XDG_RUNTIME_DIR the lock goes
    // in HOME/.local/share.
    EXPECT_EQ(first.Acquire("voiptester-test"), SingleInstanceResult::Acquired);
    EXPECT_EQ(first.Path(), m_home + "/.local/share/voiptester-test.lock");
}

TEST_F(UserFolders, SingleInstanceLockRefusesAPlantedLink) {
    const std::string runtime = m_home + "/run";
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    const std::string target = m_home + "/victim";
    // The link points to a file that does not exist; Acquire must fail rather than create the file
    // through the link, and the stat below confirms nothing was created.
    ASSERT_EQ(symlink(target.c_str(), (runtime + "/voiptester-test.lock").c_str()), 0);
    CSingleInstanceLock lock;
    EXPECT_EQ(lock.Acquire("voiptester-test"), SingleInstanceResult::Failed);
    struct stat st;
    EXPECT_NE(stat(target.c_str(), &st), 0);  // nothing created through the link
}

}  // namespace
