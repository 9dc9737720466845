/*
 * Checks the logs that run beside the SIP messages. For the register log it covers the numbered
 * files, the wrapping counter file, the comma-separated record lines and an idle flush timed with
 * a test tick clock. It also covers the RTCP data record's XML files, named by base plus the open
 * time in seconds, and the text debug log through open, pause, resume, close and delete. A second
 * group checks how the gateway notify message decodes its line-based text form and copies its
 * fields. Each test works in its own temporary folder.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <regex>

#include "logtestutil.h"
#include "platform/tickcount.h"
#include "sipmsg/cregisterlog.h"
#include "sipmsg/crtcpdatarecord.h"
#include "sipmsg/textdebuglog.h"

namespace {

// Each round first writes old content into the file the next open should pick, then checks that
// the open emptied it and that the counter file names it. With 3 as the maximum, the numbers run
// 0, 1, 2 and then wrap to 0.
TEST(RegisterLog, NumberedFilesWrapAtTheMaximum) {
    TempDir dir;
    const std::string base = dir / "reg";
    CRegisterLog::Init();
    CRegisterLog log;
    for (int want : {0, 1, 2, 0}) {
        { std::ofstream(dir / ("reg." + std::to_string(want) + ".txt")) << "old content"; }
        ASSERT_EQ(log.Open(base.c_str(), 0, 3, 1, 999999), 0);
        log.Close();
        EXPECT_EQ(ReadAll(dir / ("reg." + std::to_string(want) + ".txt")), "") << want;  // opened empty
        EXPECT_EQ(ReadAll(base + ".counter"), std::to_string(want));
    }
    CRegisterLog::Term();
}

TEST(RegisterLog, RecordLineFormat) {
    TempDir dir;
    CRegisterLog log;
    ASSERT_EQ(log.Open((dir / "reg").c_str(), 0, 10, 1, 999999), 0);
    log.WriteRecord("alice", 0x0100007F, 5060, "registered", 3600, -1, nullptr);
    log.WriteRecord("bob", 0x0A01A8C0, 5, "x", 0, 0, "203.0.113.9");
    // The 3000-character field is cut so that the written line is 1023 bytes: 1021 characters plus
    // the CR LF.
    log.WriteRecord("long", 0, 0, std::string(3000, 'y').c_str(), 0, 0, nullptr);
    log.Close();
    const auto lines = CrlfLines(ReadAll(dir / "reg.0.txt"));
    ASSERT_EQ(lines.size(), 3u);
    // The stamp is dd/mm/yyyy hh:mm:ss.mmm followed by a comma, 24 characters in all, which is why
    // the fields are compared from offset 24.
    const std::regex stamp(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\.\d{3},)");
    EXPECT_TRUE(std::regex_search(lines[0], stamp));
    EXPECT_EQ(lines[0].substr(24), "alice,127.0.0.1:5060,registered,3600,-1,0.0.0.0");
    EXPECT_EQ(lines[1].substr(24), "bob,192.168.1.10:5,x,0,0,203.0.113.9");
    EXPECT_EQ(lines[2].size(), 1021u);  // cut to the line buffer, line end kept
}

TEST(RegisterLog, DisabledOpenWritesNothingAndIdleFlushWaitsTwoSeconds) {
    TempDir dir;
    CTestTickClock clock(50);
    CRegisterLog log;
    // With 0 as the fourth argument the record is not written, so reg.0.txt reads empty.
    ASSERT_EQ(log.Open((dir / "reg").c_str(), 0, 10, 0, 999999), 0);
    log.WriteRecord("n", 0, 0, "t", 0, 0, nullptr);
    log.Close();
    EXPECT_EQ(ReadAll(dir / "reg.0.txt"), "");

    // A null base reuses the earlier one, and the counter moves on to reg.1.txt. The record stays
    // buffered until the log has been idle for 2000 ticks, so after 1999 the file is still empty
    // and one more tick flushes it.
    ASSERT_EQ(log.Open(nullptr, 0, 0, 1, 999999), 0);
    const std::string file = dir / "reg.1.txt";
    log.WriteRecord("n", 0, 0, "t", 0, 0, nullptr);
    clock.Advance(1999);
    log.FlushIfIdle();
    EXPECT_EQ(std::filesystem::file_size(file), 0u);
    clock.Advance(1);
    log.FlushIfIdle();
    EXPECT_GT(std::filesystem::file_size(file), 0u);
    log.Close();
}

TEST(RTCPDataRecord, RecordsAndRotationWithinOneSecond) {
    TempDir dir;
    const std::string base = dir / "dr";
    CRTCPDataRecord log;
    // The file name is the base followed by the Unix time in seconds at open, so the read below
    // tries that second and the two after it.
    const long long before = std::time(nullptr);
    ASSERT_EQ(log.Open("host1", "node1", "inst1", base.c_str(), 0), 0);
    log.WriteRecord("10.0.0.2", "loss=0", 1234);
    log.Close();
    // Reopened under the same name within a second (or the next one): appended, second declaration.
    ASSERT_EQ(log.Open(nullptr, nullptr, nullptr, nullptr, 0), 0);
    log.Close();
    std::string text;
    for (long long t = before; t <= before + 2 && text.empty(); ++t) text = ReadAll(base + std::to_string(t));
    const std::string decl = "<?xml version='1.0' encoding='ISO-8859-1'?>\r\n";
    const std::string rec =
        "<DR ctime=\"1234\" node=\"node1\" host=\"host1\" inst=\"inst1\" type=\"RTCP\" from=\"10.0.0.2\" dvers=\"1\" "
        "bvers=\"1\">\r\n  loss=0\r\n</DR>\r\n";
    EXPECT_TRUE(text == decl + rec + decl || text == decl + rec) << text;
}

TEST(TextDebugLog, OpenWriteResumeCloseAndDelete) {
    TempDir dir;
    const std::string path = dir / "debug_sipgw.txt";
    { std::ofstream(path) << "earlier\n"; }

    // A disabled open leaves the existing content alone and writes no opening record. Writes are
    // then dropped until the log is resumed.
    OpenTextDebugLog(path.c_str(), FALSE);  // disabled: not even the opening record
    WriteTextDebugLog(FALSE, "dropped");
    EXPECT_EQ(ReadAll(path), "earlier\n");

    ResumeTextDebugLog();  // enables without reopening
    // Plain writes add no stamp and no line end, so "earlier\n" plus "plain 5|" fills the first 16
    // characters, and the stamped record starts right after.
    WriteTextDebugLog(FALSE, "plain %d|", 5);
    WriteTextDebugLog(TRUE, "stamped");
    const std::string text = ReadAll(path);
    EXPECT_EQ(text.substr(0, 16), "earlier\nplain 5|");
    EXPECT_TRUE(std::regex_match(
        text.substr(16), std::regex(R"(\[\d{1,2}\.\d{1,2}\.\d{4} \d{1,2}:\d{1,2}:\d{1,2}\.\d{1,3}\]  stamped)")))
        << text;

    // Writes made while paused and writes made after closing are both dropped, leaving the file as
    // it was.
    PauseTextDebugLog();
    WriteTextDebugLog(FALSE, "paused");
    CloseTextDebugLog();
    WriteTextDebugLog(FALSE, "closed");
    EXPECT_EQ(ReadAll(path), text);

    ResumeTextDebugLog();  // reopens the remembered path
    WriteTextDebugLog(FALSE, "again");
    EXPECT_EQ(ReadAll(path), text + "again");
    // Delete removes the file at the remembered path.
    DeleteTextDebugLog();
    EXPECT_FALSE(Exists(path));
    DeleteTextDebugLog();  // nothing left to remove
}

TEST(TextDebugLog, OpeningRecordIsStamped) {
    TempDir dir;
    const std::string path = dir / "d.txt";
    OpenTextDebugLog(path.c_str(), TRUE);
    CloseTextDebugLog();
    // With logging enabled at open, the file starts with a stamped opening record followed by two
    // CR LF pairs.
    EXPECT_TRUE(std::regex_match(ReadAll(path), std::regex(R"(\[[0-9.: ]+\]  Starting SIP debug log\.\r\n\r\n)")));
}

}  // namespace

#include "sipmsg/sipgwnotifyappmessage.h"
#include "toolkit/estringarray.h"

namespace {

// Builds the array that Decode reads by joining the items with CR LF and splitting them again, the
// way received text would arrive.
eStringArray Lines(std::initializer_list<const char*> items) {
    eString text;
    for (const char* s : items) {
        text += s;
        text += "\r\n";
    }
    eStringArray lines;
    lines.SplitLines(text);
    return lines;
}

TEST(SIPGWNotifyAppMessage, DecodesTheTextForm) {
    SIPGWNotifyAppMessage m;
    m.m_strUser = "kept";
    auto keepAlive = Lines({"  sipgw-keep-alive  ", "Type: x"});
    // A first line of sipgw-keep-alive, with its surrounding spaces trimmed, makes Decode return 2
    // without reading the Type line.
    EXPECT_EQ(m.Decode(keepAlive), 2);
    EXPECT_STREQ(m.m_strType, "");

    auto request =
        Lines({"SIPGW-Request", "tYpE : notify-mwi ", "id:17", "URL: http://h:8080/x", "MWI", "Unknown: z", "ID: 18"});
    // A request returns 0. Key names match in any case, and spaces around keys and values are
    // trimmed. A line without a colon and an unknown key are skipped, and a field absent from the
    // text keeps its earlier value.
    EXPECT_EQ(m.Decode(request), 0);
    EXPECT_STREQ(m.m_strType, "notify-mwi");
    EXPECT_STREQ(m.m_strID, "18");  // a key given twice keeps its last value
    EXPECT_STREQ(m.m_strURL, "http://h:8080/x");
    EXPECT_STREQ(m.m_strMWI, "");
    EXPECT_STREQ(m.m_strUser, "kept");

    auto other = Lines({"HELLO"});
    // Any other first line returns 1, and so does an empty array.
    EXPECT_EQ(m.Decode(other), 1);
    eStringArray none;
    EXPECT_EQ(m.Decode(none), 1);
}

TEST(SIPGWNotifyAppMessage, CopiesEveryFieldAndEncodesNothing) {
    SIPGWNotifyAppMessage a;
    a.m_dwTimeout = 5000;
    a.m_strHost = "h";
    a.m_strParameters = "p";
    a.m_strOldUrgent = "2";
    SIPGWNotifyAppMessage b;
    b = a;
    EXPECT_EQ(b.m_dwTimeout, 5000u);
    EXPECT_STREQ(b.m_strHost, "h");
    EXPECT_STREQ(b.m_strParameters, "p");
    EXPECT_STREQ(b.m_strOldUrgent, "2");

    char buf[8] = "abc";
    char* cursor = buf;
    unsigned room = sizeof buf;
    // Encode writes nothing here: the cursor and the room come back unchanged.
    static_cast<SIPGWNotifyAppMessage&>(b).Encode(&cursor, &room);
    EXPECT_EQ(cursor, buf);
    EXPECT_EQ(room, sizeof buf);
}

}  // namespace
