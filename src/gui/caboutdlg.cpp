#include "gui/caboutdlg.h"

#include <wx/button.h>
#include <wx/settings.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "gui/dialogids.h"
#include "gui/fittotext.h"
#include "gui/resources.h"
#include "gui/workarea.h"

namespace {

// Controls are placed in dialog units of the box's font.
wxPoint At(wxWindow* box, int x, int y) { return box->ConvertDialogToPixels(wxPoint(x, y)); }
wxSize Sized(wxWindow* box, int w, int h) { return box->ConvertDialogToPixels(wxSize(w, h)); }

}  // namespace

CAboutDlg::CAboutDlg(wxWindow* pParent) : CTrayDialog(IDD_ABOUTBOX, pParent) {
    // A caption and a system menu; no minimise button.
    if (!Create("About Morvella", wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX)) return;
    wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    font.SetPointSize(8);
    SetFont(font);
    SetClientSize(Sized(this, 170, 62));

    new wxStaticBitmap(this, wxID_ANY, wxBitmapBundle(LoadIconResource(IDR_MAINFRAME)), At(this, 14, 14));
    new wxStaticText(this, wxID_ANY, "Morvella, Version 1.1", At(this, 42, 14), Sized(this, 114, 8),
                     wxST_NO_AUTORESIZE);
    new wxStaticText(this, wxID_ANY, "VoIP line-quality tester", At(this, 42, 26), Sized(this, 114, 8),
                     wxST_NO_AUTORESIZE);
    auto* ok = new wxButton(this, IDOK, "OK", At(this, 113, 41), Sized(this, 50, 14));
    FitControlsToText(*this);
    ok->SetDefault();
    ok->SetFocus();
    // OK, Enter and Escape end the box with OK's id.
    SetAffirmativeId(IDOK);
    CentreOnParent();
    FitIntoWorkArea(*this);
}

CAboutDlg::~CAboutDlg() = default;
