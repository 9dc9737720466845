// The modal dialog every window of the program builds on: a template of controls placed in
// dialog units, a set-up step, and an exchange of values between the controls and the dialog
// object's own members.
//
// The object is made on the caller's stack and its members filled; DoModal creates the window
// and its controls from the template, runs OnInitDialog (whose base shows the members in the
// controls), runs the modal loop and returns the id that ended it. The members stay readable
// after DoModal; the window itself lives as long as the object.
//
// Buttons IDOK (1) and IDCANCEL (2) call OnOK and OnCancel; so do Enter on the default button,
// Escape and the window's close box (OnCancel). OnOK reads and checks every control
// (UpdateData(TRUE)) and ends the dialog with IDOK only when all are valid; a refused value is
// told to the user in a message box, its control gets the focus and the dialog stays open.
//
// User-interface thread only.
#pragma once

#include <wx/dialog.h>

#include <span>

// IDOK and IDCANCEL: the ids with which a dialog ends on its OK and Cancel buttons, which are
// also those buttons' control ids.
#include "gui/dialogids.h"
#include "platform/wintypes.h"
#include "toolkit/estring.h"

class wxWindow;
class wxComboBox;
class wxTextCtrl;
class wxButton;
class wxString;


// One control of a dialog template; position and size in dialog units of the template's font.
struct DialogItem {
    enum Kind {
        Label,
        Edit,           // one line
        NumberEdit,     // one line, typing limited to digits
        MultiLineEdit,  // vertical and horizontal scrolling, no wrapping
        CheckBox,       // toggles itself
        DropDownList,   // a combo box whose text is one of its entries
        PushButton,
        DefaultPushButton  // pressed by Enter
    };
    int id;  // wxID_ANY for controls that no code names
    Kind kind;
    const char* text;
    int x, y, cx, cy;
};

struct DialogTemplate {
    const char* caption;
    int pointSize;  // of the toolkit's default GUI font, which every template uses
    int cx, cy;     // client area, dialog units
    std::span<const DialogItem> items;
};

class CDialog;

// One exchange between a dialog's controls and its members: to the controls, or from them with
// validation. The first refused value ends the exchange; what was read before it stays read.
class CDataExchange {
public:
    CDataExchange(CDialog* dialog, BOOL saveAndValidate) : m_pDlgWnd(dialog), m_bSaveAndValidate(saveAndValidate) {}

    CDialog* m_pDlgWnd;
    BOOL m_bSaveAndValidate;

    // The control with this id, which later validations refer to; NULL (and the exchange
    // failed) when the dialog has none.
    wxWindow* PrepareCtrl(int id);
    // Tells the user why the last prepared control's value is refused, gives that control the
    // focus with its text selected, and ends the exchange.
    void Fail(const char* message);
    bool Failed() const { return m_bFailed; }

private:
    wxWindow* m_pLastControl = nullptr;
    bool m_bFailed = false;
};

// An unsigned decimal number: optional blanks around at most ten digits whose value fits 32 bits;
// anything else (empty, a sign, other characters) is refused.
void DDX_Text(CDataExchange* pDX, int id, DWORD& value);
// The text as it stands (Latin-1, as the engines keep texts; a character outside it reads as '?').
void DDX_Text(CDataExchange* pDX, int id, eString& value);
void DDX_Check(CDataExchange* pDX, int id, BOOL& value);
// Binds a member to the control of that id; both directions, no value exchanged.
void DDX_Control(CDataExchange* pDX, int id, wxComboBox*& control);
void DDX_Control(CDataExchange* pDX, int id, wxTextCtrl*& control);
void DDX_Control(CDataExchange* pDX, int id, wxButton*& control);
// Refuses a value read just before outside min..max; does nothing when showing values.
void DDV_MinMaxUInt(CDataExchange* pDX, DWORD value, DWORD min, DWORD max);

// Texts between the engines (Latin-1 bytes) and the toolkit (Unicode).
wxString TextFromLatin1(const char* text);
eString TextToLatin1(const wxString& text);

class CDialog : public wxDialog {
public:
    CDialog(const DialogTemplate& dialogTemplate, wxWindow* parent);
    ~CDialog() override;
    CDialog(const CDialog&) = delete;
    CDialog& operator=(const CDialog&) = delete;

    int DoModal();
    // Ends the modal loop with this id (a dialog not running modally is hidden).
    void EndDialog(int result);
    // TRUE: controls to members, with validation; FALSE: members to controls. FALSE when a value
    // was refused.
    BOOL UpdateData(BOOL saveAndValidate = TRUE);
    // The control of this id among the dialog's controls, or NULL.
    wxWindow* GetDlgItem(int id) const;

    virtual void DoDataExchange(CDataExchange* pDX);
    // Shows the members in the controls. TRUE lets the toolkit place the focus.
    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();

    // The fixed-pitch font of the dialogs' lists and logs: 13 pixels high, normal weight.
    static wxFont MakeFixedPitchFont();

private:
    void CreateFromTemplate();

    const DialogTemplate& m_template;
    wxWindow* m_pParent;
    bool m_bCreated = false;
};
