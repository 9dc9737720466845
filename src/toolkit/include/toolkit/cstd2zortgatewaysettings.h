// The line controller's per-trunk values of registry component "STD2ZORTGateway" (or
// "STD2ZORTGateway.<trunk>"): three coder lists, which CGatewaySettings declares and parses
// itself (CoderMask, default "0,18"; CoderUpdate, kept only where in the mask; AppendCoderList),
// followed by the 13 numbers listed here. A run of plain members of CGatewaySettings.
#pragma once

#include "toolkit/settingstable.h"

// X(registry key, member, built-in default, kind), in member and dump order.
#define VQ_STD2ZORTGATEWAY_SETTINGS(X)                                          \
    X("EnableNAT", m_bEnableNAT, 1, Flag)                                       \
    X("EnableTrustedIP", m_bEnableTrustedIP, 0, Flag)                           \
    X("IgnoreSIPResponsesWithoutSDP", m_bIgnoreSIPResponsesWithoutSDP, 0, Flag) \
    X("SwitchCoders", m_bSwitchCoders, 0, Flag)                                 \
    X("ForceConnect", m_bForceConnect, 0, Flag)                                 \
    X("ReplaceReinvite", m_bReplaceReinvite, 1, Flag)                           \
    X("SendReinviteForModem", m_bSendReinviteForModem, 0, Flag)                 \
    X("EnableFallbackToT38", m_bEnableFallbackToT38, 0, Flag)                   \
    X("StopRingbackToZORTOnPacket", m_bStopRingbackToZORTOnPacket, 0, Flag)     \
    X("EnableInfoDTMF", m_bEnableInfoDTMF, 0, Flag)                             \
    X("EnableAutoDTMF", m_bEnableAutoDTMF, 0, Flag)                             \
    X("EnableInOutDTMF", m_bEnableInOutDTMF, 1, Flag)                           \
    X("PrimaryCoderFromSIP", m_dwPrimaryCoderFromSIP, 0xFFFFFFFF, Number)
