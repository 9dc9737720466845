#include "gui/viewresultsdlg.h"

#include <wx/bitmap.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dcmemory.h>
#include <wx/image.h>
#include <wx/listctrl.h>
#include <wx/log.h>
#include <wx/settings.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

#include "gui/fittotext.h"
#include "gui/messagebox.h"
#include "gui/pdfreportdialog.h"
#include "gui/workarea.h"
#include "platform/calendartime.h"
#include "platform/osrandom.h"
#include "platform/tickcount.h"
#include "results/cgraph.h"

namespace {

constexpr char kCaption[] = "Morvella";

const char* const kDelaySeries[] = {"Delay + Buffer", "Delay + Jitter + Buffer", "Jitter + Buffer", "Delay", "Jitter",
                                    "Buffer",         "Delay + Jitter"};
const char* const kLossSeries[] = {"All Packets Types", "Packet Loss", "Consecutive Packet Loss", "Double Packets",
                                   "Out of Order Packets"};
const char* const kEventNames[] = {"Connectivity", "Packet Loss", "Delay", "Jitter"};
// Column widths as parts of the list's client width; together they fill it.
constexpr int kColumnWidths[7] = {14, 20, 20, 14, 14, 14, 14};
constexpr int kColumnWidthsTotal = 110;
// The graphs start this far down at least; further when the controls above them need it.
constexpr int kGraphsTop = 60;

std::string TimeText(LONGLONG t) {
    std::tm tm{};
    GmTime(&tm, t);
    char text[64];
    std::snprintf(text, sizeof text, "%d/%02d/%02d  %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

// A mean after a padding that lines the numbers up: four blanks below 10, two below 100.
std::string Padded(const char* format, double value) {
    const char* pad = value < 10 ? "    " : value < 100 ? "  " : "";
    return pad + CQosGraph::FormatFigure(format, value);
}

std::string ChoiceText(const wxChoice* choice, const char* none) {
    const int n = choice->GetSelection();
    return n == wxNOT_FOUND ? std::string(none) : std::string(choice->GetString(n).utf8_str());
}

}  // namespace

int CompareEventStart(wxIntPtr start1, wxIntPtr start2, wxIntPtr) {
    if (start1 > start2) return 1;
    if (start1 < start2) return -1;
    return 0;
}

CViewResultsDlg::CViewResultsDlg(wxWindow* parent) {
    Create(parent, 131, "Morvella - View Results", wxDefaultPosition, wxDefaultSize,
           wxCAPTION | wxSYSTEM_MENU | wxRESIZE_BORDER | wxMINIMIZE_BOX | wxMAXIMIZE_BOX | wxCLOSE_BOX);
    // Dialog units follow the template's font: the toolkit's GUI font at 8 points.
    wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    font.SetPointSize(8);
    SetFont(font);
    auto at = [this](int x, int y) { return ConvertDialogToPixels(wxPoint(x, y)); };
    auto size = [this](int w, int h) { return ConvertDialogToPixels(wxSize(w, h)); };
    // Drop-down lists: the template's height is that of the open list; the closed box keeps the
    // toolkit's own height.
    auto width = [this](int w) { return wxSize(ConvertDialogToPixels(wxSize(w, 0)).x, -1); };
    // Labels stand left of their lists, ending 2 units before them.
    auto label = [&](const char* text, int x0, int x1, int y) {
        new wxStaticText(this, wxID_ANY, text, at(x0, y + 2), size(x1 - x0 - 2, 10), wxALIGN_RIGHT);
    };

    if (auto* owner = wxDynamicCast(parent, wxTopLevelWindow); owner != nullptr) SetIcons(owner->GetIcons());

    m_pDelayImage = new wxStaticBitmap(this, IDC_VR_DELAY_IMAGE, wxNullBitmap, at(0, 90), size(15, 13));
    m_pLossImage = new wxStaticBitmap(this, IDC_VR_LOSS_IMAGE, wxNullBitmap, at(0, 113), size(15, 13));
    // The zoom rectangle's place while a drag goes on. The control itself stays hidden: the
    // rectangle is drawn into a copy of the image under it (see DrawZoomRect), which a thin
    // frame control could not do so that it shows on every band and leaves nothing behind.
    m_pZoomRect = new wxStaticBox(this, IDC_VR_ZOOM_RECT, "", at(41, 86), size(20, 20));
    m_pZoomRect->Hide();

    label("Select Delay/Jitter Graph", 0, 88, 0);
    m_pDelaySeries = new wxChoice(this, IDC_VR_DELAY_SERIES, at(88, 0), width(113));
    label("Select Packet Loss Graph", 0, 88, 16);
    m_pLossSeries = new wxChoice(this, IDC_VR_LOSS_SERIES, at(88, 16), width(113));
    label("Type", 203, 240, 0);
    m_pDelayScale = new wxChoice(this, IDC_VR_DELAY_SCALE, at(240, 0), width(91));
    label("Type", 203, 240, 16);
    m_pLossScale = new wxChoice(this, IDC_VR_LOSS_SCALE, at(240, 16), width(91));
    label("Select Direction", 333, 416, 0);
    m_pDirection = new wxChoice(this, IDC_VR_DIRECTION, at(416, 0), width(69));
    label("Select Line", 333, 416, 16);
    m_pLine = new wxChoice(this, IDC_VR_LINE, at(416, 16), width(48));
    new wxButton(this, IDC_VR_RESET, "Reset Graph", at(561, 0), size(50, 14));
    new wxButton(this, IDC_VR_PDF, "PDF Report", at(561, 16), size(50, 14));
    auto* close = new wxButton(this, IDC_VR_CLOSE, "Close", at(617, 0), size(50, 14));
    new wxButton(this, IDC_VR_HELP, "Help", at(617, 16), size(50, 14));
    close->SetDefault();
    m_pEvents = new wxListCtrl(this, IDC_VR_EVENTS, at(0, 447), size(667, 152), wxLC_REPORT | wxBORDER_SUNKEN);
    SetClientSize(size(667, 600));

    Bind(wxEVT_INIT_DIALOG, &CViewResultsDlg::OnInitDialog, this);
    Bind(wxEVT_SIZE, &CViewResultsDlg::OnSize, this);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { EndDialog(kClosed); }, IDC_VR_CLOSE);
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { EndDialog(kCancelled); });
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnResetGraph(); }, IDC_VR_RESET);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnHelp(); }, IDC_VR_HELP);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnPdfReport(); }, IDC_VR_PDF);
    Bind(
        wxEVT_CHOICE, [this](wxCommandEvent&) { OnSelchangeDirection(); }, IDC_VR_DIRECTION);
    Bind(
        wxEVT_CHOICE, [this](wxCommandEvent&) { OnSelchangeDelayGraph(); }, IDC_VR_DELAY_SERIES);
    Bind(
        wxEVT_CHOICE, [this](wxCommandEvent&) { OnSelchangeLossGraph(); }, IDC_VR_LOSS_SERIES);
    Bind(
        wxEVT_CHOICE, [this](wxCommandEvent&) { OnSelchangeLine(); }, IDC_VR_LINE);
    Bind(
        wxEVT_CHOICE, [this](wxCommandEvent&) { OnSelchangeDelayScale(); }, IDC_VR_DELAY_SCALE);
    Bind(
        wxEVT_CHOICE, [this](wxCommandEvent&) { OnSelchangeLossScale(); }, IDC_VR_LOSS_SCALE);
    // The images and the zoom rectangle have no window of their own on every toolkit: their
    // mouse events may come to them or to the dialog, and both are taken in dialog pixels.
    for (wxWindow* w : {static_cast<wxWindow*>(this), static_cast<wxWindow*>(m_pDelayImage),
                        static_cast<wxWindow*>(m_pLossImage), static_cast<wxWindow*>(m_pZoomRect)}) {
        w->Bind(wxEVT_LEFT_DOWN, &CViewResultsDlg::OnMouse, this);
        w->Bind(wxEVT_LEFT_UP, &CViewResultsDlg::OnMouse, this);
        w->Bind(wxEVT_MOTION, &CViewResultsDlg::OnMouse, this);
        w->Bind(wxEVT_RIGHT_UP, &CViewResultsDlg::OnMouse, this);
    }
}

