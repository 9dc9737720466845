// Start New Test: asks for the Test Code. "Start Test" (IDOK) is enabled exactly while the code
// is not empty; the code is taken as typed, and the caller checks it after IDOK.
#pragma once

#include "gui/cdialog.h"

class CStartNewTest : public CDialog {
public:
    static constexpr int IDC_TEST_CODE = 1023;

    explicit CStartNewTest(wxWindow* parent = nullptr);

    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnTestCodeChange();

    eString m_strTestCode;
    wxButton* m_btnOK = nullptr;
};
