// The column names of the monitoring scheme that the statistics publication writes, by position,
// and the key builder of a published figure.
#include <iterator>

#include "linectl/csnmpstats.h"

namespace {

// Positions 0 to 55: the application table (0 to 8), the device table (9 to 22) and the trunk
// table (23 to 55), each beginning with its index and instance columns.
const char* const kColumns[] = {
    "hvAppIndex",
    "hvAppName",
    "hvAppVersion",
    "hvAppStatus",
    "hvAppUptime",
    "hvAppType",
    "hvAppJVMMemTotal",
    "hvAppJVMMemMax",
    "hvAppJVMMemFree",
    "hvNetIndex",
    "hvNetAppInstance",
    "hvNetZORTRemoteConnected",
    "hvNetZORTToThisAppMessageCountInterval",
    "hvNetZORTFromThisAppMessageCountInterval",
    "hvNetZORTDeviceName",
    "hvNetZORTDeviceTotalChannels",
    "hvNetZORTDeviceActiveChannels",
    "hvNetZORTSSMinRespInterval",
    "hvNetZORTSSAveRespInterval",
    "hvNetZORTSSMaxRespInterval",
    "hvNetZORTMinDelayInterval",
    "hvNetZORTAveDelayInterval",
    "hvNetZORTMaxDelayInterval",
    "hvTrunkIndex",
    "hvTrunkAppInstance",
    "hvTrunkName",
    "hvTrunkDataType",
    "hvTrunkType",
    "hvTrunkStatus",
    "hvTrunkActiveCalls",
    "hvTrunkConnectedCalls",
    "hvTrunkTotalCallsInterval",
    "hvTrunkBusyCallsInterval",
    "hvTrunkNoAnswerCallsInterval",
    "hvTrunkConnectedCallsInterval",
    "hvTrunkRejectTimeoutCallsInterval",
    "hvTrunkRejectSNACallsInterval",
    "hvTrunkRejectBadNumberCallsInterval",
    "hvTrunkRejectCallsInterval",
    "hvTrunkRejectNLACallsInterval",
    "hvTrunkErrorCallsInterval",
    "hvTrunkMinCallsInterval",
    "hvTrunkAveCallsInterval",
    "hvTrunkMaxCallsInterval",
    "hvTrunkMinDurationInterval",
    "hvTrunkAveDurationInterval",
    "hvTrunkMaxDurationInterval",
    "hvTrunkMinPDDInterval",
    "hvTrunkAvePDDInterval",
    "hvTrunkMaxPDDInterval",
    "hvTrunkPacketLossCallsInterval",
    "hvTrunkPacketLossAveInterval",
    "hvTrunkPacketLossAffectedCallAveInterval",
    "hvTrunkJitterCallsInterval",
    "hvTrunkAveAveJitterInterval",
    "hvTrunkAveMaxJitterInterval",
};

// Positions 156 to 160: the SIP gateway table.
constexpr int kSIPGatewayFirst = 156;
// Position 156 is the first entry of this table, so position p maps to p - 156: 158 gives
// "hvSIPGatewayRemoteConnected". Positions 56 to 155 fall in neither table.
const char* const kSIPGatewayColumns[] = {
    "hvSIPGatewayIndex",
    "hvSIPGatewayAppInstance",
    "hvSIPGatewayRemoteConnected",
    "hvSIPGatewayToThisAppMessageCountInterval",
    "hvSIPGatewayFromThisAppMessageCountInterval",
};

}  // namespace

// Looks the position up in the first table, then in the SIP gateway table. Any other position
// gives NULL, negative ones included: for -1 the first check fails, and g is -157.
const char* SNMPColumnName(int position) {
    if (position >= 0 && position < static_cast<int>(std::size(kColumns))) return kColumns[position];
    const int g = position - kSIPGatewayFirst;
    if (g >= 0 && g < static_cast<int>(std::size(kSIPGatewayColumns))) return kSIPGatewayColumns[g];
    return nullptr;
}

// Appends two entries, the key and then its value, so the list alternates keys and values. A NULL
// instance name or a position without a column name leaves that part empty: instance "A", position
// 60 and index -1 give the key "A|".
void AddPublishedText(CTKStringList& list, const char* instanceName, int position, int index, const char* value) {
    const char* column = SNMPColumnName(position);
    CTKString key;
    // A negative index leaves the key without an index part. Instance "A" and position 29 give
    // "A|hvTrunkActiveCalls" with index -1, and "A|hvTrunkActiveCalls|4" with index 4.
    if (index < 0)
        key.Format("%s|%s", instanceName ? instanceName : "", column ? column : "");
    else
        key.Format("%s|%s|%d", instanceName ? instanceName : "", column ? column : "", index);
    list.Add(CSmartPtr<CTKString>(new CTKString(key)));
    list.Add(CSmartPtr<CTKString>(new CTKString(value)));
}

// The number goes out as decimal text, so -3 becomes "-3", under the same key rules as
// AddPublishedText.
void AddPublishedNumber(CTKStringList& list, const char* instanceName, int position, int index, int value) {
    CTKString text;
    text.Format("%d", value);
    AddPublishedText(list, instanceName, position, index, text);
}