CViewResultsDlg::~CViewResultsDlg() { ReleaseSpareStores(); }  // no redraw follows

void CViewResultsDlg::SetLogPath(const char* path) { m_view.strLogPath = path != nullptr ? path : ""; }
void CViewResultsDlg::SetTempFolder(const char* folder) { m_view.strTempFolder = folder != nullptr ? folder : ""; }
void CViewResultsDlg::SetTestCode(const char* code) { m_view.strTestCode = code != nullptr ? code : ""; }

int CViewResultsDlg::DoModal() {
    // Laid out for a large screen: on a smaller one the window opens as large as the screen
    // allows, and the graphs and the events list take the size it gets.
    CentreOnParent();
    FitIntoWorkArea(*this);
    return ShowModal();
}

void CViewResultsDlg::OnInitDialog(wxInitDialogEvent&) {
    if (m_bInitialised) return;  // shown again: the window keeps its view
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    m_pZoomRect->Hide();
    m_pDirection->Append("Down Stream");
    m_pDirection->Append("Up Stream");
    m_pDirection->SetSelection(0);
    m_view.nDirection = 0;
    m_pLine->Append("Avg");
    m_pLine->Append("All + Avg");
    for (int line = 1; line <= 250; ++line) m_pLine->Append(wxString::Format("%d", line));
    m_pLine->SetSelection(0);
    m_view.nAllLines = 0;
    m_view.nAverage = 1;
    m_view.nLine = 1;
    for (const char* s : kDelaySeries) m_pDelaySeries->Append(s);
    m_pDelaySeries->SetSelection(0);
    for (const char* s : kLossSeries) m_pLossSeries->Append(s);
    m_pLossSeries->SetSelection(0);
    m_pDelayScale->Append("Linear Delay");
    m_pDelayScale->Append("Logarithmic Delay");
    m_pDelayScale->SetSelection(0);
    m_pLossScale->Append("Linear Packet Loss");
    m_pLossScale->Append("Logarithmic Packet Loss");
    m_pLossScale->SetSelection(0);
    SetListColumns(false);
    // The choices now hold their entries: every control with a text of its own is made as big
    // as its text in the toolkit's font, and the graphs start below the controls. The window
    // may have grown for them, and for the events list still at its template's place, which the
    // render moves: it is placed again for its size, and fitted to the screen.
    FitControlsToText(*this);
    CentreOnParent();
    FitIntoWorkArea(*this);
    int controlsBottom = 0;
    for (wxWindow* child : GetChildren())
        if (child != m_pDelayImage && child != m_pLossImage && child != m_pZoomRect && child != m_pEvents)
            controlsBottom = std::max(controlsBottom, child->GetRect().GetBottom() + 1);
    m_nGraphsTop = std::max(kGraphsTop, controlsBottom + 4);
    RenderGraphs(FALSE, TRUE);
    m_bInitialised = 1;
}

