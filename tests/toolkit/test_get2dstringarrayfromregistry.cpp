/*
 * Tests Get2DStringArrayFromRegistry, which reads a multi-string value of a component and splits
 * each string on a delimiter into the columns of a CTKStringTable. The fixture writes one
 * registry-export file per test, points the settings store at it and removes it afterwards.
 * NewTable builds the table the caller must supply, and Columns turns it into nested vectors for
 * comparison. The tests cover how rows and columns are cut, that success returns 0 and logs
 * nothing, and that a failure returns one code, keeps the rows read before it, and writes one
 * error record plus debug trace lines.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/settingsstore.h"
#include "platform/syslogsink.h"
#include "toolkit/get2dstringarrayfromregistry.h"

namespace {

namespace fs = std::filesystem;

// The tables of the component "SIPController", one per value, in a settings file of this test.
class RegistryTable : public ::testing::Test {
protected:
    void SetUp() override {
        // The directory name joins the process id and the test name, so concurrent test processes
        // and the tests of one run never share a file.
        m_dir = fs::temp_directory_path() / ("table-test-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_dir);
        const std::string path = (m_dir / "registry.reg").string();
        // The values cover a normal table, an empty list, a value with no data, an empty string
        // inside the list, rows with too few fields, a list whose last string lacks its
        // terminator, and a plain text of the wrong type.
        std::ofstream(path) << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ostrand\\SIPController]\n"
                               "\"Two\"=multi:\"a,b\",\"c,d,e\",\" x , y \"\n"
                               "\"Empty\"=hex(7):00\n"
                               "\"NoData\"=hex(7):\n"
                               "\"Stops\"=multi:\"a\",\"\",\"b\"\n"
                               "\"Short\"=multi:\"a,b\",\"c\",\"e,f\"\n"
                               "\"FirstShort\"=multi:\"a\",\"b,c\"\n"
                               "\"Unterminated\"=hex(7):61,2c,62,00,63,2c,64\n"
                               "\"Text\"=\"a,b\"\n";
        CSettingsStore::Instance().UseFile(path);
    }
    void TearDown() override {
        // The store is pointed at a file that does not exist before the directory is removed, so
        // no later test reads this one.
        CSettingsStore::Instance().UseFile((m_dir / "absent.reg").string());
        fs::remove_all(m_dir);
    }

    // A table as every caller builds it: locked, one column array per expected column.
    static CSmartPtr<CTKStringTable> NewTable(int columns) {
        // The column arrays are added up front; the number of them sets how many fields are taken
        // from each row.
        CSmartPtr<CTKStringTable> table(new CTKStringTable(1, TRUE));
        for (int c = 0; c < columns; ++c) table->Add(CSmartPtr<CTKStringArray>(new CTKStringArray(128, TRUE)));
        return table;
    }

    // Row r of column c becomes out[c][r], so expected data is written column by column.
    static std::vector<std::vector<std::string>> Columns(CTKStringTable& table) {
        std::vector<std::vector<std::string>> out;
        for (int c = 0; c < table.GetCount(); ++c) {
            CSmartPtr<CTKStringArray> column = table.GetAt(c);
            out.emplace_back();
            for (int r = 0; r < column->GetCount(); ++r)
                out.back().push_back(static_cast<const char*>(*column->GetAt(r)));
        }
        return out;
    }

    fs::path m_dir;
};

using Cols = std::vector<std::vector<std::string>>;

TEST_F(RegistryTable, RowsAndColumns) {
    // The sink spans the whole loop, so the final check proves that no successful read logs
    // anything.
    CCapturingSyslogSink sink;
    const struct {
        const char* value;
        int columns;
        Cols expected;
    } cases[] = {
        // Extra fields are ignored; blanks stay part of the fields.
        {"Two", 2, {{"a", "c", " x "}, {"b", "d", " y "}}},
        // One column: a row is taken up to its first delimiter.
        {"Two", 1, {{"a", "c", " x "}}},
        {"Empty", 2, {{}, {}}},
        {"NoData", 1, {{}}},
        // An empty string ends the list.
        {"Stops", 1, {{"a"}}},
        // A last row without its terminators still reads whole, and nothing past the data.
        {"Unterminated", 2, {{"a", "c"}, {"b", "d"}}},
        {"Two", 0, {}},
    };
    // Each case gets a new table; with 0 columns the read still returns 0 and the table stays
    // empty.
    for (const auto& c : cases) {
        auto table = NewTable(c.columns);
        EXPECT_EQ(Get2DStringArrayFromRegistry("SIPController", c.value, ',', *table), 0u) << c.value;
        EXPECT_EQ(Columns(*table), c.expected) << c.value << " with " << c.columns << " columns";
    }
    EXPECT_TRUE(sink.Records().empty());

    // Two reads into one table append the rows twice.
    auto table = NewTable(1);
    Get2DStringArrayFromRegistry("SIPController", "Two", ',', *table);
    Get2DStringArrayFromRegistry("SIPController", "Two", ',', *table);
    EXPECT_EQ(Columns(*table), (Cols{{"a", "c", " x ", "a", "c", " x "}}));
}

TEST_F(RegistryTable, FailuresReturnTheErrorAndWriteOneRecord) {
    // Each case fails at a different stage: the component key, the value name, the value type, or
    // a row with fewer fields than columns, either after a good row or on the first one.
    const struct {
        const char* component;
        const char* value;
        int columns;
        const char* message;
        Cols left;
    } cases[] = {
        {"Nope", "Two", 1, "RegOpenKeyEx(): Registry key (SOFTWARE\\Ostrand\\Nope) not found, status=2.", {{}}},
        {"SIPController", "Missing", 1, "RegQueryValueEx(): Registry value name (Missing) not found, status=2.", {{}}},
        {"SIPController",
         "Text",
         1,
         "RegQueryValueEx(): Registry value wrong type (Text) needs to be REG_MULTI_SZ.",
         {{}}},
        {"SIPController",
         "Short",
         2,
         "Error on row 2 col 1.  Each field must be delimited by a ','.  There are 2 columns specified for Short.",
         {{"a"}, {"b"}}},
        {"SIPController",
         "FirstShort",
         2,
         "Error on row 1 col 1.  Each field must be delimited by a ','.  There are 2 columns specified for FirstShort.",
         {{}, {}}},
    };
    for (const auto& c : cases) {
        CCapturingSyslogSink sink;
        auto table = NewTable(c.columns);
        // Every failure returns the same code, whatever the stage.
        EXPECT_EQ(Get2DStringArrayFromRegistry(c.component, c.value, ',', *table), 0xC0000034u) << c.value;
        // Rows completed before the bad row stay in the table: Short keeps its first row a,b, and
        // FirstShort keeps nothing.
        EXPECT_EQ(Columns(*table), c.left) << c.value;
        const auto records = sink.Records();
        ASSERT_EQ(records.size(), 1u) << c.value;
        // The record's ident is the component name passed in.
        EXPECT_EQ(records[0].ident, c.component);
        EXPECT_EQ(records[0].priority, SYSLOG_ERR);
        EXPECT_EQ(records[0].text.rfind("get2dstringarrayfromregistry(", 0), 0u) << records[0].text;
        const std::string tail = std::string("event 0xC0000034: ") + c.message;
        // Compares the end of the text with the expected tail; min keeps substr in range when the
        // record is shorter than the tail, and the comparison then fails.
        EXPECT_EQ(records[0].text.substr(records[0].text.size() - std::min(records[0].text.size(), tail.size())), tail);
    }
}

// The trace lines of a failure are for a developer: they reach the debugger output and never
// the program's standard output or standard error, and the event log keeps its one record.
TEST_F(RegistryTable, TraceLinesGoToTheDebuggerOutputOnly) {
    // One sink for the event channel and one for the debugger channel.
    CCapturingSyslogSink events;
    CCapturingSyslogSink debug(CCapturingSyslogSink::Channel::DebugOutput);
    auto table = NewTable(1);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Get2DStringArrayFromRegistry("Nope", "Two", ',', *table), 0xC0000034u);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(events.Records().size(), 1u);
    const auto lines = debug.Records();
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& line : lines) {
        EXPECT_EQ(line.ident, "ToolKit");
        EXPECT_EQ(line.priority, SYSLOG_DEBUG);
    }
    EXPECT_EQ(lines[0].text.rfind("get2dstringarrayfromregistry/", 0), 0u) << lines[0].text;
    // The second trace line holds the key and status and ends in a newline; the first starts with
    // the function name.
    EXPECT_EQ(lines[1].text, "Registry Key not found, key=SOFTWARE\\Ostrand\\Nope status=2.\n");
}

}  // namespace
