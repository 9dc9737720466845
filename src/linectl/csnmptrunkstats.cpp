// One statistics row: the call reports applied to it, the interval close and its publication.
#include <cmath>

#include "linectl/csnmpstats.h"

namespace {

// How an ended call counts, by its status: below 200 a Q.850 cause, else a SIP status.
enum class EndClass { Busy, Timeout, ServiceUnavailable, NoLineAvailable, BadNumber, Normal, Rejected };

// Listed codes map to their class and every other code maps to Rejected. For example, 17 and 486
// give Busy; 102, 408 and 504 give Timeout; 180 is below 200 and unlisted, so it gives Rejected;
// 200 gives Normal.
EndClass ClassifyEnd(int status) {
    if (status < 200) {
        switch (status) {
        case 17: return EndClass::Busy;
        case 102: return EndClass::Timeout;
        case 63: return EndClass::ServiceUnavailable;
        case 34: return EndClass::NoLineAvailable;
        case 1:
        case 28:
        case 41: return EndClass::BadNumber;
        case 0:
        case 16:
        case 31: return EndClass::Normal;
        default: return EndClass::Rejected;
        }
    }
    switch (status) {
    case 486: return EndClass::Busy;
    case 408:
    case 504: return EndClass::Timeout;
    case 503: return EndClass::ServiceUnavailable;
    case 404:
    case 410:
    case 484:
    case 485:
    case 604: return EndClass::BadNumber;
    case 200: return EndClass::Normal;
    default: return EndClass::Rejected;
    }
}

// Paired with a minimum that starts at kNoMinimum and a maximum that starts at 0, the first value
// sets both.
void KeepMinMax(DWORD value, DWORD& minimum, DWORD& maximum) {
    if (value < minimum) minimum = value;
    if (value > maximum) maximum = value;
}

// A loss average in hundredths of a percent, rounded down. The averages are quotients of whole
// packet counts, so a value such as 29 % must not read as 28.99999... and lose a hundredth.
int Hundredths(double percent) { return static_cast<int>(std::floor(percent * 100.0 + 1e-9)); }

}  // namespace

CSNMPTrunkStats::CSNMPTrunkStats() { ResetInterval(); }

// Sets the row's identity and thresholds only; the counters are left as they are.
void CSNMPTrunkStats::Setup(const char* instanceName, const char* trunkName, int kind, int type, int index,
                            double lossThreshold, DWORD jitterThreshold) {
    m_strInstanceName = instanceName;
    m_strTrunkName = trunkName;
    m_nKind = kind;
    m_nType = type;
    m_nIndex = index;
    m_dLossThreshold = lossThreshold;
    m_dwJitterThreshold = jitterThreshold;
}

// Only the interval figures restart. The live active and connected call counts and the status
// carry over into the next interval.
void CSNMPTrunkStats::ResetInterval() {
    m_dwOffered = m_dwBusy = m_dwNoAnswer = m_dwCompleted = m_dwTimeout = 0;
    m_dwServiceUnavailable = m_dwNoLineAvailable = m_dwBadNumber = m_dwRejected = m_dwErrors = 0;
    m_dwMinActive = kNoMinimum;
    m_dwAveActive = m_dwMaxActive = 0;
    m_dwMinDuration = kNoMinimum;
    m_qwDurationSum = 0;
    m_dwMaxDuration = m_dwDurationCount = m_dwAveDuration = 0;
    m_dwMinSetup = kNoMinimum;
    m_qwSetupSum = 0;
    m_dwMaxSetup = m_dwSetupCount = m_dwAveSetup = 0;
    m_dwLossCalls = m_dwLossCount = m_dwAffectedLossCount = 0;
    m_dLossSum = m_dAffectedLossSum = m_dAveLoss = m_dAveAffectedLoss = 0;
    m_dwJitterCalls = 0;
    m_qwDepthSum = m_qwMaxDepthSum = m_qwDepthSamples = 0;
    m_dwMaxDepthCount = m_dwAveDepth = m_dwAveMaxDepth = 0;
}

// The live active count drives the interval's peak: three offers without an end give a maximum of
// 3.
void CSNMPTrunkStats::AddOffered() {
    ++m_dwOffered;
    const DWORD active = ++m_dwActiveCalls;
    if (active > m_dwMaxActive) m_dwMaxActive = active;
}

