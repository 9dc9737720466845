// The running figures of a test: the user agent keeps the newest QoS records of line 1, the first
// G.729 test line, in both directions, and the main window shows from them the delay, the
// jitter-buffer size and the loss, current and over the records held (five minutes at one record
// every 10 s).
//
// Up is the stream from this site to the test server (the server's records), down the stream
// from the server to this site (the records measured here).
//
// Thread safety: every operation takes the statistics lock; nothing in it waits on a disk or a
// network.
#pragma once

#include "platform/criticalsection.h"
#include "platform/wintypes.h"
#include "tester/morvelrecord.h"
#include "toolkit/ctklist.h"
#include "toolkit/smartobject.h"

class SIPUAStatistics {
public:
    // Records kept per direction.
    static constexpr int kMaxRecords = 30;

    SIPUAStatistics() = default;
    SIPUAStatistics(const SIPUAStatistics&) = delete;
    SIPUAStatistics& operator=(const SIPUAStatistics&) = delete;

    // Keeps a record of line 1 (others are ignored) in its direction's list; a list that then
    // holds more than kMaxRecords drops its oldest.
    void AddRecord(const CSmartPtr<MorvelRecord>& record);

    // 1 when both lists hold records and every figure was written. 0 when the up list is empty
    // (nothing written) or the down list is (only up's three current figures written). Losses are
    // in tenths of a percent (0 to 1000), delays and buffer sizes in ms. The current figures come
    // from the newest record, and the current loss counts from the record that the previous call
    // used; the averages are over the records held whose round trip is above 0, and the window
    // loss is that between the oldest and the newest record held.
    int GetStats(int* upRtd, int* upMaxJbs, int* upLoss, int* upAverageRtd, int* upAverageMaxJbs, int* upWindowLoss,
                 int* downRtd, int* downMaxJbs, int* downLoss, int* downAverageRtd, int* downAverageMaxJbs,
                 int* downWindowLoss);

    // Empties both lists and forgets the records the previous GetStats used.
    void ResetStats();

private:
    // The cumulative figures of the record a direction's previous GetStats used.
    struct Previous {
        LONGLONG nRpc = 0;
        LONGLONG nLoss = 0;
        LONGLONG nTime = 0;
    };

    // Round trip, maximum jitter-buffer size and loss from the newest record; FALSE when the list
    // is empty.
    static bool CurrentFigures(CTKList<MorvelRecord>& list, Previous& previous, int* rtd, int* maxJbs, int* loss);
    // Averages and window loss over the records held.
    static void WindowFigures(CTKList<MorvelRecord>& list, int* averageRtd, int* averageMaxJbs, int* windowLoss);

    CRITICAL_SECTION m_lock;
    CTKList<MorvelRecord> m_UpRecords;    // remote records of line 1, oldest first
    CTKList<MorvelRecord> m_DownRecords;  // local records of line 1, oldest first
    Previous m_Up;
    Previous m_Down;
};
