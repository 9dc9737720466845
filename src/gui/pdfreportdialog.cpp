/*
 * Builds the modal dialog that gathers a PDF report's output path and which parts to include. The
 * constructor lays out the controls in dialog units and binds the handlers; on init the path
 * defaults to Morvel-<test code>.pdf in the user's documents folder, so SetTestCode has to be
 * called before the dialog is shown. DoDataExchange moves the path and five check flags between
 * the members and the controls, in either direction. Generate closes the dialog with kOk only when
 * a path is set and Upstream or Downstream is checked.
 */
#include "gui/pdfreportdialog.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/settings.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "gui/fittotext.h"
#include "gui/messagebox.h"
#include "gui/workarea.h"
#include "platform/userfolders.h"

namespace {

constexpr char kCaption[] = "Morvella";
// The order matches the flags array in DoDataExchange: check i is paired with flag i.
constexpr int kChecks[] = {IDC_PDF_DOWNSTREAM, IDC_PDF_UPSTREAM, IDC_PDF_DELAY_GRAPH, IDC_PDF_LOSS_GRAPH,
                           IDC_PDF_EVENTS};

// Paths are byte strings; the controls show them as the file system's names.
wxString ToWx(const std::string& s) { return wxString(s.c_str(), *wxConvFileName); }
// A name that cannot be converted gives a null buffer; it becomes an empty path, which OnOK then
// rejects.
std::string FromWx(const wxString& s) {
    const wxCharBuffer b = s.mb_str(*wxConvFileName);
    return b.data() != nullptr ? std::string(b.data()) : std::string();
}

}  // namespace

CPDFReportDialog::CPDFReportDialog(wxWindow* parent) {
    Create(parent, 136, "Generate PDF Report", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE);
    // Dialog units follow the template's font: the toolkit's GUI font at 8 points.
    wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    font.SetPointSize(8);
    SetFont(font);
    // Dialog units scale with the dialog's font, so these conversions are only valid after SetFont
    // above.
    auto at = [this](int x, int y) { return ConvertDialogToPixels(wxPoint(x, y)); };
    auto size = [this](int w, int h) { return ConvertDialogToPixels(wxSize(w, h)); };
    // Check boxes keep the toolkit's height, which is never less than their mark's.
    auto check = [&](int id, const char* text, int x, int y, int w) {
        // The width is converted from dialog units, and a height of -1 keeps the toolkit's own
        // height.
        new wxCheckBox(this, id, text, at(x, y), wxSize(size(w, 10).x, -1));
    };

    new wxStaticText(this, wxID_ANY, "1. Select output file:", at(7, 9), size(195, 12));
    new wxTextCtrl(this, IDC_PDF_OUTPUT, "", at(7, 23), size(248, 14));
    new wxButton(this, IDC_PDF_BROWSE, "Browse", at(259, 23), size(50, 14));
    new wxStaticText(this, wxID_ANY, "2. Select data to report:", at(7, 48), size(195, 12));
    new wxStaticBox(this, wxID_ANY, "", at(7, 60), size(80, 41));
    check(IDC_PDF_DOWNSTREAM, "Downstream", 14, 67, 56);
    check(IDC_PDF_UPSTREAM, "Upstream", 14, 82, 47);
    new wxStaticBox(this, wxID_ANY, "", at(109, 60), size(99, 57));
    check(IDC_PDF_DELAY_GRAPH, "Delay/Jitter Graph", 120, 67, 75);
    check(IDC_PDF_LOSS_GRAPH, "Packet Loss Graph", 120, 82, 75);
    check(IDC_PDF_EVENTS, "Events", 120, 97, 38);
    new wxStaticText(this, wxID_ANY, "3. Generate the report:", at(7, 138), size(148, 12));
    auto* generate = new wxButton(this, IDC_PDF_GENERATE, "Generate Report", at(182, 136), size(73, 14));
    new wxButton(this, IDC_PDF_CANCEL, "Cancel", at(259, 136), size(50, 14));
    generate->SetDefault();
    SetClientSize(size(316, 157));
    FitControlsToText(*this);
    // Enter presses "Generate Report", Escape "Cancel".
    SetAffirmativeId(IDC_PDF_GENERATE);
    SetEscapeId(IDC_PDF_CANCEL);

    Bind(wxEVT_INIT_DIALOG, &CPDFReportDialog::OnInitDialog, this);
    Bind(wxEVT_BUTTON, &CPDFReportDialog::OnBrowse, this, IDC_PDF_BROWSE);
    Bind(wxEVT_BUTTON, &CPDFReportDialog::OnOK, this, IDC_PDF_GENERATE);
    Bind(wxEVT_BUTTON, &CPDFReportDialog::OnCancel, this, IDC_PDF_CANCEL);
    for (int id : kChecks) Bind(wxEVT_CHECKBOX, &CPDFReportDialog::OnCheckBox, this, id);
    Centre();
    FitIntoWorkArea(*this);
}

