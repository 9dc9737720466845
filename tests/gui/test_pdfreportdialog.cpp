// The PDF report's options dialog driven modally: the proposed file, the boxes followed at every
// click, and the refusals that keep it open.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/textctrl.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "gui/messagebox.h"
#include "gui/pdfreportdialog.h"
#include "resultsdrive.h"
#include "testsupport/tempdir.h"

using namespace resultsdrive;

namespace {

// Runs action on the dialog from inside its modal loop; a dialog left open ends with kLeftOpen.
int RunWith(CPDFReportDialog& dlg, std::function<void(CPDFReportDialog&)> action) {
    WhenModal([&dlg, action](wxDialog&) { action(dlg); });
    return dlg.DoModal();
}

wxTextCtrl& Output(wxWindow& dlg) { return *wxDynamicCast(dlg.FindWindow(IDC_PDF_OUTPUT), wxTextCtrl); }

// HOME and XDG_CONFIG_HOME pointed at a folder of the test's own for its life.
class ScopedHome {
public:
    explicit ScopedHome(const std::string& home) {
        Keep("HOME");
        Keep("XDG_CONFIG_HOME");
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    }
    ~ScopedHome() {
        for (auto& [name, value, had] : m_saved) {
            if (had)
                setenv(name.c_str(), value.c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

private:
    void Keep(const char* name) {
        const char* v = getenv(name);
        m_saved.push_back({name, v != nullptr ? v : "", v != nullptr});
    }
    struct Saved {
        std::string name, value;
        bool had;
    };
    std::vector<Saved> m_saved;
};

class PdfReportDialog : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.Ok());
        std::filesystem::create_directory(dir.File("Documents"));
    }

    testsupport::TempDir dir{"pdfdialog"};
    ScopedHome home{dir.Path()};
    MessageRecorder recorder;
    std::vector<std::string>& messages = recorder.texts;
};

}  // namespace

// The proposal in the documents folder; every box checked; the boxes and the edit read at each
// click and at OK.
TEST_F(PdfReportDialog, ProposesTheFileAndFollowsTheBoxes) {
    CPDFReportDialog dlg(nullptr);
    dlg.SetTestCode("ABC123");
    std::string proposed;
    bool allChecked = true;
    const int result = RunWith(dlg, [&](CPDFReportDialog& d) {
        proposed = Output(d).GetValue().ToStdString();
        for (int id = IDC_PDF_DOWNSTREAM; id <= IDC_PDF_EVENTS; ++id)
            allChecked = allChecked && wxDynamicCast(d.FindWindow(id), wxCheckBox)->GetValue();
        Check(d, IDC_PDF_DELAY_GRAPH, false);
        EXPECT_FALSE(d.m_bDelayGraph);
        EXPECT_TRUE(d.m_bLossGraph);
        Check(d, IDC_PDF_UPSTREAM, false);
        Check(d, IDC_PDF_EVENTS, false);
        Output(d).ChangeValue(dir.File("out.pdf"));
        Press(d, IDC_PDF_GENERATE);
    });
    EXPECT_EQ(result, CPDFReportDialog::kOk);
    EXPECT_EQ(proposed, dir.File("Documents") + "/Morvel-ABC123.pdf");
    EXPECT_TRUE(allChecked);
    EXPECT_EQ(dlg.GetOutputPath(), dir.File("out.pdf"));
    EXPECT_TRUE(dlg.m_bDownstream);
    EXPECT_FALSE(dlg.m_bUpstream);
    EXPECT_FALSE(dlg.m_bDelayGraph);
    EXPECT_TRUE(dlg.m_bLossGraph);
    EXPECT_FALSE(dlg.m_bEvents);
    EXPECT_TRUE(messages.empty());
}

// Without an output file or without a direction the dialog says so and stays open; Cancel ends it.
TEST_F(PdfReportDialog, RefusesWithoutFileOrDirection) {
    struct Case {
        const char* output;
        bool down, up;
        const char* message;
    };
    const Case cases[] = {{"", true, true, "Select an output file or Cancel"},
                          {"x.pdf", false, false, "Select Upstream or Downstream (or both)"}};
    for (const Case& c : cases) {
        messages.clear();
        CPDFReportDialog dlg(nullptr);
        dlg.SetTestCode("ABC123");
        bool stayedOpen = false;
        const int result = RunWith(dlg, [&](CPDFReportDialog& d) {
            Output(d).ChangeValue(c.output);
            Check(d, IDC_PDF_DOWNSTREAM, c.down);
            Check(d, IDC_PDF_UPSTREAM, c.up);
            Press(d, IDC_PDF_GENERATE);
            stayedOpen = d.IsModal();
            Press(d, IDC_PDF_CANCEL);
        });
        EXPECT_TRUE(stayedOpen) << c.message;
        EXPECT_EQ(result, CPDFReportDialog::kCancel);
        EXPECT_EQ(messages, std::vector<std::string>{c.message});
    }
}

// Only one direction is enough.
TEST_F(PdfReportDialog, EitherDirectionAlone) {
    for (int id : {IDC_PDF_DOWNSTREAM, IDC_PDF_UPSTREAM}) {
        CPDFReportDialog dlg(nullptr);
        const int result = RunWith(dlg, [&](CPDFReportDialog& d) {
            Check(d, id, false);
            Press(d, IDC_PDF_GENERATE);
        });
        EXPECT_EQ(result, CPDFReportDialog::kOk) << id;
        EXPECT_EQ(dlg.GetOutputPath(), dir.File("Documents") + "/Morvel-.pdf");
    }
    EXPECT_TRUE(messages.empty());
}
