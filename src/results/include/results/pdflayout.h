// The pages of a report as a list of drawing primitives at page points, built by code that
// knows nothing of the PDF library; a thin back end (WritePdfPages) draws the list.
//
// Pages are US letter, portrait, 612 x 792 points, origin at the bottom left. The layout
// places things at layout points (x, row): page point (x + 31, 761 - row), so x runs from 0 to
// 550 between margins of 31 points and rows run downwards from 31 points below the top; a
// text's baseline lies on its row. Fonts are the standard "Helvetica" and "Courier".
#pragma once

#include <string>
#include <vector>

#include "platform/wintypes.h"

struct PdfItem {
    enum Kind { Text, Line, FilledRect, Image };
    Kind kind = Text;
    double x = 0, y = 0;    // text: baseline start; line: first point; rectangle, image: lower left
    double x2 = 0, y2 = 0;  // line: second point
    double w = 0, h = 0;    // rectangle, image: size
    double lineWidth = 0;   // line
    int rgb = 0;            // rectangle: fill colour 0xRRGGBB
    std::string font;       // text
    int fontSize = 0;       // text
    std::string text;       // text; image: the PNG file
    // image: the PNG file's pixels when the caller has them (red, green, blue a pixel, rows top
    // down, pixelWidth x pixelHeight), placed instead of decoding the file; they must outlive
    // the drawing of the pages.
    const BYTE* pixels = nullptr;
    int pixelWidth = 0, pixelHeight = 0;
};

struct PdfPage {
    std::vector<PdfItem> items;
};

// Width in points of text in one of the standard fonts, from the fonts' published metrics.
double PdfTextWidth(const std::string& font, int size, const std::string& text);

// "MM/DD hh:mm:ss AM" (hours 0-11, PM with the hour less 12, a blank before a one-digit
// hour, no year) of a time in seconds since 1970; local adds the local zone's offset at that
// instant, else the time is shown as UTC.
std::string FormatReportTime(LONGLONG seconds, bool local);
// "2 days 1 hour 5 minutes " and the like; seconds are dropped, zero parts left out.
std::string FormatDuration(LONGLONG seconds);

class CPdfLayout {
public:
    static constexpr double kPageWidth = 612;
    static constexpr double kPageHeight = 792;
    static double PageX(double x) { return x + 31; }
    static double PageY(double row) { return 761 - row; }

    void NewPage();
    void SetFont(const char* name, int size);
    // A text at a layout point, underlined u points below the baseline when u > 0.
    void Text(int x, int row, const std::string& text, int underline = 0);
    void Line(double x1, double row1, double x2, double row2, double width);
    // At page points.
    void FilledRect(double x, double y, double w, double h, int rgb);
    // pixels: the file's image as PdfItem keeps it, or NULL to have the file decoded.
    void Image(const std::string& path, double x, double y, double w, double h, const BYTE* pixels = nullptr,
               int pixelWidth = 0, int pixelHeight = 0);
    // A good / average / poor scale from x to x + 275 with the value's mark (none for a value
    // that is not a figure) and, with labels, "0 unit", "good unit" and "bad unit" under it.
    void RatingScale(int x, int row, int good, int bad, const char* unit, double value, bool labels);
    // One coloured row of an event table (types 1 to 4; others draw nothing).
    void EventRow(int row, int type, LONGLONG start, LONGLONG end, LONGLONG duration, double loss, double delay,
                  double jitter);
    double TextWidth(const std::string& text) const { return PdfTextWidth(m_font, m_size, text); }

    const std::vector<PdfPage>& Pages() const { return m_pages; }

private:
    PdfPage& Page();
    // A rectangle or an image item at page points.
    void Box(PdfItem::Kind kind, double x, double y, double w, double h, int rgb, const std::string& path);

    std::vector<PdfPage> m_pages;
    std::string m_font = "Helvetica";
    int m_size = 10;
};
