/*
 * Tests the file log end to end: opening picks the next index of a ring of files and records it in
 * a counter file, every record is one CRLF-ended XML line between an opening and a closing SIPLog
 * line, and text is escaped and secrets masked before writing. Files are read back with the
 * helpers of logtestutil and checked with tinyxml2 as an independent parser. Further cases cover
 * rotation at a size limit, records from several threads while the log moves to its next file,
 * flushing after idle time, and refusing a symbolic link at the log name.
 */
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "logtestutil.h"
#include "platform/tickcount.h"
#include "sipmsg/siplog.h"
#include "sipmsg/siplogtext.h"
#include "testsupport/childprocess.h"

namespace {

// Path of the file for one ring index, e.g. index 2 gives sipgw.2.xml inside the temporary
// directory.
std::string LogFile(const TempDir& dir, int index) { return dir / ("sipgw." + std::to_string(index) + ".xml"); }

// Every record line must parse on its own as one element (an independent parser reads it).
const tinyxml2::XMLElement* ParseRecord(tinyxml2::XMLDocument& doc, const std::string& line) {
    // Each record needs its own document because the returned element is owned by it, which is why
    // the callers keep d1, d2 and d3 alive side by side.
    EXPECT_EQ(doc.Parse(line.c_str(), line.size()), tinyxml2::XML_SUCCESS) << line;
    return doc.RootElement();
}

TEST(SIPLog, FileIndexesRunInARingAndTheCounterRemembersTheLast) {
    TempDir dir;
    const std::string base = dir / "sipgw";
    CSIPLog log;
    // With a ring of three, five opens use indexes 0, 1, 2 and then wrap to 0 and 1; the counter
    // file holds the last index as bare decimal text.
    const int expected[] = {0, 1, 2, 0, 1};
    for (int want : expected) {
        ASSERT_EQ(log.Open(base.c_str(), 0, 3, TRUE, 999999), 0);
        log.WriteEvent("c", 0, "in %d", want);
        log.Close();
        EXPECT_EQ(ReadAll(base + ".counter"), std::to_string(want));
        // Each open deletes the old file of its index: one record per file.
        EXPECT_EQ(CrlfLines(ReadAll(LogFile(dir, want))).size(), 3u);
    }
}

TEST(SIPLog, UnreadableCounterCountsAsZero) {
    TempDir dir;
    { std::ofstream(dir / "sipgw.counter") << "abc"; }
    CSIPLog log;
    // The counter reads as 0, so this open advances to index 1; the ring of 1000 is large enough
    // that no wrap hides that step.
    ASSERT_EQ(log.Open((dir / "sipgw").c_str(), 0, 1000, TRUE, 999999), 0);
    log.Close();
    EXPECT_TRUE(Exists(LogFile(dir, 1)));
    EXPECT_EQ(ReadAll(dir / "sipgw.counter"), "1");
}

TEST(SIPLog, DisabledLogHasOnlyItsFrameAndAClosedLogWritesNothing) {
    TempDir dir;
    CSIPLog log;
    log.WriteEvent("x", 0, "before any open");  // closed: nothing happens, nothing is created
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

    // A fourth argument of FALSE disables the log: the file is still created and framed, but
    // records are dropped.
    ASSERT_EQ(log.Open((dir / "sipgw").c_str(), 0, 10, FALSE, 999999), 0);
    log.WriteEvent("x", 0, "ignored");
    log.WriteMessage("x", 0, TRUE, "1.2.3.4", 5060, nullptr, "%s", "ignored");
    log.Close();
    log.WriteEvent("x", 0, "after close");
    // The frame alone is exactly two CRLF-ended lines, the same as a freshly rotated file.
    EXPECT_EQ(ReadAll(LogFile(dir, 0)), "<SIPLog>\r\n</SIPLog>\r\n");
}

TEST(SIPLog, RecordsAreOneWellFormedLineEach) {
    TempDir dir;
    CSIPLog log;
    // The socket string is static and shared by every CSIPLog, so it is reset at the end of the
    // test to keep other tests from seeing it.
    CSIPLog::m_strSocket = "10.0.0.1:5678";
    ASSERT_EQ(log.Open((dir / "sipgw").c_str(), 0, 10, TRUE, 999999), 0);
    const char* sip = "INVITE sip:a@b SIP/2.0\r\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\r\n\r\n";
    // FALSE gives a RecvMessage record, a null call ID prints as CallID="", and 65535 checks that
    // the largest port prints whole.
    log.WriteMessage(nullptr, 0, FALSE, "192.168.1.9", 65535, "", "%s", sip);
    // The pointer is written so that it reads back as the integer 0x1234, i.e. 4660.
    log.WriteTransactionState("cid", reinterpret_cast<const void*>(0x1234), 7, "INVITE", "Trying", 1, "t=%d", 3);
    // 0xC0000002 is 3221225474 unsigned; read as a signed 32-bit value it is 3221225474 -
    // 4294967296 = -1073741822, the EventID expected below, and the two data bytes come out as
    // lower-case hex 01ab.
    log.WriteReport("cid", 1, "SIPController", 0xC0000002, "sipline", 42, nullptr, "\x01\xab", 2, "failed %s", "x");
    log.Close();

    const auto lines = CrlfLines(ReadAll(LogFile(dir, 0)));
    // Five lines: opening, the three records, closing.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "<SIPLog>");
    EXPECT_EQ(lines[4], "</SIPLog>");

    // CR and LF inside the SIP text are written as character references, which keeps each record
    // on one line while the parser still restores them.
    const std::regex msg(
        R"(<RecvMessage CallID="" Level="0" Time="\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\.\d{3}" IPAddr="192\.168\.1\.9" Port="65535">INVITE sip:a@b SIP/2\.0&#x0D;&#x0A;Via: .*&#x0D;&#x0A;&#x0D;&#x0A;</RecvMessage>)");
    EXPECT_TRUE(std::regex_match(lines[1], msg)) << lines[1];

    tinyxml2::XMLDocument d1, d2, d3;
    const auto* m = ParseRecord(d1, lines[1]);
    EXPECT_EQ(std::string(m->GetText()), sip);   // the parser gives back the exact SIP text
    EXPECT_EQ(m->Attribute("Socket"), nullptr);  // an empty socket argument adds no attribute

    const auto* ts = ParseRecord(d2, lines[2]);
    EXPECT_STREQ(ts->Name(), "TransactionState");
    EXPECT_EQ(ts->IntAttribute("TransactionID"), 0x1234);
    EXPECT_STREQ(ts->Attribute("State"), "Trying");
    EXPECT_STREQ(ts->Attribute("Socket"), "10.0.0.1:5678");
    EXPECT_STREQ(ts->GetText(), "t=3");

    const auto* rep = ParseRecord(d3, lines[3]);
    EXPECT_STREQ(rep->Name(), "ReportEmail");
    const auto* text = rep->FirstChildElement("Text");
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text->Attribute("EventID"), "-1073741822");
    EXPECT_STREQ(text->Attribute("Filename"), "sipline");
    EXPECT_STREQ(text->Attribute("Line"), "42");
    EXPECT_STREQ(text->GetText(), "failed x");
    EXPECT_STREQ(rep->FirstChildElement("Data")->GetText(), "01ab");
    CSIPLog::m_strSocket = "";
}

