/*
 * Turns the gateway's own fax signal frames into T.38 IFP packets, built in m_writer. ConvertFrame
 * checks the frame header and compares the frame's signal code with the previous one in
 * m_dwSignal. It then emits an indicator, converts V.21 HDLC, or encodes training, page or ECM
 * data; the code it stores afterwards is what the next frame is compared with. V.21 octets go
 * through an HDLC tracker that follows address, control, FCF and DIS/DCS octets, recomputes the
 * FCS and sends FCS status fields in place of the FCS octets. The DCS decides whether a training
 * check follows; with local TCF, that check is counted here instead of relayed.
 */
#include "media/cmgifpencoder.h"

using T30::FrameState;

CMGIFPEncoder::CMGIFPEncoder() { Init(); }

void CMGIFPEncoder::Init() {
    m_dwTCF = 0;
    m_bEnableECM = 0;
    m_bContinuousT38Indicator = 0;
    m_bT38NoSignal = 0;
    m_bT38DelayHDLC = 1;
    m_bT38CED = 1;
    m_dwMaxFaxRate = 14400;
    m_pLog = nullptr;
    m_pLogUser = nullptr;
    // Reset runs last so that the no-signal repeat count reflects the m_bT38NoSignal value just
    // set.
    Reset();
}

void CMGIFPEncoder::Reset() {
    m_dwSignal = FaxSignal::kNoSignal;
    m_writer.Clear();
    // With m_bT38NoSignal, one no-signal indicator may be sent after a change of signal; without
    // it, none.
    m_dwNoSignalRepeats = m_bT38NoSignal ? 1 : 0;
}

// Returns 0 when m_writer holds a packet to send, or 1 when there is nothing to send. newSequence
// stays 1 unless the frame repeats an indicator or training that continues the same signal.
DWORD CMGIFPEncoder::ConvertFrame(const BYTE* frame, DWORD length, BOOL* newSignal, BOOL* newSequence) {
    *newSignal = 0;
    *newSequence = 1;
    // The writer is cleared first, so a refused frame never leaves the previous packet behind.
    m_writer.Clear();
    // A frame is a header of signal code, frame type and payload length, followed by the payload.
    if (!frame || length < FaxSignal::kHeaderLength || frame[1] != FaxSignal::kFrameTypeFax) return 1;
    const DWORD n = frame[2];
    // A header that claims more payload than the frame holds is refused, not read past.
    if (n > length - FaxSignal::kHeaderLength) return 1;
    const BYTE* payload = frame + FaxSignal::kHeaderLength;
    const BYTE c = frame[0];
    const BYTE s = static_cast<BYTE>(m_dwSignal);
    if (c > FaxSignal::kLastCode) return 1;

    // The frame's own code becomes the stored signal unless ModemData replaces it with a training
    // code.
    BYTE next = c;
    // The result defaults to 1, so a repeated tone or training frame without continuous indicators
    // produces no packet.
    DWORD result = 1;
    switch (c) {
    case FaxSignal::kNoSignal: result = NoSignal(s, newSignal, newSequence); break;
    case FaxSignal::kCNG:
        if (s != c) {
            result = Indicator(T38::kIndCNG);
            *newSignal = 1;
            Log("CNG");
        } else if (m_bT38CED && m_bContinuousT38Indicator) {
            result = Indicator(T38::kIndCNG);
            *newSequence = 0;
        }
        break;
    case FaxSignal::kCED:
        if (m_bT38CED && s != c) {
            result = Indicator(T38::kIndCED);
            *newSignal = 1;
            Log("CED");
        } else if (m_bT38CED && m_bContinuousT38Indicator) {
            result = Indicator(T38::kIndCED);
            *newSequence = 0;
        }
        break;
    case FaxSignal::kV21Flags:
        if (s != c) {
            result = Indicator(T38::kIndV21Preamble);
            *newSignal = 1;
        } else if (m_bContinuousT38Indicator) {
            result = Indicator(T38::kIndV21Preamble);
            *newSequence = 0;
        }
        break;
    case FaxSignal::kV21HDLC:
        // V.21 data is converted only after V.21 flags or earlier V.21 data.
        if (s == FaxSignal::kV21Flags || s == FaxSignal::kV21HDLC) {
            result = ConvertHDLC(s, payload, n);
        } else {
            // Octets without the flags before them: announce the preamble, drop the octets.
            result = Indicator(T38::kIndV21Preamble);
            *newSignal = 1;
        }
        break;
    default:
        if (FaxSignal::IsTraining(c)) {
            if (s != c) {
                *newSignal = 1;
                result = EncodeData(c, payload, n);
            } else if (m_bContinuousT38Indicator) {
                *newSequence = 0;
                result = EncodeData(c, payload, n);
            }
        } else if (FaxSignal::IsPageData(c) || FaxSignal::IsECM(c)) {
            result = ModemData(c, s, payload, n, newSignal, &next);
        }
        // 9, 10, 15 and 28 to 31 carry nothing for the relay.
        break;
    }
    // Silence, tones and V.21 re-arm the modulation log, so the next page or ECM data names its
    // modulation once.
    if (c <= FaxSignal::kV21HDLC) m_bLogModulation = 1;
    m_dwSignal = next;
    return result;
}

