// The line controller's call statistics: per trunk and direction, gauges of the calls active and
// connected now and interval counters (offered, ended by class, durations, setup times, loss and
// jitter-buffer depth of the media) that the publication turns into averages and then restarts.
//
// One device object (CSNMPDeviceStats) holds three rows per trunk, TOTAL, FROM (calls this side
// placed) and TO (calls it was offered), and three "All-Trunks" rows that add up every trunk
// when there is more than one. The lines report each call's offer, alerting, answer, end and
// media quality to the device, which applies every report to the trunk's TOTAL and direction
// rows and, with several trunks, to the All-Trunks TOTAL and direction rows.
//
// Locking: every device operation that reads or changes figures runs under the device's
// statistics lock; the row operations take no lock and are called only under it. The gauges are
// atomics as well, so that a reader outside the lock never sees a torn value.
#pragma once

#include <atomic>
#include <cstdint>

#include "media/snmpstatistics.h"
#include "platform/criticalsection.h"
#include "platform/wintypes.h"
#include "toolkit/ctkarray.h"
#include "toolkit/ctkcache.h"
#include "toolkit/ctkstring.h"
#include "toolkit/smartobject.h"

using CTKStringList = CTKArray<CTKString>;

// Row kinds, also the row argument of FindTrunkStats.
enum CSNMPRowKind { SNMP_ROW_TOTAL = 0, SNMP_ROW_FROM = 1, SNMP_ROW_TO = 2 };

// Column positions of the monitoring scheme that the publication writes (the name of a figure
// is the column name at its position).
namespace snmpcolumn {
enum : int {
    AppName = 1,
    AppVersion = 2,
    AppStatus = 3,
    AppUptime = 4,
    AppType = 5,
    NetRemoteConnected = 11,
    NetToThisAppMessages = 12,
    NetFromThisAppMessages = 13,
    NetDeviceName = 14,
    NetTotalChannels = 15,
    NetActiveChannels = 16,
    NetMinResponse = 17,
    NetAveResponse = 18,
    NetMaxResponse = 19,
    NetMinDelay = 20,
    NetAveDelay = 21,
    NetMaxDelay = 22,
    TrunkName = 25,
    TrunkDataType = 26,
    TrunkType = 27,
    TrunkStatus = 28,
    TrunkActiveCalls = 29,
    TrunkConnectedCalls = 30,
    TrunkTotalCalls = 31,
    TrunkBusyCalls = 32,
    TrunkNoAnswerCalls = 33,
    TrunkConnectedCallsInterval = 34,
    TrunkRejectTimeoutCalls = 35,
    TrunkRejectSNACalls = 36,
    TrunkRejectBadNumberCalls = 37,
    TrunkRejectCalls = 38,
    TrunkRejectNLACalls = 39,
    TrunkErrorCalls = 40,
    TrunkMinCalls = 41,
    TrunkAveCalls = 42,
    TrunkMaxCalls = 43,
    TrunkMinDuration = 44,
    TrunkAveDuration = 45,
    TrunkMaxDuration = 46,
    TrunkMinPDD = 47,
    TrunkAvePDD = 48,
    TrunkMaxPDD = 49,
    TrunkPacketLossCalls = 50,
    TrunkPacketLossAve = 51,
    TrunkPacketLossAffectedAve = 52,
    TrunkJitterCalls = 53,
    TrunkAveAveJitter = 54,
    TrunkAveMaxJitter = 55,
    SIPGatewayRemoteConnected = 158,
    SIPGatewayToThisAppMessages = 159,
    SIPGatewayFromThisAppMessages = 160,
};
}  // namespace snmpcolumn

// The column name at a position of the monitoring scheme; NULL for a position no table here
// names (the scheme's further tables are never written).
const char* SNMPColumnName(int position);

// Appends one key and its value to a publication list. The key is the instance name, '|' and
// the column name, and, for a figure of a statistics row, a further '|' and the row index
// (index below 0: none).
void AddPublishedText(CTKStringList& list, const char* instanceName, int position, int index, const char* value);
void AddPublishedNumber(CTKStringList& list, const char* instanceName, int position, int index, int value);

// One statistics row: a trunk (or "All-Trunks") and a direction.
class CSNMPTrunkStats : public CSmartObject {
public:
    static constexpr DWORD kNoMinimum = 0x7FFFFFFF;

    CSNMPTrunkStats();

    // Sets what the device gives every row when it creates it.
    void Setup(const char* instanceName, const char* trunkName, int kind, int type, int index, double lossThreshold,
               DWORD jitterThreshold);
    void SetIndex(int index) { m_nIndex = index; }

