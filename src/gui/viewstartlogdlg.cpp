/*
 * Shows a text in a multi-line edit box with a fixed-pitch font, plus a button that copies the
 * whole text to the clipboard. The dialog is built from the item table below, and data exchange
 * binds the edit box both to m_strText and to m_editLog.
 */
#include "gui/viewstartlogdlg.h"

#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/textctrl.h>

namespace {

constexpr DialogItem kItems[] = {
    {ViewStartLogDlg::IDC_LOG, DialogItem::MultiLineEdit, "", 7, 7, 430, 234},
    {ViewStartLogDlg::IDC_COPY_ALL, DialogItem::PushButton, "Copy All", 331, 247, 50, 14},
    {IDOK, DialogItem::DefaultPushButton, "OK", 387, 247, 50, 14},
};

constexpr DialogTemplate kTemplate = {"Dialog", 8, 444, 268, kItems};

}  // namespace

ViewStartLogDlg::ViewStartLogDlg(wxWindow* parent) : CDialog(kTemplate, parent) {
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnCopyAll(); }, IDC_COPY_ALL);
}

void ViewStartLogDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Text(pDX, IDC_LOG, m_strText);
    DDX_Control(pDX, IDC_LOG, m_editLog);
}

BOOL ViewStartLogDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    if (m_editLog) m_editLog->SetFont(MakeFixedPitchFont());
    return TRUE;
}

void ViewStartLogDlg::OnCopyAll() {
    // A clipboard that cannot be opened is not reported: the user sees nothing pasted and can
    // press again.
    wxClipboard* clipboard = wxTheClipboard;
    if (!clipboard || !clipboard->Open()) return;
    clipboard->Clear();
    // m_strText holds Latin-1 bytes, so it is converted to wx text first. The clipboard takes
    // ownership of the data object, which is why it is not deleted here.
    clipboard->SetData(new wxTextDataObject(TextFromLatin1(m_strText)));
    clipboard->Close();
}
