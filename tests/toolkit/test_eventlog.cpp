/*
 * Tests WriteEventLog and WriteEventLogStub through a CCapturingSyslogSink, which records each
 * call's priority, identifier and text. Each test creates its sink first, then writes events, then
 * reads the records back by index in the order they were written. The cases cover the formatter's
 * small set of conversions, severity taken from the top bits of the event identifier, the record
 * layout with its hex data, the cut of long messages, and a stub that writes nothing.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/syslogsink.h"
#include "toolkit/eventlog.h"

namespace {

// The message part of a captured record: what follows "file(line): event 0x........: ".
std::string Message(const SyslogRecord& r) {
    // The search for ": " starts after "event 0x", so a colon earlier in the header is skipped.
    // For example, "tkarrayimpl(5): event 0x80000069: index 3 [data 01 ab]" gives "index 3 [data
    // 01 ab]", and a record with no format yields an empty string.
    const auto at = r.text.find(": ", r.text.find("event 0x"));
    return at == std::string::npos ? std::string() : r.text.substr(at + 2);
}

TEST(EventLog, FormatterConversions) {
    CCapturingSyslogSink sink;
    WriteEventLog("ToolKit", 0, "f", 1, nullptr, nullptr, 0, "count=%d name=%s id=%x 100%%", 7, "abc", 255);
    WriteEventLog("ToolKit", 0, "f", 1, nullptr, nullptr, 0, "%u then %d", 42);  // %u takes no argument
    WriteEventLog("ToolKit", 0, "f", 1, nullptr, nullptr, 0, "neg=%d hex=%x", -5, 0xC0000049u);
    WriteEventLog("ToolKit", 0, "f", 1, nullptr, nullptr, 0, "width %5d stays", 3);
    WriteEventLog("ToolKit", 0, "f", 1, nullptr, nullptr, 0, "ends with %");
    WriteEventLog("ToolKit", 0, "f", 1, nullptr, nullptr, 0, "null %s text", static_cast<const char*>(nullptr));
    WriteEventLog("ToolKit", 0, "f", 1, nullptr, nullptr, 0, "");
    const char* expected[] = {
        "count=7 name=abc id=ff 100%",
        "%u then 42",
        "neg=-5 hex=c0000049",
        "width %5d stays",  // no widths: '%' and '5' as they stand, then 'd' as text
        "ends with ",
        "null (null) text",
        "",
    };
    const auto records = sink.Records();
    // ASSERT rather than EXPECT, so the loop below never indexes past the captured records.
    ASSERT_EQ(records.size(), std::size(expected));
    for (size_t i = 0; i < records.size(); ++i) EXPECT_EQ(Message(records[i]), expected[i]) << "case " << i;
}

TEST(EventLog, SeverityFromTopBitsAndRecordText) {
    CCapturingSyslogSink sink;
    const struct {
        DWORD id;
        int priority;
    } cases[] = {
        {0xC0000049, SYSLOG_ERR},  {0xC0000034, SYSLOG_ERR}, {0x80000069, SYSLOG_WARNING},
        {0x40000000, SYSLOG_INFO}, {0, SYSLOG_INFO},
    };
    // Every case passes a null format, so each record holds only the header.
    for (const auto& c : cases)
        WriteEventLog("SIPController", c.id, "get2dstringarrayfromregistry", 77, nullptr, nullptr, 0, nullptr);
    const auto records = sink.Records();
    ASSERT_EQ(records.size(), std::size(cases));
    for (size_t i = 0; i < records.size(); ++i) {
        // The expected mapping is 0xC... to error, 0x8... to warning, and 0x4... or 0 to info.
        EXPECT_EQ(records[i].priority, cases[i].priority) << std::hex << cases[i].id;
        EXPECT_EQ(records[i].ident, "SIPController");
    }
    // No format: only the file, the line and the identifier, severity bits included.
    EXPECT_EQ(records[0].text, "get2dstringarrayfromregistry(77): event 0xC0000049");

    // Clear drops the five earlier records, so the next write is checked at index 0.
    sink.Clear();
    const unsigned char data[] = {0x01, 0xab};
    WriteEventLog("ToolKit", 0x80000069, "tkarrayimpl", 5, nullptr, data, 2, "index %d", 3);
    ASSERT_EQ(sink.Records().size(), 1u);
    EXPECT_EQ(sink.Records()[0].text, "tkarrayimpl(5): event 0x80000069: index 3 [data 01 ab]");
}

TEST(EventLog, LongMessageIsCutNeverOverrun) {
    CCapturingSyslogSink sink;
    const std::string big(20000, 'y');
    // The first write overflows through an argument and the second through the format text alone.
    // Both are expected to stop at EVENTLOG_MESSAGE_SIZE - 1 characters, so neither "tail" nor the
    // "1" appears.
    WriteEventLog("ToolKit", 0, "f", 1, nullptr, nullptr, 0, "%s%s", big.c_str(), "tail");
    std::string longFormat(9000, 'z');
    longFormat += "%d";
    WriteEventLog("ToolKit", 0, "f", 1, nullptr, nullptr, 0, longFormat.c_str(), 1);
    const auto records = sink.Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(Message(records[0]), std::string(EVENTLOG_MESSAGE_SIZE - 1, 'y'));
    EXPECT_EQ(Message(records[1]), std::string(EVENTLOG_MESSAGE_SIZE - 1, 'z'));
}

TEST(EventLog, StubWritesNothing) {
    CCapturingSyslogSink sink;
    // The stub returns 0 with arguments and with null file and format, and the sink stays empty.
    EXPECT_EQ(WriteEventLogStub("MediaGateway", 0xC0000002, "cmgmanager", 10, nullptr, nullptr, 0, "x %d %s", 1, "y"),
              0);
    EXPECT_EQ(WriteEventLogStub("SIPMessage", 0, nullptr, 0, nullptr, nullptr, 0, nullptr), 0);
    EXPECT_TRUE(sink.Records().empty());
}

}  // namespace
