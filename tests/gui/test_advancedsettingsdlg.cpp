// The Advanced Settings dialog driven through its controls: what it shows of the caller's
// values, what it gives back after OK, the values it refuses, and Reset to Default.
#include <gtest/gtest.h>
#include <wx/combobox.h>

#include <string>
#include <vector>

#include "dialogdriver.h"
#include "gui/advancedsettingsdlg.h"
#include "gui/fittotext.h"

using namespace dialogtest;
using D = AdvancedSettingsDlg;

namespace {

// A dialog filled as the main window fills it, with two interfaces behind the automatic choice.
void Fill(AdvancedSettingsDlg& dlg, int selected) {
    // The ranges and the interval below are the ones quoted in the refusal messages of
    // OkAcceptsOrRefusesEachFieldsText, such as "(0 to 5160)".
    dlg.m_dwSipStartPort = 5060;
    dlg.m_dwSipEndPort = 5160;
    dlg.m_dwRtpStartPort = 40000;
    dlg.m_dwRtpEndPort = 41000;
    dlg.m_bDisableSleep = FALSE;
    dlg.m_bStartAutomatically = TRUE;
    dlg.m_dwRestartInterval = 24;
    // The texts are the caller's: the dialog must keep its own copies.
    std::vector<eString> texts = {"Select Interface Automaticaly", "eth0 (192.0.2.10)", "wlan0 (198.51.100.7)"};
    // The vector dies when Fill returns, before the dialog is shown, so the entries checked later
    // prove that the dialog copied the texts.
    dlg.SetInterfaces(texts.data(), static_cast<int>(texts.size()), selected);
}

}  // namespace

TEST(AdvancedSettingsDlg, ShowsTheCallersValuesAndGivesBackWhatTheUserChanged) {
    AdvancedSettingsDlg dlg;
    Fill(dlg, 2);
    // These are filled inside the modal run, while the controls hold what the dialog showed, and
    // checked after DoModal returns.
    wxString sipStart, sipEnd, rtpStart, rtpEnd, restart, caption;
    bool sleep = true, autoStart = false;
    std::vector<wxString> entries;
    int shownSelection = -1;
    bool fixedFont = false;
    int fontHeight = 0;
    const int result = RunModal(dlg, [&] {
        sipStart = TextOf(dlg, D::IDC_SIP_START_PORT);
        sipEnd = TextOf(dlg, D::IDC_SIP_END_PORT);
        rtpStart = TextOf(dlg, D::IDC_RTP_START_PORT);
        rtpEnd = TextOf(dlg, D::IDC_RTP_END_PORT);
        restart = TextOf(dlg, D::IDC_RESTART_INTERVAL);
        caption = dlg.GetTitle();
        sleep = Find<wxCheckBox>(dlg, D::IDC_DISABLE_SLEEP)->GetValue();
        autoStart = Find<wxCheckBox>(dlg, D::IDC_START_AUTOMATICALLY)->GetValue();
        auto* combo = Find<wxComboBox>(dlg, D::IDC_INTERFACE_LIST);
        for (unsigned i = 0; i < combo->GetCount(); ++i) entries.push_back(combo->GetString(i));
        shownSelection = combo->GetSelection();
        // The interface list is expected in a fixed-width font 13 pixels high.
        fixedFont = combo->GetFont().IsFixedWidth();
        fontHeight = combo->GetFont().GetPixelSize().GetHeight();

        Type(dlg, D::IDC_SIP_START_PORT, "5100");
        Type(dlg, D::IDC_RTP_END_PORT, "65034");
        // Check and Choose set the control first and then send the event a user's action sends.
        resultsdrive::Check(dlg, D::IDC_DISABLE_SLEEP, true);
        resultsdrive::Check(dlg, D::IDC_START_AUTOMATICALLY, false);
        Type(dlg, D::IDC_RESTART_INTERVAL, "6");
        Choose(dlg, D::IDC_INTERFACE_LIST, 1);
        // OK reads every field back into the members and ends the run.
        Press(dlg, IDOK);
    });

    EXPECT_EQ(caption, "Dialog");
    EXPECT_EQ(sipStart, "5060");
    EXPECT_EQ(sipEnd, "5160");
    EXPECT_EQ(rtpStart, "40000");
    EXPECT_EQ(rtpEnd, "41000");
    EXPECT_EQ(restart, "24");
    EXPECT_FALSE(sleep);
    EXPECT_TRUE(autoStart);
    EXPECT_EQ(entries,
              (std::vector<wxString>{"Select Interface Automaticaly", "eth0 (192.0.2.10)", "wlan0 (198.51.100.7)"}));
    EXPECT_EQ(shownSelection, 2);
    EXPECT_TRUE(fixedFont);
    EXPECT_EQ(fontHeight, 13);

    EXPECT_EQ(result, IDOK);
    EXPECT_TRUE(dlg.m_bAccepted);
    EXPECT_EQ(dlg.m_dwSipStartPort, 5100u);
    // The fields left alone give back the caller's values, and those typed give the new ones.
    EXPECT_EQ(dlg.m_dwSipEndPort, 5160u);
    EXPECT_EQ(dlg.m_dwRtpStartPort, 40000u);
    EXPECT_EQ(dlg.m_dwRtpEndPort, 65034u);
    EXPECT_TRUE(dlg.m_bDisableSleep);
    EXPECT_FALSE(dlg.m_bStartAutomatically);
    EXPECT_EQ(dlg.m_dwRestartInterval, 6u);
    EXPECT_EQ(dlg.m_iSelectedInterface, 1);
}

