// The Start New Test dialog driven through its edit and buttons: "Start Test" follows whether a
// Test Code is typed, and the code comes back exactly as typed.
#include <gtest/gtest.h>
#include <wx/button.h>

#include <string>

#include "dialogdriver.h"
#include "gui/cstartnewtest.h"

using namespace dialogtest;

TEST(CStartNewTest, StartTestIsEnabledExactlyWhileACodeIsTyped) {
    CStartNewTest dlg;
    bool atStart = true, firstChar = false, longer = false, emptiedAgain = true;
    wxString caption, startLabel, cancelLabel;
    const int result = RunModal(dlg, [&] {
        auto* start = Find<wxButton>(dlg, IDOK);
        caption = dlg.GetTitle();
        startLabel = start->GetLabel();
        cancelLabel = Find<wxButton>(dlg, IDCANCEL)->GetLabel();
        atStart = start->IsEnabled();
        Type(dlg, CStartNewTest::IDC_TEST_CODE, "A");
        firstChar = start->IsEnabled();
        Type(dlg, CStartNewTest::IDC_TEST_CODE, "AB");
        longer = start->IsEnabled();
        Type(dlg, CStartNewTest::IDC_TEST_CODE, "");
        emptiedAgain = start->IsEnabled();
        Press(dlg, IDCANCEL);
    });
    EXPECT_EQ(caption, "Morvella - Start New Test");
    EXPECT_EQ(startLabel, "Start Test");
    EXPECT_EQ(cancelLabel, "Cancel");
    EXPECT_FALSE(atStart);
    EXPECT_TRUE(firstChar);
    EXPECT_TRUE(longer);
    EXPECT_FALSE(emptiedAgain);
    EXPECT_EQ(result, IDCANCEL);
}

// The code is neither trimmed nor checked here (the main window checks it against the test
// list); a character the engines' Latin-1 texts cannot hold comes back as '?', never dropped.
TEST(CStartNewTest, StartTestGivesBackTheCodeAsTyped) {
    struct Case {
        wxString typed;
        std::string code;
    };
    const Case cases[] = {
        {"T-1000_a", "T-1000_a"},
        {" code with blanks ", " code with blanks "},
        {wxString::FromUTF8("caf\xc3\xa9"), "caf\xe9"},
        {wxString::FromUTF8("T\xe2\x82\xac"), "T?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        CStartNewTest dlg;
        const int result = RunModal(dlg, [&] {
            Type(dlg, CStartNewTest::IDC_TEST_CODE, c.typed);
            Press(dlg, IDOK);
        });
        EXPECT_EQ(result, IDOK);
        EXPECT_EQ(std::string(dlg.m_strTestCode), c.code);
    }
}

// A code the caller put in beforehand is shown, but Start Test waits for the user's own change.
TEST(CStartNewTest, AGivenCodeIsShownWithStartTestStillDisabled) {
    CStartNewTest dlg;
    dlg.m_strTestCode = "T-7";
    wxString shown;
    bool enabled = true;
    const int result = RunModal(dlg, [&] {
        shown = TextOf(dlg, CStartNewTest::IDC_TEST_CODE);
        enabled = Find<wxButton>(dlg, IDOK)->IsEnabled();
        Press(dlg, IDCANCEL);
    });
    EXPECT_EQ(shown, "T-7");
    EXPECT_FALSE(enabled);
    EXPECT_EQ(result, IDCANCEL);
}