DWORD CMGIFPEncoder::NoSignal(BYTE s, BOOL* newSignal, BOOL* newSequence) {
    DWORD result;
    // Page data that ends in silence gets a sig-end field, except while local TCF is taking the
    // training check.
    if (FaxSignal::IsPageData(s) && !(m_dwTCF && m_bTCFExpected)) {
        // The end of non-ECM page data: one t4-non-ecm-sig-end field.
        m_writer.Begin(T38::DataIFP(FaxSignal::DataTypeOf(s)));
        m_writer.AddEmpty(T38::kFieldT4NonECMSigEnd);
        m_dwNoSignalRepeats = m_bT38NoSignal ? 1 : 0;
        result = 0;
    } else {
        *newSignal = 1;
        *newSequence = 1;
        // The repeat count is reloaded only when a different signal precedes. Example with
        // m_bT38NoSignal: CED then silence gives the indicator and the count drops to 0; a second
        // silence frame gives result 1.
        if (s != FaxSignal::kNoSignal) m_dwNoSignalRepeats = m_bT38NoSignal ? 1 : 0;
        if (m_dwNoSignalRepeats) {
            --m_dwNoSignalRepeats;
            result = Indicator(T38::kIndNoSignal);
        } else {
            result = 1;
        }
    }
    // A signal other than silence, tones and V.21 ends the wait for the training check.
    if (!(s <= FaxSignal::kV21HDLC || s == 28 || s == 29 || s == 31)) m_bTCFExpected = 0;
    return result;
}

DWORD CMGIFPEncoder::Indicator(BYTE indicator) {
    m_writer.Single(T38::IndicatorIFP(indicator));
    return 0;
}

DWORD CMGIFPEncoder::ModemData(BYTE code, BYTE s, const BYTE* payload, DWORD length, BOOL* newSignal, BYTE* next) {
    // When the previous code is one of these, a high-speed signal is just starting. Storing the
    // training code in next makes the following data frame with the same code differ from it, so
    // that frame is encoded as data.
    if (!(s == 0 || s == 3 || s == 4 || s == 9 || s == 10 || s == 15)) return EncodeData(code, payload, length);
    // The start of a high-speed signal: its training indicator instead of the data. V.17 trains
    // long after a DCS (the training check follows), short before page data.
    *newSignal = 1;
    const BYTE training = FaxSignal::TrainingCode(FaxSignal::DataTypeOf(code), m_bTCFExpected != 0);
    *next = training;
    return EncodeData(training, nullptr, 0);
}