// What OK does with one field's text: ends the dialog with the value, or refuses it with a
// message and stays open, after which Cancel leaves the caller's values unapplied.
TEST(AdvancedSettingsDlg, OkAcceptsOrRefusesEachFieldsText) {
    const char* const notNumber = "Enter a whole number of 0 or more.";
    const char* const notPort = "Enter a whole number from 0 to 65534.";
    struct Case {
        int field;
        const char* text;
        // A null refusal means the text is accepted, and the field's member must then equal value.
        const char* refusal;  // nullptr: accepted with value
        DWORD value;
    };
    // The ranges as the engine takes them at the start of a test (the dialog holds SIP 5060 to
    // 5160 and RTP 40000 to 41000), refused with the engine's own message.
    const std::string sipRange = "Select a free SIP port range in Advanced Settings";
    const std::string rtpRange = "Select a free RTP port range in Advanced Settings";
    const std::string sipStart0 = "Failed to open SIP ports (0 to 5160).\n" + sipRange;
    const std::string sipEndBelow = "Failed to open SIP ports (5060 to 5059).\n" + sipRange;
    const std::string rtpStart0 = "Failed to open RTP ports (0 to 41000).\n" + rtpRange;
    const std::string rtpStartAbove = "Failed to open RTP ports (41001 to 41000).\n" + rtpRange;
    // 65036 passes the 0 to 65534 check but fails the range check, while 65035 is accepted; 65535
    // and 100000 fail the first check.
    const std::string rtpEndHigh = "Failed to open RTP ports (40000 to 65036).\n" + rtpRange;
    const Case cases[] = {
        {D::IDC_SIP_START_PORT, "65535", notPort, 0},
        {D::IDC_SIP_END_PORT, "65534", nullptr, 65534},
        {D::IDC_SIP_START_PORT, "1", nullptr, 1},
        {D::IDC_SIP_START_PORT, "5160", nullptr, 5160},
        {D::IDC_SIP_START_PORT, "0", sipStart0.c_str(), 0},
        {D::IDC_SIP_END_PORT, "5059", sipEndBelow.c_str(), 0},
        {D::IDC_RTP_START_PORT, "0", rtpStart0.c_str(), 0},
        {D::IDC_RTP_START_PORT, "41001", rtpStartAbove.c_str(), 0},
        {D::IDC_RTP_END_PORT, "65035", nullptr, 65035},
        {D::IDC_RTP_END_PORT, "65036", rtpEndHigh.c_str(), 0},
        {D::IDC_RTP_END_PORT, "100000", notPort, 0},
        {D::IDC_SIP_START_PORT, "", notNumber, 0},
        {D::IDC_SIP_END_PORT, "-1", notNumber, 0},
        {D::IDC_RTP_START_PORT, "5x", notNumber, 0},
        {D::IDC_RESTART_INTERVAL, "", notNumber, 0},
        {D::IDC_RESTART_INTERVAL, "0", nullptr, 0},
        {D::IDC_RESTART_INTERVAL, " 12 ", nullptr, 12},
        {D::IDC_RESTART_INTERVAL, "4294967295", nullptr, 4294967295u},
        {D::IDC_RESTART_INTERVAL, "4294967296", notNumber, 0},
        {D::IDC_RESTART_INTERVAL, "+3", notNumber, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.field) + " \"" + c.text + "\"");
        // A fresh recorder for each case answers every box with OK and holds only that case's
        // messages.
        MessageRecorder boxes;
        AdvancedSettingsDlg dlg;
        Fill(dlg, 0);
        bool openAfterOk = false;
        const int result = RunModal(dlg, [&] {
            Type(dlg, c.field, c.text);
            Press(dlg, IDOK);
            // After a refusal the dialog is still modal, and Cancel ends it here so the run is not
            // closed with kLeftOpen.
            openAfterOk = dlg.IsModal();
            if (openAfterOk) Press(dlg, IDCANCEL);
        });
        if (!c.refusal) {
            EXPECT_EQ(result, IDOK);
            EXPECT_TRUE(dlg.m_bAccepted);
            EXPECT_TRUE(boxes.texts.empty());
            // The field is mapped to its member; any field not named falls to the restart
            // interval.
            const DWORD* member = c.field == D::IDC_SIP_START_PORT   ? &dlg.m_dwSipStartPort
                                  : c.field == D::IDC_SIP_END_PORT   ? &dlg.m_dwSipEndPort
                                  : c.field == D::IDC_RTP_START_PORT ? &dlg.m_dwRtpStartPort
                                  : c.field == D::IDC_RTP_END_PORT   ? &dlg.m_dwRtpEndPort
                                                                     : &dlg.m_dwRestartInterval;
            EXPECT_EQ(*member, c.value);
        } else {
            EXPECT_TRUE(openAfterOk);
            EXPECT_EQ(result, IDCANCEL);
            EXPECT_FALSE(dlg.m_bAccepted);
            // A refusal shows exactly one message with exactly that text.
            EXPECT_EQ(boxes.texts, std::vector<std::string>{c.refusal});
        }
    }
}