void CViewResultsDlg::SetListColumns(bool withUnits) {
    static const char* const plain[7] = {"Event", "Start", "End", "Duration", "Packet Loss", "Delay", "Jitter"};
    static const char* const units[7] = {"Event",           "Start",      "End",        "Duration",
                                         "Packet Loss [%]", "Delay [ms]", "Jitter [ms]"};
    m_pEvents->DeleteAllColumns();
    const int client = m_pEvents->GetClientSize().x;
    int used = 0;
    for (int i = 0; i < 7; ++i) {
        // The last column takes what the others left, so that no heading runs past the list.
        const int width = i < 6 ? client * kColumnWidths[i] / kColumnWidthsTotal : std::max(client - used, 0);
        used += width;
        m_pEvents->InsertColumn(i, withUnits ? units[i] : plain[i], wxLIST_FORMAT_LEFT, width);
    }
}

CViewResultsDlg::Layout CViewResultsDlg::ComputeLayout() {
    const wxSize client = GetClientSize();
    const int top = m_nGraphsTop;
    Layout l{client.x, client.y, (client.y - top) * 45 / 100};
    const int g = l.graphHeight;
    m_bounds.left = 50;
    m_bounds.right = l.width - 20;
    m_bounds.delayTop = top + 30;
    m_bounds.delayBottom = top + g - 110;
    m_bounds.lossTop = top + g + 35;
    m_bounds.lossBottom = top + g + g * 3 / 5 - 45;
    return l;
}

