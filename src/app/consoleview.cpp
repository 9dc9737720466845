#include "consoleview.h"

#include <cstring>

std::string CConsoleView::Printable(const char* text) {
    std::string out;
    for (const char* p = text ? text : ""; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\r') continue;
        if (c == '\n' || c == '\t' || (c >= 0x20 && c != 0x7F)) {
            out += static_cast<char>(c);
        } else {
            out += '?';
        }
    }
    return out;
}

void CConsoleView::Print(const std::string& text) {
    std::fputs(text.c_str(), m_out);
    std::fflush(m_out);
}

void CConsoleView::SetStatusText(const char* text) {
    const std::string now = text ? text : "";
    // The waiting state shows a countdown after the status; the countdown is not news.
    if (now.compare(0, m_shownStatus.size(), m_shownStatus) == 0 &&
        now.find_first_not_of("0123456789", m_shownStatus.size()) == std::string::npos)
        return;
    m_shownStatus = now;
}

void CConsoleView::PrintStatus() {
    if (m_shownStatus == m_printedStatus) return;
    if (m_shownStatus.compare(0, m_printedStatus.size(), m_printedStatus) == 0) {
        Print(Printable(m_shownStatus.c_str() + m_printedStatus.size()));
    } else {
        Print("\n" + Printable(m_shownStatus.c_str()));
    }
    m_printedStatus = m_shownStatus;
}

void CConsoleView::SetRunningText(const char* text) {
    const std::string now = text ? text : "";
    // The last line of a running test is its clock: print only when more than that changed.
    const std::size_t clock = now.rfind('\n');
    const std::string head = clock == std::string::npos ? now : now.substr(0, clock);
    if (head == m_printedRunningHead) return;
    m_printedRunningHead = head;
    PrintStatus();
    Print("\n" + Printable(now.c_str()) + "\n");
}

void CConsoleView::SetQualityCell(int row, int column, const char* text) {
    if (row < 0 || row > 2 || column < 1 || column > 4) return;
    if (m_cells[row][column] == text) return;
    m_cells[row][column] = text;
    m_bCellsChanged = true;
}

void CConsoleView::SetTestList(const std::vector<eString>& lines, int) {
    std::vector<std::string> now;
    for (const eString& l : lines) now.emplace_back(static_cast<const char*>(l));
    if (now == m_list) return;
    m_list = now;
    m_bListChanged = true;
}

void CConsoleView::Flush() {
    PrintStatus();
    if (m_bListChanged) {
        m_bListChanged = false;
        std::string text = "\nTests (newest first):\n";
        for (const std::string& l : m_list) text += "  " + Printable(l.c_str()) + "\n";
        Print(text);
    }
    if (m_bCellsChanged) {
        m_bCellsChanged = false;
        static const char* const kRows[3] = {"Delay", "Jitter", "Packet Loss"};
        char line[160];
        std::string text = "\n";
        std::snprintf(line, sizeof line, "%-12s %12s %12s %12s %12s\n", "Measurement", "Down Stream", "Last 5 min",
                      "Up Stream", "Last 5 min");
        text += line;
        for (int r = 0; r < 3; ++r) {
            std::snprintf(line, sizeof line, "%-12s %12s %12s %12s %12s\n", kRows[r], m_cells[r][1].c_str(),
                          m_cells[r][2].c_str(), m_cells[r][3].c_str(), m_cells[r][4].c_str());
            text += line;
        }
        Print(text);
    }
}

MessageAnswer CConsoleView::ShowMessage(const char* text, MessageIcon icon, MessageButtons buttons) {
    PrintStatus();
    Print("\n" + std::string(icon == MessageIcon::Warning ? "[warning] " : "[message] ") + Printable(text) + "\n");
    // The Test Code on the command line is the user's answer: an existing stopped test of
    // that code is continued.
    return buttons == MessageButtons::YesNoCancel ? MessageAnswer::Yes : MessageAnswer::Ok;
}

int CConsoleView::AskStopTest(const char* testCode, const char*) {
    if (!m_bStopRequested) return STOP_PROMPT_CONTINUE_IN_BACKGROUND;
    m_bStopRequested = false;
    Print("\nStopping test " + Printable(testCode) + "\n");
    return STOP_PROMPT_STOP;
}

bool CConsoleView::AskContinueLastTest(const char* testCode, const char* startTimeText) {
    Print("\nContinuing the last test " + Printable(testCode) + ", started on " + Printable(startTimeText) + "\n");
    return true;
}