TEST(SIPLog, HostileTextCannotBreakARecord) {
    TempDir dir;
    CSIPLog log;
    ASSERT_EQ(log.Open((dir / "sipgw").c_str(), 0, 10, TRUE, 999999), 0);
    // Mixes quotes, markup, entity-like text, control bytes, DEL, a lone 0xff and a valid two-byte
    // UTF-8 character.
    const std::string evil = std::string("a\"b'c<d>e&f&#x41;g&#x0D;\x01\x1f\x7f\xff\xc3\xa9 end");
    log.WriteMessage(evil.c_str(), 0, TRUE, "\"><x y=\"", 1, "</SendMessage><a>", "%s", evil.c_str());
    log.WriteEvent(evil.c_str(), 0, "%s", evil.c_str());
    log.Close();

    const std::string file = LogFile(dir, 0);
    const auto lines = CrlfLines(ReadAll(file));
    // Two records between the opening and closing lines, so no escape leaked a line break.
    ASSERT_EQ(lines.size(), 4u);
    // The reference parser of libxml2 accepts the whole file.
    const testsupport::CommandResult lint = testsupport::RunCommand({"xmllint", "--noout", file});
    EXPECT_TRUE(lint.Ok()) << lint.description;

    tinyxml2::XMLDocument doc;
    const auto* rec = ParseRecord(doc, lines[1]);
    // Characters XML can carry come back unchanged; an entity-looking text stays text.
    EXPECT_EQ(std::string(rec->GetText()).substr(0, 24), "a\"b'c<d>e&f&#x41;g&#x0D;");
    EXPECT_STREQ(rec->Attribute("IPAddr"), "\"><x y=\"");
    EXPECT_STREQ(rec->Attribute("Socket"), "</SendMessage><a>");
    // Bytes XML cannot carry come out as backslash-x escapes with upper-case hex, while the valid
    // UTF-8 sequence is kept as raw bytes.
    EXPECT_NE(std::string(rec->GetText()).find("\\x01\\x1F\\x7F\\xFF\xc3\xa9 end"), std::string::npos);
}