BOOL CViewResultsDlg::RenderGraphs(BOOL hide, BOOL remember) {
    const Layout l = ComputeLayout();
    unsigned random = 0;
    GetOSRandomBytes(&random, sizeof random);
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, "-%u-%u", static_cast<unsigned>(GetTickCount()), random & 0x7FFFFFFF);
    const std::string delayPng = m_view.strTempFolder + "delay" + suffix + ".png";
    const std::string lossPng = m_view.strTempFolder + "loss" + suffix + ".png";

    CQosGraph g;
    if (!RunGraphGenerator(g, delayPng, lossPng, l.width, l.graphHeight)) return FALSE;
    m_renderedSize = wxSize(l.width, l.height);
    m_strDelayPng = delayPng;
    m_strLossPng = lossPng;
    m_view.tRangeStart = g.m_tStart;
    m_view.tRangeEnd = g.m_tEnd;
    m_view.nDelayHigh = g.m_nDelayAxisMax;
    m_view.nDelayLow = g.m_nDelayAxisMin;
    m_view.dLossHigh = g.m_dLossAxisMax;
    m_view.dLossLow = g.m_dLossAxisMin;
    if (remember) {
        m_nHistoryIndex = m_nHistoryIndex >= kHistorySize - 1 ? 0 : m_nHistoryIndex + 1;
        m_nHistoryCount = std::min(m_nHistoryCount + 1, kHistorySize);
        m_history[static_cast<size_t>(m_nHistoryIndex)] = CurrentRanges();
    }

    const int g3 = l.graphHeight * 3 / 5;
    const int top = m_nGraphsTop;
    // The events list takes 28 hundredths of the height, but never reaches past the bottom.
    const int eventsTop = top + l.graphHeight + g3 + 10;
    m_pEvents->SetSize(0, eventsTop, l.width, std::max(std::min(l.height * 28 / 100, l.height - eventsTop), 0));
    FillEventsList(g);
    ShowImage(m_pDelayImage, delayPng, 0, top, hide);
    ShowImage(m_pLossImage, lossPng, 0, top + l.graphHeight + 5, hide);
    return TRUE;
}

void CViewResultsDlg::ShowImage(wxStaticBitmap* image, const std::string& png, int x, int y, bool hide) {
    if (hide) image->Hide();
    // A file that cannot be loaded leaves the image empty; the generator has already said what
    // went wrong when it could not draw.
    wxImage loaded;
    wxBitmap bitmap;
    {
        wxLogNull quiet;
        if (loaded.LoadFile(wxString(png.c_str(), *wxConvFileName), wxBITMAP_TYPE_PNG)) bitmap = wxBitmap(loaded);
    }
    image->SetBitmap(bitmap);
    (image == m_pDelayImage ? m_delayBitmap : m_lossBitmap) = bitmap;
    image->SetSize(x, y, bitmap.IsOk() ? bitmap.GetWidth() : 0, bitmap.IsOk() ? bitmap.GetHeight() : 0);
    if (hide) image->Show();
}

void CViewResultsDlg::ReadSelections() {
    m_view.nLogDelay = DelayLogarithmic() ? 1 : 0;
    m_view.nLogLoss = LossLogarithmic() ? 1 : 0;
    m_view.strDelaySeries = ChoiceText(m_pDelaySeries, "Delay + Buffer");
    m_view.strLossSeries = ChoiceText(m_pLossSeries, "All");
}

BOOL CViewResultsDlg::RunGraphGenerator(CQosGraph& g, const std::string& delayPng, const std::string& lossPng,
                                        int width, int height) {
    // The zone's offset now, so that a window left open across a change of daylight time shows
    // the new local times.
    platform::LocalZone zone;
    m_view.nOffsetSeconds = platform::LocalZoneAt(platform::WallClockSeconds(), &zone) ? zone.offsetSeconds : 0;
    ReadSelections();
    m_strLastOptions = BuildGraphOptions(m_view, width, height);
    std::string message;
    if (!::RunGraphGenerator(m_view, g, delayPng, lossPng, width, height, &message)) {
        ShowMessageBox(this, message, kCaption, MessageIcon::None, MessageButtons::Ok);
        return FALSE;
    }
    return TRUE;
}

