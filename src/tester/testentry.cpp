/*
 * Keeps a test entry's status text and a display line of test code, start time and status; each
 * state change rebuilds the line.
 */
#include "tester/testentry.h"

namespace {

void AppendPadded(eString& line, const eString& field, int width) {
    line += field;
    // Pads only up to width: a longer field is kept whole and pushes the later columns right.
    for (int n = field.GetLength(); n < width; ++n) line += ' ';
}

}  // namespace

void TestEntry::SetState(int state) {
    static const char* const kTexts[] = {"Unknown", "Active", "Completed", "Stopped", "Expired"};
    m_iState = (state >= TEST_STATE_ACTIVE && state <= TEST_STATE_EXPIRED) ? state : TEST_STATE_UNKNOWN;
    m_strStatus = kTexts[m_iState];
    FormatLine();
}

void TestEntry::FormatLine() {
    eString line("");
    AppendPadded(line, m_strTestCode, 16);
    AppendPadded(line, m_strStartTime, 18);
    line += m_strStatus;
    m_strLine = line;
}