TEST(SIPLog, KeysAndDigestResponsesAreMasked) {
    TempDir dir;
    CSIPLog log;
    ASSERT_EQ(log.Open((dir / "sipgw").c_str(), 0, 10, TRUE, 999999), 0);
    // Covers a quoted response on a folded continuation line, an unquoted response, and an SDP
    // crypto key.
    const char* sip =
        "REGISTER sip:example.com SIP/2.0\r\n"
        "Authorization: Digest username=\"u\", realm=\"r\", nonce=\"n\", uri=\"sip:example.com\",\r\n"
        " response=\"6629fae49393a05397450978507c4ef1\"\r\n"
        "Proxy-Authorization: Digest username=\"u\",response=0123abcd,opaque=\"o\"\r\n"
        "\r\n"
        "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR|2^20|1:32\r\n";
    log.WriteMessage("c", 0, TRUE, "1.2.3.4", 5060, nullptr, "%s", sip);
    log.Close();
    const std::string text = ReadAll(LogFile(dir, 0));
    EXPECT_EQ(text.find("6629fae4"), std::string::npos);
    EXPECT_EQ(text.find("0123abcd"), std::string::npos);
    EXPECT_EQ(text.find("PS1uQCVee"), std::string::npos);
    // Only the key is replaced by ****; the lifetime and MKI fields after it stay.
    EXPECT_NE(text.find("inline:****|2^20|1:32"), std::string::npos);
    // Neighbouring digest parameters survive, their quotes escaped as &quot; in element text.
    EXPECT_NE(text.find("opaque=&quot;o&quot;"), std::string::npos);
    EXPECT_NE(text.find("nonce=&quot;n&quot;"), std::string::npos);
}

