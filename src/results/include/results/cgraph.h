// The drawing surface of every graph: one true-colour image with a fixed palette and fixed
// margins, a plot area with a time axis and a value axis, an optional events band of four rows
// below the plot, and PNG output.
//
// Geometry (origin top left, y downwards; W, H the image size; margins L 50, R 20, T 30, B 50;
// E the events height; plot width PW = W - 70, plot height PH = H - 80 - E):
//   frame      (L, T) - (W - R, H - B)
//   data area  (L, T) - (W - R, Yb), Yb = T + PH
//   events     (L, Yb + 1) - (W - R, H - B), four rows of E / 4 pixels
// A time t maps to x = L + floor((t - start) / (end - start) * PW). Colours passed in are
// 0xRRGGBB integers. All text is GD's small font, 6 x 13 pixels a character.
//
// A range that does not grow (an end time not after the start, a maximum not above the
// minimum, as an all-zero series gives) is widened to one unit, so no mapping divides by zero.
//
// Every text drawn is also kept in a list (GetTexts) with its position, so that what the axes
// say can be checked without reading pixels.
//
// A canvas whose size is outside 1..kMaxSide or leaves no plot area has no image: every
// operation does nothing and WritePng writes no file. User-interface thread only.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "platform/wintypes.h"

struct gdImageStruct;

// UTC broken-down time of t; every field 0 when the C library cannot convert it.
void GmTime(std::tm* out, LONGLONG t);

class CGraph {
public:
    static constexpr int kMaxSide = 16384;
    static constexpr int kCharWidth = 6;
    static constexpr int kCharHeight = 13;

    struct Text {
        int x;
        int y;
        std::string text;
    };

    CGraph(int width, int height, int eventsHeight);
    ~CGraph();
    CGraph(const CGraph&) = delete;
    CGraph& operator=(const CGraph&) = delete;

    bool IsValid() const { return m_pImage != nullptr; }

    // Opaque background bands of the data area: good zone below good, bad zone above bad, the
    // average zone between (log: the scale is base-10 logarithmic).
    void DrawQualityBands(double good, double bad, int goodColour, int averageColour, int badColour, double min,
                          double max, int log);
    // Row labels of the events band, in the left margin. Returns count.
    int DrawEventRows(const char* const* names, const int* colours, int count);
    // Grid, ticks and labels of the time axis and the "From ... To ..." range line; times are
    // shown as UTC plus offsetSeconds.
    void DrawTimeAxis(LONGLONG start, LONGLONG end, int offsetSeconds);
    void DrawValueAxis(double min, double max, int log);
    void DrawTitle(const char* text);
    void DrawFooter(const char* text);
    // One series against time. A negative value (after the first) is skipped; points 15 s or
    // more apart are not joined; fewer than 100 points get square markers. extra is not used.
    void DrawSeries(LONGLONG start, LONGLONG end, const LONGLONG* times, double max, double min, const double* values,
                    int count, int colour, int extra, int dots, int log);
    // Series names at the top left, edge to edge. colours[i] receives the allocated colour.
    int DrawLegend(const char* const* names, int* colours, int count);
    // One event bar in row 1..4 of the events band; row 0 draws nothing.
    void DrawEvent(LONGLONG start, LONGLONG end, LONGLONG eventStart, LONGLONG eventEnd, int row, int colour);
    // Writes the image as PNG. False when the file cannot be written or the encoder fails.
    bool WritePng(const char* path);
    // Frees what WritePng keeps on the calling thread for the next image (the encoder's memory
    // and the file's bytes).
    static void ReleaseEncoderMemory();
    // The image's pixels as WritePng stores them: red, green and blue bytes, rows top down.
    // Empty for a canvas without an image.
    void RgbPixels(std::vector<BYTE>* out) const;
    void ClipPoint(int* x, int* y) const;

    // Series against sample index.
    void DrawIndexSeries16(int max, int min, const WORD* values, int count, int colour, int lossColour, BYTE dots);
    void DrawIndexSeries(int, int, int, int min, int max, const LONG* values, int count, int colour);
    void DrawIndexSeriesReal(int max, int min, const double* values, int count, int colour);

    // Layout, for the renderers and tests.
    int Width() const { return m_nWidth; }
    int Height() const { return m_nHeight; }
    int Left() const { return kLeft; }
    int Right() const { return m_nWidth - kRight; }
    int Top() const { return kTop; }
    int DataBottom() const { return kTop + m_nPlotHeight; }  // Yb
    int FrameBottom() const { return m_nHeight - kBottom; }
    int PlotWidth() const { return m_nPlotWidth; }
    int PlotHeight() const { return m_nPlotHeight; }
    int TimeToX(LONGLONG t, LONGLONG start, LONGLONG end) const;
    const std::vector<Text>& GetTexts() const { return m_texts; }

private:
    static constexpr int kLeft = 50;
    static constexpr int kRight = 20;
    static constexpr int kTop = 30;
    static constexpr int kBottom = 50;

    // gdImageFilledRectangle, the same pixels, without a call per pixel for opaque colours.
    void FillRectangle(int x1, int y1, int x2, int y2, int colour);
    int Allocate(int rgb) const;
    int AllocateAlpha(int rgb, int alpha) const;
    void String(int x, int y, const char* text, int colour);
    // y of a value on the linear or logarithmic scale (min and max as the caller gives them).
    int ValueToY(double v, double min, double max, bool log) const;
    void FrameIndexSeries();
    int IndexToX(int i, int count) const;
    int IndexValueToY(double v, double min, double max) const;

    gdImageStruct* m_pImage = nullptr;
    int m_black = 0, m_white = 0, m_silver = 0, m_darkGrey = 0, m_lightGrey = 0, m_red = 0, m_green = 0, m_blue = 0,
        m_magenta = 0, m_yellow = 0, m_orange = 0, m_majorGrid = 0, m_minorGrid = 0;
    int m_nWidth = 0;
    int m_nHeight = 0;
    int m_nEventsHeight = 0;
    int m_nPlotWidth = 0;
    int m_nPlotHeight = 0;
    std::vector<Text> m_texts;
};
