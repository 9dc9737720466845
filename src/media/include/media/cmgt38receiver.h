// The receiving engine of the fax relay: takes the T.38 UDPTL packets of a line and plays them
// out as local fax frames, one per media tick. A full stream end owns one.
#pragma once

#include "media/cmgt38sender.h"
#include "media/draluxframe.h"
#include "platform/wintypes.h"

class CMGT38Receiver {
public:
    CMGT38Receiver();
    virtual ~CMGT38Receiver();
    CMGT38Receiver(const CMGT38Receiver&) = delete;
    CMGT38Receiver& operator=(const CMGT38Receiver&) = delete;

    // First-packet flag set, queue emptied, signal state cleared.
    void Restart();

    void SetTCF(DWORD tcf) { m_dwTCF = tcf; }
    void SetEnableECM(BOOL on) { m_bEnableECM = on; }
    void SetDrainT38Buffer(BOOL on) { m_bDrainT38Buffer = on; }
    void SetContinuousT38Indicator(BOOL on) { m_bContinuousT38Indicator = on; }
    void SetMaxFaxRate(DWORD rate) { m_dwMaxFaxRate = rate; }
    void SetTCFGood(BOOL good) { m_bTCFGood = good; }
    void SetT38Bypass(BOOL on) { m_bT38Bypass = on; }
    void SetLogCallback(T38LogCallback callback, void* user) {
        m_pLog = callback;
        m_pLogUser = user;
    }

    // A received UDPTL packet, decoded into fax frames: 0 taken, 1 refused.
    DWORD ReceivePacket(const BYTE* packet, DWORD length);
    // The same packet passed on whole as one T.38 packet frame (bypass).
    DWORD ReceivePassThrough(const BYTE* packet, DWORD length);

    // The next local frame for a playout of frameSamples samples: 0 with the frame at
    // GetFrame() (header included; byte 3 is left for the caller), 1 with none.
    DWORD GetNextFrame(DWORD frameSamples);
    BYTE* GetFrame() { return m_abFrame; }

protected:
    DWORD m_dwTCF = 0;
    BOOL m_bEnableECM = 1;
    BOOL m_bDrainT38Buffer = 0;
    BOOL m_bContinuousT38Indicator = 1;
    DWORD m_dwMaxFaxRate = 14400;
    BOOL m_bTCFGood = 0;
    BOOL m_bT38Bypass = 0;
    T38LogCallback m_pLog = nullptr;
    void* m_pLogUser = nullptr;
    BYTE m_abFrame[Dralux::kMaxFrame] = {};
};