DWORD CMGIFPEncoder::EncodeData(BYTE code, const BYTE* payload, DWORD length) {
    // With local TCF, training and data both go to CheckTCF and the writer stays empty, though 0
    // is returned. A training frame has no payload but still sets up the threshold on first use.
    if (m_dwTCF && m_bTCFExpected) {
        // Local TCF: the training and the check signal stay here.
        CheckTCF(payload, length);
        return 0;
    }
    const BYTE t = FaxSignal::DataTypeOf(code);
    if (FaxSignal::IsPageData(code) || FaxSignal::IsECM(code)) {
        const DWORD result =
            FaxSignal::IsECM(code) ? EncodeECMData(t, payload, length) : EncodeNonECMData(t, payload, length);
        // The modulation is logged only after a successful encode.
        if (result == 0) LogModulation(t);
        return result;
    }
    if (FaxSignal::IsTraining(code)) return Indicator(FaxSignal::TrainingIndicator(code));
    return 1;
}

DWORD CMGIFPEncoder::EncodeNonECMData(BYTE dataType, const BYTE* payload, DWORD length) {
    if (length == 0) return 1;
    m_writer.Begin(T38::DataIFP(dataType));
    return m_writer.AddData(T38::kFieldT4NonECMData, payload, length) ? 0 : 1;
}

DWORD CMGIFPEncoder::EncodeECMData(BYTE dataType, const BYTE* payload, DWORD length) {
    m_writer.Begin(T38::DataIFP(dataType));
    // Records: field type, length, and for hdlc-data that many bytes. A record that runs past
    // the payload, or names no field type, ends the list; hdlc-data of length 0 is a field
    // without data.
    DWORD i = 0;
    // The index never passes length, because each step is checked first, so the unsigned
    // difference cannot wrap. Example: {hdlc-data,3,a,b,c,fcs-ok,0} of 7 bytes gives one data
    // field (i=5), then an empty fcs-ok field (i=7).
    while (length - i >= 2) {
        const BYTE type = payload[i];
        const DWORD n = payload[i + 1];
        if (type > T38::kFieldT4NonECMSigEnd) break;
        if (type == T38::kFieldHDLCData && n > 0) {
            if (n > length - i - 2 || !m_writer.AddData(type, payload + i + 2, n)) break;
            i += 2 + n;
        } else {
            if (!m_writer.AddEmpty(type)) break;
            i += 2;
        }
    }
    // A packet with no field is dropped and reported as nothing to send.
    if (m_writer.Count() == 0) {
        m_writer.Clear();
        return 1;
    }
    return 0;
}

void CMGIFPEncoder::CheckTCF(const BYTE* payload, DWORD length) {
    // The threshold is chosen on the first check after NewExchange, from the rate code the DCS
    // tracking left.
    if (m_bTCFFirst) {
        m_bTCFFirst = 0;
        m_dwZeroRun = 0;
        m_bTCFGood = 0;
        // 1.28 s of zeros at the DCS rate (2400 bit/s takes 1.07 s).
        switch (m_dwRateCode) {
        case 0: m_dwTCFThreshold = 320; break;
        case 4: m_dwTCFThreshold = 768; break;
        case 12:
        case 13: m_dwTCFThreshold = 1152; break;
        case 5:
        case 6: m_dwTCFThreshold = 1920; break;
        case 1:
        case 2: m_dwTCFThreshold = 2304; break;
        default: m_dwTCFThreshold = 1536; break;
        }
    }
    for (DWORD i = 0; i < length; ++i) {
        // Any nonzero byte restarts the count of consecutive zeros, which carries across calls.
        // Once the run reaches the threshold, m_bTCFGood stays set until NewExchange.
        if (payload[i] != 0)
            m_dwZeroRun = 0;
        else if (++m_dwZeroRun >= m_dwTCFThreshold)
            m_bTCFGood = 1;
    }
}