std::array<std::string, 7> CViewResultsDlg::EventRowTexts(const QosEvent& e, int offsetSeconds) {
    std::array<std::string, 7> t;
    if (e.m_nType < QosEvent::Connect || e.m_nType > QosEvent::Jitter) return t;
    t[0] = kEventNames[e.m_nType - 1];
    t[1] = TimeText(e.m_tStart + offsetSeconds);
    t[2] = TimeText(e.m_tEnd + offsetSeconds);
    const LONGLONG d = e.m_tEnd - e.m_tStart;
    char text[64];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(d / 3600),
                  static_cast<long long>(d / 60 % 60), static_cast<long long>(d % 60));
    t[3] = text;
    t[4] = Padded("%3.2f", e.m_dMeanLoss);
    t[5] = Padded("%3.1f", e.m_dMeanDelay);
    t[6] = Padded("%3.1f", e.m_dMeanJitterBuffer);
    return t;
}

wxColour CViewResultsDlg::EventColour(const wxString& eventText) {
    if (eventText == "Connectivity") return wxColour(179, 179, 179);
    if (eventText == "Packet Loss") return wxColour(255, 179, 179);
    if (eventText == "Delay") return wxColour(255, 204, 102);
    if (eventText == "Jitter") return wxColour(255, 255, 179);
    return *wxWHITE;
}

void CViewResultsDlg::AddEventRow(const QosEvent& e, int offsetSeconds, long row) {
    const std::array<std::string, 7> texts = EventRowTexts(e, offsetSeconds);
    if (texts[0].empty()) return;
    const long item = m_pEvents->InsertItem(row, wxString::FromUTF8(texts[0].c_str()));
    for (int column = 1; column < 7; ++column) m_pEvents->SetItem(item, column, texts[static_cast<size_t>(column)]);
    m_pEvents->SetItemPtrData(item, static_cast<wxUIntPtr>(e.m_tStart + offsetSeconds));
    m_pEvents->SetItemBackgroundColour(item, EventColour(texts[0]));
}

void CViewResultsDlg::FillEventsList(CQosGraph& g) {
    m_pEvents->Freeze();
    m_pEvents->DeleteAllItems();
    SetListColumns(true);
    // Rows in ascending start time; events of equal start keep the generator's order.
    std::vector<const QosEvent*> events;
    for (const QosEvent& e : g.Events())
        if (e.m_nType != QosEvent::Off) events.push_back(&e);
    const int offset = g.m_nOffsetSeconds;
    std::stable_sort(events.begin(), events.end(), [offset](const QosEvent* a, const QosEvent* b) {
        return CompareEventStart(static_cast<wxIntPtr>(a->m_tStart + offset),
                                 static_cast<wxIntPtr>(b->m_tStart + offset), 0) < 0;
    });
    long row = 0;
    for (const QosEvent* e : events) {
        AddEventRow(*e, offset, row);
        row = m_pEvents->GetItemCount();
    }
    m_pEvents->Thaw();
}

bool CViewResultsDlg::InDelayArea(int x, int y) const {
    return x >= m_bounds.left - 1 && x <= m_bounds.right + 1 && y >= m_bounds.delayTop - 1 &&
           y <= m_bounds.delayBottom + 1;
}

bool CViewResultsDlg::InLossRows(int y) const { return y >= m_bounds.lossTop - 1 && y <= m_bounds.lossBottom + 1; }

bool CViewResultsDlg::DelayLogarithmic() const { return m_pDelayScale->GetSelection() > 0; }
bool CViewResultsDlg::LossLogarithmic() const { return m_pLossScale->GetSelection() > 0; }

CViewResultsDlg::HistoryEntry CViewResultsDlg::CurrentRanges() const {
    return {m_view.tRangeStart, m_view.tRangeEnd, m_view.nDelayHigh,
            m_view.nDelayLow,   m_view.dLossLow,  m_view.dLossHigh};
}

