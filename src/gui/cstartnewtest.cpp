/*
 * Asks for a Test Code in a template dialog. OnInitDialog disables "Start Test", and each edit of
 * the code field reads the text into m_strTestCode and enables the button only while that text is
 * not empty.
 */
#include "gui/cstartnewtest.h"

#include <wx/button.h>
#include <wx/textctrl.h>

namespace {

constexpr DialogItem kItems[] = {
    {wxID_ANY, DialogItem::Label, "Enter Test Code:", 7, 9, 54, 13},
    {CStartNewTest::IDC_TEST_CODE, DialogItem::Edit, "", 63, 7, 80, 14},
    {IDOK, DialogItem::DefaultPushButton, "Start Test", 148, 7, 50, 14},
    {IDCANCEL, DialogItem::PushButton, "Cancel", 148, 23, 50, 14},
};

constexpr DialogTemplate kTemplate = {"Morvella - Start New Test", 9, 205, 46, kItems};

}  // namespace

CStartNewTest::CStartNewTest(wxWindow* parent) : CDialog(kTemplate, parent) {
    Bind(
        wxEVT_TEXT, [this](wxCommandEvent&) { OnTestCodeChange(); }, IDC_TEST_CODE);
}

void CStartNewTest::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Text(pDX, IDC_TEST_CODE, m_strTestCode);
    // Binds m_btnOK during each exchange, so the base OnInitDialog's exchange sets it before the
    // disabling below. The null checks cover a template without this id.
    DDX_Control(pDX, IDOK, m_btnOK);
}

BOOL CStartNewTest::OnInitDialog() {
    CDialog::OnInitDialog();
    if (m_btnOK) m_btnOK->Enable(false);
    return TRUE;
}

void CStartNewTest::OnTestCodeChange() {
    // Reads the field first, so the length tested is the text as just typed.
    UpdateData(TRUE);
    if (m_btnOK) m_btnOK->Enable(m_strTestCode.GetLength() > 0);
}
