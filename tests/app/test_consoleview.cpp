// The console view: what it prints of the window's changes, and that text from outside cannot
// steer the terminal.
#include "consoleview.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tester/testentry.h"

namespace {

// The fixture's view prints into a temporary file. The members are declared in the order out,
// read, view, so the file exists before the view is built from it; moving view above out would
// hand it an unset pointer.
class ConsoleViewTest : public ::testing::Test {
protected:
    // A null file from std::tmpfile fails each test here, before its body prints anything.
    void SetUp() override { ASSERT_NE(out, nullptr); }
    // A file from std::tmpfile is removed when it is closed, so nothing is left behind after a
    // test.
    void TearDown() override { std::fclose(out); }
    // What was printed since the last call.
    std::string Printed() {
        // Flushing pushes what the view left in the stream's buffer into the file, so ftell sees
        // the true end and fread can read those bytes. A stream that was written to must also be
        // flushed before it is read.
        std::fflush(out);
        const long end = std::ftell(out);
        // The string is sized for the bytes since the last mark. For example, with read at 0 and
        // 24 bytes printed, it reads 24 bytes, and read becomes 24.
        std::string text(static_cast<std::size_t>(end - read), '\0');
        std::fseek(out, read, SEEK_SET);
        const std::size_t n = std::fread(text.data(), 1, text.size(), out);
        // On a short read the string is cut to the bytes actually read.
        text.resize(n);
        read = end;
        // The stream is seeked back to its end, because the view's next writes on the same stream
        // must follow a seek after the read, and they must append after the old output.
        std::fseek(out, end, SEEK_SET);
        return text;
    }
    std::FILE* out = std::tmpfile();
    long read = 0;
    CConsoleView view{out};
};

// Carriage returns are dropped, while line feeds and tabs stay. ESC, BEL and DEL each become '?',
// the single byte 0x9b passes unchanged, and a null text gives an empty string.
TEST(ConsoleViewPrintable, ControlCharactersCannotReachTheTerminal) {
    EXPECT_EQ(CConsoleView::Printable("OK\r\nnext\tcol"), "OK\nnext\tcol");
    EXPECT_EQ(CConsoleView::Printable("a\x1b]0;title\x07z"), "a?]0;title?z");
    EXPECT_EQ(CConsoleView::Printable("\x9b"
                                      "31m"),
              "\x9b"
              "31m");  // UTF-8 bytes pass; C1 needs a terminal in 8-bit mode
    EXPECT_EQ(CConsoleView::Printable("del\x7f"), "del?");
    EXPECT_EQ(CConsoleView::Printable(nullptr), "");
}

// The status prints only what its text gained beyond what was already printed, and only on Flush.
TEST_F(ConsoleViewTest, TheStatusPrintsWhatItGainedAndNotTheCountdown) {
    view.SetStatusText("Checking connection ... ");
    view.Flush();
    EXPECT_EQ(Printed(), "Checking connection ... ");
    view.SetStatusText("Checking connection ... OK\r\nWaiting ... ");
    view.Flush();
    // The earlier "Checking connection ... " is not repeated: only the tail, with its CR dropped,
    // is printed.
    EXPECT_EQ(Printed(), "OK\nWaiting ... ");
    // The countdown digits come after the printed prefix and are never printed.
    for (const char* n : {"19", "18", "1", "0"}) {
        view.SetStatusText((std::string("Checking connection ... OK\r\nWaiting ... ") + n).c_str());
        view.Flush();
        EXPECT_EQ(Printed(), "");
    }
    view.SetStatusText("Checking connection ... OK\r\nWaiting ... OK\r\n");
    view.Flush();
    // The view tracks what it printed, not the last status it was given. Although "0" was the last
    // status, only "OK\n" follows the printed "Waiting ... ".
    EXPECT_EQ(Printed(), "OK\n");
    // A new run starts a new status.
    view.SetStatusText("Checking connection ... ");
    view.Flush();
    // A status that does not continue the printed text starts with a line break, even though the
    // output already ended with one.
    EXPECT_EQ(Printed(), "\nChecking connection ... ");
}

// The running text prints at once, with no Flush. It is printed again only when a line other than
// the last, the clock, changes.
TEST_F(ConsoleViewTest, TheRunningTextPrintsWhenMoreThanItsClockChanged) {
    view.SetRunningText("\nActive Test: A\nTime from start: \n2024/03/05 14:07:01");
    // The output has one line break more in front than the text has, and one line break after it.
    EXPECT_EQ(Printed(), "\n\nActive Test: A\nTime from start: \n2024/03/05 14:07:01\n");
    view.SetRunningText("\nActive Test: A\nTime from start: \n2024/03/05 14:07:02");
    EXPECT_EQ(Printed(), "");
    view.SetRunningText("\nActive Test: A\nTime from start: 1 minute\n\n2024/03/05 14:08:01");
    EXPECT_NE(Printed(), "");
    view.SetRunningText("Lost connection to server.\r\nRestarting test in 5 seconds.");
    // A wholly new text prints in full, with its CR dropped.
    EXPECT_EQ(Printed(), "\nLost connection to server.\nRestarting test in 5 seconds.\n");
}

TEST_F(ConsoleViewTest, FiguresAndTheListPrintOncePerChange) {
    view.SetQualityCell(0, 1, "  52 ms");
    view.SetQualityCell(2, 3, " 0.5 %");
    view.Flush();
    const std::string table = Printed();
    const auto delay = table.find("\nDelay ");
    ASSERT_NE(delay, std::string::npos) << table;
    // The search is limited to the Delay line, from its start to the next line break, so " 52 ms"
    // must sit in that row.
    EXPECT_NE(table.substr(delay, table.find('\n', delay + 1) - delay).find(" 52 ms"), std::string::npos) << table;
    const auto loss = table.find("\nPacket Loss ");
    ASSERT_NE(loss, std::string::npos) << table;
    EXPECT_NE(table.substr(loss).find(" 0.5 %"), std::string::npos) << table;
    view.SetQualityCell(0, 1, "  52 ms");
    view.Flush();
    // Setting a cell to the value it already holds prints nothing at the next Flush.
    EXPECT_EQ(Printed(), "");
    view.SetTestList({eString("A               2024/03/05 14:07  Active")}, 0);
    view.Flush();
    // The list prints under a header, with each entry indented by two blanks.
    EXPECT_EQ(Printed(), "\nTests (newest first):\n  A               2024/03/05 14:07  Active\n");
    view.SetTestList({eString("A               2024/03/05 14:07  Active")}, 0);
    view.Flush();
    EXPECT_EQ(Printed(), "");
}

// The lines as the test entries write them, for codes of every length a Test Code may have: each
// code keeps a blank before its start date, the dates and statuses stay in one column, and a
// list of short codes prints as the entries wrote it.
TEST_F(ConsoleViewTest, TheTestListKeepsABlankAfterCodesOfEveryLength) {
    const std::string kDate = "2026/12/14 12:36";
    std::vector<std::string> codes;
    for (int length = 1; length <= 23; ++length) codes.push_back(std::string(static_cast<std::size_t>(length), 'C'));
    codes.push_back("DEMO-20261214-123610");  // digits next to the date's digits
    std::vector<eString> lines;
    for (const std::string& code : codes) {
        // SetState builds m_strLine from the code and start time set just before it, as the
        // program's entries do.
        TestEntry entry;
        entry.m_strTestCode = code.c_str();
        entry.m_strStartTime = kDate.c_str();
        entry.SetState(TEST_STATE_COMPLETED);
        lines.push_back(entry.m_strLine);
    }
    view.SetTestList(lines, 0);
    view.Flush();
    std::istringstream printed(Printed());
    std::string line;
    std::getline(printed, line);
    // The first getline reads the empty line that the leading line break makes; the second reads
    // the header.
    std::getline(printed, line);
    ASSERT_EQ(line, "Tests (newest first):");
    std::size_t column = std::string::npos;
    for (const std::string& code : codes) {
        ASSERT_TRUE(std::getline(printed, line));
        ASSERT_EQ(line.compare(0, 2 + code.size(), "  " + code), 0) << line;
        const std::size_t date = line.find(kDate);
        ASSERT_NE(date, std::string::npos) << line;
        // The date must start after the code's end, so at least one blank separates them, even for
        // 23 letters or a code that ends in digits.
        EXPECT_GT(date, 2 + code.size()) << "no blank after the code: " << line;
        EXPECT_EQ(line.substr(2 + code.size(), date - 2 - code.size()).find_first_not_of(' '), std::string::npos)
            << line;
        // The first line's date position is the column that every later line must match.
        if (column == std::string::npos) column = date;
        EXPECT_EQ(date, column) << line;
        EXPECT_EQ(line.substr(date + kDate.size()), "  Completed") << line;
    }

    view.SetTestList({eString("A               2024/03/05 14:07  Active"), eString("B               ")}, 0);
    view.Flush();
    // Short codes print exactly as given, with the trailing blanks of an entry that has no date
    // kept.
    EXPECT_EQ(Printed(), "\nTests (newest first):\n  A               2024/03/05 14:07  Active\n  B               \n");
}

TEST_F(ConsoleViewTest, QuestionsAreAnsweredForTheCommandLine) {
    EXPECT_EQ(view.ShowMessage("exists", MessageIcon::Warning, MessageButtons::YesNoCancel), MessageAnswer::Yes);
    EXPECT_EQ(view.ShowMessage("note", MessageIcon::None, MessageButtons::Ok), MessageAnswer::Ok);
    EXPECT_TRUE(view.AskContinueLastTest("A", "2024/03/05 14:07"));
    // With no stop requested, the question is answered with continue in the background.
    EXPECT_EQ(view.AskStopTest("A", "x"), STOP_PROMPT_CONTINUE_IN_BACKGROUND);
    view.RequestStop();
    EXPECT_EQ(view.AskStopTest("A", "x"), STOP_PROMPT_STOP);
    // A requested stop answers one question only; the next one goes back to continue in the
    // background.
    EXPECT_EQ(view.AskStopTest("A", "x"), STOP_PROMPT_CONTINUE_IN_BACKGROUND);
}

}  // namespace
