/*
 * Gives dialogs a template-and-data-exchange layer over wxWidgets. CDialog creates its controls
 * from a DialogTemplate on the first DoModal. UpdateData runs DoDataExchange with a CDataExchange
 * whose direction flag makes the DDX_ and DDV_ functions either load members into controls or save
 * and check them. The first failing step marks the exchange failed, shows a warning box and
 * focuses the control last prepared. Every later step then returns at once, so one UpdateData
 * reports at most one error. Texts cross between members and controls as Latin-1.
 */
#include "gui/cdialog.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/settings.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valtext.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "gui/fittotext.h"
#include "gui/messagebox.h"
#include "gui/workarea.h"

namespace {

// The caption of the boxes that refuse a value, as of every box of the application.
constexpr const char* kApplicationTitle = "Morvella";

// Only spaces and tabs count as blanks; any other character, signs included, is refused by the
// digit loop.
bool IsBlank(wxUniChar c) { return c == ' ' || c == '\t'; }

// Blanks around decimal digits only, at most what 32 bits hold.
bool ParseUnsigned(const wxString& text, DWORD& value) {
    size_t begin = 0;
    size_t end = text.length();
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && IsBlank(text[end - 1])) --end;
    // More than 10 digits cannot fit 32 bits, and the limit keeps the 64-bit sum from overflowing.
    // Empty or all-blank text is refused. "  42 " gives 42, while "4294967296" passes this check
    // and is refused by the bound below.
    if (begin == end || end - begin > 10) return false;
    std::uint64_t number = 0;
    for (size_t i = begin; i < end; ++i) {
        const wxUniChar c = text[i];
        if (c < '0' || c > '9') return false;
        number = number * 10 + static_cast<std::uint64_t>(c.GetValue() - '0');
    }
    if (number > 0xFFFFFFFFULL) return false;
    value = static_cast<DWORD>(number);
    return true;
}

// Returns null once the exchange has failed or when no control has the id, which PrepareCtrl marks
// as a failure. A control of another type also gives null, without marking a failure.
template <class Control>
Control* PrepareAs(CDataExchange* pDX, int id) {
    if (pDX->Failed()) return nullptr;
    wxWindow* window = pDX->PrepareCtrl(id);
    return window ? wxDynamicCast(window, Control) : nullptr;
}

}  // namespace

// ---- Texts -----------------------------------------------------------------------------------

wxString TextFromLatin1(const char* text) { return text ? wxString(text, wxConvISO8859_1) : wxString(); }

// Each character above 0xFF becomes '?', e.g. "€5" becomes "?5"; the rest map one to one onto
// Latin-1 bytes.
eString TextToLatin1(const wxString& text) {
    std::string bytes;
    bytes.reserve(text.length());
    for (wxUniChar c : text) {
        const auto code = c.GetValue();
        bytes.push_back(code <= 0xFF ? static_cast<char>(code) : '?');
    }
    return eString(bytes.c_str());
}

// ---- Data exchange ---------------------------------------------------------------------------

wxWindow* CDataExchange::PrepareCtrl(int id) {
    // A missing id fails the exchange without a message box; a found control is remembered for
    // Fail to focus.
    wxWindow* window = m_pDlgWnd->GetDlgItem(id);
    if (!window) {
        m_bFailed = true;
        return nullptr;
    }
    m_pLastControl = window;
    return window;
}

// The box is shown before the focus moves. An edit's text is then all selected so the user can
// retype it at once.
void CDataExchange::Fail(const char* message) {
    m_bFailed = true;
    ShowMessageBox(m_pDlgWnd, message, kApplicationTitle, MessageIcon::Warning, MessageButtons::Ok);
    if (!m_pLastControl) return;
    m_pLastControl->SetFocus();
    if (auto* edit = wxDynamicCast(m_pLastControl, wxTextCtrl)) edit->SelectAll();
}

void DDX_Text(CDataExchange* pDX, int id, DWORD& value) {
    auto* edit = PrepareAs<wxTextCtrl>(pDX, id);
    if (!edit) return;
    // Loading writes the number in decimal; ChangeValue does not send a text-change event.
    if (!pDX->m_bSaveAndValidate) {
        edit->ChangeValue(wxString::Format("%u", static_cast<unsigned>(value)));
        return;
    }
    DWORD number = 0;
    // On bad text the member keeps its old value.
    if (!ParseUnsigned(edit->GetValue(), number)) {
        pDX->Fail("Enter a whole number of 0 or more.");
        return;
    }
    value = number;
}

void DDX_Text(CDataExchange* pDX, int id, eString& value) {
    auto* edit = PrepareAs<wxTextCtrl>(pDX, id);
    if (!edit) return;
    if (pDX->m_bSaveAndValidate) {
        value = TextToLatin1(edit->GetValue());
    } else {
        edit->ChangeValue(TextFromLatin1(value));
    }
}

void DDX_Check(CDataExchange* pDX, int id, BOOL& value) {
    auto* box = PrepareAs<wxCheckBox>(pDX, id);
    if (!box) return;
    if (pDX->m_bSaveAndValidate) {
        value = box->GetValue() ? TRUE : FALSE;
    } else {
        // Any nonzero BOOL checks the box.
        box->SetValue(value != 0);
    }
}

void DDX_Control(CDataExchange* pDX, int id, wxComboBox*& control) {
    // The pointer is set only when the control is found; otherwise it keeps what it held.
    if (auto* c = PrepareAs<wxComboBox>(pDX, id)) control = c;
}

void DDX_Control(CDataExchange* pDX, int id, wxTextCtrl*& control) {
    if (auto* c = PrepareAs<wxTextCtrl>(pDX, id)) control = c;
}

