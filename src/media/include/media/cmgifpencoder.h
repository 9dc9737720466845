// The sending half of the fax relay: turns each local fax frame into at most one T.38 IFP.
//
// It follows the T.30 session closely enough to take out of a DIS the capabilities that the
// relay cannot carry (V.8, rates above the maximum, error correction without ECM), to choose
// between the long and the short V.17 training (long after a DCS), and, in local TCF mode, to
// check the training check signal itself instead of relaying it.
//
// V.21 HDLC octets come a few per frame with a marker byte in front (0x20: the first octet is
// an FCS octet, 0x10: every later one is; 0x80: the first octet ends the frame, 0x40: every
// later one does). The delayed parser keeps the last two octets of a frame back for the next
// one, so that a frame's FCS is recognised however the octets are cut into local frames; the
// immediate parser relays octets as they come and needs the FCS octets marked. The FCS is
// checked here and reported as an fcs-OK or fcs-BAD field; it is never relayed itself.
//
// No lock: the owning stream end calls it on its send tick with the line session's lock held.
#pragma once

#include "media/t38ifp.h"
#include "platform/wintypes.h"

class CMGIFPEncoder {
public:
    static constexpr DWORD kMaxIFP = 512;

    CMGIFPEncoder();
    virtual ~CMGIFPEncoder() = default;
    CMGIFPEncoder(const CMGIFPEncoder&) = delete;
    CMGIFPEncoder& operator=(const CMGIFPEncoder&) = delete;

    // The values of an encoder that was never configured: local TCF off, ECM off, no extra
    // no-signal indicator, delayed HDLC, CED relayed, 14400 bit/s, no log; then Reset.
    void Init();
    // Current signal 0, no IFP, one no-signal indicator pending when T38NoSignal is on.
    void Reset();

    // One local fax frame of length bytes (header included). 0 when the frame was taken (with
    // an IFP, or with GetIFPLength() 0 when there is nothing to send); 1 when it was refused or
    // gave nothing. *newSignal starts at 0 and is set when the IFP is to be sent three times;
    // *newSequence starts at 1 and is cleared for an indicator repeated under the sequence
    // number of the packet before.
    DWORD ConvertFrame(const BYTE* frame, DWORD length, BOOL* newSignal, BOOL* newSequence);

    const BYTE* GetIFP() const { return m_abIFP; }
    DWORD GetIFPLength() const { return m_writer.Length(); }
    DWORD GetSignal() const { return m_dwSignal; }
    // The local training check passed.
    BOOL GetTCFGood() const { return m_bTCFGood; }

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

private:
    struct Octet {
        BYTE value;
        BOOL fcs;  // an FCS octet
        BOOL end;  // ends the frame (a closing flag)
    };

    DWORD NoSignal(BYTE signal, BOOL* newSignal, BOOL* newSequence);
    DWORD Indicator(BYTE indicator);
    DWORD ModemData(BYTE code, BYTE signal, const BYTE* payload, DWORD length, BOOL* newSignal, BYTE* next);
    DWORD EncodeData(BYTE code, const BYTE* payload, DWORD length);
    DWORD EncodeNonECMData(BYTE dataType, const BYTE* payload, DWORD length);
    DWORD EncodeECMData(BYTE dataType, const BYTE* payload, DWORD length);
    void CheckTCF(const BYTE* payload, DWORD length);

    DWORD ConvertHDLC(BYTE signal, const BYTE* payload, DWORD length);
    void NewExchange();
    void ProcessDelayed(const Octet& x, const Octet& y, const Octet& z);
    void ProcessImmediate(const Octet& x);
    // Runs the FCS over the octet as received and relays it, rewritten where the state says.
    void TrackAndAdd(BYTE received);
    void CheckFCS(WORD fcs, BYTE a, BYTE b);
    void AddHDLCOctet(BYTE octet);
    void AddHDLCStatus(BYTE fieldType);
    bool BeginV21();

    void Log(const char* name) const { T30::LogName(m_pLog, m_pLogUser, '<', name); }
    void LogModulation(BYTE dataType);

    BYTE m_abIFP[kMaxIFP] = {};
    T38::CFieldWriter m_writer{m_abIFP, kMaxIFP};
    DWORD m_dwSignal = 0;
    DWORD m_dwNoSignalRepeats = 0;

    // V.21 HDLC
    T30::FrameState m_state = T30::FrameState::Hunt;
    BOOL m_bFinal = 0;
    WORD m_wFCS = T38::kFCSStart;
    BOOL m_bLogNextName = 0;
    Octet m_look[7] = {};  // delayed parser
    DWORD m_dwLookCount = 0;
    // Immediate parser: the first FCS octet of a pair, and the FCS before each of the two
    // octets last relayed (a closing flag right after them makes them the FCS).
    Octet m_prevFCS = {};
    BOOL m_bHavePrevFCS = 0;
    WORD m_awFCSBefore[2] = {T38::kFCSStart, T38::kFCSStart};
    BYTE m_abPrev[2] = {};
    DWORD m_dwRateCode = 8;
    BOOL m_bTCFExpected = 0;

    // Local TCF check
    BOOL m_bTCFFirst = 1;
    DWORD m_dwZeroRun = 0;
    DWORD m_dwTCFThreshold = 1536;
    BOOL m_bTCFGood = 0;

    // Settings
    DWORD m_dwTCF = 0;
    BOOL m_bEnableECM = 0;
    BOOL m_bContinuousT38Indicator = 0;
    BOOL m_bT38NoSignal = 0;
    BOOL m_bT38DelayHDLC = 1;
    BOOL m_bT38CED = 1;
    DWORD m_dwMaxFaxRate = 14400;
    T38LogCallback m_pLog = nullptr;
    void* m_pLogUser = nullptr;
    BOOL m_bLogModulation = 0;
};
