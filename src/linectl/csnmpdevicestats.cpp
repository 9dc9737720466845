// The call statistics device: rows per trunk and direction, the call reports of the lines and
// the device part of the publication.
#include <cstring>

#include "linectl/csnmpstats.h"
#include "platform/tickcount.h"

namespace {

// Suffixes of the row cache keys, indexed by row kind 0 to 2: trunk "T1" has the keys "T1TOTAL",
// "T1FROM" and "T1TO".
const char* const kRowSuffix[3] = {"TOTAL", "FROM", "TO"};

}  // namespace

// Until Init runs with enable set, all three All-Trunks rows carry kind SNMP_ROW_TOTAL, an empty
// instance name, index 0 and the thresholds 1.0 and 59.
CSNMPDeviceStats::CSNMPDeviceStats() {
    ResetDeviceCounters();
    for (CSNMPTrunkStats& row : m_AllTrunks) row.Setup("", "All-Trunks", SNMP_ROW_TOTAL, 0, 0, 1.0, 59);
}

CSNMPDeviceStats::~CSNMPDeviceStats() {
    m_Rows.RemoveAll();
    m_RowCache.RemoveAll();
}

// A disabled device keeps its former settings. The call reports, AddTrunk, NumberRows and
// PublishRows all return at once while m_bEnabled is FALSE.
void CSNMPDeviceStats::Init(BOOL enable, int type, int value, const char* instanceName, int numberOfLines,
                            double lossThreshold, int jitterThreshold) {
    CLockUnlock lock(&m_csStatistics);
    m_bEnabled = enable;
    if (!enable) return;
    m_nDeviceType = type;
    m_nDeviceValue = value;
    m_strInstanceName = instanceName;
    m_dwTotalChannels = static_cast<DWORD>(numberOfLines);
    m_dLossThreshold = lossThreshold;
    m_dwJitterThreshold = static_cast<DWORD>(jitterThreshold);
    m_dwIntervalStart = GetTickCount();
    // The All-Trunks rows take the indexes base to base+2: 0, 1 and 2, or 3, 4 and 5 for device
    // type 2.
    const int base = type == 2 ? 3 : 0;
    for (int kind = 0; kind < 3; ++kind)
        m_AllTrunks[kind].Setup(m_strInstanceName, "All-Trunks", kind, type, base + kind, m_dLossThreshold,
                                m_dwJitterThreshold);
}

// k counts trunks from 1. The first row index is 3k, or 6k+3 for a type 2 trunk, or 6k for a type
// 1 trunk when the device value is nonzero. The second trunk of type 0 gets 6, 7 and 8; the first
// trunk of type 2 gets 9, 10 and 11. Rows go into m_Rows in kind order, so trunk k's kind r row
// sits at position 3(k-1)+r.
void CSNMPDeviceStats::AddTrunk(const char* trunkName, int type) {
    if (!m_bEnabled) return;
    CLockUnlock lock(&m_csStatistics);
    const int k = static_cast<int>(++m_dwTrunkCount);
    int first = 3 * k;
    if (type == 2)
        first = 6 * k + 3;
    else if (type == 1 && m_nDeviceValue != 0)
        first = 6 * k;
    const CTKString name(trunkName);
    for (int kind = 0; kind < 3; ++kind) {
        CSmartPtr<CSNMPTrunkStats> row(new CSNMPTrunkStats);
        row->Setup(m_strInstanceName, name, kind, type, first + kind, m_dLossThreshold, m_dwJitterThreshold);
        m_Rows.Add(row);
        m_RowCache.Add(name + kRowSuffix[kind], row);
    }
}

// With exactly one trunk, its rows take over the All-Trunks indexes, because the All-Trunks rows
// are then neither closed nor published. Run this after the AddTrunk calls; with no trunk or
// several trunks it changes nothing.
void CSNMPDeviceStats::NumberRows() {
    if (!m_bEnabled) return;
    CLockUnlock lock(&m_csStatistics);
    if (m_dwTrunkCount != 1) return;
    const int base = m_nDeviceType == 2 ? 3 : 0;
    for (int kind = 0; kind < 3; ++kind) {
        CSmartPtr<CSNMPTrunkStats> row;
        if (m_Rows.Get(kind, row) == 0) row->SetIndex(base + kind);
    }
}

BOOL CSNMPDeviceStats::FindTrunkStats(const char* trunkName, int row, CSmartPtr<CSNMPTrunkStats>& out) {
    if (row < 0 || row > 2) return FALSE;
    // With one trunk the name is not compared. Its rows sit at m_Rows positions 0 to 2, so every
    // call counts on them whatever its trunk name.
    if (m_dwTrunkCount == 1) return m_Rows.Get(row, out) == 0;
    const CTKString key = CTKString(trunkName) + kRowSuffix[row];
    return m_RowCache.Lookup(key, out);
}

