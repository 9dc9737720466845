// The Continue Last Test prompt of the main window's start-up, on a desktop with a window manager
// (openbox, a child of the test on its own display) that places windows as a user's desktop
// does: the prompt opens centred over the main window, wherever that stands, and not at the top
// left of the screen. Its place is read from the display (xdotool), not from the toolkit.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/utils.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "gui/morvelladlg.h"
#include "gui/prompts.h"
#include "modaldriver.h"
#include "testdesktop.h"
#include "testsupport/childprocess.h"
#include "testsupport/waituntil.h"
#include "xgeometry.h"

namespace {

// A test manager whose one test was left stopped, with AutoStart off: the start-up asks.
class CStoppedTestManager : public CTestManager {
public:
    CStoppedTestManager() {
        SetDisableSleep(FALSE);
        SetAutoStart(FALSE);
        m_entry.m_strTestCode = "ABC123";
        m_entry.m_strStartTime = "2024/03/05 14:07";
        m_entry.m_iStartTime = 1709647620;
        m_entry.SetState(TEST_STATE_STOPPED);
    }
    BOOL Init() override { return TRUE; }
    BOOL SaveSettings() override { return TRUE; }
    int GetNumberOfTests() const override { return 1; }
    TestEntry& GetTest(int) override { return m_entry; }

private:
    TestEntry m_entry;
};

// The shown window of that title as the display has it (its frame's inner rectangle), or an
// empty rectangle.
wxRect ShownWindow(const std::string& title) {
    const std::string ids = testsupport::RunCommand({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"},
                                                    std::chrono::seconds(20))
                                .out;
    std::istringstream list(ids);
    std::string id;
    if (!(list >> id)) return wxRect();
    return GeometryFromShell(
        testsupport::RunCommand({"xdotool", "getwindowgeometry", "--shell", id}, std::chrono::seconds(20)).out);
}

}  // namespace

TEST(StartUpPrompt, ContinueLastTestOpensCentredOverTheMainWindow) {
    CTestDesktop desktop;
    ASSERT_TRUE(desktop.WindowManagerRunning()) << desktop.Describe();

    SetTaskDialogLibraryPresent(true);
    auto* window = new CMorvellaDlg(nullptr, [] { return std::unique_ptr<CTestManager>(new CStoppedTestManager); });
    // Off the screen's centre, so that a prompt centred on the screen is told from one centred
    // on the window.
    window->Move(60, 90);
    const wxRect main = window->GetScreenRect();

    bool asked = false;
    wxRect prompt;
    wxTheApp->CallAfter([&] {
        wxDialog* modal = ModalDialog();
        if (modal == nullptr) return;
        asked = true;
        testsupport::WaitUntil(
            [&] {
                wxYield();
                prompt = ShownWindow(modal->GetTitle().ToStdString());
                return !prompt.IsEmpty();
            },
            std::chrono::seconds(30), std::chrono::milliseconds(50));
        // "Start Normally": nothing is continued.
        Click(modal, PROMPT_TERMINATE);
        if (modal->IsModal()) modal->EndModal(PROMPT_TERMINATE);
    });
    window->OnInitDialog();
    ASSERT_TRUE(asked) << "the start-up did not ask";
    ASSERT_FALSE(prompt.IsEmpty()) << "the prompt was never shown";
    const wxPoint mainCentre(main.x + main.width / 2, main.y + main.height / 2);
    const wxPoint promptCentre(prompt.x + prompt.width / 2, prompt.y + prompt.height / 2);
    // The window manager's frame moves the prompt's inside by its border, and down by its title
    // bar; a prompt centred on the screen instead lies some 250 pixels off both ways.
    EXPECT_NEAR(promptCentre.x, mainCentre.x, 40) << "prompt at " << prompt.x << "," << prompt.y;
    EXPECT_NEAR(promptCentre.y, mainCentre.y + 20, 50) << "prompt at " << prompt.x << "," << prompt.y;
    EXPECT_FALSE(window->GetStateMachine()->IsTestRunning());

    window->Destroy();
    wxYield();
}
