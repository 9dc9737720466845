// The results window: one test's delay/jitter/buffer graph above its packet loss graph, both
// drawn by the graph generator as PNG files, and below them the list of the quality events the
// generator found. Combo boxes choose the direction, the line or the average, the series and
// the scales; a rectangle dragged over a graph zooms into its time and value ranges, a right
// click steps back through the last 100 views, "Reset Graph" returns to the whole test, and
// "PDF Report" writes the report of the view. Every change runs the whole generator again on
// the test log and shows two new images; nothing is cached between renders.
//
// The main window creates it on the stack, hands it the log path, the temporary folder (the
// PNG files of every render stay there until the main window empties it after the window has
// closed) and the Test Code, runs it modally and destroys it. User-interface thread only.
#pragma once

#include <wx/bitmap.h>
#include <wx/dialog.h>

#include <array>
#include <string>

#include "platform/wintypes.h"
#include "results/cqosgraph.h"
#include "results/resultsview.h"

class wxChoice;
class wxListCtrl;
class wxStaticBitmap;
class wxStaticBox;
class wxMouseEvent;
class wxSizeEvent;
class wxInitDialogEvent;

// Control ids of the results window.
enum : int {
    IDC_VR_CLOSE = 1,
    IDC_VR_DELAY_IMAGE = 1016,
    IDC_VR_LOSS_IMAGE = 1017,
    IDC_VR_ZOOM_RECT = 1018,
    IDC_VR_DIRECTION = 1019,
    IDC_VR_DELAY_SERIES = 1020,
    IDC_VR_LOSS_SERIES = 1021,
    IDC_VR_RESET = 1022,
    IDC_VR_EVENTS = 1032,
    IDC_VR_HELP = 1035,
    IDC_VR_LINE = 1036,
    IDC_VR_PDF = 1037,
    IDC_VR_DELAY_SCALE = 1045,
    IDC_VR_LOSS_SCALE = 1046,
};

// The list's sort order: 1 when the first start time is later, -1 when earlier, 0 when equal.
int CompareEventStart(wxIntPtr start1, wxIntPtr start2, wxIntPtr unused);

class CViewResultsDlg : public wxDialog {
public:
    // Modal results: 1 for "Close", 2 when the window was closed otherwise (close box, Escape).
    static constexpr int kClosed = 1;
    static constexpr int kCancelled = 2;
    static constexpr int kHistorySize = 100;

    explicit CViewResultsDlg(wxWindow* parent);
    ~CViewResultsDlg() override;

    // Each keeps a copy; NULL is an empty text.
    void SetLogPath(const char* path);
    void SetTempFolder(const char* folder);  // ends with '/'
    void SetTestCode(const char* code);

    // Sets the window up (combo boxes, list, first render) and runs it modally.
    int DoModal();

    // One complete update: runs the generator for the current client size, takes its ranges,
    // refills the events list and shows the two new images. hide hides the images while they
    // are replaced; remember pushes the view onto the zoom history. FALSE (with the generator's
    // message shown) when the generator fails: images, list, ranges and history stay.
    BOOL RenderGraphs(BOOL hide, BOOL remember);
    // Builds the option line from the window's settings and runs the generator into g. FALSE,
    // after showing the message, when the options or the log cannot be read.
    BOOL RunGraphGenerator(CQosGraph& g, const std::string& delayPng, const std::string& lossPng, int width,
                           int height);
    void FillEventsList(CQosGraph& g);
    // Writes the PDF report of the current view to path: both directions are generated with
    // the window's settings. FALSE, after showing why, when it could not be written.
    BOOL WritePdfReport(const char* path, BOOL downstream, BOOL upstream, BOOL delayGraph, BOOL lossGraph, BOOL events);

    // The seven texts of an event's row: event, start, end, duration, loss, delay and jitter
    // (times shown offsetSeconds east of UTC); all empty for a type that has no row.
    static std::array<std::string, 7> EventRowTexts(const QosEvent& e, int offsetSeconds);
    // The row colour that the event column's text selects (white for anything else).
    static wxColour EventColour(const wxString& eventText);

