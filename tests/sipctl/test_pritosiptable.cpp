// The PRI-to-SIP cause tables: the built-in assignment, configured tables read from the
// settings, and the choice of a table by index.
#include "registryfile.h"
#include "sipctl/sipcontrollerexports.h"
#include "sipctl/sipmanager.h"
#include "sipctltest.h"

using namespace sipctltest;

namespace {

TEST(PRIToSIPTable, BuiltInAssignment) {
    const PRIToSIPTable table;
    const std::pair<DWORD, int> cases[] = {{1, 404},   {3, 404},   {16, 603},  {17, 486},  {18, 480},
                                           {22, 410},  {27, 404},  {28, 484},  {47, 480},  {69, 488},
                                           {102, 408}, {127, 603}, {128, 603}, {200, 603}, {0xFFFFFFFFu, 603}};
    for (const auto& [cause, status] : cases) EXPECT_EQ(status, table.Lookup(cause)) << "cause " << cause;
}

struct LoadCase {
    const char* row;
    std::vector<std::pair<DWORD, int>> expected;
    bool reported;  // an entry was refused
};

// Rows apply left to right, so a later entry overwrites an earlier one. With "17=480,default=486"
// the default also resets 17, which reads 486. Reversed, the default comes first and 17=480
// stands. Causes a row does not name keep their built-in values. Spaces around the numbers are
// accepted. A refused entry is skipped while the good entries in its row still apply: in
// "17=200,0=486", 17 keeps 486 and 0 becomes 486.
TEST(PRIToSIPTable, ConfiguredEntriesApplyInOrderAndBadOnesAreRefused) {
    const LoadCase cases[] = {
        {"17=480,default=486", {{17, 486}, {1, 486}, {200, 486}}, false},
        {"default=486,17=480", {{17, 480}, {1, 486}, {200, 486}}, false},
        {"18=503", {{18, 503}, {17, 486}, {1, 404}, {16, 603}}, false},
        {" 21 = 503 ,128=404", {{21, 503}, {127, 603}}, false},
        // A status outside 300..699 would make a refused call look answered or provisional to
        // the peer; a cause that is not a number would have read as cause 0.
        {"17=200,0=486", {{17, 486}, {0, 486}}, true},
        {"abc=404", {{0, 603}}, true},
        {"-1=404", {{0, 603}}, true},
        {"17=4x4", {{17, 486}}, true},
        {"default=99", {{16, 603}}, true},
    };
    for (const LoadCase& c : cases) {
        // Each row gets a fresh settings file and a fresh report capture, so an "ignored" report
        // can only come from that row.
        RegistryFile file(RegistryFile::Tables() + "\"PRIToSIPTable1\"=multi:\"" + c.row + "\"\n");
        ReportCapture reports;
        PRIToSIPTable table;
        table.Load(1);
        for (const auto& [cause, status] : c.expected)
            EXPECT_EQ(status, table.Lookup(cause)) << c.row << " cause " << cause;
        // Any refused entry must write a report containing "ignored", and a row without one must
        // write none.
        EXPECT_EQ(c.reported, reports.Contains("ignored")) << c.row;
    }
}

// With no settings file at all, Load finds no value. It reports the full key name and type and
// leaves the built-in table in place.
TEST(PRIToSIPTable, AMissingTableIsReportedAndKeepsItsValues) {
    RegistryFile file;
    ReportCapture reports;
    PRIToSIPTable table;
    table.Load(4);
    EXPECT_EQ(486, table.Lookup(17));
    EXPECT_TRUE(reports.Contains("Can't find SIPController\\PRIToSIPTable4 (REG_MULTI_SZ) in registry"));
}

// Index 0 stays on the built-in table (17 gives 486). Index 1 only sets a default, so 17 gives 500
// there. Indexes 2 and 20 take their own entry for cause 17.
TEST(PRIToSIPTable, ManagerChoosesTheTableByIndex) {
    RegistryFile file(RegistryFile::Settings() + "\"NumberOfPRIToSIPTables\"=dword:00000019\n" +
                      RegistryFile::Tables() +
                      "\"PRIToSIPTable1\"=multi:\"default=500\"\n"
                      "\"PRIToSIPTable2\"=multi:\"17=600\"\n"
                      "\"PRIToSIPTable20\"=multi:\"17=699\"\n");
    SIPManager manager(2, 0, "", "", FALSE, FALSE, FALSE, FALSE, "");
    manager.LoadPRIToSIPTables();  // 25 configured: tables 1 to 20 are read
    EXPECT_EQ(486, manager.GetSIPStatusForPRICause(0, 17));
    EXPECT_EQ(500, manager.GetSIPStatusForPRICause(1, 17));
    EXPECT_EQ(600, manager.GetSIPStatusForPRICause(2, 17));
    EXPECT_EQ(699, manager.GetSIPStatusForPRICause(20, 17));
    EXPECT_EQ(486, manager.GetSIPStatusForPRICause(21, 17));  // beyond the count: built-in
}

// The count is 2, so PRIToSIPTable3 is never read even though the file holds it. Index 3 falls
// back to the built-in 486 instead of 600.
TEST(PRIToSIPTable, AnIndexBeyondTheConfiguredTablesUsesTheBuiltInOne) {
    RegistryFile file(RegistryFile::Settings() + "\"NumberOfPRIToSIPTables\"=dword:00000002\n" +
                      RegistryFile::Tables() +
                      "\"PRIToSIPTable1\"=multi:\"17=600\"\n\"PRIToSIPTable2\"=multi:\"17=600\"\n"
                      "\"PRIToSIPTable3\"=multi:\"17=600\"\n");
    SIPManager manager(2, 0, "", "", FALSE, FALSE, FALSE, FALSE, "");
    manager.LoadPRIToSIPTables();
    EXPECT_EQ(600, manager.GetSIPStatusForPRICause(2, 17));
    EXPECT_EQ(486, manager.GetSIPStatusForPRICause(3, 17));
}

}  // namespace