void CViewResultsDlg::RestoreRanges(const HistoryEntry& h) {
    m_view.tRangeStart = h.tStart;
    m_view.tRangeEnd = h.tEnd;
    m_view.nDelayHigh = h.nDelayHigh;
    m_view.nDelayLow = h.nDelayLow;
    m_view.dLossLow = h.dLossLow;
    m_view.dLossHigh = h.dLossHigh;
}

void CViewResultsDlg::OnMouse(wxMouseEvent& event) {
    wxPoint p = event.GetPosition();
    auto* source = wxDynamicCast(event.GetEventObject(), wxWindow);
    if (source != nullptr && source != this) p += source->GetPosition();
    const wxEventType type = event.GetEventType();
    if (type == wxEVT_LEFT_DOWN)
        OnLButtonDown(p.x, p.y);
    else if (type == wxEVT_MOTION)
        OnMouseMove(p.x, p.y);
    else if (type == wxEVT_LEFT_UP)
        OnLButtonUp();
    else if (type == wxEVT_RIGHT_UP)
        OnRButtonUp(p.x, p.y);
    event.Skip();
}

void CViewResultsDlg::OnLButtonDown(int x, int y) {
    if (InDelayArea(x, y) || InLossRows(y)) m_ptDragStart = m_ptDragCurrent = wxPoint(x, y);
    Refresh();
}

void CViewResultsDlg::OnMouseMove(int x, int y) {
    const Bounds& b = m_bounds;
    const bool overDelay = x >= b.left - 5 && x <= b.right + 5 && y >= b.delayTop - 5 && y <= b.delayBottom + 65;
    const bool overLoss = y >= b.lossTop - 5 && y <= b.lossBottom + 5;
    SetCursor(overDelay || overLoss ? wxCursor(wxCURSOR_CROSS) : wxNullCursor);
    if (m_ptDragStart == wxPoint(0, 0)) return;

    x = std::clamp(x, b.left - 5, b.right + 5);
    const int sy = m_ptDragStart.y;
    if (sy >= b.delayTop - 1 && sy <= b.delayBottom + 61)
        y = std::clamp(y, b.delayTop - 5, b.delayBottom + 65);
    else if (sy >= b.lossTop - 1 && sy <= b.lossBottom + 1)
        y = std::clamp(y, b.lossTop - 5, b.lossBottom + 5);
    if (wxPoint(x, y) == m_ptDragCurrent) return;
    const wxRect zoom(std::min(m_ptDragStart.x, x), std::min(sy, y), std::abs(x - m_ptDragStart.x), std::abs(y - sy));
    m_pZoomRect->SetSize(zoom);
    m_ptDragCurrent = wxPoint(x, y);
    DrawZoomRect(zoom);
}

void CViewResultsDlg::DrawZoomRect(const wxRect& zoom) {
    // The rectangle lies on the image the drag started on; a drag outside both draws nothing.
    const int sy = m_ptDragStart.y;
    wxStaticBitmap* image = sy >= m_bounds.lossTop - 1 && sy <= m_bounds.lossBottom + 1 ? m_pLossImage : m_pDelayImage;
    const wxBitmap& rendered = image == m_pDelayImage ? m_delayBitmap : m_lossBitmap;
    if (!rendered.IsOk()) return;
    // A fresh copy of the rendered image each time: the rectangle of the last move is gone with
    // the old copy, so nothing of it stays behind.
    wxBitmap marked = rendered.GetSubBitmap(wxRect(rendered.GetSize()));
    {
        wxMemoryDC dc(marked);
        const wxRect r(zoom.GetPosition() - image->GetPosition(), zoom.GetSize());
        dc.SetBrush(*wxTRANSPARENT_BRUSH);
        // A black line with a white line inside it: one of the two stands out on every colour
        // of the graph (the bands, the grid, the curves).
        dc.SetPen(wxPen(*wxBLACK, 1));
        dc.DrawRectangle(r);
        if (r.width > 2 && r.height > 2) {
            dc.SetPen(wxPen(*wxWHITE, 1));
            dc.DrawRectangle(wxRect(r).Deflate(1));
        }
    }
    image->SetBitmap(marked);
    // The toolkit does not always draw a new picture of the same size by itself.
    image->Refresh(false);
}