DWORD CMGIFPEncoder::ConvertHDLC(BYTE s, const BYTE* payload, DWORD length) {
    // The first V.21 data after flags starts a new exchange, resetting the frame tracker and the
    // TCF state.
    if (s != FaxSignal::kV21HDLC) NewExchange();
    if (length == 0) return 1;
    // The first payload byte marks the octets and is not relayed. Bits 0x20 and 0x80 mark the
    // first octet, and 0x10 and 0x40 mark each later one; a payload of only this byte gives
    // nothing.
    const BYTE marker = payload[0];
    for (DWORD i = 1; i < length; ++i) {
        const bool first = i == 1;
        const Octet o{payload[i], (marker & (first ? 0x20 : 0x10)) != 0, (marker & (first ? 0x80 : 0x40)) != 0};
        if (!m_bT38DelayHDLC) {
            ProcessImmediate(o);
            continue;
        }
        // In delayed mode octets queue up. Once three are held, the oldest is processed with the
        // next two as look-ahead, so an FCS or closing flag is seen before the octets ahead of it
        // are relayed. At most two stay queued between calls.
        m_look[m_dwLookCount++] = o;
        while (m_dwLookCount > 2) {
            const Octet x = m_look[0];
            for (DWORD k = 1; k < m_dwLookCount; ++k) m_look[k - 1] = m_look[k];
            --m_dwLookCount;
            ProcessDelayed(x, m_look[0], m_look[1]);
        }
    }
    // 0 means a V.21 packet has been begun, either in this call or already held in the writer.
    return m_writer.Length() ? 0 : 1;
}

void CMGIFPEncoder::NewExchange() {
    m_state = FrameState::Hunt;
    m_bFinal = 0;
    m_dwRateCode = 8;
    m_bTCFExpected = 0;
    m_bTCFGood = 0;
    m_bTCFFirst = 1;
    // The look-ahead is refilled with flag octets, and the count reset to zero.
    for (Octet& o : m_look) o = Octet{0x7E, 0, 0};
    m_dwLookCount = 0;
    m_bHavePrevFCS = 0;
    m_abPrev[0] = m_abPrev[1] = 0;
    m_awFCSBefore[0] = m_awFCSBefore[1] = T38::kFCSStart;
}

void CMGIFPEncoder::ProcessDelayed(const Octet& x, const Octet& y, const Octet& z) {
    switch (m_state) {
    case FrameState::Hunt:
        // While hunting, only the address octet starts a frame; other octets are dropped.
        if (x.value == T30::kAddress) {
            m_wFCS = T38::kFCSStart;
            TrackAndAdd(x.value);
        }
        return;
    case FrameState::Info:
        // A closing flag two octets on: x and y are the FCS.
        if (z.end) {
            CheckFCS(m_wFCS, x.value, y.value);
            return;
        }
        TrackAndAdd(x.value);
        // Marked FCS octets in the look-ahead are checked at once. CheckFCS empties the
        // look-ahead, which also ends the caller's loop.
        if (y.fcs && z.fcs) CheckFCS(m_wFCS, y.value, z.value);
        return;
    case FrameState::FCF:
        TrackAndAdd(x.value);
        // A frame of address, control and FCF alone (MCF, CFR...) ends with its FCS.
        if (m_state == FrameState::Info && y.fcs && z.fcs) CheckFCS(m_wFCS, y.value, z.value);
        return;
    // DIS and DCS info octets are relayed and tracked without an FCS check here.
    default: TrackAndAdd(x.value); return;
    }
}

void CMGIFPEncoder::ProcessImmediate(const Octet& x) {
    if (m_state == FrameState::Hunt) {
        if (x.value != T30::kAddress) return;
        // The address octet falls through below so that it is recorded and relayed like any frame
        // octet.
        m_wFCS = T38::kFCSStart;
    } else if (x.fcs) {
        // FCS octets are checked, never relayed.
        if (!m_bHavePrevFCS) {
            m_prevFCS = x;
            m_bHavePrevFCS = 1;
            return;
        }
        m_bHavePrevFCS = 0;
        CheckFCS(m_wFCS, m_prevFCS.value, x.value);
        return;
    } else if (m_state == FrameState::Info && x.end) {
        // A closing flag after unmarked octets: the two before it were the FCS, checked against
        // the FCS as it stood before them (they have been relayed already).
        CheckFCS(m_awFCSBefore[0], m_abPrev[0], m_abPrev[1]);
        return;
    }
    m_bHavePrevFCS = 0;
    m_awFCSBefore[0] = m_awFCSBefore[1];
    m_abPrev[0] = m_abPrev[1];
    m_awFCSBefore[1] = m_wFCS;
    m_abPrev[1] = x.value;
    TrackAndAdd(x.value);
}

