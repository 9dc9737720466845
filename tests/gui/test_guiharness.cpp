// The window tests' own footing: a real X display and wxWidgets are up, so that a dialog is
// created, laid out, shown and destroyed; without it every window test below would fail for a
// reason of the harness, not of the window.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/utils.h>

TEST(GuiHarness, ADialogIsShownOnTheTestDisplayAndDestroyed) {
    auto* dialog = new wxDialog(nullptr, wxID_ANY, "harness");
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxButton(dialog, wxID_OK, "OK"), 0, wxALL, 8);
    dialog->SetSizerAndFit(sizer);
    dialog->Show();
    wxYield();
    EXPECT_TRUE(dialog->IsShown());
    EXPECT_GT(dialog->GetSize().GetWidth(), 0);
    EXPECT_GT(wxGetDisplaySize().GetWidth(), 0);
    dialog->Destroy();
    wxYield();
}