    void AddOffered();
    void AddSetupTime(DWORD ms);
    void AddAnswered();
    void AddCallEnd(int status, DWORD durationMs, BOOL connected, BOOL noAnswer, BOOL error);
    void AddQuality(const SNMPStatistics* stats);
    // Sums become averages over the interval of the given seconds; minimums never raised read 0.
    void CloseInterval(unsigned seconds);
    // Appends the row's figures (closed interval) and restarts the interval counters.
    void Publish(CTKStringList& list);
    void ResetInterval();

    // Readers for tests and diagnostics (the interval figures are stable only under the
    // device's lock).
    int GetIndex() const { return m_nIndex; }
    int GetKind() const { return m_nKind; }
    int GetType() const { return m_nType; }
    const char* GetTrunkName() const { return m_strTrunkName; }
    DWORD GetActiveCalls() const { return m_dwActiveCalls.load(); }
    DWORD GetConnectedCalls() const { return m_dwConnectedCalls.load(); }
    DWORD GetOffered() const { return m_dwOffered; }
    DWORD GetBusy() const { return m_dwBusy; }
    DWORD GetNoAnswer() const { return m_dwNoAnswer; }
    DWORD GetCompleted() const { return m_dwCompleted; }
    DWORD GetTimeout() const { return m_dwTimeout; }
    DWORD GetServiceUnavailable() const { return m_dwServiceUnavailable; }
    DWORD GetNoLineAvailable() const { return m_dwNoLineAvailable; }
    DWORD GetBadNumber() const { return m_dwBadNumber; }
    DWORD GetRejected() const { return m_dwRejected; }
    DWORD GetErrors() const { return m_dwErrors; }
    DWORD GetLossCalls() const { return m_dwLossCalls; }
    DWORD GetJitterCalls() const { return m_dwJitterCalls; }

private:
    void AddKeyValue(CTKStringList& list, int position, const char* value) const;
    void AddKeyNumber(CTKStringList& list, int position, int value) const;

    CTKString m_strInstanceName;
    int m_nIndex = 0;
    CTKString m_strTrunkName;
    int m_nKind = SNMP_ROW_TOTAL;
    int m_nType = 0;
    int m_nStatus = 1;
    // Gauges: calls offered and not ended, calls answered and not ended.
    std::atomic<DWORD> m_dwActiveCalls{0};
    std::atomic<DWORD> m_dwConnectedCalls{0};
    // Interval counters.
    DWORD m_dwOffered = 0;
    DWORD m_dwBusy = 0;
    DWORD m_dwNoAnswer = 0;
    DWORD m_dwCompleted = 0;
    DWORD m_dwTimeout = 0;
    DWORD m_dwServiceUnavailable = 0;
    DWORD m_dwNoLineAvailable = 0;
    DWORD m_dwBadNumber = 0;
    DWORD m_dwRejected = 0;
    DWORD m_dwErrors = 0;
    DWORD m_dwMinActive = kNoMinimum;
    DWORD m_dwAveActive = 0;  // nothing adds to it: published as 0
    DWORD m_dwMaxActive = 0;
    // Durations and setup times in ms. The sums are 64-bit: a few hundred calls of several days
    // each pass 32 bits of milliseconds within one interval.
    DWORD m_dwMinDuration = kNoMinimum;
    std::uint64_t m_qwDurationSum = 0;
    DWORD m_dwMaxDuration = 0;
    DWORD m_dwDurationCount = 0;
    DWORD m_dwAveDuration = 0;
    DWORD m_dwMinSetup = kNoMinimum;
    std::uint64_t m_qwSetupSum = 0;
    DWORD m_dwMaxSetup = 0;
    DWORD m_dwSetupCount = 0;
    DWORD m_dwAveSetup = 0;
    // Loss in percent.
    DWORD m_dwLossCalls = 0;
    double m_dLossSum = 0;
    double m_dAffectedLossSum = 0;
    DWORD m_dwLossCount = 0;
    DWORD m_dwAffectedLossCount = 0;
    double m_dAveLoss = 0;
    double m_dAveAffectedLoss = 0;
    double m_dLossThreshold = 1.0;
    // Jitter-buffer depth in ms; 64-bit sums, as the media gateway's own depth sum is.
    DWORD m_dwJitterCalls = 0;
    std::uint64_t m_qwDepthSum = 0;
    std::uint64_t m_qwMaxDepthSum = 0;
    std::uint64_t m_qwDepthSamples = 0;
    DWORD m_dwMaxDepthCount = 0;
    DWORD m_dwAveDepth = 0;
    DWORD m_dwAveMaxDepth = 0;
    DWORD m_dwJitterThreshold = 59;
};

