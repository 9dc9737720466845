/*
 * Tests platform::FileReader and platform::LargeBuffer on files made in a temporary folder. A
 * reader is opened once and then drained with Read in fixed-size pieces, or read at chosen offsets
 * with ReadAt. Failed reports that reading ended early because the file shrank. The cases cover
 * regular files, links, empty files, folders, fifos, files grown or cut after opening, and
 * zero-filled buffers of several sizes.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/readfile.h"
#include "testsupport/tempdir.h"

namespace {

using platform::FileReader;

// Writes in binary mode so no byte is translated, and returns the file's full path.
std::string Write(const testsupport::TempDir& dir, const char* name, const std::string& bytes) {
    const std::string path = dir.File(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Everything Read gives, in pieces of `piece` bytes.
std::string ReadAll(FileReader& f, size_t piece) {
    // Stops at the first short read, so a file that ends exactly on a piece boundary needs one
    // more call that returns zero.
    std::string out, buffer(piece, '\0');
    for (;;) {
        const size_t n = f.Read(buffer.data(), piece);
        out.append(buffer, 0, n);
        if (n < piece) return out;
    }
}

TEST(FileReader, ReadsWhatCanBeReadAndRefusesTheRest) {
    testsupport::TempDir dir("readfile");
    ASSERT_TRUE(dir.Ok()) << dir.Error();
    std::string bytes = "[VoipLog]\n";
    // Multiplying by an odd number cycles through every byte value, so any text-mode translation
    // or a stop at a zero byte would change the content.
    for (int i = 0; i < 300000; ++i) bytes += static_cast<char>(i * 7);
    const std::string file = Write(dir, "log.voip", bytes);
    const std::string empty = Write(dir, "empty.voip", "");
    ASSERT_EQ(::symlink(file.c_str(), dir.File("link.voip").c_str()), 0);
    ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);

    struct Case {
        std::string path;
        FileReader::OpenResult result;
        std::string content;
    } const cases[] = {
        {file, FileReader::OpenResult::Opened, bytes},
        {dir.File("link.voip"), FileReader::OpenResult::Opened, bytes},  // a link is followed
        {empty, FileReader::OpenResult::Opened, ""},
        {dir.Path(), FileReader::OpenResult::NoContent, ""},
        {dir.File("fifo"), FileReader::OpenResult::NoContent, ""},  // never waits for a writer
        {dir.File("missing.voip"), FileReader::OpenResult::Failed, ""},
    };
    for (const Case& c : cases) {
        // A piece smaller than the file means many full reads, and a larger one means a single
        // short read.
        for (size_t piece : {size_t{1000}, size_t{1} << 20}) {
            FileReader f;
            EXPECT_EQ(f.Open(c.path.c_str()), c.result) << c.path;
            EXPECT_EQ(f.Size(), c.content.size()) << c.path;
            EXPECT_EQ(ReadAll(f, piece), c.content) << c.path << " in pieces of " << piece;
            // NoContent and Failed opens do not count as read failures, so Failed stays false.
            EXPECT_FALSE(f.Failed()) << c.path;
        }
    }
}

// The file as it was when opened: bytes appended later are not read; a file cut short while it
// is read ends the reading early and says so; ReadAt reads only within the size at open.
TEST(FileReader, ReadsTheFileAsItWasWhenOpened) {
    testsupport::TempDir dir("readfile");
    ASSERT_TRUE(dir.Ok()) << dir.Error();
    const std::string bytes(100000, 'a');
    const std::string path = Write(dir, "log.voip", bytes);

    FileReader grown;
    ASSERT_EQ(grown.Open(path.c_str()), FileReader::OpenResult::Opened);
    // Appended after Open, so the size taken at open does not include these bytes.
    std::ofstream(path, std::ios::binary | std::ios::app) << "appended";
    EXPECT_EQ(ReadAll(grown, 4096), bytes);
    EXPECT_FALSE(grown.Failed());

    char tail[9] = {};
    // A read that ends exactly at the size from open succeeds.
    EXPECT_TRUE(grown.ReadAt(bytes.size() - 4, tail, 4));
    EXPECT_EQ(std::string(tail), "aaaa");
    EXPECT_FALSE(grown.ReadAt(bytes.size() - 4, tail, 8));  // beyond the size at open

    FileReader cut;
    ASSERT_EQ(cut.Open(path.c_str()), FileReader::OpenResult::Opened);
    std::string first(1000, '\0');
    ASSERT_EQ(cut.Read(first.data(), first.size()), first.size());
    ASSERT_EQ(::truncate(path.c_str(), 5000), 0);
    // 1000 bytes were read before the file was cut to 5000, so 4000 remain.
    EXPECT_EQ(ReadAll(cut, 4096).size(), 4000u);
    EXPECT_TRUE(cut.Failed());
    // Once reading has ended early, later reads return nothing.
    EXPECT_EQ(ReadAll(cut, 4096), "");
    EXPECT_FALSE(cut.ReadAt(6000, tail, 4));
}

TEST(LargeBuffer, HoldsZerosToWriteOver) {
    // Both ends of each buffer start as zero, and the values written there can be read back.
    for (size_t size : {size_t{100}, size_t{4097}, size_t{5} << 20}) {
        platform::LargeBuffer b;
        ASSERT_TRUE(b.Allocate(size));
        ASSERT_NE(b.Data(), nullptr);
        EXPECT_EQ(b.Size(), size);
        EXPECT_EQ(b.Data()[0], 0);
        EXPECT_EQ(b.Data()[size - 1], 0);
        b.Data()[0] = 1;
        b.Data()[size - 1] = 2;
        EXPECT_EQ(b.Data()[0] + b.Data()[size - 1], 3);
        b.Free();
        EXPECT_EQ(b.Data(), nullptr);
    }
    platform::LargeBuffer none;
    // A request for zero bytes succeeds and gives an empty buffer.
    EXPECT_TRUE(none.Allocate(0));
    EXPECT_EQ(none.Size(), 0u);
}

}  // namespace