// A trunk name that finds no row (an unknown trunk, or a name the line cut short: a line keeps
// 31 characters of it) is counted on the All-Trunks rows only, and only with several trunks.
template <class F>
CSmartPtr<CSNMPTrunkStats> CSNMPDeviceStats::ForRows(const char* trunkName, BOOL outbound, F apply) {
    const int direction = outbound ? SNMP_ROW_FROM : SNMP_ROW_TO;
    CSmartPtr<CSNMPTrunkStats> directionRow;
    CSmartPtr<CSNMPTrunkStats> totalRow;
    if (FindTrunkStats(trunkName, direction, directionRow)) apply(*directionRow);
    if (FindTrunkStats(trunkName, SNMP_ROW_TOTAL, totalRow)) apply(*totalRow);
    // With one trunk the All-Trunks rows would only repeat that trunk's figures, and they are not
    // published then.
    if (m_dwTrunkCount > 1) {
        apply(m_AllTrunks[SNMP_ROW_TOTAL]);
        apply(m_AllTrunks[direction]);
    }
    // This is the trunk's own total row, or NULL when the name found none; AddCallQuality reads
    // its type.
    return totalRow;
}

void CSNMPDeviceStats::CallOffered(const char* trunkName, BOOL outbound) {
    if (!m_bEnabled) return;
    CLockUnlock lock(&m_csStatistics);
    ++m_dwActiveCalls;
    ForRows(trunkName, outbound, [](CSNMPTrunkStats& row) { row.AddOffered(); });
}

// The setup time runs from the offer to the alert, in tick count milliseconds.
void CSNMPDeviceStats::CallAlerted(const char* trunkName, BOOL outbound, DWORD offerTick) {
    if (!m_bEnabled) return;
    CLockUnlock lock(&m_csStatistics);
    const DWORD setup = TickElapsed(GetTickCount(), offerTick);
    ForRows(trunkName, outbound, [setup](CSNMPTrunkStats& row) { row.AddSetupTime(setup); });
}

void CSNMPDeviceStats::CallAnswered(const char* trunkName, BOOL outbound) {
    if (!m_bEnabled) return;
    CLockUnlock lock(&m_csStatistics);
    ForRows(trunkName, outbound, [](CSNMPTrunkStats& row) { row.AddAnswered(); });
}

// The duration runs from the offer tick, so it includes the setup time.
void CSNMPDeviceStats::CallEnded(const char* trunkName, BOOL outbound, int status, DWORD offerTick, BOOL connected,
                                 BOOL noAnswer, BOOL error) {
    if (!m_bEnabled) return;
    CLockUnlock lock(&m_csStatistics);
    // The device's active count stops at 0 instead of wrapping below it.
    if (m_dwActiveCalls.load() > 0) --m_dwActiveCalls;
    const DWORD duration = TickElapsed(GetTickCount(), offerTick);
    ForRows(trunkName, outbound,
            [&](CSNMPTrunkStats& row) { row.AddCallEnd(status, duration, connected, noAnswer, error); });
}

void CSNMPDeviceStats::AddCallQuality(const char* trunkName, BOOL outbound, const SNMPStatistics* stats) {
    if (!m_bEnabled || !stats) return;
    // A report whose figures are all zero is dropped. Otherwise it would add a 0 % loss sample and
    // a zero jitter buffer sample to the rows' averages.
    if (stats->dwReceived == 0 && stats->dwExpected == 0 && stats->dwMaxJitterBufferSize == 0 &&
        stats->qwSumJitterBufferSize == 0 && stats->dwJitterBufferSamples == 0)
        return;
    CLockUnlock lock(&m_csStatistics);
    CSmartPtr<CSNMPTrunkStats> total =
        ForRows(trunkName, outbound, [stats](CSNMPTrunkStats& row) { row.AddQuality(stats); });
    // Delay figures are kept only for a type 1 trunk that has rows of its own. The peak round trip
    // sets the minimum and maximum, and the mean feeds the average.
    if (total != nullptr && total->GetType() == 1) {
        const DWORD peak = stats->dwRoundTripPeak;
        if (peak < m_dwMinDelay) m_dwMinDelay = peak;
        if (peak > m_dwMaxDelay) m_dwMaxDelay = peak;
        m_qwDelaySum += stats->dwRoundTripMean;
        ++m_dwDelayCount;
    }
}

// total is a running count, and the interval figure is its growth since the last call (the whole
// total on the first call). The unsigned subtraction still gives the growth when the running count
// wraps round.
void CSNMPDeviceStats::SetReceivedMessageCount(DWORD total) {
    if (!m_bEnabled) return;
    CLockUnlock lock(&m_csStatistics);
    m_dwMessagesReceived = total - m_dwPreviousReceived;
    m_dwPreviousReceived = total;
}