// Values before the refused one are read into the members, but a refused OK never sets the
// accepted flag, and the dialog can still end with OK once the value is mended.
TEST(AdvancedSettingsDlg, ARefusedOkKeepsTheDialogOpenUntilTheValueIsMended) {
    MessageRecorder boxes;
    AdvancedSettingsDlg dlg;
    Fill(dlg, 0);
    BOOL acceptedAfterRefusal = TRUE;
    DWORD sipStartAfterRefusal = 0;
    const int result = RunModal(dlg, [&] {
        Type(dlg, D::IDC_SIP_START_PORT, "5100");
        // 65535 is above 65534, so this OK is refused.
        Type(dlg, D::IDC_RTP_END_PORT, "65535");
        Press(dlg, IDOK);
        acceptedAfterRefusal = dlg.m_bAccepted;
        // The SIP start, read before the refused field, already holds 5100 even though the OK was
        // refused.
        sipStartAfterRefusal = dlg.m_dwSipStartPort;
        Type(dlg, D::IDC_RTP_END_PORT, "60000");
        Press(dlg, IDOK);
    });
    EXPECT_FALSE(acceptedAfterRefusal);
    EXPECT_EQ(sipStartAfterRefusal, 5100u);
    // The mended OK shows no second message.
    EXPECT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(result, IDOK);
    EXPECT_TRUE(dlg.m_bAccepted);
    EXPECT_EQ(dlg.m_dwRtpEndPort, 60000u);
}

TEST(AdvancedSettingsDlg, ResetToDefaultThenOkGivesTheDefaultsAndTheAutomaticInterface) {
    AdvancedSettingsDlg dlg;
    Fill(dlg, 2);
    wxString shownSipStart, shownRtpEnd, shownRestart;
    int shownSelection = -1;
    const int result = RunModal(dlg, [&] {
        Type(dlg, D::IDC_RESTART_INTERVAL, "3");
        // These edits before Reset show that the defaults replace what was typed.
        Choose(dlg, D::IDC_INTERFACE_LIST, 1);
        Press(dlg, D::IDC_RESET_TO_DEFAULT);
        shownSipStart = TextOf(dlg, D::IDC_SIP_START_PORT);
        shownRtpEnd = TextOf(dlg, D::IDC_RTP_END_PORT);
        shownRestart = TextOf(dlg, D::IDC_RESTART_INTERVAL);
        shownSelection = Find<wxComboBox>(dlg, D::IDC_INTERFACE_LIST)->GetSelection();
        Press(dlg, IDOK);
    });
    EXPECT_EQ(shownSipStart, "5678");
    EXPECT_EQ(shownRtpEnd, "60000");
    EXPECT_EQ(shownRestart, "0");
    EXPECT_EQ(shownSelection, 0);
    ASSERT_EQ(result, IDOK);
    EXPECT_TRUE(dlg.m_bAccepted);
    EXPECT_EQ(dlg.m_dwSipStartPort, 5678u);
    EXPECT_EQ(dlg.m_dwSipEndPort, 6677u);
    EXPECT_EQ(dlg.m_dwRtpStartPort, 50000u);
    EXPECT_EQ(dlg.m_dwRtpEndPort, 60000u);
    // Reset turns on both check boxes, although Fill left sleep off.
    EXPECT_TRUE(dlg.m_bDisableSleep);
    EXPECT_TRUE(dlg.m_bStartAutomatically);
    EXPECT_EQ(dlg.m_dwRestartInterval, 0u);
    EXPECT_EQ(dlg.m_iSelectedInterface, 0);
}

