/*
 * Stands in for a task dialog with a wx dialog. CXTaskDialogMFCClient collects title, texts,
 * buttons, flags and the default button through its setters. DoModal then packs pointers to them
 * into an XTaskDialogConfig and hands it to the procedure LoadTaskDialogIndirect returns.
 * XTaskDialogIndirect builds a CTaskDialogWindow from that config and runs it modally. Each button
 * press goes to the client's OnTaskButtonClicked, and the dialog ends only when that returns S_OK,
 * with the ending id passed back through pnButton.
 */
#include "gui/xtaskdialog.h"

#include <wx/app.h>
#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/collpane.h>
#include <wx/commandlinkbutton.h>
#include <wx/dialog.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "gui/workarea.h"

namespace {

// When false, LoadTaskDialogIndirect returns null, so DoModal reports XTASKDLG_E_NOT_LOADED and no
// dialog is made.
bool g_libraryPresent = true;

// Strings are held as Latin-1 bytes, and each byte becomes one character.
wxString Text(const std::string& text) { return wxString(text.c_str(), wxConvISO8859_1); }

// A static text that shows its text as it stands: an "&" is a character, not an access key.
wxStaticText* PlainText(wxWindow* parent, const std::string& text) {
    auto* label = new wxStaticText(parent, wxID_ANY, wxString());
    label->SetLabelText(Text(text));
    return label;
}

// The dialog of the library: laid out from the configuration, it tells the client of every
// button pressed and ends when the client lets it.
class CTaskDialogWindow : public wxDialog {
public:
    // Lays out an optional warning icon beside a column holding the instruction, content,
    // collapsible details and any command links, above a right-aligned row of buttons. It then
    // sizes, centres and fits the window into the work area before choosing the default button.
    explicit CTaskDialogWindow(const XTaskDialogConfig& config)
        : wxDialog(config.pOwner, wxID_ANY, Text(*config.pTitle)), m_config(config) {
        auto* top = new wxBoxSizer(wxHORIZONTAL);
        if (config.nMainIcon == TD_WARNING_ICON)
            top->Add(new wxStaticBitmap(this, wxID_ANY, wxArtProvider::GetBitmap(wxART_WARNING, wxART_MESSAGE_BOX)), 0,
                     wxALL, 10);
        auto* body = new wxBoxSizer(wxVERTICAL);
        if (!config.pMainInstruction->empty()) {
            wxStaticText* instruction = PlainText(this, *config.pMainInstruction);
            wxFont font = instruction->GetFont();
            // The main instruction is drawn three points larger and in dark blue.
            font.SetPointSize(font.GetPointSize() + 3);
            instruction->SetFont(font);
            instruction->SetForegroundColour(wxColour(0, 51, 153));
            body->Add(instruction, 0, wxBOTTOM, 8);
        }
        if (!config.pContent->empty()) body->Add(PlainText(this, *config.pContent), 0, wxBOTTOM, 8);
        if (!config.pExpandedInformation->empty()) {
            auto* pane = new wxCollapsiblePane(this, wxID_ANY, "See details");
            auto* paneSizer = new wxBoxSizer(wxVERTICAL);
            paneSizer->Add(PlainText(pane->GetPane(), *config.pExpandedInformation), 0, wxALL, 4);
            pane->GetPane()->SetSizer(paneSizer);
            // Opening or closing the details changes the pane's height, so the dialog refits to
            // its new size.
            pane->Bind(wxEVT_COLLAPSIBLEPANE_CHANGED, [this](wxCollapsiblePaneEvent&) { Fit(); });
            body->Add(pane, 0, wxEXPAND | wxBOTTOM, 8);
        }

        const bool links = (config.dwFlags & TDF_USE_COMMAND_LINKS) != 0;
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        row->AddStretchSpacer();
        std::vector<wxButton*> custom;
        for (const auto& [id, text] : *config.pButtons) {
            wxButton* button;
            if (links) {
                // A command link's text splits at the first newline: "Save\nKeep changes" gives
                // the label "Save" and the note "Keep changes". With no newline, substr(0, npos)
                // keeps the whole text and the note stays empty.
                const size_t newline = text.find('\n');
                const std::string note = newline == std::string::npos ? std::string() : text.substr(newline + 1);
                button = new wxCommandLinkButton(this, id, Text(text.substr(0, newline)), Text(note));
                body->Add(button, 0, wxEXPAND | wxBOTTOM, 4);
            } else {
                button = new wxButton(this, id, Text(text));
                row->Add(button, 0, wxLEFT, 6);
            }
            custom.push_back(button);
        }
        std::vector<wxButton*> common;
        // Common buttons use the stock ids, so the toolkit supplies their labels; ReportedId maps
        // those ids back to IDOK and IDCANCEL.
        if (config.dwCommonButtons & TDCBF_OK_BUTTON) common.push_back(new wxButton(this, wxID_OK));
        if (config.dwCommonButtons & TDCBF_CANCEL_BUTTON) common.push_back(new wxButton(this, wxID_CANCEL));
        for (wxButton* button : common) row->Add(button, 0, wxLEFT, 6);
        top->Add(body, 1, wxEXPAND | wxTOP | wxRIGHT, 10);

        auto* all = new wxBoxSizer(wxVERTICAL);
        all->Add(top, 1, wxEXPAND);
        all->Add(row, 0, wxEXPAND | wxALL, 10);
        SetSizerAndFit(all);
        CentreOnParent();
        // Sizing and centring come first because fitting into the work area starts from the
        // window's current rectangle.
        FitIntoWorkArea(*this);

        // Custom ids are compared as they stand and common ones after mapping. A later match
        // overrides an earlier one, so a common button wins when both match. With no match, the
        // first custom button becomes the default, else the first common one; with no buttons at
        // all there is none.
        wxButton* byDefault = nullptr;
        for (wxButton* button : custom)
            if (button->GetId() == config.nDefaultButton) byDefault = button;
        for (wxButton* button : common)
            if (ReportedId(button->GetId()) == config.nDefaultButton) byDefault = button;
        if (!byDefault) byDefault = !custom.empty() ? custom.front() : !common.empty() ? common.front() : nullptr;
        if (byDefault) {
            byDefault->SetDefault();
            byDefault->SetFocus();
        }
        m_bCancellable = (config.dwCommonButtons & TDCBF_CANCEL_BUTTON) != 0;

        // Escape and the close box press Cancel (the toolkit's own dialog rule) when there is one.
        Bind(wxEVT_BUTTON, &CTaskDialogWindow::OnButton, this);
        // A close that cannot be vetoed still reports IDCANCEL to the client, whether or not there
        // is a Cancel button.
        Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& event) {
            if (m_bCancellable || !event.CanVeto())
                Press(IDCANCEL);
            else
                event.Veto();
        });
    }

