// The media gateway's settings block: 50 values of registry component "MediaGateway", or of
// "MediaGateway.<trunk>" for a trunk's overrides. Every media object holds one of its own and
// reads it; the gateway settings object holds one per trunk.
#pragma once

#include "platform/wintypes.h"
#include "toolkit/ctkstring.h"
#include "toolkit/settingstable.h"

// X(registry key, member, built-in default, kind), in member and dump order.
// bResetTimestamp keeps its leading "b" in the store.
#define VQ_MEDIAGATEWAY_SETTINGS(X)                                                \
    X("InsertPacketActiveTimeout", m_dwInsertPacketActiveTimeout, 0, Number)       \
    X("InsertPacketNotActiveTimeout", m_dwInsertPacketNotActiveTimeout, 0, Number) \
    X("InsertPacketMinDelay", m_dwInsertPacketMinDelay, 0, Number)                 \
    X("InsertPacketFactor", m_dwInsertPacketFactor, 1, Number)                     \
    X("DeletePacketActiveTimeout", m_dwDeletePacketActiveTimeout, 100, Number)     \
    X("DeletePacketNotActiveTimeout", m_dwDeletePacketNotActiveTimeout, 1, Number) \
    X("DeletePacketReservedTimeout", m_dwDeletePacketReservedTimeout, 20, Number)  \
    X("DeletePacketMinDelay", m_dwDeletePacketMinDelay, 3, Number)                 \
    X("DeletePacketFactor", m_dwDeletePacketFactor, 2, Number)                     \
    X("JitterDecayFactor", m_dwJitterDecayFactor, 1024, Number)                    \
    X("MinRecvRFC2833Packets", m_dwMinRecvRFC2833Packets, 0, Number)               \
    X("MinSendRFC2833Packets", m_dwMinSendRFC2833Packets, 0, Number)               \
    X("EnableARTPSourceIPEvent", m_bEnableARTPSourceIPEvent, 0, Flag)              \
    X("EnableRTPSourceIPEvent", m_bEnableRTPSourceIPEvent, 1, Flag)                \
    X("EnableTPSourceIPEvent", m_bEnableTPSourceIPEvent, 1, Flag)                  \
    X("EnablePSSourceIPEvent", m_bEnablePSSourceIPEvent, 1, Flag)                  \
    X("EnableDuderarIrarudRTCP", m_bEnableDuderarIrarudRTCP, 1, Flag)              \
    X("EnableDazuraVuvevRTCP", m_bEnableDazuraVuvevRTCP, 1, Flag)                  \
    X("RTCPInterval", m_dwRTCPInterval, 0, Samples)                                \
    X("EnableCNPayloadType", m_bEnableCNPayloadType, 1, Flag)                      \
    X("EnableShortRFC2833", m_bEnableShortRFC2833, 0, Flag)                        \
    X("EnableEndPacketRFC2833", m_bEnableEndPacketRFC2833, 0, Flag)                \
    X("EnableECM", m_bEnableECM, 1, Flag)                                          \
    X("DrainBufferOnModem", m_bDrainBufferOnModem, 0, Flag)                        \
    X("DrainBufferOnECM", m_bDrainBufferOnECM, 1, Flag)                            \
    X("DrainT38Buffer", m_bDrainT38Buffer, 0, Flag)                                \
    X("DropRTPExtension", m_bDropRTPExtension, 1, Flag)                            \
    X("DropRTPPadding", m_bDropRTPPadding, 1, Flag)                                \
    X("DropRTPCSRC", m_bDropRTPCSRC, 1, Flag)                                      \
    X("ContinuousT38Indicator", m_bContinuousT38Indicator, 1, Flag)                \
    X("T38NoSignal", m_bT38NoSignal, 0, Flag)                                      \
    X("T38DelayHDLC", m_bT38DelayHDLC, 1, Flag)                                    \
    X("T38CED", m_bT38CED, 1, Flag)                                                \
    X("MaxFaxRate", m_dwMaxFaxRate, 14400, Number)                                 \
    X("ReplaceCNWithG711", m_bReplaceCNWithG711, 0, Flag)                          \
    X("DropFirstRTPPacketsToXIP", m_dwDropFirstRTPPacketsToXIP, 0, Number)         \
    X("DropFirstRTPPacketsFromXIP", m_dwDropFirstRTPPacketsFromXIP, 0, Number)     \
    X("DebugRTPPacketTime", m_dwDebugRTPPacketTime, 0, Number)                     \
    X("MaxRTPPacketTime", m_dwMaxRTPPacketTime, 0, Number)                         \
    X("CompareSIPRTPBits", m_dwCompareSIPRTPBits, 24, Number)                      \
    X("EnableJitterControl", m_bEnableJitterControl, 1, Flag)                      \
    X("BypassJitterControl", m_bBypassJitterControl, 0, Flag)                      \
    X("DisableJitterControlG711", m_bDisableJitterControlG711, 0, Flag)            \
    X("bResetTimestamp", m_bResetTimestamp, 0, Flag)                               \
    X("TimestampBase", m_dwTimestampBase, 0, Number)                               \
    X("PlayARTPSilenceTimeout", m_dwPlayARTPSilenceTimeout, 0, Number)             \
    X("PlayRTPSilenceTimeout", m_dwPlayRTPSilenceTimeout, 0, Number)               \
    X("EnableSilence", m_bEnableSilence, 1, Flag)                                  \
    X("InsertSilence", m_bInsertSilence, 1, Flag)                                  \
    X("EnableModem", m_bEnableModem, 1, Flag)

// A plain value block: every member starts at its built-in default, copies are member for
// member. No lock: whoever shares a block guards it.
class CMediaGatewaySettings {
public:
    CMediaGatewaySettings() = default;

    // Reads the values from `component`, or from `component`.`trunk` when trunk is neither NULL
    // nor empty. A value found replaces the member; an absent or wrongly typed value sets the
    // default when useDefaults is TRUE and leaves the member as it is otherwise. RTCPInterval is
    // stored in seconds and kept in samples (seconds * 8000).
    void Read(const char* component, const char* trunk, BOOL useDefaults);

    // One line per value, "<member> = <value>\n", numbers as signed decimals; the line of
    // m_dwRTCPInterval ends with " [samples]".
    CTKString Print() const;

    VQ_MEDIAGATEWAY_SETTINGS(VQ_SETTING_DECLARE)
};