void CMGIFPEncoder::TrackAndAdd(BYTE received) {
    // The FCS is run over the received octet, while the relayed copy may be rewritten by
    // TrackInfoOctet. This lets the received FCS still check out.
    m_wFCS = T38::FCSUpdate(m_wFCS, received);
    BYTE out = received;
    T30::NameBuffer scratch;
    switch (m_state) {
    case FrameState::Hunt: m_state = FrameState::Control; break;
    case FrameState::Control:
        // The control octet sets the final flag, which picks the sig-end form of the FCS status.
        m_bFinal = received == T30::kControlFinal;
        m_state = FrameState::FCF;
        break;
    case FrameState::FCF:
        // The FCF is compared without its top bit.
        if ((received & 0x7F) == T30::kDIS) {
            Log("DIS");
            m_state = FrameState::DIS1;
        } else if ((received & 0x7F) == T30::kDCS) {
            Log("DCS");
            m_state = FrameState::DCS1;
        } else {
            Log(T30::GetFrameName(received, scratch));
            m_state = FrameState::Info;
            m_bLogNextName = T30::NamesNextOctet(received);
        }
        break;
    case FrameState::Info:
        if (m_bLogNextName) {
            Log(T30::GetFrameName(received, scratch));
            m_bLogNextName = 0;
        }
        break;
    default: {
        const bool dcsRate = m_state == FrameState::DCS2;
        BOOL valid = 0;
        const T30::DISRules rules{m_bEnableECM, 0, m_dwMaxFaxRate};
        m_state = T30::TrackInfoOctet(m_state, &out, rules, &m_dwRateCode, &valid);
        // Only the DCS octet that carries the rate decides whether a training check is expected,
        // using the validity TrackInfoOctet reports.
        if (dcsRate) m_bTCFExpected = valid;
        break;
    }
    }
    AddHDLCOctet(out);
}

void CMGIFPEncoder::CheckFCS(WORD fcs, BYTE a, BYTE b) {
    const WORD sent = static_cast<WORD>(~fcs);
    // The stored FCS is complemented, and its high byte is compared with the first FCS octet.
    const bool good = a == (sent >> 8) && b == (sent & 0xFF);
    BYTE field;
    if (good)
        field = m_bFinal ? T38::kFieldHDLCFcsOKSigEnd : T38::kFieldHDLCFcsOK;
    else
        field = m_bFinal ? T38::kFieldHDLCFcsBadSigEnd : T38::kFieldHDLCFcsBad;
    // A bad FCS cancels any expected training check.
    if (!good) m_bTCFExpected = 0;
    AddHDLCStatus(field);
    Log(good ? "OK" : "BAD");
    // After the status field, queued octets and a pending FCS octet are dropped, and the tracker
    // hunts for the next address.
    m_dwLookCount = 0;
    m_bHavePrevFCS = 0;
    m_state = FrameState::Hunt;
    m_bLogNextName = 0;
}

// A V.21 data packet is begun only when the writer is empty; otherwise octets join the packet
// already started.
bool CMGIFPEncoder::BeginV21() { return m_writer.Length() != 0 || m_writer.Begin(T38::DataIFP(T38::kDataV21)); }

void CMGIFPEncoder::AddHDLCOctet(BYTE octet) {
    if (!BeginV21()) return;
    // Consecutive octets grow one hdlc-data field instead of opening a field per octet.
    if (m_writer.InDataField())
        m_writer.Append(&octet, 1);
    else
        m_writer.AddData(T38::kFieldHDLCData, &octet, 1);
}

void CMGIFPEncoder::AddHDLCStatus(BYTE fieldType) {
    if (BeginV21()) m_writer.AddEmpty(fieldType);
}

void CMGIFPEncoder::LogModulation(BYTE dataType) {
    if (!m_bLogModulation) return;
    Log(T30::ModulationName(dataType));
    m_bLogModulation = 0;
}