private:
    // Custom ids pass through unchanged, so a custom button whose id equals wxID_OK would be
    // reported as IDOK.
    static int ReportedId(int id) { return id == wxID_OK ? IDOK : id == wxID_CANCEL ? IDCANCEL : id; }

    void OnButton(wxCommandEvent& event) { Press(ReportedId(event.GetId())); }

    void Press(int id) {
        // Presses outside a modal run are ignored, so the client is only asked while EndModal can
        // still end the dialog.
        if (!IsModal()) return;
        // Any result other than S_OK keeps the dialog open, which lets the client refuse a press.
        if (m_config.pClient->OnTaskButtonClicked(id) == S_OK) EndModal(id);
    }

    // A reference to the caller's config, which outlives the dialog because XTaskDialogIndirect
    // keeps the dialog on its stack.
    const XTaskDialogConfig& m_config;
    bool m_bCancellable = false;
};

HRESULT XTaskDialogIndirect(const XTaskDialogConfig& config, int* pnButton) {
    CTaskDialogWindow dialog(config);
    // ShowModal returns the id given to EndModal, which Press has already mapped to the reported
    // id.
    const int id = dialog.ShowModal();
    if (pnButton) *pnButton = id;
    // Always S_OK; the outcome is only in *pnButton.
    return S_OK;
}

}  // namespace

TaskDialogIndirectProc LoadTaskDialogIndirect() { return g_libraryPresent ? &XTaskDialogIndirect : nullptr; }

void SetTaskDialogLibraryPresent(bool present) { g_libraryPresent = present; }

CXTaskDialogMFCClient::CXTaskDialogMFCClient(wxWindow* pParent) : m_pParent(pParent) {}

CXTaskDialogMFCClient::~CXTaskDialogMFCClient() = default;

// Each text setter stores a null pointer as an empty string.
void CXTaskDialogMFCClient::SetWindowTitle(const char* title) { m_strTitle = title ? title : ""; }
void CXTaskDialogMFCClient::SetMainInstruction(const char* text) { m_strMainInstruction = text ? text : ""; }
void CXTaskDialogMFCClient::SetContent(const char* text) { m_strContent = text ? text : ""; }
void CXTaskDialogMFCClient::SetExpandedInformation(const char* text) { m_strExpandedInformation = text ? text : ""; }
void CXTaskDialogMFCClient::SetCommonButtons(DWORD buttons) { m_dwCommonButtons = buttons; }
// Flags accumulate with OR, and nothing in this code clears them.
void CXTaskDialogMFCClient::AddFlags(DWORD flags) { m_dwFlags |= flags; }
void CXTaskDialogMFCClient::SetDefaultButton(int id) { m_nDefaultButton = id; }
void CXTaskDialogMFCClient::SetMainIcon(int icon) { m_nMainIcon = icon; }

void CXTaskDialogMFCClient::SetButtons(const TASKDIALOG_BUTTON* buttons, UINT count) {
    m_Buttons.clear();
    // Button texts are copied. A null array stores no buttons, and a null text becomes empty.
    for (UINT i = 0; buttons && i < count; ++i)
        m_Buttons.emplace_back(buttons[i].nButtonID, buttons[i].pszButtonText ? buttons[i].pszButtonText : "");
}

HRESULT CXTaskDialogMFCClient::DoModal(int* pnButton) {
    const TaskDialogIndirectProc show = LoadTaskDialogIndirect();
    if (!show) return XTASKDLG_E_NOT_LOADED;
    // Without a parent, the application's top window owns the dialog; with no application object,
    // nothing owns it.
    wxWindow* owner = m_pParent ? m_pParent : (wxTheApp ? wxTheApp->GetTopWindow() : nullptr);
    const XTaskDialogConfig config{owner,
                                   m_dwFlags,
                                   m_dwCommonButtons,
                                   &m_strTitle,
                                   &m_strMainInstruction,
                                   &m_strContent,
                                   &m_strExpandedInformation,
                                   &m_Buttons,
                                   m_nDefaultButton,
                                   m_nMainIcon,
                                   this};
    return show(config, pnButton);
}

// The default client accepts every press, so any button ends the dialog.
HRESULT CXTaskDialogMFCClient::OnTaskButtonClicked(int) { return S_OK; }
