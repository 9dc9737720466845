// View Log: shows the test manager's activity log in a fixed-pitch box, and "Copy All" puts the
// log text it was given (not what was typed into the box since) on the clipboard as plain text.
#pragma once

#include "gui/cdialog.h"

class ViewStartLogDlg : public CDialog {
public:
    static constexpr int IDC_LOG = 1038;
    static constexpr int IDC_COPY_ALL = 1048;

    explicit ViewStartLogDlg(wxWindow* parent = nullptr);

    void SetText(const char* text) { m_strText = text; }

    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnCopyAll();

    eString m_strText;
    wxTextCtrl* m_editLog = nullptr;
};