void CViewResultsDlg::EndZoomRect() {
    m_pZoomRect->Hide();
    // The images as rendered, without the rectangle.
    if (m_delayBitmap.IsOk()) m_pDelayImage->SetBitmap(m_delayBitmap);
    if (m_lossBitmap.IsOk()) m_pLossImage->SetBitmap(m_lossBitmap);
    m_pDelayImage->Refresh(false);
    m_pLossImage->Refresh(false);
}

void CViewResultsDlg::OnLButtonUp() {
    const wxPoint start = m_ptDragStart, current = m_ptDragCurrent;
    const long long dx = current.x - start.x, dy = current.y - start.y;
    if (start != wxPoint(0, 0) && dx * dx + dy * dy > 10) {
        const Bounds& b = m_bounds;
        const HistoryEntry before = CurrentRanges();
        // Time: in 64 bits, since the span times a pixel offset exceeds 32 bits for tests of
        // a few weeks.
        const LONGLONG s = m_view.tRangeStart, e = m_view.tRangeEnd;
        const LONGLONG x1 = std::min(start.x, current.x), x2 = std::max(start.x, current.x);
        const LONGLONG width = std::max(b.right - b.left, 1);
        const LONGLONG t1 = s + (e - s) * (x1 - b.left) / width;
        const LONGLONG t2 = s + (e - s) * (x2 - b.left) / width;
        if (t1 > s) m_view.tRangeStart = t1;
        if (t2 < e) m_view.tRangeEnd = t2;

        const bool down = start.y < current.y;
        const bool fromDelay = start.y >= b.delayTop - 1 && start.y <= b.delayBottom + 1;
        if (fromDelay && down) {
            const int lo = m_view.nDelayLow, hi = m_view.nDelayHigh;
            const long long span = std::max(b.delayBottom - b.delayTop, 1);
            int newLo, newHi;
            if (DelayLogarithmic()) {
                const double llo = std::log10(lo > 0 ? lo : 1), lhi = std::log10(hi > 0 ? hi : 1);
                newLo = static_cast<int>(std::pow(10.0, llo + (lhi - llo) * (b.delayBottom - current.y) / span));
                newHi = static_cast<int>(std::pow(10.0, llo + (lhi - llo) * (b.delayBottom - start.y) / span));
            } else {
                newLo = static_cast<int>(lo + static_cast<long long>(hi - lo) * (b.delayBottom - current.y) / span);
                newHi = static_cast<int>(lo + static_cast<long long>(hi - lo) * (b.delayBottom - start.y) / span);
            }
            m_view.nDelayLow = std::max(newLo, 0);
            m_view.nDelayHigh = newHi;
            m_view.dLossLow = m_view.dLossHigh = 0;
        } else if (down && start.y >= b.lossTop - 1 && start.y <= b.lossBottom + 1) {
            const double lo = m_view.dLossLow, hi = m_view.dLossHigh;
            const double span = std::max(b.lossBottom - b.lossTop, 1);
            const double fLo = (b.lossBottom - current.y) / span, fHi = (b.lossBottom - start.y) / span;
            double newLo, newHi;
            if (LossLogarithmic()) {
                const double llo = std::log10(lo > 0 ? lo : 0.1), lhi = std::log10(hi > 0 ? hi : 0.1);
                newLo = std::pow(10.0, llo + (lhi - llo) * fLo);
                newHi = std::pow(10.0, llo + (lhi - llo) * fHi);
            } else {
                newLo = lo + (hi - lo) * fLo;
                newHi = lo + (hi - lo) * fHi;
            }
            m_view.dLossLow = std::max(newLo, 0.0);
            m_view.dLossHigh = newHi;
        }
        // A view the generator refuses (a drag without width leaves no time to show) is not
        // kept: the window goes on with the view it shows.
        if (!RenderGraphs(FALSE, TRUE)) RestoreRanges(before);
    }
    m_ptDragStart = m_ptDragCurrent = wxPoint(0, 0);
    EndZoomRect();
    Refresh();
}

