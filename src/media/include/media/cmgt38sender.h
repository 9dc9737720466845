// The sending engine of the fax relay: turns the local fax frames of a line into T.38 UDPTL
// packets for the far gateway. A full stream end owns one, built with redundancy depth 1, and
// configures it at every data-session start.
//
// Each packet carries one primary IFP from the encoder and, as secondaries, the short IFPs (1 to
// 10 bytes: indicators and end-of-data fields, never page data) of the packets built before it,
// newest first, up to the redundancy depth. An indicator repeated under the same signal keeps
// the sequence number of the packet before it.
//
// No lock: the owning stream end calls it on its send tick with the line session's lock held.
#pragma once

#include <vector>

#include "media/cmgifpencoder.h"
#include "media/t38ifp.h"
#include "platform/wintypes.h"

class CMGT38Sender {
public:
    static constexpr DWORD kMaxPacket = 2048;
    // Longest IFP carried again as a secondary.
    static constexpr DWORD kMaxSecondary = 10;

    explicit CMGT38Sender(DWORD redundancyDepth);
    virtual ~CMGT38Sender();
    CMGT38Sender(const CMGT38Sender&) = delete;
    CMGT38Sender& operator=(const CMGT38Sender&) = delete;

    // Sequence number 0xFFFF (the first packet carries 0), empty history, encoder reset.
    void Reset();

    void SetTCF(DWORD tcf) { m_encoder.SetTCF(tcf); }
    void SetEnableECM(BOOL on) { m_encoder.SetEnableECM(on); }
    void SetContinuousT38Indicator(BOOL on) { m_encoder.SetContinuousT38Indicator(on); }
    void SetT38NoSignal(BOOL on) { m_encoder.SetT38NoSignal(on); }
    void SetT38DelayHDLC(BOOL on) { m_encoder.SetT38DelayHDLC(on); }
    void SetT38CED(BOOL on) { m_encoder.SetT38CED(on); }
    void SetMaxFaxRate(DWORD rate) { m_encoder.SetMaxFaxRate(rate); }
    void SetLogCallback(T38LogCallback callback, void* user);

    // One local fax frame of length bytes (header included): 0 when a packet is ready
    // (GetPacket, GetPacketLength), with *newSignal set when it is to be sent three times;
    // 1 when there is nothing to send.
    DWORD BuildPacket(const BYTE* frame, DWORD length, BOOL* newSignal);
    const BYTE* GetPacket() const { return m_abPacket; }
    DWORD GetPacketLength() const { return m_dwPacketLength; }

    // A ready-made UDPTL packet sent as it stands (pass-through), followed for the log: the
    // modulation of each burst, the T.30 frame names, and the FCS results.
    void LogSentPacket(const BYTE* packet, DWORD length);

    // The local training check result, which the receiving engine is given after every frame.
    BOOL GetTCFGood() const { return m_encoder.GetTCFGood(); }

private:
    struct Secondary {
        DWORD length = 0;  // of the IFP sent; only IFPs of up to kMaxSecondary bytes are kept
        BYTE ifp[kMaxSecondary] = {};
    };

    void Log(const char* name) const { T30::LogName(m_pLog, m_pLogUser, '<', name); }
    void LogHDLCOctet(BYTE octet);

    CMGIFPEncoder m_encoder;
    std::vector<Secondary> m_history;
    DWORD m_dwHistoryIndex = 0;  // where the next IFP sent is kept
    DWORD m_dwRedundancyDepth;
    WORD m_wSequence = 0xFFFF;
    BYTE m_abPacket[kMaxPacket] = {};
    DWORD m_dwPacketLength = 0;

    T38LogCallback m_pLog = nullptr;
    void* m_pLogUser = nullptr;
    // Pass-through log: where the T.30 frame tracking stands.
    T30::FrameState m_logState = T30::FrameState::Hunt;
    BOOL m_bLogNextName = 0;
    BOOL m_bLogModulation = 1;
};
