// The sending engine of the fax relay: turns the local fax frames of a line into T.38 UDPTL
// packets. A full stream end owns one, built with redundancy depth 1, and configures it at
// every data-session start.
#pragma once

#include "platform/wintypes.h"

// Where the fax engines append their log texts; user is the owning stream end.
using T38LogCallback = void (*)(const char* text, void* user);

class CMGT38Sender {
public:
    explicit CMGT38Sender(DWORD redundancyDepth);
    virtual ~CMGT38Sender();
    CMGT38Sender(const CMGT38Sender&) = delete;
    CMGT38Sender& operator=(const CMGT38Sender&) = delete;

    // Sequence number 0xFFFF (the first packet carries 0), empty history, encoders reset.
    void Reset();

    void SetTCF(DWORD tcf) { m_dwTCF = tcf; }
    void SetEnableECM(BOOL on) { m_bEnableECM = on; }
    void SetContinuousT38Indicator(BOOL on) { m_bContinuousT38Indicator = on; }
    void SetT38NoSignal(BOOL on) { m_bT38NoSignal = on; }
    void SetT38DelayHDLC(BOOL on) { m_bT38DelayHDLC = on; }
    void SetT38CED(BOOL on) { m_bT38CED = on; }
    void SetMaxFaxRate(DWORD rate) { m_dwMaxFaxRate = rate; }
    void SetLogCallback(T38LogCallback callback, void* user) {
        m_pLog = callback;
        m_pLogUser = user;
    }

    // One local fax frame: 0 when a packet is ready (GetPacket, GetPacketLength), with
    // *newSignal set when it is to be sent three times; 1 when there is nothing to send.
    DWORD BuildPacket(const BYTE* frame, BOOL* newSignal);
    const BYTE* GetPacket() const { return m_abPacket; }
    DWORD GetPacketLength() const { return m_dwPacketLength; }

    // A ready-made T.38 packet sent as it stands, shown to the engine for its log.
    void LogSentPacket(const BYTE* packet, DWORD length);

    // The local training check result, which the receiving engine is given after every frame.
    BOOL GetTCFGood() const { return m_bTCFGood; }

protected:
    static constexpr DWORD kMaxPacket = 2048;

    DWORD m_dwRedundancyDepth;
    DWORD m_dwTCF = 0;
    BOOL m_bEnableECM = 1;
    BOOL m_bContinuousT38Indicator = 1;
    BOOL m_bT38NoSignal = 0;
    BOOL m_bT38DelayHDLC = 1;
    BOOL m_bT38CED = 1;
    DWORD m_dwMaxFaxRate = 14400;
    T38LogCallback m_pLog = nullptr;
    void* m_pLogUser = nullptr;
    BOOL m_bTCFGood = 0;
    BYTE m_abPacket[kMaxPacket] = {};
    DWORD m_dwPacketLength = 0;
};