void CViewResultsDlg::OnRButtonUp(int x, int y) {
    if (!(InDelayArea(x, y) || InLossRows(y)) || m_nHistoryCount <= 1) return;
    m_nHistoryIndex = m_nHistoryIndex <= 0 ? kHistorySize - 1 : m_nHistoryIndex - 1;
    --m_nHistoryCount;
    RestoreRanges(m_history[static_cast<size_t>(m_nHistoryIndex)]);
    RenderGraphs(FALSE, FALSE);
}

void CViewResultsDlg::OnSize(wxSizeEvent& event) {
    event.Skip();
    // The toolkit also reports sizes that did not change (showing, moving); only a new size in
    // the restored or maximised state is drawn again.
    if (!m_bInitialised || IsIconized() || GetClientSize() == m_renderedSize) return;
    RenderGraphs(TRUE, TRUE);
}

void CViewResultsDlg::OnSelchangeDirection() {
    m_view.nDirection = m_pDirection->GetSelection() > 0 ? 1 : 0;
    m_view.nDelayHigh = m_view.nDelayLow = 0;
    m_view.dLossHigh = m_view.dLossLow = 0;
    RenderGraphs(FALSE, TRUE);
}

void CViewResultsDlg::OnSelchangeLine() {
    const int n = m_pLine->GetSelection();
    if (n == 0) {
        m_view.nAllLines = 0;
        m_view.nAverage = 1;
        m_view.nLine = 1;
    } else if (n == 1) {
        m_view.nAllLines = 1;
        m_view.nAverage = 1;
        m_view.nLine = 1;
    } else {
        m_view.nAllLines = 0;
        m_view.nAverage = 0;
        m_view.nLine = n - 1;
    }
    m_view.nDelayHigh = m_view.nDelayLow = 0;
    m_view.dLossHigh = m_view.dLossLow = 0;
    RenderGraphs(FALSE, TRUE);
}

void CViewResultsDlg::OnSelchangeDelayGraph() {
    m_view.nDelayHigh = m_view.nDelayLow = 0;
    RenderGraphs(FALSE, TRUE);
}

void CViewResultsDlg::OnSelchangeLossGraph() {
    m_view.dLossHigh = m_view.dLossLow = 0;
    RenderGraphs(FALSE, TRUE);
}

void CViewResultsDlg::OnSelchangeDelayScale() { RenderGraphs(FALSE, TRUE); }
void CViewResultsDlg::OnSelchangeLossScale() { RenderGraphs(FALSE, TRUE); }

void CViewResultsDlg::OnResetGraph() {
    m_nHistoryIndex = -1;
    m_nHistoryCount = 0;
    RestoreRanges(HistoryEntry());
    m_ptDragStart = m_ptDragCurrent = wxPoint(0, 0);
    RenderGraphs(FALSE, TRUE);
}

void CViewResultsDlg::OnHelp() {}

void CViewResultsDlg::OnPdfReport() {
    CPDFReportDialog dialog(this);
    dialog.SetTestCode(m_view.strTestCode.c_str());
    if (dialog.DoModal() == CPDFReportDialog::kOk && !dialog.GetOutputPath().empty())
        WritePdfReport(dialog.GetOutputPath().c_str(), dialog.m_bDownstream, dialog.m_bUpstream, dialog.m_bDelayGraph,
                       dialog.m_bLossGraph, dialog.m_bEvents);
}

BOOL CViewResultsDlg::WritePdfReport(const char* path, BOOL downstream, BOOL upstream, BOOL delayGraph, BOOL lossGraph,
                                     BOOL events) {
    ReadSelections();
    PdfReportOptions options;
    options.bDownstream = downstream != FALSE;
    options.bUpstream = upstream != FALSE;
    options.bDelayGraph = delayGraph != FALSE;
    options.bLossGraph = lossGraph != FALSE;
    options.bEvents = events != FALSE;
    std::string message;
    // The writer works on a copy of the view: the window's direction is never changed.
    if (!::WritePdfReport(m_view, path != nullptr ? path : "", options, &message)) {
        ShowMessageBox(this, message, kCaption, MessageIcon::None, MessageButtons::Ok);
        return FALSE;
    }
    return TRUE;
}
