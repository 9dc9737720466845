// The task-dialog kit: a modal dialog with a main instruction, a content text, optional
// expanded information, a main icon, custom buttons (shown as command links: a label with its
// access key, and a note under it) and common buttons, that tells its client which button was
// pressed.
//
// The dialog itself comes from the kit's task-dialog library, looked for each time a dialog is
// to be shown. When the library cannot be had, showing returns a negative status and nothing
// is shown, so that a client falls back to a plain message box.
//
// Texts are Latin-1, as the engine keeps them, and are shown as text (never as markup); the
// label of a custom button is its text up to the first "\n" (an "&" marks the access key), its
// note the rest. User-interface thread only.
#pragma once

#include <string>
#include <vector>

#include "gui/dialogids.h"
#include "platform/wintypes.h"

class wxWindow;

// Status values keep their platform names; other windows may define the same names with the
// same values.
using HRESULT = LONG;
#ifndef S_OK
#define S_OK 0
#endif
#ifndef S_FALSE
#define S_FALSE 1
#endif
// The task-dialog library, or its dialog function, cannot be loaded.
inline constexpr HRESULT XTASKDLG_E_NOT_LOADED = static_cast<HRESULT>(0x8007007EU);

// The common buttons (a set of flags) and the ids they report.
inline constexpr DWORD TDCBF_OK_BUTTON = 0x0001;
inline constexpr DWORD TDCBF_CANCEL_BUTTON = 0x0008;

// Dialog flags.
inline constexpr DWORD TDF_USE_COMMAND_LINKS = 0x0010;
inline constexpr DWORD TDF_NO_DEFAULT_RADIO_BUTTON = 0x4000;

// Main icons.
inline constexpr int TD_NO_ICON = 0;
inline constexpr int TD_WARNING_ICON = -1;

struct TASKDIALOG_BUTTON {
    int nButtonID;
    const char* pszButtonText;
};

class CXTaskDialogMFCClient {
public:
    // Without a parent the dialog is owned by the application's main window.
    explicit CXTaskDialogMFCClient(wxWindow* pParent = nullptr);
    virtual ~CXTaskDialogMFCClient();
    CXTaskDialogMFCClient(const CXTaskDialogMFCClient&) = delete;
    CXTaskDialogMFCClient& operator=(const CXTaskDialogMFCClient&) = delete;

    void SetWindowTitle(const char* title);
    void SetMainInstruction(const char* text);
    void SetContent(const char* text);
    void SetExpandedInformation(const char* text);
    void SetCommonButtons(DWORD buttons);
    void AddFlags(DWORD flags);
    DWORD GetFlags() const { return m_dwFlags; }
    // Copies the buttons: the array need not outlive the call.
    void SetButtons(const TASKDIALOG_BUTTON* buttons, UINT count);
    // A default id that names no button of the dialog makes the first custom button (or, without
    // one, the first common button) the default.
    void SetDefaultButton(int id);
    void SetMainIcon(int icon);

    // Shows the dialog and returns when it closes: S_OK, with the id of the button that closed
    // it in *pnButton; XTASKDLG_E_NOT_LOADED (negative) when the library cannot be had.
    HRESULT DoModal(int* pnButton = nullptr);

    // A button was pressed (a custom button's id, or IDOK/IDCANCEL for a common one; closing the
    // dialog or Escape count as IDCANCEL when the dialog has a Cancel button). S_OK closes the
    // dialog; anything else keeps it open.
    virtual HRESULT OnTaskButtonClicked(int nButtonID);

private:
    wxWindow* m_pParent;
    std::string m_strTitle;
    std::string m_strMainInstruction;
    std::string m_strContent;
    std::string m_strExpandedInformation;
    DWORD m_dwCommonButtons = 0;
    DWORD m_dwFlags = 0;
    std::vector<std::pair<int, std::string>> m_Buttons;
    int m_nDefaultButton = 0;
    int m_nMainIcon = TD_NO_ICON;
};

// What the library's dialog function is given.
struct XTaskDialogConfig {
    wxWindow* pOwner;
    DWORD dwFlags;
    DWORD dwCommonButtons;
    const std::string* pTitle;
    const std::string* pMainInstruction;
    const std::string* pContent;
    const std::string* pExpandedInformation;
    const std::vector<std::pair<int, std::string>>* pButtons;
    int nDefaultButton;
    int nMainIcon;
    CXTaskDialogMFCClient* pClient;  // told of every button pressed
};
using TaskDialogIndirectProc = HRESULT (*)(const XTaskDialogConfig& config, int* pnButton);

// The library's dialog function as the kit finds it now, or nullptr when the library is absent.
TaskDialogIndirectProc LoadTaskDialogIndirect();
// Makes the library present (the default) or absent from the system, as a missing library file
// would; the next dialog to be shown finds it so.
void SetTaskDialogLibraryPresent(bool present);
