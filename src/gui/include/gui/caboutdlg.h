// The About box: the program's icon, name and version, and OK. A tray dialog whose tray stays
// unused (no icon set, no test running in it).
#pragma once

#include "gui/traydialog.h"

inline constexpr UINT IDD_ABOUTBOX = 100;

class CAboutDlg : public CTrayDialog {
public:
    explicit CAboutDlg(wxWindow* pParent = nullptr);
    ~CAboutDlg() override;
};
