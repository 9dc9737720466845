// The task-dialog kit: its dialog tells the client of every button pressed and closes only when
// the client lets it; the status tells a shown dialog from a library that cannot be had.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/commandlinkbutton.h>
#include <wx/dialog.h>

#include <functional>
#include <vector>

#include "gui/xtaskdialog.h"
#include "modaldriver.h"

namespace {

// Runs act inside the dialog's modal loop; a dialog still open afterwards is ended with -99 so
// that a fault shows as a wrong result instead of a hang.
void WhileShown(std::function<void(wxDialog*)> act) {
    wxTheApp->CallAfter([act] {
        wxDialog* dialog = ModalDialog();
        ASSERT_NE(dialog, nullptr);
        act(dialog);
        if (dialog->IsModal()) dialog->EndModal(-99);
    });
}

class CRecordingClient : public CXTaskDialogMFCClient {
public:
    HRESULT OnTaskButtonClicked(int id) override {
        clicked.push_back(id);
        return id == keepOpenFor ? S_FALSE : S_OK;
    }
    std::vector<int> clicked;
    int keepOpenFor = -1;
};

void Configure(CXTaskDialogMFCClient& client, int defaultButton) {
    client.SetWindowTitle("Title");
    client.SetMainInstruction("Instruction");
    client.SetCommonButtons(TDCBF_CANCEL_BUTTON);
    client.AddFlags(TDF_USE_COMMAND_LINKS | TDF_NO_DEFAULT_RADIO_BUTTON);
    client.SetContent("Content");
    const TASKDIALOG_BUTTON buttons[] = {{1000, "&First\nnote one\nsecond line"}, {1001, "&Second"}};
    client.SetButtons(buttons, 2);
    client.SetDefaultButton(defaultButton);
    client.SetMainIcon(TD_WARNING_ICON);
}

}  // namespace

// Each way out of the dialog, and the id that it reports to the client and to the caller.
TEST(XTaskDialog, EveryButtonReachesTheClientAndClosesTheDialog) {
    struct Case {
        const char* name;
        std::function<void(wxDialog*)> act;
        int reported;
    };
    const Case cases[] = {
        {"first link", [](wxDialog* d) { Click(d, 1000); }, 1000},
        {"second link", [](wxDialog* d) { Click(d, 1001); }, 1001},
        {"Cancel", [](wxDialog* d) { Click(d, wxID_CANCEL); }, IDCANCEL},
        {"close box", [](wxDialog* d) { d->Close(); }, IDCANCEL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRecordingClient client;
        Configure(client, 1000);
        WhileShown(c.act);
        int button = 0;
        EXPECT_EQ(client.DoModal(&button), S_OK);
        EXPECT_EQ(button, c.reported);
        EXPECT_EQ(client.clicked, std::vector<int>{c.reported});
    }
}

TEST(XTaskDialog, AClientThatRefusesAButtonKeepsTheDialogOpen) {
    CRecordingClient client;
    client.keepOpenFor = 1000;
    Configure(client, 1000);
    WhileShown([](wxDialog* d) {
        Click(d, 1000);
        EXPECT_TRUE(d->IsModal());
        Click(d, 1001);
    });
    int button = 0;
    EXPECT_EQ(client.DoModal(&button), S_OK);
    EXPECT_EQ(button, 1001);
    EXPECT_EQ(client.clicked, (std::vector<int>{1000, 1001}));
}

// Command links carry the label (with its access key) and the note after the first line
// break; a named default button is the default, an unknown one leaves the first link.
TEST(XTaskDialog, CommandLinksAndTheDefaultButton) {
    for (const auto& [named, expected] :
         {std::pair{1001, 1001}, std::pair{1002, 1000}, std::pair{IDCANCEL, int(wxID_CANCEL)}}) {
        SCOPED_TRACE(named);
        CRecordingClient client;
        Configure(client, named);
        const int expectedId = expected;
        WhileShown([expectedId](wxDialog* d) {
            auto* link = dynamic_cast<wxCommandLinkButton*>(d->FindWindow(1000));
            ASSERT_NE(link, nullptr);
            EXPECT_EQ(link->GetMainLabel(), "&First");
            EXPECT_EQ(link->GetNote(), "note one\nsecond line");
            auto* second = dynamic_cast<wxCommandLinkButton*>(d->FindWindow(1001));
            ASSERT_NE(second, nullptr);
            EXPECT_EQ(second->GetNote(), "");
            EXPECT_EQ(d->GetTitle(), "Title");
            auto* byDefault = dynamic_cast<wxButton*>(d->GetDefaultItem());
            ASSERT_NE(byDefault, nullptr);
            EXPECT_EQ(byDefault->GetId(), expectedId);
            Click(d, wxID_CANCEL);
        });
        EXPECT_EQ(client.DoModal(), S_OK);
    }
}

TEST(XTaskDialog, AnAbsentLibraryShowsNothingAndReportsANegativeStatus) {
    CRecordingClient client;
    Configure(client, 1000);
    SetTaskDialogLibraryPresent(false);
    int button = 12345;
    const HRESULT status = client.DoModal(&button);
    SetTaskDialogLibraryPresent(true);
    EXPECT_LT(status, 0);
    EXPECT_EQ(button, 12345);
    EXPECT_TRUE(client.clicked.empty());
    EXPECT_EQ(ModalDialog(), nullptr);
}