// Every record masks what a message record masks: events, transaction states, reports (their
// data bytes are whole received datagrams) and the named media records.
TEST(SIPLog, EveryRecordMasksKeysAndDigestResponses) {
    TempDir dir;
    CSIPLog log;
    ASSERT_EQ(log.Open((dir / "sipgw").c_str(), 0, 10, TRUE, 999999), 0);
    const std::string sip =
        "INVITE sip:a@b SIP/2.0\r\n"
        "Proxy-Authorization: Digest username=\"u\", response=\"6629fae49393a05397450978507c4ef1\"\r\n"
        "\r\n"
        "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR|2^20\r\n";
    log.WriteEvent("c", 0, "received:\r\n%s", sip.c_str());
    log.WriteTransactionState("c", nullptr, 1, "INVITE", "Calling", 0, "%s", sip.c_str());
    log.WriteReport("c", 0, "SIPController", 0xC0000002, "sipline", 1, nullptr, sip.data(),
                    static_cast<DWORD>(sip.size()), "bad datagram:\r\n%s", sip.c_str());
    log.WriteQOS("c", 0, "1.2.3.4", 5060, "a", "d", "%s", sip.c_str());
    log.Close();

    const std::string text = ReadAll(LogFile(dir, 0));
    const auto lines = CrlfLines(text);
    ASSERT_EQ(lines.size(), 6u);
    // Produces the same lower-case two-digit hex as a report's Data element, so a secret copied
    // into the data bytes would also be found.
    auto hex = [](const std::string& bytes) {
        std::string out;
        char two[3];
        for (unsigned char b : bytes) {
            std::snprintf(two, sizeof two, "%02x", b);
            out += two;
        }
        return out;
    };
    for (const char* secret : {"6629fae4", "PS1uQCVee"}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
        EXPECT_EQ(text.find(hex(secret)), std::string::npos) << "hex of " << secret;
    }
    for (size_t i = 1; i <= 4; ++i) EXPECT_NE(lines[i].find("inline:****|2^20"), std::string::npos) << lines[i];
    // The report's data shows the masked datagram, the rest of it unchanged.
    EXPECT_NE(lines[3].find(hex("response=\"****\"")), std::string::npos) << lines[3];
    EXPECT_NE(lines[3].find(hex("INVITE sip:a@b SIP/2.0\r\n")), std::string::npos) << lines[3];
}

// Only the response of Authorization-type headers is masked: the word in a URI or in another
// header name is left, and every inline key on a crypto line is masked.
TEST(SIPLogText, MaskingLeavesOtherTextAlone) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"To: <sip:response@x>\r\n", "To: <sip:response@x>\r\n"},
        {"Authorization: Digest response=\"abc\"", "Authorization: Digest response=\"****\""},
        {"X-Authorization: response=\"abc\"", "X-Authorization: response=\"abc\""},
        {"a=crypto:2 F8_128_HMAC_SHA1_80 inline:MTIzNDU2Nzg5QUJDREUwMTIzNDU2Nzg5QUJjZGVm|2^20|1:4;inline:QUJjZGVm|2^20|2:4",
         "a=crypto:2 F8_128_HMAC_SHA1_80 inline:****|2^20|1:4;inline:****|2^20|2:4"},
        {"a=rtpmap:0 PCMU/8000", "a=rtpmap:0 PCMU/8000"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(siplog::MaskSecrets(c.in), c.out) << c.in;
}

TEST(SIPLog, RotatesOnceTheSizeLimitIsReached) {
    TempDir dir;
    CSIPLog log;
    ASSERT_EQ(log.Open((dir / "sipgw").c_str(), 1, 10, TRUE, 999999), 0);
    // 1000-byte records; the loop stops as soon as index 1 exists, and the bound of 2000 records
    // fails the test if rotation never happens.
    const std::string chunk(1000, 'x');
    int records = 0;
    while (!Exists(LogFile(dir, 1))) {
        log.WriteEvent("c", 0, "%s", chunk.c_str());
        ++records;
        ASSERT_LT(records, 2000);
    }
    log.Close();
    const std::string first = ReadAll(LogFile(dir, 0));
    // The closing line is 11 bytes, and the opening line is 10, which is where the 10 and 11 below
    // come from.
    EXPECT_EQ(first.substr(first.size() - 11), "</SIPLog>\r\n");
    EXPECT_GE(first.size(), 1048576u + 10u + 11u);    // the opening line does not count
    EXPECT_LT(first.size(), 1048576u + 21u + 1200u);  // but no record past the one that reached it
    // The file opened by rotation holds only its frame, since the log closes right after it
    // appears.
    EXPECT_EQ(ReadAll(LogFile(dir, 1)), "<SIPLog>\r\n</SIPLog>\r\n");
}

