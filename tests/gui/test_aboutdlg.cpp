// The About box: its texts and layout in dialog units of its font, OK as the default button
// ending it, and a tray that stays unused.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include <vector>

#include "gui/caboutdlg.h"
#include "gui/dialogids.h"

namespace {

wxRect InDialogUnits(wxWindow* box, wxWindow* control) {
    const wxPoint at = box->ConvertPixelsToDialog(control->GetPosition());
    const wxSize size = box->ConvertPixelsToDialog(control->GetSize());
    return wxRect(at, size);
}

}  // namespace

TEST(AboutDlg, ShowsTheProgramAndItsVersion) {
    CAboutDlg box;
    EXPECT_EQ(box.GetTitle(), "About Morvella");
    EXPECT_EQ(box.GetTemplateId(), 100u);
    EXPECT_EQ(box.GetFont().GetPointSize(), 8);
    EXPECT_FALSE(box.HasFlag(wxMINIMIZE_BOX));
    // The template's size, the height grown as far as OK grew in the toolkit's font.
    const wxSize client = box.ConvertPixelsToDialog(box.GetClientSize());
    EXPECT_EQ(client.x, 170);
    EXPECT_GE(client.y, 62);

    std::vector<wxStaticText*> texts;
    wxStaticBitmap* icon = nullptr;
    for (wxWindow* child : box.GetChildren()) {
        if (auto* text = dynamic_cast<wxStaticText*>(child)) texts.push_back(text);
        if (auto* bitmap = dynamic_cast<wxStaticBitmap*>(child)) icon = bitmap;
    }
    ASSERT_NE(icon, nullptr);
    EXPECT_TRUE(icon->GetBitmap().IsOk());
    EXPECT_EQ(InDialogUnits(&box, icon).GetTopLeft(), wxPoint(14, 14));
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0]->GetLabel(), "Morvella, Version 1.1");
    EXPECT_EQ(InDialogUnits(&box, texts[0]), wxRect(42, 14, 114, 8));
    EXPECT_EQ(InDialogUnits(&box, texts[1]), wxRect(42, 26, 114, 8));

    auto* ok = dynamic_cast<wxButton*>(box.FindWindow(IDOK));
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->GetLabel(), "OK");
    EXPECT_EQ(box.GetDefaultItem(), ok);
    // Where the template puts it, at least as big, and grown about its middle.
    const wxRect okAt = InDialogUnits(&box, ok);
    EXPECT_EQ(okAt.x, 113);
    EXPECT_EQ(okAt.width, 50);
    EXPECT_GE(okAt.height, 14);
    EXPECT_NEAR(okAt.y + okAt.height / 2.0, 41 + 7, 1.0);
}

// OK ends the box with its id; the close box ends it too (the caller does not read the id),
// and nothing goes to the tray.
TEST(AboutDlg, OkAndTheCloseBoxEndIt) {
    for (const bool byOk : {true, false}) {
        CAboutDlg box;
        wxTheApp->CallAfter([&box, byOk] {
            if (byOk) {
                wxCommandEvent click(wxEVT_BUTTON, IDOK);
                click.SetEventObject(box.FindWindow(IDOK));
                box.FindWindow(IDOK)->ProcessWindowEvent(click);
            } else {
                box.Close();
            }
            if (box.IsModal()) box.EndModal(-99);
        });
        const int result = box.DoModal();
        EXPECT_NE(result, -99);
        if (byOk) {
            EXPECT_EQ(result, IDOK);
        }
        EXPECT_FALSE(box.IsTrayIconAdded());
    }
}