void DDX_Control(CDataExchange* pDX, int id, wxButton*& control) {
    if (auto* c = PrepareAs<wxButton>(pDX, id)) control = c;
}

// Bounds are inclusive and checked only when saving. A value of 70000 with max 65535 gives "Enter
// a whole number from 0 to 65535.".
void DDV_MinMaxUInt(CDataExchange* pDX, DWORD value, DWORD min, DWORD max) {
    if (pDX->Failed() || !pDX->m_bSaveAndValidate) return;
    if (value >= min && value <= max) return;
    char message[96];
    std::snprintf(message, sizeof message, "Enter a whole number from %u to %u.", static_cast<unsigned>(min),
                  static_cast<unsigned>(max));
    pDX->Fail(message);
}

// ---- The dialog ------------------------------------------------------------------------------

CDialog::CDialog(const DialogTemplate& dialogTemplate, wxWindow* parent)
    : m_template(dialogTemplate), m_pParent(parent) {}

CDialog::~CDialog() = default;

wxFont CDialog::MakeFixedPitchFont() {
    // The face named first is rarely installed; the fixed-pitch family stands in for it, so the
    // columns of the texts line up whatever the system has.
    wxFont font(wxFontInfo(wxSize(0, 13)).Family(wxFONTFAMILY_TELETYPE).FaceName("Lucuda Console"));
    // Both fonts ask for a 13-pixel height, so only the face changes when the named one is missing
    // or not fixed-width.
    if (!font.IsOk() || !font.IsFixedWidth()) font = wxFont(wxFontInfo(wxSize(0, 13)).Family(wxFONTFAMILY_TELETYPE));
    return font;
}

void CDialog::CreateFromTemplate() {
    const DialogTemplate& t = m_template;
    Create(m_pParent, wxID_ANY, TextFromLatin1(t.caption), wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE);
    wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    // The template's point size is set before any control is placed, so the dialog units below are
    // measured in that font.
    font.SetPointSize(t.pointSize);
    SetFont(font);

    for (const DialogItem& item : t.items) {
        const wxPoint at = ConvertDialogToPixels(wxPoint(item.x, item.y));
        const wxSize size = ConvertDialogToPixels(wxSize(item.cx, item.cy));
        const wxString text = TextFromLatin1(item.text);
        switch (item.kind) {
        case DialogItem::Label: new wxStaticText(this, item.id, text, at, size); break;
        case DialogItem::Edit: new wxTextCtrl(this, item.id, text, at, size); break;
        case DialogItem::NumberEdit:
            // The validator refuses typed characters other than digits.
            new wxTextCtrl(this, item.id, text, at, size, 0, wxTextValidator(wxFILTER_DIGITS));
            break;
        case DialogItem::MultiLineEdit:
            new wxTextCtrl(this, item.id, text, at, size, wxTE_MULTILINE | wxHSCROLL | wxVSCROLL);
            break;
        case DialogItem::CheckBox: new wxCheckBox(this, item.id, text, at, size); break;
        case DialogItem::DropDownList:
            // The height of a drop-down list's template is that of its open list; the closed
            // box takes the toolkit's own height.
            new wxComboBox(this, item.id, wxString(), at, wxSize(size.GetWidth(), -1), 0, nullptr, wxCB_READONLY);
            break;
        case DialogItem::PushButton: new wxButton(this, item.id, text, at, size); break;
        case DialogItem::DefaultPushButton: (new wxButton(this, item.id, text, at, size))->SetDefault(); break;
        }
    }
    // The client area is sized from the template first, and then fitted to the controls' texts.
    SetClientSize(ConvertDialogToPixels(wxSize(t.cx, t.cy)));
    FitControlsToText(*this);

    SetAffirmativeId(IDOK);
    SetEscapeId(IDCANCEL);
    // These come before the toolkit's own button handling, which would end with its own ids.
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnOK(); }, IDOK);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnCancel(); }, IDCANCEL);
    // Closing from the title bar goes through OnCancel, so a subclass's own cancel handling runs.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { OnCancel(); });
    // Escape is routed to OnCancel; every other key goes on to the toolkit.
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
        if (event.GetKeyCode() == WXK_ESCAPE) {
            OnCancel();
        } else {
            event.Skip();
        }
    });
}

// Controls are created only once. OnInitDialog runs on every call, so a second DoModal reloads and
// reshows the same window.
int CDialog::DoModal() {
    if (!m_bCreated) {
        CreateFromTemplate();
        m_bCreated = true;
    }
    OnInitDialog();
    CentreOnParent();
    FitIntoWorkArea(*this);
    return ShowModal();
}

// EndModal is used only during a modal run; otherwise the code is stored and the window hidden.
void CDialog::EndDialog(int result) {
    if (IsModal()) {
        EndModal(result);
    } else {
        SetReturnCode(result);
        Hide();
    }
}

// Returns FALSE on the first failure. When saving, members exchanged before it are already
// written.
BOOL CDialog::UpdateData(BOOL saveAndValidate) {
    CDataExchange exchange(this, saveAndValidate);
    DoDataExchange(&exchange);
    return exchange.Failed() ? FALSE : TRUE;
}

// Searches direct children only and returns the first with the id.
wxWindow* CDialog::GetDlgItem(int id) const {
    for (wxWindow* child : GetChildren()) {
        if (child->GetId() == id) return child;
    }
    return nullptr;
}

void CDialog::DoDataExchange(CDataExchange*) {}

// Loads the members into the controls.
BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK() {
    // A failed check leaves the dialog open.
    if (!UpdateData(TRUE)) return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }
