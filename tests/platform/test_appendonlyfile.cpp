// Files that grow by whole records: a write the system takes only in part is cut back, and a new
// file appears only whole, never replacing what is there.
#include "platform/appendonlyfile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "testsupport/tempdir.h"
#include "testsupport/waituntil.h"

using platform::CAppendOnlyFile;
using platform::CreateFileWhole;
using platform::CreateWholeResult;

TEST(AppendOnlyFile, CreatesWholeAndNeverReplaces) {
    testsupport::TempDir dir;
    const std::string path = dir.File("log");
    EXPECT_EQ(CreateFileWhole(path.c_str(), "header\n", 7), CreateWholeResult::Created);
    EXPECT_EQ(testsupport::ReadFile(path), "header\n");
    EXPECT_EQ(CreateFileWhole(path.c_str(), "other\n", 6), CreateWholeResult::Exists);
    EXPECT_EQ(testsupport::ReadFile(path), "header\n");
    const std::string link = dir.File("link");
    ASSERT_EQ(::symlink(dir.File("nowhere").c_str(), link.c_str()), 0);  // a dangling link stays one
    EXPECT_EQ(CreateFileWhole(link.c_str(), "x", 1), CreateWholeResult::Exists);
    EXPECT_FALSE(std::filesystem::exists(dir.File("nowhere")));
    EXPECT_EQ(CreateFileWhole(dir.File("no/such/folder").c_str(), "x", 1), CreateWholeResult::Failed);
    // No temporary file is left beside them.
    int entries = 0;
    for (auto it = std::filesystem::directory_iterator(dir.Path()); it != std::filesystem::directory_iterator(); ++it)
        ++entries;
    EXPECT_EQ(entries, 2);

    CAppendOnlyFile f;
    bool missing = false;
    EXPECT_FALSE(f.Open(dir.File("absent").c_str(), &missing));
    EXPECT_TRUE(missing);
    EXPECT_FALSE(f.Open(link.c_str(), &missing));  // never through a link
    EXPECT_FALSE(missing);
    EXPECT_FALSE(f.Open(dir.Path().c_str(), &missing));  // a folder is no file to append to
    ASSERT_TRUE(f.Open(path.c_str(), &missing));
    EXPECT_TRUE(f.Append("record", 6));
    EXPECT_EQ(f.Size(), 13);
    EXPECT_TRUE(f.SyncData());
    EXPECT_TRUE(f.Truncate(7));
    EXPECT_EQ(testsupport::ReadFile(path), "header\n");
}

// A file-size limit makes the system take only part of a write, as a full disk does: the part
// written is cut off again. In a child process, so that the limit binds nothing else.
TEST(AppendOnlyFile, AWriteTakenInPartIsCutBack) {
    testsupport::TempDir dir;
    const std::string path = dir.File("log");
    ASSERT_EQ(CreateFileWhole(path.c_str(), "0123456789", 10), CreateWholeResult::Created);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{20, 20};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
        CAppendOnlyFile f;
        if (!f.Open(path.c_str())) ::_exit(3);
        if (!f.Append("abcdefgh", 8)) ::_exit(4);                  // fits: 18 bytes
        if (f.Append("this record does not fit", 24)) ::_exit(5);  // 2 bytes taken, cut back
        if (f.Size() != 18) ::_exit(6);
        ::_exit(0);
    }
    int status = 0;
    if (!testsupport::WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) != 0; }, std::chrono::seconds(30),
                                std::chrono::milliseconds(5))) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        FAIL() << "the child did not end";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(testsupport::ReadFile(path), "0123456789abcdefgh");
}