void CSNMPTrunkStats::AddSetupTime(DWORD ms) {
    m_qwSetupSum += ms;
    ++m_dwSetupCount;
    KeepMinMax(ms, m_dwMinSetup, m_dwMaxSetup);
}

void CSNMPTrunkStats::AddAnswered() { ++m_dwConnectedCalls; }

// The live counts stop at 0. Only connected calls with a nonzero duration add to the duration
// figures, so an instant call does not pull the minimum down to 0.
void CSNMPTrunkStats::AddCallEnd(int status, DWORD durationMs, BOOL connected, BOOL noAnswer, BOOL error) {
    if (connected && m_dwConnectedCalls.load() > 0) --m_dwConnectedCalls;
    if (m_dwActiveCalls.load() > 0) --m_dwActiveCalls;
    // The minimum of active calls is sampled only after a call ends.
    if (m_dwActiveCalls.load() < m_dwMinActive) m_dwMinActive = m_dwActiveCalls.load();
    if (connected) {
        ++m_dwCompleted;
        if (durationMs > 0) {
            m_qwDurationSum += durationMs;
            ++m_dwDurationCount;
            KeepMinMax(durationMs, m_dwMinDuration, m_dwMaxDuration);
        }
    }
    // Errors are counted regardless of the end class.
    if (error) ++m_dwErrors;
    // An unanswered call that never connected counts as no answer only, and its status is not
    // classified.
    if (noAnswer && !connected) {
        ++m_dwNoAnswer;
        return;
    }
    switch (ClassifyEnd(status)) {
    case EndClass::Busy: ++m_dwBusy; break;
    case EndClass::Timeout: ++m_dwTimeout; break;
    case EndClass::ServiceUnavailable: ++m_dwServiceUnavailable; break;
    case EndClass::NoLineAvailable: ++m_dwNoLineAvailable; break;
    case EndClass::BadNumber: ++m_dwBadNumber; break;
    // A normal end counts as rejected only when the call never connected. Q.850 16 on an
    // unconnected call adds to m_dwRejected; on a connected call it adds only to m_dwCompleted.
    case EndClass::Normal:
        if (!connected) ++m_dwRejected;
        break;
    case EndClass::Rejected: ++m_dwRejected; break;
    }
}

// Loss is the missing share of the expected packets, in percent: 100 expected and 71 received give
// 29.0, and receiving as many as expected or more gives 0. Every report is one loss sample, and
// only a loss strictly above the threshold makes an affected call.
void CSNMPTrunkStats::AddQuality(const SNMPStatistics* stats) {
    double loss = 0;
    if (stats->dwExpected > stats->dwReceived)
        loss = static_cast<double>(stats->dwExpected - stats->dwReceived) * 100.0 / stats->dwExpected;
    m_dLossSum += loss;
    ++m_dwLossCount;
    if (loss > m_dLossThreshold) {
        ++m_dwLossCalls;
        m_dAffectedLossSum += loss;
        ++m_dwAffectedLossCount;
    }
    // The average depth weighs every buffer sample, while the average maximum counts one sample
    // per report. A call counts for jitter when its maximum buffer size is strictly above the
    // threshold.
    m_qwDepthSum += stats->qwSumJitterBufferSize;
    m_qwDepthSamples += stats->dwJitterBufferSamples;
    m_qwMaxDepthSum += stats->dwMaxJitterBufferSize;
    ++m_dwMaxDepthCount;
    if (stats->dwMaxJitterBufferSize > m_dwJitterThreshold) ++m_dwJitterCalls;
}

// Integer averages round down: durations summing to 10001 over 2 calls give 5000. An average
// without samples keeps its value, which ResetInterval set to 0, and an untouched minimum becomes
// 0.
void CSNMPTrunkStats::CloseInterval(unsigned seconds) {
    if (seconds != 0) m_dwAveActive /= seconds;
    if (m_dwDurationCount != 0) m_dwAveDuration = static_cast<DWORD>(m_qwDurationSum / m_dwDurationCount);
    if (m_dwSetupCount != 0) m_dwAveSetup = static_cast<DWORD>(m_qwSetupSum / m_dwSetupCount);
    if (m_qwDepthSamples != 0) m_dwAveDepth = static_cast<DWORD>(m_qwDepthSum / m_qwDepthSamples);
    if (m_dwMaxDepthCount != 0) m_dwAveMaxDepth = static_cast<DWORD>(m_qwMaxDepthSum / m_dwMaxDepthCount);
    if (m_dwLossCount != 0) m_dAveLoss = m_dLossSum / m_dwLossCount;
    if (m_dwAffectedLossCount != 0) m_dAveAffectedLoss = m_dAffectedLossSum / m_dwAffectedLossCount;
    if (m_dwMinActive == kNoMinimum) m_dwMinActive = 0;
    if (m_dwMinDuration == kNoMinimum) m_dwMinDuration = 0;
    if (m_dwMinSetup == kNoMinimum) m_dwMinSetup = 0;
}

