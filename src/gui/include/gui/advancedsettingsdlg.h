// Advanced Settings: the SIP and RTP port ranges, the sleep and auto-start switches, the restart
// interval and the network interface, edited on the caller's copies.
//
// The caller fills the members and the interface texts (SetInterfaces), runs DoModal and, only
// when m_bAccepted is set, takes the members back; the dialog itself changes no setting. Each
// port must lie from 0 to 65534 and the restart interval be an unsigned number, or OK is
// refused with a message and the dialog stays open (the values read up to the refused one stay
// in the members, but m_bAccepted stays 0).
#pragma once

#include <wx/font.h>

#include <memory>

#include "gui/cdialog.h"

class AdvancedSettingsDlg : public CDialog {
public:
    // Control ids.
    static constexpr int IDC_SIP_START_PORT = 1038;
    static constexpr int IDC_SIP_END_PORT = 1049;
    static constexpr int IDC_RTP_START_PORT = 1050;
    static constexpr int IDC_RTP_END_PORT = 1051;
    static constexpr int IDC_DISABLE_SLEEP = 1040;
    static constexpr int IDC_START_AUTOMATICALLY = 1041;
    static constexpr int IDC_RESET_TO_DEFAULT = 1052;
    static constexpr int IDC_INTERFACE_LIST = 1053;
    static constexpr int IDC_RESTART_INTERVAL = 1054;
    static constexpr DWORD MAX_PORT = 65534;

    explicit AdvancedSettingsDlg(wxWindow* parent = nullptr);
    ~AdvancedSettingsDlg() override;

    // Copies count texts (entry 0 first) into the dialog's own array and keeps the index of the
    // entry to select; an index outside the list selects entry 0.
    void SetInterfaces(const eString* texts, int count, int selected);

    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnResetToDefault();
    void OnInterfaceChange();

    DWORD m_dwSipStartPort = 0;
    DWORD m_dwSipEndPort = 0;
    DWORD m_dwRtpStartPort = 0;
    DWORD m_dwRtpEndPort = 0;
    BOOL m_bDisableSleep = 0;
    BOOL m_bStartAutomatically = 0;
    BOOL m_bAccepted = 0;  // set when the dialog ends with OK
    wxComboBox* m_cInterfaceList = nullptr;
    wxFont m_font;
    std::unique_ptr<eString[]> m_pInterfaceTexts;
    int m_nInterfaceTexts = 0;
    int m_iSelectedInterface = 0;   // index of the selected text; 0 is the automatic choice
    DWORD m_dwRestartInterval = 0;  // hours; 0: never
};
