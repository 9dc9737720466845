// The options of a PDF report: the output file and what to include (the downstream and
// upstream directions, the delay/jitter graph page, the packet loss graph page, the event
// tables). It proposes "Morvel-<Test Code>.pdf" in the user's documents folder, and refuses to
// end with OK without an output file or without a direction. User-interface thread only.
#pragma once

#include <wx/dialog.h>

#include <string>

#include "platform/wintypes.h"

class wxCommandEvent;
class wxInitDialogEvent;

// Control ids of the PDF report's options dialog.
enum : int {
    IDC_PDF_GENERATE = 1,
    IDC_PDF_CANCEL = 2,
    IDC_PDF_OUTPUT = 1038,
    IDC_PDF_BROWSE = 1039,
    IDC_PDF_DOWNSTREAM = 1040,
    IDC_PDF_UPSTREAM = 1041,
    IDC_PDF_DELAY_GRAPH = 1042,
    IDC_PDF_LOSS_GRAPH = 1043,
    IDC_PDF_EVENTS = 1044,
};

class CPDFReportDialog : public wxDialog {
public:
    // Modal results.
    static constexpr int kOk = 1;
    static constexpr int kCancel = 2;

    explicit CPDFReportDialog(wxWindow* parent);

    void SetTestCode(const char* code);  // NULL is an empty text
    const std::string& GetOutputPath() const { return m_strOutputPath; }
    int DoModal() { return ShowModal(); }

    // The members to the controls (save FALSE) or the controls to the members (save TRUE).
    void DoDataExchange(BOOL save);

    std::string m_strTestCode;
    std::string m_strOutputPath;
    BOOL m_bDownstream = TRUE;
    BOOL m_bUpstream = TRUE;
    BOOL m_bDelayGraph = TRUE;
    BOOL m_bLossGraph = TRUE;
    BOOL m_bEvents = TRUE;

private:
    void OnInitDialog(wxInitDialogEvent& event);
    void OnBrowse(wxCommandEvent& event);
    void OnCheckBox(wxCommandEvent& event);
    void OnOK(wxCommandEvent& event);
    void OnCancel(wxCommandEvent& event);
};