// The device: every row, the device-wide figures and the statistics lock.
class CSNMPDeviceStats : public CSmartObject {
public:
    CSNMPDeviceStats();
    ~CSNMPDeviceStats() override;
    CSNMPDeviceStats(const CSNMPDeviceStats&) = delete;
    CSNMPDeviceStats& operator=(const CSNMPDeviceStats&) = delete;

    // enable 0 switches every later operation off (no row is ever added). type 2 is the line
    // controller's (rows numbered from 3); type 1 selects the other numbering and column set.
    void Init(BOOL enable, int type, int value, const char* instanceName, int numberOfLines, double lossThreshold,
              int jitterThreshold);
    void AddTrunk(const char* trunkName, int type);
    // With exactly one trunk, its rows take the All-Trunks numbers (which then are not published).
    void NumberRows();
    // The row of a trunk and kind. With exactly one trunk the row is taken by position whatever
    // the name. Called with the statistics lock held.
    BOOL FindTrunkStats(const char* trunkName, int row, CSmartPtr<CSNMPTrunkStats>& out);

    // The call reports of the lines. outbound: the line placed the call. Ticks are GetTickCount
    // values; a status below 200 is a Q.850 cause, 200 and above a SIP status.
    void CallOffered(const char* trunkName, BOOL outbound);
    void CallAlerted(const char* trunkName, BOOL outbound, DWORD offerTick);
    void CallAnswered(const char* trunkName, BOOL outbound);
    void CallEnded(const char* trunkName, BOOL outbound, int status, DWORD offerTick, BOOL connected, BOOL noAnswer,
                   BOOL error);
    // The line's media figures at the end of a call. The round-trip word is taken as the media
    // gateway gives it (its decaying peak); only rows of type 1 feed the device's delay figures.
    void AddCallQuality(const char* trunkName, BOOL outbound, const SNMPStatistics* stats);

    void SetReceivedMessageCount(DWORD total);
    void SetSentMessageCount(DWORD total);

    // The device and row part of a publication: closes the interval, appends the figures and
    // restarts the counters. Nothing when disabled.
    void PublishRows(CTKStringList& list);
    void CloseInterval();
    void ResetDeviceCounters();  // called under the statistics lock

    BOOL IsEnabled() const { return m_bEnabled; }
    const char* GetInstanceName() const { return m_strInstanceName; }
    DWORD GetTrunkCount() const { return m_dwTrunkCount; }
    DWORD GetActiveCalls() const { return m_dwActiveCalls.load(); }
    CRITICAL_SECTION* GetLock() { return &m_csStatistics; }
    // The All-Trunks row of a kind (0 TOTAL, 1 FROM, 2 TO).
    CSNMPTrunkStats* GetAllTrunksRow(int kind) { return kind >= 0 && kind < 3 ? &m_AllTrunks[kind] : nullptr; }

private:
    // Runs apply on every row a report of the trunk and direction goes to, under the statistics
    // lock; returns the trunk's TOTAL row when found (held by the caller's handle).
    template <class F>
    CSmartPtr<CSNMPTrunkStats> ForRows(const char* trunkName, BOOL outbound, F apply);

    std::atomic<BOOL> m_bEnabled{FALSE};
    int m_nDeviceValue = 0;
    int m_nDeviceType = 0;
    DWORD m_dwRemoteConnected = 0;
    DWORD m_dwMessagesReceived = 0;
    DWORD m_dwMessagesSent = 0;
    DWORD m_dwPreviousReceived = 0;
    DWORD m_dwPreviousSent = 0;
    DWORD m_dwTotalChannels = 0;
    std::atomic<DWORD> m_dwActiveCalls{0};
    CTKString m_strInstanceName;
    DWORD m_dwMinResponse = CSNMPTrunkStats::kNoMinimum;
    DWORD m_dwResponseSum = 0;
    DWORD m_dwMaxResponse = 0;
    DWORD m_dwResponseCount = 0;
    DWORD m_dwAveResponse = 0;
    DWORD m_dwMinDelay = CSNMPTrunkStats::kNoMinimum;
    std::uint64_t m_qwDelaySum = 0;
    DWORD m_dwMaxDelay = 0;
    DWORD m_dwDelayCount = 0;
    DWORD m_dwAveDelay = 0;
    DWORD m_dwTrunkCount = 0;
    // The All-Trunks rows are members, never handed to a CSmartPtr that could release them.
    CSNMPTrunkStats m_AllTrunks[3];
    CTKArray<CSNMPTrunkStats> m_Rows{128, TRUE};
    CTKCache<CSNMPTrunkStats> m_RowCache{128, TRUE};
    CRITICAL_SECTION m_csStatistics;
    double m_dLossThreshold = 1.0;
    DWORD m_dwJitterThreshold = 59;
    DWORD m_dwIntervalStart = 0;
};