// Cancel, Escape and the close box all end the dialog unaccepted, whatever was typed.
TEST(AdvancedSettingsDlg, CancelEscapeAndCloseEndUnaccepted) {
    const std::function<void(wxDialog&)> ends[] = {
        [](wxDialog& d) { Press(d, IDCANCEL); },
        [](wxDialog& d) {
            // Escape reaches the dialog as a char-hook key event, as a pressed key would.
            wxKeyEvent key(wxEVT_CHAR_HOOK);
            key.m_keyCode = WXK_ESCAPE;
            key.SetEventObject(&d);
            d.ProcessWindowEvent(key);
        },
        [](wxDialog& d) { d.Close(); },
    };
    for (const auto& end : ends) {
        AdvancedSettingsDlg dlg;
        Fill(dlg, 1);
        const int result = RunModal(dlg, [&] {
            Type(dlg, D::IDC_RESTART_INTERVAL, "99");
            end(dlg);
        });
        EXPECT_EQ(result, IDCANCEL);
        EXPECT_FALSE(dlg.m_bAccepted);
        // The typed "99" is never read back, so the caller's 24 stays.
        EXPECT_EQ(dlg.m_dwRestartInterval, 24u);
    }
}

// A selected index outside the list shows, and gives back, the automatic choice; no list at all
// leaves an empty box.
TEST(AdvancedSettingsDlg, AnIndexOutsideTheListSelectsTheAutomaticChoice) {
    const eString one[] = {"Select Interface Automaticaly"};
    struct Case {
        const eString* texts;
        int count, selected;
        int shown;
        unsigned entries;
    };
    // Each case gives the list, its count, the selected index, the selection expected in the box
    // and the entry count. An index of 5 or -1 in a one-entry list shows entry 0; no list shows
    // wxNOT_FOUND and no entries.
    const Case cases[] = {{one, 1, 5, 0, 1}, {one, 1, -1, 0, 1}, {nullptr, 0, 0, wxNOT_FOUND, 0}};
    for (const Case& c : cases) {
        AdvancedSettingsDlg dlg;
        Fill(dlg, 0);
        dlg.SetInterfaces(c.texts, c.count, c.selected);
        int shown = -2;
        unsigned entries = 99;
        const int result = RunModal(dlg, [&] {
            auto* combo = Find<wxComboBox>(dlg, D::IDC_INTERFACE_LIST);
            shown = combo->GetSelection();
            entries = combo->GetCount();
            Press(dlg, IDOK);
        });
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(entries, c.entries);
        EXPECT_EQ(result, IDOK);
        // Whatever is shown, OK gives back 0, the automatic choice.
        EXPECT_EQ(dlg.m_iSelectedInterface, 0);
    }
}

// Every label, check box and button is at least its best size in the toolkit's real font, and
// none overlaps another.
TEST(AdvancedSettingsDlg, ControlsFitTheirTextsWithoutOverlapping) {
    AdvancedSettingsDlg dlg;
    Fill(dlg, 0);
    RunModal(dlg, [&] {
        std::vector<wxWindow*> controls;
        for (wxWindow* child : dlg.GetChildren()) {
            // Top-level windows among the children are not laid-out controls, so they are skipped.
            if (child->IsTopLevel()) continue;
            controls.push_back(child);
            EXPECT_TRUE(dlg.GetClientRect().Contains(child->GetRect())) << child->GetLabel();
            // Only controls for which ShowsTextOfItsOwn holds are checked against their best size;
            // every control still takes part in the overlap check.
            if (!ShowsTextOfItsOwn(*child)) continue;
            const wxSize best = child->GetBestSize(), size = child->GetSize();
            EXPECT_TRUE(best.x <= size.x && best.y <= size.y)
                << "\"" << child->GetLabel() << "\" best " << best.x << "x" << best.y << ", has " << size.x << "x"
                << size.y;
        }
        // Each pair is compared once, with j after i, so n controls give n(n-1)/2 checks.
        for (size_t i = 0; i < controls.size(); ++i)
            for (size_t j = i + 1; j < controls.size(); ++j)
                EXPECT_FALSE(controls[i]->GetRect().Intersects(controls[j]->GetRect()))
                    << "\"" << controls[i]->GetLabel() << "\" and \"" << controls[j]->GetLabel() << "\"";
        // Cancel ends the run, so the dialog does not end with kLeftOpen.
        Press(dlg, IDCANCEL);
    });
}