void CSNMPDeviceStats::SetSentMessageCount(DWORD total) {
    if (!m_bEnabled) return;
    CLockUnlock lock(&m_csStatistics);
    m_dwMessagesSent = total - m_dwPreviousSent;
    m_dwPreviousSent = total;
}

// The minimums start at kNoMinimum so that the first sample replaces them.
void CSNMPDeviceStats::ResetDeviceCounters() {
    m_dwMinResponse = CSNMPTrunkStats::kNoMinimum;
    m_dwResponseSum = m_dwMaxResponse = m_dwResponseCount = m_dwAveResponse = 0;
    m_dwMinDelay = CSNMPTrunkStats::kNoMinimum;
    m_qwDelaySum = 0;
    m_dwMaxDelay = m_dwDelayCount = m_dwAveDelay = 0;
}

// PublishRows calls this with the lock already held. The interval is whole seconds, so 59,999 ms
// gives 59. An average is recomputed only when it has samples, and a minimum still at kNoMinimum
// becomes 0, so an interval without samples reads 0.
void CSNMPDeviceStats::CloseInterval() {
    CLockUnlock lock(&m_csStatistics);
    const DWORD now = GetTickCount();
    const unsigned seconds = TickElapsed(now, m_dwIntervalStart) / 1000;
    if (m_dwResponseCount != 0) m_dwAveResponse = m_dwResponseSum / m_dwResponseCount;
    if (m_dwDelayCount != 0) m_dwAveDelay = static_cast<DWORD>(m_qwDelaySum / m_dwDelayCount);
    if (m_dwMinResponse == CSNMPTrunkStats::kNoMinimum) m_dwMinResponse = 0;
    if (m_dwMinDelay == CSNMPTrunkStats::kNoMinimum) m_dwMinDelay = 0;
    if (m_dwTrunkCount > 1)
        for (CSNMPTrunkStats& row : m_AllTrunks) row.CloseInterval(seconds);
    for (int i = 0; i < m_Rows.GetCount(); ++i) {
        CSmartPtr<CSNMPTrunkStats> row;
        if (m_Rows.Get(i, row) == 0) row->CloseInterval(seconds);
    }
    m_dwIntervalStart = now;
}

void CSNMPDeviceStats::PublishRows(CTKStringList& list) {
    if (!m_bEnabled) return;
    CLockUnlock lock(&m_csStatistics);
    CloseInterval();
    using namespace snmpcolumn;
    const char* name = m_strInstanceName;
    const auto n = [](DWORD v) { return static_cast<int>(v); };
    // Device type 1 writes the three connection figures to the device table's columns; any other
    // type writes them to the SIP gateway columns. The remaining device figures always use device
    // table columns, with no index.
    const bool other = m_nDeviceType == 1;
    AddPublishedNumber(list, name, other ? NetRemoteConnected : SIPGatewayRemoteConnected, -1, n(m_dwRemoteConnected));
    AddPublishedNumber(list, name, other ? NetToThisAppMessages : SIPGatewayToThisAppMessages, -1,
                       n(m_dwMessagesReceived));
    AddPublishedNumber(list, name, other ? NetFromThisAppMessages : SIPGatewayFromThisAppMessages, -1,
                       n(m_dwMessagesSent));
    AddPublishedText(list, name, NetDeviceName, -1, name);
    AddPublishedNumber(list, name, NetTotalChannels, -1, n(m_dwTotalChannels));
    AddPublishedNumber(list, name, NetActiveChannels, -1, n(m_dwActiveCalls.load()));
    AddPublishedNumber(list, name, NetMinResponse, -1, n(m_dwMinResponse));
    AddPublishedNumber(list, name, NetAveResponse, -1, n(m_dwAveResponse));
    AddPublishedNumber(list, name, NetMaxResponse, -1, n(m_dwMaxResponse));
    AddPublishedNumber(list, name, NetMinDelay, -1, n(m_dwMinDelay));
    AddPublishedNumber(list, name, NetAveDelay, -1, n(m_dwAveDelay));
    AddPublishedNumber(list, name, NetMaxDelay, -1, n(m_dwMaxDelay));
    if (m_dwTrunkCount > 1)
        for (CSNMPTrunkStats& row : m_AllTrunks) row.Publish(list);
    for (int i = 0; i < m_Rows.GetCount(); ++i) {
        CSmartPtr<CSNMPTrunkStats> row;
        if (m_Rows.Get(i, row) == 0) row->Publish(list);
    }
    if (other) {
        // This key is written directly, not through a column position: "<instance>|MonitorZORT"
        // with the value "1".
        const CTKString key = m_strInstanceName + "|MonitorZORT";
        list.Add(CSmartPtr<CTKString>(new CTKString(key)));
        list.Add(CSmartPtr<CTKString>(new CTKString("1")));
    }
    // Only the response and delay figures restart. The connection, message and channel figures
    // stay as they are, and the rows reset themselves in Publish.
    ResetDeviceCounters();
}
