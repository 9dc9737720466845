#include "tester/sipuastatistics.h"

namespace {

// Packets received since the media began: a count, read as the unsigned 32 bits the log stores.
LONGLONG Received(LONG value) { return static_cast<LONGLONG>(static_cast<DWORD>(value)); }

LONGLONG Magnitude(LONGLONG v) { return v < 0 ? -v : v; }

}  // namespace

void SIPUAStatistics::AddRecord(const CSmartPtr<MorvelRecord>& record) {
    if (record == nullptr || record->GetLine() != 1) return;
    CLockUnlock lock(&m_lock);
    CTKList<MorvelRecord>& list = record->IsRemote() ? m_UpRecords : m_DownRecords;
    list.AddTail(record);
    while (list.GetCount() > kMaxRecords) list.RemoveHead(0);
}

bool SIPUAStatistics::CurrentFigures(CTKList<MorvelRecord>& list, Previous& previous, int* rtd, int* maxJbs,
                                     int* loss) {
    // The newest record: the figures shown as current are those of the last period measured.
    const CSmartPtr<MorvelRecord> r = list.GetAt(list.GetCount() - 1);
    if (r == nullptr) return false;
    *rtd = r->m_wRtd;
    *maxJbs = r->m_wMaxJbs;
    *loss = 0;
    const LONGLONG rpc = Received(r->m_nRpc);
    const LONGLONG lostSoFar = r->m_nLoss;
    const LONGLONG received = rpc - previous.nRpc;
    if (received > 0) {
        // The lost count falls back when late packets arrive after all; a period never shows
        // less than no loss.
        const LONGLONG lost = lostSoFar - previous.nLoss;
        if (lost > 0) *loss = static_cast<int>(lost * 1000 / (lost + received));
    } else if (received == 0 && r->GetTime() > previous.nTime) {
        *loss = 1000;  // a newer record without a packet received: everything was lost
    }
    previous.nRpc = rpc;
    previous.nLoss = lostSoFar;
    previous.nTime = r->GetTime();
    return true;
}

void SIPUAStatistics::WindowFigures(CTKList<MorvelRecord>& list, int* averageRtd, int* averageMaxJbs, int* windowLoss) {
    *averageRtd = 0;
    *averageMaxJbs = 0;
    *windowLoss = 0;
    const int count = list.GetCount();
    LONGLONG sumRtd = 0, sumMaxJbs = 0, measured = 0;
    for (int i = 0; i < count; ++i) {
        const CSmartPtr<MorvelRecord> r = list.GetAt(i);
        if (r->m_wRtd == 0) continue;  // no round trip measured in that period
        sumRtd += r->m_wRtd;
        sumMaxJbs += r->m_wMaxJbs;
        ++measured;
    }
    if (measured > 0) {
        *averageRtd = static_cast<int>(sumRtd / measured);
        *averageMaxJbs = static_cast<int>(sumMaxJbs / measured);
    }
    const CSmartPtr<MorvelRecord> oldest = list.GetAt(0);
    const CSmartPtr<MorvelRecord> newest = list.GetAt(count - 1);
    if (oldest == nullptr || newest == nullptr) return;
    const LONGLONG received = Magnitude(Received(oldest->m_nRpc) - Received(newest->m_nRpc));
    if (received > 0) {
        const LONGLONG lost = Magnitude(static_cast<LONGLONG>(oldest->m_nLoss) - newest->m_nLoss);
        *windowLoss = static_cast<int>(lost * 1000 / (lost + received));
    }
}

int SIPUAStatistics::GetStats(int* upRtd, int* upMaxJbs, int* upLoss, int* upAverageRtd, int* upAverageMaxJbs,
                              int* upWindowLoss, int* downRtd, int* downMaxJbs, int* downLoss, int* downAverageRtd,
                              int* downAverageMaxJbs, int* downWindowLoss) {
    CLockUnlock lock(&m_lock);
    if (!CurrentFigures(m_UpRecords, m_Up, upRtd, upMaxJbs, upLoss)) return 0;
    if (!CurrentFigures(m_DownRecords, m_Down, downRtd, downMaxJbs, downLoss)) return 0;
    WindowFigures(m_UpRecords, upAverageRtd, upAverageMaxJbs, upWindowLoss);
    WindowFigures(m_DownRecords, downAverageRtd, downAverageMaxJbs, downWindowLoss);
    return 1;
}

void SIPUAStatistics::ResetStats() {
    CLockUnlock lock(&m_lock);
    m_UpRecords.RemoveAll();
    m_DownRecords.RemoveAll();
    m_Up = Previous();
    m_Down = Previous();
}
