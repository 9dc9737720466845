// The records of the test manager's two lists: a test of the test list (kept in the settings
// file) and a network interface the source-address probe may send from.
#pragma once

#include "platform/wintypes.h"
#include "toolkit/estring.h"

// A test's state as a number; the status text goes with it.
enum TestEntryState : int {
    TEST_STATE_UNKNOWN = 0,    // a status text read from the file that is none of the four
    TEST_STATE_ACTIVE = 1,     // added, or continued, and running
    TEST_STATE_COMPLETED = 2,  // the server reported it completed
    TEST_STATE_STOPPED = 3,    // stopped by the user, or left running when the program ended
    TEST_STATE_EXPIRED = 4,    // the server answered that its Test Code expired
};

// One test of the list, oldest first in the test manager.
class TestEntry {
public:
    // Sets the state and its status text ("Active", "Completed", "Stopped", "Expired"; any other
    // number gives state 0 and "Unknown") and rebuilds the display line.
    void SetState(int state);
    // The display line: the Test Code padded with blanks to 16 characters, the start time text
    // padded to 18, then the status text (a field already that long gets no blank).
    void FormatLine();

    eString m_strTestCode;   // "TestCode" in the file
    eString m_strStartTime;  // "StartTime": "2024/03/05 14:07" as the main window formats it
    eString m_strStatus;     // "Status": the text as read or set
    int m_iState = TEST_STATE_UNKNOWN;
    eString m_strLine;      // what the test list shows
    LONG m_iStartTime = 0;  // "StartTimeGMT": seconds since 1970 UTC
};

// One network interface with an IPv4 address.
struct InterfaceEntry {
    eString m_strIPAddress;  // dotted text
    eString m_strName;       // the system's interface name ("eth0"), as SelectedInterface stores it
    int m_iNormal = 0;       // 1 for an ordinary interface; 0 for wireless, loopback or tunnel
    int m_iIndex = 0;        // the system's interface index
};
