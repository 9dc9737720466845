// The View Log dialog: the log shown in a fixed-pitch box, and Copy All putting the log it was
// given on the clipboard (read back from the clipboard, which works within the process on the
// test's own display).
#include <gtest/gtest.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/textctrl.h>

#include "dialogdriver.h"
#include "gui/viewstartlogdlg.h"

using namespace dialogtest;

namespace {

// The clipboard's text, or "<none>" when it holds none.
wxString ClipboardText() {
    wxString text = "<none>";
    if (!wxTheClipboard->Open()) return "<closed>";
    if (wxTheClipboard->IsSupported(wxDF_UNICODETEXT) || wxTheClipboard->IsSupported(wxDF_TEXT)) {
        wxTextDataObject data;
        if (wxTheClipboard->GetData(data)) text = data.GetText();
    }
    wxTheClipboard->Close();
    return text;
}

void PutOnClipboard(const wxString& text) {
    ASSERT_TRUE(wxTheClipboard->Open());
    wxTheClipboard->SetData(new wxTextDataObject(text));
    wxTheClipboard->Close();
}

}  // namespace

TEST(ViewStartLogDlg, ShowsTheLogAndCopiesTheGivenTextNotTheEditedBox) {
    const char* log =
        "Detect source IP [1]\r\n\r\n>>>\r\nINVITE sip:T-1@192.0.2.1 <b>%s</b>\r\n<<<\r\n\r\n"
        "Reason: caf\xe9\r\n";
    PutOnClipboard("before");
    ViewStartLogDlg dlg;
    dlg.SetText(log);
    wxString shown, caption;
    bool fixedFont = false;
    int fontHeight = 0;
    const int result = RunModal(dlg, [&] {
        auto* box = Find<wxTextCtrl>(dlg, ViewStartLogDlg::IDC_LOG);
        shown = box->GetValue();
        caption = dlg.GetTitle();
        fixedFont = box->GetFont().IsFixedWidth();
        fontHeight = box->GetFont().GetPixelSize().GetHeight();
        Type(dlg, ViewStartLogDlg::IDC_LOG, "typed over");
        Press(dlg, ViewStartLogDlg::IDC_COPY_ALL);
        Press(dlg, IDOK);
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(caption, "Dialog");
    // The box may show CR LF as its own line ends; the lines and every character are the log's.
    wxString expected = TextFromLatin1(log);
    wxString shownNormalised = shown;
    shownNormalised.Replace("\r\n", "\n");
    expected.Replace("\r\n", "\n");
    EXPECT_EQ(shownNormalised, expected);
    EXPECT_TRUE(fixedFont);
    EXPECT_EQ(fontHeight, 13);
    EXPECT_EQ(ClipboardText(), TextFromLatin1(log));
}

TEST(ViewStartLogDlg, CopyAllOfAnEmptyLogPutsAnEmptyText) {
    PutOnClipboard("before");
    ViewStartLogDlg dlg;
    const int result = RunModal(dlg, [&] {
        Press(dlg, ViewStartLogDlg::IDC_COPY_ALL);
        Press(dlg, IDOK);
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(ClipboardText(), "");
}