// Every figure of the row carries the row's index in its key: "<instance>|<column>|<index>".
void CSNMPTrunkStats::AddKeyValue(CTKStringList& list, int position, const char* value) const {
    AddPublishedText(list, m_strInstanceName, position, m_nIndex, value);
}

void CSNMPTrunkStats::AddKeyNumber(CTKStringList& list, int position, int value) const {
    AddPublishedNumber(list, m_strInstanceName, position, m_nIndex, value);
}

// Call this after CloseInterval, because it publishes the averages and minimums that CloseInterval
// computes. It restarts the interval figures once they are written.
void CSNMPTrunkStats::Publish(CTKStringList& list) {
    using namespace snmpcolumn;
    const auto n = [](DWORD v) { return static_cast<int>(v); };
    AddKeyValue(list, TrunkName, m_strTrunkName);
    // Kinds 0, 1 and 2 publish as data types 1, 2 and 3.
    AddKeyNumber(list, TrunkDataType, m_nKind + 1);
    AddKeyNumber(list, TrunkType, m_nType);
    AddKeyNumber(list, TrunkStatus, m_nStatus);
    AddKeyNumber(list, TrunkActiveCalls, n(m_dwActiveCalls.load()));
    AddKeyNumber(list, TrunkConnectedCalls, n(m_dwConnectedCalls.load()));
    AddKeyNumber(list, TrunkTotalCalls, n(m_dwOffered));
    AddKeyNumber(list, TrunkBusyCalls, n(m_dwBusy));
    AddKeyNumber(list, TrunkNoAnswerCalls, n(m_dwNoAnswer));
    AddKeyNumber(list, TrunkConnectedCallsInterval, n(m_dwCompleted));
    AddKeyNumber(list, TrunkRejectTimeoutCalls, n(m_dwTimeout));
    AddKeyNumber(list, TrunkRejectSNACalls, n(m_dwServiceUnavailable));
    AddKeyNumber(list, TrunkRejectNLACalls, n(m_dwNoLineAvailable));
    AddKeyNumber(list, TrunkRejectBadNumberCalls, n(m_dwBadNumber));
    AddKeyNumber(list, TrunkRejectCalls, n(m_dwRejected));
    AddKeyNumber(list, TrunkErrorCalls, n(m_dwErrors));
    AddKeyNumber(list, TrunkMinCalls, n(m_dwMinActive));
    AddKeyNumber(list, TrunkAveCalls, n(m_dwAveActive));
    AddKeyNumber(list, TrunkMaxCalls, n(m_dwMaxActive));
    AddKeyNumber(list, TrunkMinDuration, n(m_dwMinDuration));
    AddKeyNumber(list, TrunkAveDuration, n(m_dwAveDuration));
    AddKeyNumber(list, TrunkMaxDuration, n(m_dwMaxDuration));
    AddKeyNumber(list, TrunkMinPDD, n(m_dwMinSetup));
    AddKeyNumber(list, TrunkAvePDD, n(m_dwAveSetup));
    AddKeyNumber(list, TrunkMaxPDD, n(m_dwMaxSetup));
    AddKeyNumber(list, TrunkPacketLossCalls, n(m_dwLossCalls));
    // Loss goes out in hundredths of a percent, so an average of 2.5 gives 250.
    AddKeyNumber(list, TrunkPacketLossAve, Hundredths(m_dAveLoss));
    AddKeyNumber(list, TrunkPacketLossAffectedAve, Hundredths(m_dAveAffectedLoss));
    AddKeyNumber(list, TrunkJitterCalls, n(m_dwJitterCalls));
    AddKeyNumber(list, TrunkAveAveJitter, n(m_dwAveDepth));
    AddKeyNumber(list, TrunkAveMaxJitter, n(m_dwAveMaxDepth));
    ResetInterval();
}
