/*
 * Builds the Advanced Settings dialog from a table of controls and moves its port ranges, check
 * boxes, restart interval and interface choice between the members and those controls. The base
 * DoModal creates the controls from kTemplate. OnInitDialog then loads the members and fills the
 * drop-down from the texts SetInterfaces copied in. OnOK saves through DoDataExchange, where each
 * port is checked against 0 to MAX_PORT and then each pair against the engine's range rule, and
 * marks the dialog accepted only when every step passed.
 */
#include "gui/advancedsettingsdlg.h"

#include <wx/combobox.h>

#include <string>

#include "tester/settingsvalidation.h"

namespace {

using D = AdvancedSettingsDlg;

// Each entry gives id, kind, text, then x, y, width and height in dialog units; the ids must be
// the ones DoDataExchange and the Bind calls use, and the drop-down's height of 60 is that of its
// open list.
constexpr DialogItem kItems[] = {
    {wxID_ANY, DialogItem::Label, "Find free SIP port from:", 7, 9, 77, 8},
    {D::IDC_SIP_START_PORT, DialogItem::NumberEdit, "", 92, 7, 40, 14},
    {wxID_ANY, DialogItem::Label, "to:", 138, 9, 9, 8},
    {D::IDC_SIP_END_PORT, DialogItem::NumberEdit, "", 152, 7, 40, 14},
    {wxID_ANY, DialogItem::Label, "Find free RTP ports from:", 7, 31, 82, 8},
    {D::IDC_RTP_START_PORT, DialogItem::NumberEdit, "", 92, 29, 40, 14},
    {wxID_ANY, DialogItem::Label, "to:", 138, 31, 10, 8},
    {D::IDC_RTP_END_PORT, DialogItem::NumberEdit, "", 152, 29, 40, 14},
    {D::IDC_DISABLE_SLEEP, DialogItem::CheckBox, "Disable Sleep", 7, 54, 58, 10},
    {D::IDC_START_AUTOMATICALLY, DialogItem::CheckBox, "Start Automatically", 92, 54, 77, 10},
    {wxID_ANY, DialogItem::Label, "Restart test every", 7, 74, 54, 8},
    {D::IDC_RESTART_INTERVAL, DialogItem::Edit, "", 65, 72, 27, 14},
    {wxID_ANY, DialogItem::Label, "hours (0 = disabled)", 99, 74, 63, 8},
    {wxID_ANY, DialogItem::Label, "Select Network Interface:", 7, 94, 78, 8},
    {D::IDC_INTERFACE_LIST, DialogItem::DropDownList, "", 7, 106, 301, 60},
    {D::IDC_RESET_TO_DEFAULT, DialogItem::PushButton, "Reset to Default", 7, 126, 62, 14},
    {IDCANCEL, DialogItem::PushButton, "Cancel", 203, 126, 50, 14},
    {IDOK, DialogItem::DefaultPushButton, "OK", 258, 126, 50, 14},
};

// Refuses a port range that the engine would refuse at the start of a test, with the engine's
// own message; the focus goes to the range's first port.
void DDV_PortRange(CDataExchange* pDX, int startId, bool valid, const std::string& message) {
    // Only the first failure of an exchange shows a box, so this does nothing after an earlier
    // failure, while controls are being loaded, or when the range is valid.
    if (pDX->Failed() || !pDX->m_bSaveAndValidate || valid) return;
    // Carriage returns and trailing newlines are dropped so the box shows the engine's text
    // without blank lines, e.g. "range\r\n" becomes "range".
    std::string text;
    for (char c : message)
        if (c != '\r') text += c;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    // Makes the range's start port the control that Fail focuses and selects.
    pDX->PrepareCtrl(startId);
    pDX->Fail(text.c_str());
}

// Caption "Dialog", a 9-point font and a client area of 315 by 147 dialog units.
constexpr DialogTemplate kTemplate = {"Dialog", 9, 315, 147, kItems};

}  // namespace

AdvancedSettingsDlg::AdvancedSettingsDlg(wxWindow* parent) : CDialog(kTemplate, parent) {
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnResetToDefault(); }, IDC_RESET_TO_DEFAULT);
    Bind(
        wxEVT_COMBOBOX, [this](wxCommandEvent&) { OnInterfaceChange(); }, IDC_INTERFACE_LIST);
}

AdvancedSettingsDlg::~AdvancedSettingsDlg() = default;

