// The pages of the PDF report, laid out from the downstream and upstream generations.
#pragma once

#include <string>
#include <vector>

#include "results/cqosgraph.h"
#include "results/pdflayout.h"
#include "results/resultsview.h"

struct PdfReportInput {
    const ResultsView* view = nullptr;
    PdfReportOptions options;
    CQosGraph* up = nullptr;  // statistics computed; its events are sorted here
    CQosGraph* down = nullptr;
    std::string strDelayUpPng, strDelayDownPng, strLossUpPng, strLossDownPng;
    // The graphs' pixels, when up and down kept them (CQosGraph::KeepGraphPixels): placed in
    // the document instead of the PNG files being decoded.
    bool bGraphPixels = false;
    LONGLONG tNow = 0;  // "Report generated on"
};

// Page 1 the summary; page 2 the work hours (tests of a day or more); then the delay graph
// page, the loss graph page and the event tables, as the options ask.
std::vector<PdfPage> LayoutPdfReport(const PdfReportInput& in);

// The libharu back end: draws the pages into a new document and saves it. False, with message
// set, when the document cannot be created, an image cannot be loaded or the file written.
bool WritePdfPages(const std::vector<PdfPage>& pages, const std::string& path, std::string* message);