// Records other threads write while the log goes on to its next file (its size limit reached, or
// Reopen) land in one file or the other: none is dropped on the way.
TEST(SIPLog, RecordsOfOtherThreadsSurviveTheStepToTheNextFile) {
    for (const bool bySize : {true, false}) {
        SCOPED_TRACE(bySize ? "size limit" : "reopen");
        TempDir dir;
        CSIPLog log;
        // By size, a limit of 1 in a ring of 100 files; otherwise there is no size limit and the
        // main thread forces the file change with Reopen.
        ASSERT_EQ(log.Open((dir / "sipgw").c_str(), bySize ? 1 : 0, 100, TRUE, 999999), 0);
        constexpr int kWriters = 4, kRecords = 1500;
        const std::string pad(bySize ? 700 : 10, 'x');  // 4 x 1500 x 700 bytes: a few files
        std::atomic<int> running{kWriters};
        std::vector<std::thread> writers;
        for (int w = 0; w < kWriters; ++w)
            writers.emplace_back([&, w] {
                // Each record carries its writer and sequence number as <w-n>, so every record can
                // be counted in the files afterwards.
                for (int n = 0; n < kRecords; ++n) log.WriteEvent("c", 0, "<%d-%d>%s", w, n, pad.c_str());
                --running;
            });
        int reopened = 0;
        // Up to 90 reopens, spaced 200 microseconds apart, while any writer is still running.
        while (!bySize && running > 0 && reopened < 90) {
            log.Reopen();
            ++reopened;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        for (auto& t : writers) t.join();
        log.Close();
        std::string all;
        int files = 0;
        // Joins files 0, 1, 2 and so on up to the first missing index, at most 100.
        for (int i = 0; i < 100 && Exists(LogFile(dir, i)); ++i, ++files) all += ReadAll(LogFile(dir, i));
        EXPECT_GE(files, 3);
        std::vector<int> seen(kWriters * kRecords, 0);
        // The tag's '<' is escaped in the file, so the search looks for &lt; instead.
        for (size_t at = all.find("&lt;"); at != std::string::npos; at = all.find("&lt;", at + 1)) {
            int w = -1, n = -1;
            if (std::sscanf(all.c_str() + at, "&lt;%d-%d&gt;", &w, &n) == 2 && w >= 0 && w < kWriters && n >= 0 &&
                n < kRecords)
                ++seen[static_cast<size_t>(w) * kRecords + static_cast<size_t>(n)];
        }
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 0), 0) << files << " files";
        // Together with the check above this also rules out duplicates: every record is seen
        // exactly once.
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), kWriters * kRecords) << "each record once";
    }
}

TEST(SIPLog, FlushesOnlyAfterTwoIdleSeconds) {
    TempDir dir;
    // The test drives the tick clock itself, so the idle time is exact and not dependent on real
    // time.
    CTestTickClock clock(1000);
    CSIPLog log;
    ASSERT_EQ(log.Open((dir / "sipgw").c_str(), 0, 10, TRUE, 999999), 0);
    const std::string file = LogFile(dir, 0);
    log.WriteEvent("c", 0, "short");
    const auto before = std::filesystem::file_size(file);
    clock.Advance(1999);
    log.FlushIfIdle();
    // After 1999 ticks nothing has been flushed; one more tick reaches the 2000 of the test's
    // name.
    EXPECT_EQ(std::filesystem::file_size(file), before);
    clock.Advance(1);
    log.FlushIfIdle();
    EXPECT_GT(std::filesystem::file_size(file), before);
    log.Close();
}

TEST(SIPLog, RefusesToFollowALinkPlantedAtTheLogName) {
    TempDir dir;
    const std::string target = dir / "victim";
    { std::ofstream(target) << "keep"; }
    // Plants a symbolic link at the name the first open would write.
    std::filesystem::create_symlink(target, LogFile(dir, 0));
    CSIPLog log;
    // Open reports failure with 1, and the following write on the unopened log leaves the link's
    // target unchanged.
    EXPECT_EQ(log.Open((dir / "sipgw").c_str(), 0, 10, TRUE, 999999), 1);
    log.WriteEvent("c", 0, "x");
    EXPECT_EQ(ReadAll(target), "keep");
}

}  // namespace
