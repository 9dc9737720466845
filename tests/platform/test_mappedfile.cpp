#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <string>

#include "platform/mappedfile.h"
#include "testsupport/tempdir.h"

namespace {

using platform::MappedFile;

std::string Write(const testsupport::TempDir& dir, const char* name, const std::string& bytes) {
    const std::string path = dir.File(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Reads every byte of the view, as a reader would; volatile so that each read happens.
std::string ReadAll(const MappedFile& f) {
    std::string out(f.Size(), '\0');
    const volatile BYTE* p = f.Data();
    for (size_t i = 0; i < f.Size(); ++i) out[i] = static_cast<char>(p[i]);
    return out;
}

TEST(MappedFile, OpensWhatCanBeReadAndRefusesTheRest) {
    testsupport::TempDir dir("mapped");
    ASSERT_TRUE(dir.Ok()) << dir.Error();
    const std::string bytes = std::string("[VoipLog]\n") + std::string(10000, '\x7f') + std::string(1, '\0') + "end";
    const std::string file = Write(dir, "log.voip", bytes);
    const std::string empty = Write(dir, "empty.voip", "");
    ASSERT_EQ(::symlink(file.c_str(), dir.File("link.voip").c_str()), 0);
    ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);

    struct Case {
        std::string path;
        MappedFile::OpenResult result;
        std::string content;
    } const cases[] = {
        {file, MappedFile::OpenResult::Mapped, bytes},
        {dir.File("link.voip"), MappedFile::OpenResult::Mapped, bytes},  // a link is followed
        {empty, MappedFile::OpenResult::Mapped, ""},
        {dir.Path(), MappedFile::OpenResult::NoContent, ""},
        {dir.File("fifo"), MappedFile::OpenResult::NoContent, ""},  // never waits for a writer
        {dir.File("missing.voip"), MappedFile::OpenResult::Failed, ""},
    };
    for (const Case& c : cases) {
        MappedFile f;
        EXPECT_EQ(f.Open(c.path.c_str()), c.result) << c.path;
        EXPECT_EQ(ReadAll(f), c.content) << c.path;
        EXPECT_FALSE(f.Damaged()) << c.path;
    }
}

TEST(MappedFile, AFileCutWhileViewedReadsZerosAndIsDamaged) {
    testsupport::TempDir dir("mapped");
    ASSERT_TRUE(dir.Ok()) << dir.Error();
    const long page = sysconf(_SC_PAGESIZE);
    std::string bytes(static_cast<size_t>(page) * 5 + 100, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
    const std::string path = Write(dir, "log.voip", bytes);
    // Two views of the same file, and one of another that is left alone.
    const std::string other = Write(dir, "other.voip", bytes);
    MappedFile a, b, untouched;
    ASSERT_EQ(a.Open(path.c_str()), MappedFile::OpenResult::Mapped);
    ASSERT_EQ(b.Open(path.c_str()), MappedFile::OpenResult::Mapped);
    ASSERT_EQ(untouched.Open(other.c_str()), MappedFile::OpenResult::Mapped);

    // Cut in the middle of the third page: what remains of it is still the file's.
    const size_t cut = static_cast<size_t>(page) * 2 + 10;
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(cut)), 0);
    std::string expected = bytes.substr(0, static_cast<size_t>(page) * 3);
    expected.replace(cut, std::string::npos, static_cast<size_t>(page) * 3 - cut, '\0');
    expected.resize(bytes.size(), '\0');
    EXPECT_EQ(ReadAll(a), expected);
    EXPECT_TRUE(a.Damaged());
    // The other view of the file is damaged only once it reads past the cut.
    EXPECT_EQ(b.Data()[0], 'a');
    EXPECT_FALSE(b.Damaged());
    EXPECT_EQ(b.Data()[b.Size() - 1], 0);
    EXPECT_TRUE(b.Damaged());
    EXPECT_EQ(ReadAll(untouched), bytes);
    EXPECT_FALSE(untouched.Damaged());

    // A view opened again sees the file as it is now, undamaged.
    ASSERT_EQ(a.Open(path.c_str()), MappedFile::OpenResult::Mapped);
    EXPECT_EQ(ReadAll(a), bytes.substr(0, cut));
    EXPECT_FALSE(a.Damaged());
}

TEST(MappedFile, OneViewPerSlotAndSlotsAreReused) {
    testsupport::TempDir dir("mapped");
    ASSERT_TRUE(dir.Ok()) << dir.Error();
    const std::string path = Write(dir, "log.voip", "[VoipLog]\n");
    {
        MappedFile views[MappedFile::kMaxViews];
        for (MappedFile& v : views) ASSERT_EQ(v.Open(path.c_str()), MappedFile::OpenResult::Mapped);
        MappedFile extra;
        EXPECT_EQ(extra.Open(path.c_str()), MappedFile::OpenResult::Failed);
    }
    MappedFile again;
    EXPECT_EQ(again.Open(path.c_str()), MappedFile::OpenResult::Mapped);
}

// A bus error outside every view is not swallowed: the process ends as it would have (by the
// signal, or through a sanitizer's report when one was there first, which ends in an abort when
// the sanitizer is told to abort on errors, as the project's test command tells it).
bool EndedByTheBusError(int status) {
    if (WIFSIGNALED(status)) return WTERMSIG(status) == SIGBUS || WTERMSIG(status) == SIGABRT;
    return WIFEXITED(status) && WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 3 && WEXITSTATUS(status) != 'x';
}

TEST(MappedFileDeathTest, ForeignBusErrorsStillEndTheProcess) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    testsupport::TempDir dir("mapped");
    ASSERT_TRUE(dir.Ok()) << dir.Error();
    const std::string path = Write(dir, "log.voip", std::string(100, 'x'));
    MappedFile guard;
    ASSERT_EQ(guard.Open(path.c_str()), MappedFile::OpenResult::Mapped);  // the handler is in place
    EXPECT_EXIT(
        {
            const int fd = ::open(path.c_str(), O_RDWR);
            void* p = ::mmap(nullptr, 100, PROT_READ, MAP_SHARED, fd, 0);
            if (fd < 0 || p == MAP_FAILED || ::ftruncate(fd, 0) != 0) std::_Exit(3);
            std::_Exit(static_cast<const volatile char*>(p)[10]);
        },
        EndedByTheBusError, "");
}

}  // namespace
