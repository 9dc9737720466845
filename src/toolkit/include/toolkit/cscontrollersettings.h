// The line controller's own per-trunk values of registry component "SController" (or
// "SController.<trunk>"). They are a run of plain members of CGatewaySettings, which reads,
// copies and dumps them; this header only lists them.
#pragma once

#include "toolkit/settingstable.h"

// X(registry key, member, built-in default, kind, dump line), in member order.
// The texts of kind TextKeep have no default: an absent value keeps what the member holds (the
// module's text for a trunk). The two Diversion texts (TextClear) are empty whenever the
// component read lacks them, so a trunk does not inherit the module's reason.
#define VQ_SCONTROLLER_SETTINGS(X)                                                    \
    X("EnableChargeInfo", m_bEnableChargeInfo, 1, Flag, 1)                            \
    X("EnableFaxBypassFromSIP", m_bEnableFaxBypassFromSIP, 0, Flag, 2)                \
    X("EnableEarlyMediaToSIP", m_bEnableEarlyMediaToSIP, 1, Flag, 3)                  \
    X("ForceRingbackToZORT", m_bForceRingbackToZORT, 0, Flag, 4)                      \
    X("ForceRingbackToSIP", m_bForceRingbackToSIP, 0, Flag, 5)                        \
    X("StopRingbackToSIPOnAlert", m_bStopRingbackToSIPOnAlert, 0, Flag, 6)            \
    X("ForceRingbackDelay", m_dwForceRingbackDelay, 3000, Number, 7)                  \
    X("SendG711ReinviteAfterT38", m_bSendG711ReinviteAfterT38, 0, Flag, 8)            \
    X("ReportT38", m_bReportT38, 0, Flag, 9)                                          \
    X("EnableG711DTMF", m_bEnableG711DTMF, 0, Flag, 10)                               \
    X("RTPSourceIP", m_strRTPSourceIP, "", TextKeep, 11)                              \
    X("AppendG711ToANI", m_strAppendG711ToANI, "", TextKeep, 12)                      \
    X("ReplaceG729WithG711", m_bReplaceG729WithG711, 0, Flag, 13)                     \
    X("ReportFaxExtension", m_strReportFaxExtension, "", TextKeep, 15)                \
    X("RFC2833PayloadType", m_dwRFC2833PayloadType, 101, Number, 16)                  \
    X("VerticalG711G729", m_bVerticalG711G729, 0, Flag, 14)                           \
    X("NormalRedirectToDiversion", m_bNormalRedirectToDiversion, 1, Flag, 17)         \
    X("NormalDiversionToRedirect", m_bNormalDiversionToRedirect, 1, Flag, 18)         \
    X("ReceiveDiversion", m_bReceiveDiversion, 1, Flag, 19)                           \
    X("SendDiversion", m_bSendDiversion, 1, Flag, 20)                                 \
    X("NormalRedirectToHistoryInfo", m_bNormalRedirectToHistoryInfo, 1, Flag, 21)     \
    X("NormalHistoryInfoToRedirect", m_bNormalHistoryInfoToRedirect, 1, Flag, 22)     \
    X("ReceiveHistoryInfo", m_bReceiveHistoryInfo, 1, Flag, 23)                       \
    X("SendHistoryInfo", m_bSendHistoryInfo, 0, Flag, 24)                             \
    X("DiversionReason", m_strDiversionReason, "", TextClear, 25)                     \
    X("DiversionUnknownReason", m_strDiversionUnknownReason, "", TextClear, 26)       \
    X("FaxDNumber", m_strFaxDNumber, "", TextKeep, 27)                                \
    X("FaxDGID", m_bFaxDGID, 0, Flag, 28)                                             \
    X("NoRFC2833ForModem", m_bNoRFC2833ForModem, 0, Flag, 30)                         \
    X("NoRFC2833ForModemReinviteG711", m_bNoRFC2833ForModemReinviteG711, 0, Flag, 29) \
    X("EnableAddCoders", m_bEnableAddCoders, 1, Flag, 31)                             \
    X("AlwaysAcceptCodecChange", m_bAlwaysAcceptCodecChange, 0, Flag, 32)             \
    X("EnableMitelRaceCondition", m_bEnableMitelRaceCondition, 0, Flag, 33)           \
    X("SendCNameToSIP", m_bSendCNameToSIP, 1, Flag, 34)

// Number of SController dump lines (the largest dump line above).
#define VQ_SCONTROLLER_SETTINGS_COUNT 34