// The texts are copied, so the caller's array need not outlive the dialog. Null texts or a
// negative count give an empty list, and a selection outside the list falls back to 0, e.g.
// selected 5 with count 3 becomes 0.
void AdvancedSettingsDlg::SetInterfaces(const eString* texts, int count, int selected) {
    if (!texts || count < 0) count = 0;
    m_pInterfaceTexts = count > 0 ? std::make_unique<eString[]>(static_cast<size_t>(count)) : nullptr;
    for (int i = 0; i < count; ++i) m_pInterfaceTexts[i] = texts[i];
    m_nInterfaceTexts = count;
    m_iSelectedInterface = selected >= 0 && selected < count ? selected : 0;
}

// Steps run in this order. Once one fails, every later one is skipped, so fields after a bad one
// keep their old member values. The range check of a pair runs only when both of its ports were
// read and in bounds.
void AdvancedSettingsDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Text(pDX, IDC_SIP_START_PORT, m_dwSipStartPort);
    DDV_MinMaxUInt(pDX, m_dwSipStartPort, 0, MAX_PORT);
    DDX_Text(pDX, IDC_SIP_END_PORT, m_dwSipEndPort);
    DDV_MinMaxUInt(pDX, m_dwSipEndPort, 0, MAX_PORT);
    DDV_PortRange(pDX, IDC_SIP_START_PORT, IsValidSipPortRange(m_dwSipStartPort, m_dwSipEndPort),
                  SipPortRangeMessage(m_dwSipStartPort, m_dwSipEndPort));
    DDX_Text(pDX, IDC_RTP_START_PORT, m_dwRtpStartPort);
    DDV_MinMaxUInt(pDX, m_dwRtpStartPort, 0, MAX_PORT);
    DDX_Text(pDX, IDC_RTP_END_PORT, m_dwRtpEndPort);
    DDV_MinMaxUInt(pDX, m_dwRtpEndPort, 0, MAX_PORT);
    DDV_PortRange(pDX, IDC_RTP_START_PORT, IsValidRtpPortRange(m_dwRtpStartPort, m_dwRtpEndPort),
                  RtpPortRangeMessage(m_dwRtpStartPort, m_dwRtpEndPort));
    DDX_Check(pDX, IDC_DISABLE_SLEEP, m_bDisableSleep);
    DDX_Check(pDX, IDC_START_AUTOMATICALLY, m_bStartAutomatically);
    // Sets m_cInterfaceList during the load that the base OnInitDialog runs, which is what lets
    // OnInitDialog fill the list.
    DDX_Control(pDX, IDC_INTERFACE_LIST, m_cInterfaceList);
    // No bounds check follows: any value that fits 32 bits is taken, and this plain edit lets
    // non-digits be typed, which the parse then refuses.
    DDX_Text(pDX, IDC_RESTART_INTERVAL, m_dwRestartInterval);
}

// The base call has already loaded the controls and set the list pointer. The list is cleared
// first because OnInitDialog runs on every DoModal, and refilling without clearing would repeat
// the entries.
BOOL AdvancedSettingsDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    if (!m_cInterfaceList) return TRUE;
    m_font = MakeFixedPitchFont();
    m_cInterfaceList->SetFont(m_font);
    m_cInterfaceList->Clear();
    for (int i = 0; i < m_nInterfaceTexts; ++i) m_cInterfaceList->Append(TextFromLatin1(m_pInterfaceTexts[i]));
    if (m_iSelectedInterface >= 0 && m_iSelectedInterface < m_nInterfaceTexts) {
        m_cInterfaceList->SetSelection(m_iSelectedInterface);
    }
    return TRUE;
}

// Restores SIP 5678 to 6677, RTP 50000 to 60000, both boxes checked and no restart. The interface
// selection is not part of the exchange, so it is set on the list directly before
// UpdateData(FALSE) shows the rest.
void AdvancedSettingsDlg::OnResetToDefault() {
    m_dwRtpStartPort = 50000;
    m_dwRtpEndPort = 60000;
    m_dwSipStartPort = 5678;
    m_dwSipEndPort = 6677;
    m_bDisableSleep = TRUE;
    m_bStartAutomatically = TRUE;
    m_dwRestartInterval = 0;
    m_iSelectedInterface = 0;
    if (m_cInterfaceList && m_nInterfaceTexts > 0) m_cInterfaceList->SetSelection(0);
    UpdateData(FALSE);
}

void AdvancedSettingsDlg::OnInterfaceChange() {
    if (m_cInterfaceList) m_iSelectedInterface = m_cInterfaceList->GetSelection();
}

// On a failed check the dialog stays open with the message shown and m_bAccepted unchanged.
// Members read before the failing field still hold the new values.
void AdvancedSettingsDlg::OnOK() {
    if (!UpdateData(TRUE)) return;
    m_bAccepted = TRUE;
    EndDialog(IDOK);
}