// A null code is stored as empty, which gives the default name "Morvel-.pdf".
void CPDFReportDialog::SetTestCode(const char* code) { m_strTestCode = code != nullptr ? code : ""; }

void CPDFReportDialog::DoDataExchange(BOOL save) {
    auto* edit = wxDynamicCast(FindWindow(IDC_PDF_OUTPUT), wxTextCtrl);
    BOOL* flags[] = {&m_bDownstream, &m_bUpstream, &m_bDelayGraph, &m_bLossGraph, &m_bEvents};
    if (save) {
        // Saving reads the text field and every check box into the members.
        m_strOutputPath = FromWx(edit->GetValue());
        for (size_t i = 0; i < std::size(kChecks); ++i)
            *flags[i] = wxDynamicCast(FindWindow(kChecks[i]), wxCheckBox)->GetValue() ? TRUE : FALSE;
    } else {
        edit->ChangeValue(ToWx(m_strOutputPath));
        for (size_t i = 0; i < std::size(kChecks); ++i)
            wxDynamicCast(FindWindow(kChecks[i]), wxCheckBox)->SetValue(*flags[i] != FALSE);
    }
}

void CPDFReportDialog::OnInitDialog(wxInitDialogEvent&) {
    // Test Codes are letters, digits, '-' and '_': a plain file name.
    const std::string name = "Morvel-" + m_strTestCode + ".pdf";
    std::string folder;
    // When the documents folder cannot be found, the path is the bare file name with no folder.
    m_strOutputPath = GetUserDocumentsFolder(&folder) ? folder + "/" + name : name;
    DoDataExchange(FALSE);
}

void CPDFReportDialog::OnBrowse(wxCommandEvent&) {
    // The report is a file to write: the save form, which lets the user name a new file and
    // asks before an existing one is replaced.
    const wxFileName current(ToWx(m_strOutputPath));
    // The chooser opens in the folder of the current path with its file name already filled in.
    wxFileDialog chooser(this, "Generate PDF Report", current.GetPath(), current.GetFullName(),
                         "PDF Files (*.pdf)|*.pdf", wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (chooser.ShowModal() == wxID_OK) {
        wxFileName chosen(chooser.GetPath());
        // A name without an extension gets ".pdf", so "report" becomes "report.pdf"; a name that
        // already has another extension, such as "report.txt", is kept as it is.
        if (!chosen.HasExt()) chosen.SetExt("pdf");
        m_strOutputPath = FromWx(chosen.GetFullPath());
    }
    // This runs even when the chooser is cancelled, so text typed into the field since the last
    // save is replaced by the stored path.
    DoDataExchange(FALSE);
}

// Each click saves every control, the text field included, not just the box that changed.
void CPDFReportDialog::OnCheckBox(wxCommandEvent&) { DoDataExchange(TRUE); }

void CPDFReportDialog::OnOK(wxCommandEvent&) {
    DoDataExchange(TRUE);
    // The path is checked first, so an empty path is reported even when no direction is checked.
    if (m_strOutputPath.empty()) {
        ShowMessageBox(this, "Select an output file or Cancel", kCaption, MessageIcon::None, MessageButtons::Ok);
        return;
    }
    // The graph and events boxes are optional; only at least one direction is required.
    if (!m_bDownstream && !m_bUpstream) {
        ShowMessageBox(this, "Select Upstream or Downstream (or both)", kCaption, MessageIcon::None,
                       MessageButtons::Ok);
        return;
    }
    EndDialog(kOk);
}

// Cancel closes the dialog with kCancel and saves nothing from the controls.
void CPDFReportDialog::OnCancel(wxCommandEvent&) { EndDialog(kCancel); }
