// The SIP call controller's settings block: 55 values of registry component "SIPController", or of
// "SIPController.<trunk>" for a trunk's overrides. Every SIP line reads one of its own; SIP lines
// and dialogs take copies of a trunk's block.
#pragma once

#include "platform/wintypes.h"
#include "toolkit/estring.h"
#include "toolkit/settingstable.h"

// X(registry key, member, built-in default, kind), in member and dump order.
// EnableRemotePartyId is read into m_bEnableRemotePartyID; RejectMediaStatus is a number (a SIP
// status); the three ExRoute...Timeout/ToError values are flags.
#define VQ_SIPCONTROLLER_SETTINGS(X)                                             \
    X("EnableSessionTimer", m_bEnableSessionTimer, 1, Flag)                      \
    X("ActivateSessionTimerForAll", m_bActivateSessionTimerForAll, 0, Flag)      \
    X("DefaultSessionTimer", m_dwDefaultSessionTimer, 300, Number)               \
    X("MinSessionTimer", m_dwMinSessionTimer, 300, Number)                       \
    X("EnableSipuraSRTP", m_bEnableSipuraSRTP, 0, Flag)                          \
    X("EnableANI2Digit", m_bEnableANI2Digit, 1, Flag)                            \
    X("EnableFromOLI", m_bEnableFromOLI, 1, Flag)                                \
    X("SendOLIDID", m_bSendOLIDID, 0, Flag)                                      \
    X("SendOLITF", m_bSendOLITF, 1, Flag)                                        \
    X("ChangeProxyInMidCall", m_bChangeProxyInMidCall, 0, Flag)                  \
    X("EnableAssertedId", m_bEnableAssertedId, 0, Flag)                          \
    X("EnableRemotePartyId", m_bEnableRemotePartyID, 0, Flag)                    \
    X("EnableSilenceInSDP", m_bEnableSilenceInSDP, 0, Flag)                      \
    X("EnableUpdate", m_bEnableUpdate, 1, Flag)                                  \
    X("InviteTimeout", m_dwInviteTimeout, 9000, Number)                          \
    X("AlertingTimeout", m_dwAlertingTimeout, 0, Number)                         \
    X("SendOneCoderToSIP", m_bSendOneCoderToSIP, 0, Flag)                        \
    X("CheckNATPort", m_bCheckNATPort, 0, Flag)                                  \
    X("ReorderInviteCoders", m_bReorderInviteCoders, 0, Flag)                    \
    X("RejectMediaStatus", m_eRejectMediaStatus, 415, Number)                    \
    X("RejectForAllResponses", m_bRejectForAllResponses, 0, Flag)                \
    X("RejectCallAfterAlerting", m_bRejectCallAfterAlerting, 1, Flag)            \
    X("EnableChargeInfoFromSIP", m_bEnableChargeInfoFromSIP, 1, Flag)            \
    X("OverrideChargeInfo", m_strOverrideChargeInfo, "", Text)                   \
    X("FillChargeInfo", m_strFillChargeInfo, "", Text)                           \
    X("PRIToSIPTableIndex", m_dwPRIToSIPTableIndex, 0, Number)                   \
    X("AcceptUpdateBeforeAnswer", m_bAcceptUpdateBeforeAnswer, 1, Flag)          \
    X("Stateless", m_bStateless, 0, Flag)                                        \
    X("TransactionTimeout", m_dwTransactionTimeout, 32000, Number)               \
    X("TransactionCleanTimeout", m_dwTransactionCleanTimeout, 300000, Number)    \
    X("T1Timer", m_dwT1Timer, 500, Number)                                       \
    X("T2Timer", m_dwT2Timer, 4000, Number)                                      \
    X("T4Timer", m_dwT4Timer, 20000, Number)                                     \
    X("64T1Timer", m_dw64T1Timer, 32000, Number)                                 \
    X("OnlyOneInfo", m_bOnlyOneInfo, 0, Flag)                                    \
    X("ExRouteTTL", m_dwExRouteTTL, 0, Number)                                   \
    X("ExRouteInviteTimeout", m_bExRouteInviteTimeout, 0, Flag)                  \
    X("ExRouteAlertTimeout", m_bExRouteAlertTimeout, 0, Flag)                    \
    X("ExRouteAlertToError", m_bExRouteAlertToError, 0, Flag)                    \
    X("ExRouteMinRTP", m_dwExRouteMinRTP, 0, Number)                             \
    X("ExRouteRTPSeconds", m_dwExRouteRTPSeconds, 0, Number)                     \
    X("EnableTelephoneEvent", m_bEnableTelephoneEvent, 0, Flag)                  \
    X("NotifyTelephoneEventRate", m_dwNotifyTelephoneEventRate, 8000, Number)    \
    X("EnableAllowInAlert", m_bEnableAllowInAlert, 0, Flag)                      \
    X("ByeWaitForReinvite", m_bByeWaitForReinvite, 1, Flag)                      \
    X("ByeWaitForReinviteTimeout", m_dwByeWaitForReinviteTimeout, 2000, Number)  \
    X("MitelAlertTimeout", m_dwMitelAlertTimeout, 25000, Number)                 \
    X("MitelAlertTimeoutSIPStatus", m_dwMitelAlertTimeoutSIPStatus, 408, Number) \
    X("MitelDelayConnect", m_dwMitelDelayConnect, 0, Number)                     \
    X("EnableLocalNAT", m_bEnableLocalNAT, 0, Flag)                              \
    X("LRN", m_strLRN, "", Text)                                                 \
    X("AllowInitialInviteWithoutSDP", m_bAllowInitialInviteWithoutSDP, 1, Flag)  \
    X("Send180AfterInviteWithoutSDP", m_bSend180AfterInviteWithoutSDP, 1, Flag)  \
    X("EnablePRAck", m_bEnablePRAck, 1, Flag)                                    \
    X("ReceivePreferredIdentity", m_bReceivePreferredIdentity, 0, Flag)

// A plain value block: every member starts at its built-in default (texts empty); copies are
// deep and independent. No lock: whoever shares a block guards it.
class CSIPControllerSettings {
public:
    CSIPControllerSettings() = default;
    CSIPControllerSettings(const CSIPControllerSettings&) = default;
    CSIPControllerSettings& operator=(const CSIPControllerSettings&) = default;
    ~CSIPControllerSettings() = default;

    // Reads the values from `component`, or from `component`.`trunk` when trunk is neither NULL
    // nor empty. A value found replaces the member; an absent or wrongly typed value sets the
    // default when useDefaults is TRUE and leaves the member as it is otherwise.
    void Read(const char* component, const char* trunk, BOOL useDefaults);

    // One line per value, "<member> = <value>\n", numbers as signed decimals.
    eString Print() const;

    VQ_SIPCONTROLLER_SETTINGS(VQ_SETTING_DECLARE)
};
