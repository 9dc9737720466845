#include "consoleview.h"

#include <algorithm>
#include <cstring>

namespace {

// The test list's line as the test entry writes it: the Test Code padded to 16 characters, the
// start date ("YYYY/MM/DD HH:MM") padded to 18, the status. A code of 16 characters or more runs
// straight into its date. A code is letters, digits, '-' and '_', so the date starts four
// characters before the line's first '/'. false when the line has no such date.
bool SplitTestLine(const std::string& line, std::string* code, std::string* rest) {
    const std::size_t slash = line.find('/');
    if (slash == std::string::npos || slash < 5) return false;
    const std::size_t date = slash - 4;
    for (std::size_t i = date; i < slash; ++i)
        if (line[i] < '0' || line[i] > '9') return false;
    std::size_t end = date;
    while (end > 0 && line[end - 1] == ' ') --end;
    for (std::size_t i = 0; i < end; ++i) {
        const char c = line[i];
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                             c == '_';
        if (!allowed) return false;
    }
    *code = line.substr(0, end);
    *rest = line.substr(date);
    return true;
}

// The lines with the code column as wide as the longest code and a blank, 16 at least: every
// code keeps a blank before its date, and the dates stay in one column.
std::vector<std::string> AlignTestLines(const std::vector<std::string>& lines) {
    std::vector<std::string> codes(lines.size()), rests(lines.size());
    std::vector<bool> split(lines.size());
    std::size_t width = 16;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        split[i] = SplitTestLine(lines[i], &codes[i], &rests[i]);
        if (split[i]) width = std::max(width, codes[i].size() + 1);
    }
    std::vector<std::string> out;
    for (std::size_t i = 0; i < lines.size(); ++i)
        out.push_back(split[i] ? codes[i] + std::string(width - codes[i].size(), ' ') + rests[i] : lines[i]);
    return out;
}

}  // namespace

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
        for (const std::string& l : AlignTestLines(m_list)) text += "  " + Printable(l.c_str()) + "\n";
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
