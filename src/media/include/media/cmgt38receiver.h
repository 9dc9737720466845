// The receiving engine of the fax relay: takes the T.38 UDPTL packets of a line and plays them
// out to the local side as fax frames, one per media tick. A full stream end owns one.
//
// Reception: each packet's primary IFP is processed once, in sequence order; packets up to 100
// behind the next expected number (duplicates included) are dropped; after a loss of 1 to 99
// packets the secondary IFPs of the packet stand in for up to 5 of the lost ones, oldest first.
// The IFPs become fax frames in a queue of length-prefixed records: V.21 HDLC octets with a
// regenerated FCS (wrong on purpose when the far side reported a bad frame), page data cut into
// 30 ms frames, ECM fields as records. Like the sending half it follows the T.30 session: it
// rewrites the DIS it relays, turns a CFR into an FTT when the local training check failed, and
// in local TCF mode plays the training and the TCF to the local fax itself.
//
// Pass-through: whole UDPTL packets are queued as T.38 packet frames; only their V.21 octets
// are looked at (and a DIS rewritten).
//
// Playout: GetNextFrame hands out the next queued frame, or, with an empty queue, an idle frame
// of the current signal at a pace that keeps the local modem fed without flooding it.
//
// No lock: the owning stream end calls it on its media tick with the line session's lock held.
#pragma once

#include "media/t38ifp.h"
#include "platform/wintypes.h"
#include "toolkit/ctkringbuffer.h"

class CMGT38Receiver {
public:
    static constexpr int kQueueSize = 10240;
    // A frame that the queue holds: a T.38 packet frame of a pass-through packet of at most
    // 255 bytes is the longest.
    static constexpr DWORD kMaxFrame = FaxSignal::kMaxFrame;
    // Bytes of fax frame payload per ECM frame or whole page-data field.
    static constexpr DWORD kMaxFieldFrame = 240;

    CMGT38Receiver();
    virtual ~CMGT38Receiver();
    CMGT38Receiver(const CMGT38Receiver&) = delete;
    CMGT38Receiver& operator=(const CMGT38Receiver&) = delete;

    // The next packet's sequence number is learnt again, then Reset.
    void Restart();
    // Signals, pacing and CNG cadence back to 0, queue emptied, pass-through off.
    void Reset();

    void SetTCF(DWORD tcf) { m_dwTCF = tcf; }
    void SetEnableECM(BOOL on) { m_bEnableECM = on; }
    void SetDrainT38Buffer(BOOL on) { m_bDrainT38Buffer = on; }
    void SetContinuousT38Indicator(BOOL on) { m_bContinuousT38Indicator = on; }
    void SetMaxFaxRate(DWORD rate) { m_dwMaxFaxRate = rate; }
    // The sending half's local training check result.
    void SetTCFGood(BOOL good) { m_bTCFGood = good; }
    void SetT38Bypass(BOOL on) { m_bPassThrough = on; }
    void SetLogCallback(T38LogCallback callback, void* user) {
        m_pLog = callback;
        m_pLogUser = user;
    }

    // A received UDPTL packet, decoded into fax frames: 0 taken, 1 dropped (too short, an IFP
    // beyond the packet, a packet 1 to 100 behind, a malformed IFP).
    DWORD ReceivePacket(const BYTE* packet, DWORD length);
    // The same packet queued whole as one T.38 packet frame: 0 queued, 1 dropped (too short, an
    // IFP beyond the packet, 256 bytes or more, no room in the queue).
    DWORD ReceivePassThrough(const BYTE* packet, DWORD length);

    // One IFP, a primary or a secondary standing in for a lost packet: 0 / 1 (malformed).
    DWORD ProcessIFP(const BYTE* ifp, DWORD length);
    // The inspection of a pass-through packet's primary IFP: follows the signal and the V.21
    // exchange and rewrites a DIS in place, within length bytes. 0 / 1 (empty or malformed).
    DWORD ChangeDIS(BYTE* ifp, DWORD length);

    // The next local frame for a playout of frameSamples samples (80, 120, 160 or other): 0 with
    // the frame at GetFrame() (its length is byte 2 + 4; byte 3 is left for the caller), 1 with
    // none.
    DWORD GetNextFrame(DWORD frameSamples);
    BYTE* GetFrame() { return m_abFrame; }

    DWORD GetSignal() const { return m_dwSignal; }
    const CTKRingBuffer& GetQueue() const { return m_queue; }

private:
    DWORD ProcessIndicator(BYTE typeByte);
    DWORD ProcessData(const BYTE* ifp, DWORD length);
    DWORD ProcessV21Fields(const BYTE* ifp, DWORD length);
    DWORD WriteModemData(BYTE dataType, const BYTE* ifp, DWORD length);
    void WriteHDLCBytes(const BYTE* data, DWORD length);
    DWORD EndHDLCFrame(BYTE fieldType);
    void TrackT30Byte(BYTE* octet);
    void NewExchange();
    void GenerateTraining();
    void FlushPending();
    // Queues a fax frame; dropped without notice when the queue has no room for it. ECM frames,
    // whole page-data fields and pass-through frames carry 255 - length in byte 3, the others 0.
    void QueueFrame(BYTE code, const BYTE* payload, DWORD length, bool lengthCheck);
    void QueueV21(BYTE marker, BYTE a, BYTE b, DWORD octets);
    bool IdleFrameDue(DWORD frameSamples);
    void RememberPassThrough(DWORD recordLength);

    void Log(const char* name) const { T30::LogName(m_pLog, m_pLogUser, '>', name); }
    void LogModulation(int dataType);

    DWORD m_dwSignal = 0;
    DWORD m_dwPrevSignal = 0;

    // V.21 HDLC
    T30::FrameState m_state = T30::FrameState::Hunt;
    WORD m_wFCS = T38::kFCSStart;
    DWORD m_dwRateCode = 8;
    BOOL m_bTrainingPending = 0;
    BOOL m_bLogNextName = 0;
    BOOL m_bLogModulation = 1;

    // The non-ECM page data not yet filling a 30 ms frame.
    DWORD m_dwPendingCode = 0;
    BYTE m_abPending[64] = {};
    DWORD m_dwPendingLength = 0;
    DWORD m_dwChunk = 0;

    DWORD m_dwPacing = 0;
    DWORD m_dwCNGCount = 0;

    CTKRingBuffer m_queue{kQueueSize};
    BYTE m_abFrame[kMaxFrame] = {};
    // The pass-through frame repeated while the queue is empty.
    BYTE m_abRemembered[kMaxFrame] = {0, FaxSignal::kFrameTypeT38, 0, 255};
    BYTE m_abRecord[kMaxFrame] = {};
    BOOL m_bPassThrough = 0;

    BOOL m_bFirstPacket = 1;
    WORD m_wExpected = 0;

    BOOL m_bTCFGood = 0;
    T38LogCallback m_pLog = nullptr;
    void* m_pLogUser = nullptr;

    // Settings
    DWORD m_dwTCF = 0;
    BOOL m_bEnableECM = 0;
    BOOL m_bDrainT38Buffer = 0;
    BOOL m_bContinuousT38Indicator = 0;
    DWORD m_dwMaxFaxRate = 14400;
};