    // Handlers, public so that their contracts can be exercised with points in client pixels.
    void OnLButtonDown(int x, int y);
    void OnMouseMove(int x, int y);
    void OnLButtonUp();
    void OnRButtonUp(int x, int y);

    // What the window holds, for its owner's tests.
    const ResultsView& View() const { return m_view; }
    const std::string& LastOptions() const { return m_strLastOptions; }
    int HistoryCount() const { return m_nHistoryCount; }
    int HistoryIndex() const { return m_nHistoryIndex; }
    const std::string& DelayPng() const { return m_strDelayPng; }
    const std::string& LossPng() const { return m_strLossPng; }
    struct Bounds {
        int left = 0, right = 0, delayTop = 0, delayBottom = 0, lossTop = 0, lossBottom = 0;
    };
    const Bounds& DataBounds() const { return m_bounds; }
    bool Initialised() const { return m_bInitialised != 0; }
    // The top of the delay graph's image in client pixels: 60, or further down when the
    // controls above need more room in the toolkit's font. The whole layout below follows it.
    int GraphsTop() const { return m_nGraphsTop; }

private:
    struct Layout {
        int width, height, graphHeight;
    };
    Layout ComputeLayout();
    void OnInitDialog(wxInitDialogEvent& event);
    void OnSize(wxSizeEvent& event);
    void OnMouse(wxMouseEvent& event);
    void OnSelchangeDirection();
    void OnSelchangeLine();
    void OnSelchangeDelayGraph();
    void OnSelchangeLossGraph();
    void OnSelchangeDelayScale();
    void OnSelchangeLossScale();
    void OnResetGraph();
    void OnHelp();
    void OnPdfReport();
    void AddEventRow(const QosEvent& e, int offsetSeconds, long row);
    void SetListColumns(bool withUnits);
    void ShowImage(wxStaticBitmap* image, const std::string& png, int x, int y, bool hide);
    // Shows the zoom rectangle (client pixels) on the image the drag started on, and takes it
    // off both images again.
    void DrawZoomRect(const wxRect& zoom);
    void EndZoomRect();
    // The combo boxes' series and scales into the view.
    void ReadSelections();
    bool InDelayArea(int x, int y) const;
    bool InLossRows(int y) const;
    bool DelayLogarithmic() const;
    bool LossLogarithmic() const;

    struct HistoryEntry {
        LONGLONG tStart = 0, tEnd = 0;
        int nDelayHigh = 0, nDelayLow = 0;
        double dLossLow = 0, dLossHigh = 0;
    };
    HistoryEntry CurrentRanges() const;
    void RestoreRanges(const HistoryEntry& h);

    int m_bInitialised = 0;
    wxStaticBitmap* m_pDelayImage = nullptr;
    wxStaticBitmap* m_pLossImage = nullptr;
    wxStaticBox* m_pZoomRect = nullptr;
    ResultsView m_view;  // paths, Test Code, selection, ranges and thresholds
    int m_nHistoryIndex = -1;
    int m_nHistoryCount = 0;
    std::array<HistoryEntry, kHistorySize> m_history{};
    Bounds m_bounds;
    wxPoint m_ptDragStart{0, 0};
    wxPoint m_ptDragCurrent{0, 0};
    wxChoice* m_pDirection = nullptr;
    wxChoice* m_pDelaySeries = nullptr;
    wxChoice* m_pLossSeries = nullptr;
    wxListCtrl* m_pEvents = nullptr;
    wxChoice* m_pLine = nullptr;
    wxChoice* m_pDelayScale = nullptr;
    wxChoice* m_pLossScale = nullptr;
    wxSize m_renderedSize{0, 0};
    int m_nGraphsTop = 60;  // the client size of the last render
    std::string m_strLastOptions;
    std::string m_strDelayPng, m_strLossPng;
    wxBitmap m_delayBitmap, m_lossBitmap;  // as rendered, shown while no drag goes on
};
