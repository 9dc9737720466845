// The receiving fax engine: from IFPs to local fax frames.
#include <cstring>

#include "media/cmgt38receiver.h"

using T30::FrameState;

namespace {

// Local TCF mode: what the relay plays to the local fax after a DCS, by its rate code.
struct Training {
    // The rate code from the DCS. GenerateTraining picks the entry whose rate equals m_dwRateCode,
    // and a code with no entry gets no training.
    BYTE rate;
    BYTE preambleCode;  // frames of a modem segment ahead of the training (0: none)
    // The number of frames queued with trainingCode, after any preamble frames.
    BYTE trainingFrames;
    BYTE trainingCode;
    // The signal code of each of the kTCFFrames frames; each of those frames carries tcfBytes zero
    // bytes taken from kZeros.
    BYTE tcfCode;
    BYTE tcfBytes;  // 30 ms of zeros at the rate
};
// Worked case: rate 8 has no preamble, so it queues 7 frames of code 16 and then 50 frames of 36
// zeros. Rate 1 queues 6 frames of code 15, then 45 of code 23, then 50 of 54 zeros. The rates are
// distinct, so at most one entry matches.
constexpr Training kTrainings[] = {
    {0, 9, 31, 19, 8, 9},    {4, 9, 23, 18, 7, 18},   {8, 0, 7, 16, 5, 36},    {12, 0, 7, 17, 6, 27},
    {1, 15, 45, 23, 14, 54}, {5, 15, 45, 22, 13, 45}, {9, 15, 45, 21, 12, 36}, {13, 15, 45, 20, 11, 27},
};
// These are queued only for entries whose preambleCode is not 0.
constexpr DWORD kPreambleFrames = 6;
constexpr DWORD kTCFFrames = 50;  // 1.5 s
// Every TCF payload is read from this array, so it must hold at least the largest tcfBytes in the
// table, which is 54.
constexpr BYTE kZeros[64] = {};

// Markers of V.21 frames written to the local side: FCS octets, closing flags with the status.
constexpr BYTE kMarkerFCS = 0x30;
// The status bits are ORed into this marker. For example, a good frame that ends the signal gets
// 0xC0 | 2 | 4 = 0xC6.
constexpr BYTE kMarkerClose = 0xC0;
// Each status is its own bit, so good or bad can combine with the signal-end bit.
constexpr BYTE kStatusBad = 1;
constexpr BYTE kStatusGood = 2;
constexpr BYTE kStatusSignalEnd = 4;

}  // namespace

// Plays a received IFP: data IFPs go to ProcessData and indicators to ProcessIndicator. Either
// way, m_dwSignal then holds what GetNextFrame plays while the queue is empty.
DWORD CMGT38Receiver::ProcessIFP(const BYTE* ifp, DWORD length) {
    // An IFP handled here switches the engine to locally built frames. GetNextFrame then stops
    // replaying m_abRemembered and builds idle frames from m_dwSignal.
    m_bPassThrough = 0;
    if (!ifp || length == 0) return 1;
    const DWORD result = (ifp[0] & T38::kDataPacket) ? ProcessData(ifp, length) : ProcessIndicator(ifp[0]);
    // This is recorded only after handling, so the next ProcessData still sees the signal of the
    // IFP before it. That is how it tells that a V.21 exchange is new.
    m_dwPrevSignal = m_dwSignal;
    return result;
}

// Maps an indicator onto m_dwSignal and always returns 0, so an indicator never fails a packet.
DWORD CMGT38Receiver::ProcessIndicator(BYTE typeByte) {
    const int i = T38::IFPTypeValue(typeByte);
    if (i < 0) return 0;  // an indicator of a later T.38 version: nothing to play for it
    switch (i) {
    case T38::kIndNoSignal:
        // The local tone pattern goes on through a gap in CNG or CED.
        if (m_dwSignal != FaxSignal::kCNG && m_dwSignal != FaxSignal::kCED) {
            // Page data cut by an indicator still has its partial chunk queued, so the last bytes
            // of a page are played.
            if (FaxSignal::IsPageData(m_dwSignal)) FlushPending();
            m_dwSignal = FaxSignal::kNoSignal;
        }
        // The next tone or modulation after the gap is logged once.
        m_bLogModulation = 1;
        break;
    case T38::kIndCNG:
    case T38::kIndCED:
        m_dwSignal = i == T38::kIndCNG ? FaxSignal::kCNG : FaxSignal::kCED;
        // Only the first indicator of a run is logged, because the flag is cleared here and only a
        // gap or a V.21 IFP sets it again.
        if (m_bLogModulation) Log(i == T38::kIndCNG ? "CNG" : "CED");
        m_bLogModulation = 0;
        break;
    case T38::kIndV21Preamble:
        if (FaxSignal::IsPageData(m_dwSignal)) FlushPending();
        m_dwSignal = FaxSignal::kV21Flags;
        m_bLogModulation = 1;
        break;
    // Every other known indicator is a training indicator; its local signal code comes from
    // TrainingCodeOfIndicator.
    default: m_dwSignal = FaxSignal::TrainingCodeOfIndicator(static_cast<BYTE>(i)); break;
    }
    return 0;
}

DWORD CMGT38Receiver::ProcessData(const BYTE* ifp, DWORD length) {
    const int t = T38::IFPTypeValue(ifp[0]);
    if (t == T38::kDataV21) {
        // A V.21 data IFP that follows any other signal begins a new HDLC exchange. The parser
        // state, the FCS, the rate code and any pending training are reset before its fields are
        // read.
        if (m_dwPrevSignal != FaxSignal::kV21HDLC) NewExchange();
        m_dwSignal = FaxSignal::kV21HDLC;
        const DWORD result = ProcessV21Fields(ifp, length);
        m_bLogModulation = 1;
        return result;
    }
    // Types outside 1 to kMaxDataType are ignored and still count as success.
    if (t < 1 || t > T38::kMaxDataType) return 0;  // not a modulation this relay carries
    const DWORD result = WriteModemData(static_cast<BYTE>(t), ifp, length);
    LogModulation(t);
    return result;
}

void CMGT38Receiver::NewExchange() {
    m_state = FrameState::Hunt;
    m_wFCS = T38::kFCSStart;
    // Rate code 8 stands until the rate octet of a DCS sets another.
    m_dwRateCode = 8;
    m_bTrainingPending = 0;
}

// Returns 1 if a data field is not HDLC data, if an end field has an unknown type, or if the
// reader reports a malformed IFP (k < 0). Fields read before the failure stay queued.
DWORD CMGT38Receiver::ProcessV21Fields(const BYTE* ifp, DWORD length) {
    if (!(ifp[0] & T38::kDataFieldPresent) || length < 3) return 0;
    T38::CFieldReader reader(ifp, length);
    T38::Field f;
    int k;
    while ((k = reader.Next(&f)) == 1) {
        if (f.hasData) {
            if (f.type != T38::kFieldHDLCData) return 1;
            WriteHDLCBytes(ifp + f.data, f.length);
        } else if (EndHDLCFrame(f.type) != 0) {
            return 1;
        }
    }
    return k < 0 ? 1 : 0;
}

// Sends the octets in pairs, one V.21 record per pair. For example, 5 octets give two records of
// marker plus 2 octets, then one record of marker plus 1 octet whose padding byte is 0.
void CMGT38Receiver::WriteHDLCBytes(const BYTE* data, DWORD length) {
    BYTE pair[2];
    DWORD fill = 0;
    for (DWORD i = 0; i < length; ++i) {
        BYTE x = data[i];
        // TrackT30Byte may rewrite x, for example CFR into FTT. The rewrite happens before the FCS
        // update and the queueing, so the local fax gets the new octet with an FCS that matches
        // it.
        TrackT30Byte(&x);
        // The FCS covers what the local side receives, rewrites included.
        m_wFCS = T38::FCSUpdate(m_wFCS, x);
        pair[fill++] = x;
        if (fill == 2) {
            QueueV21(0, pair[0], pair[1], 2);
            fill = 0;
        }
    }
    if (fill) QueueV21(0, pair[0], 0, 1);
}

// Only field types from kFieldHDLCSigEnd to kFieldHDLCFcsBadSigEnd end a frame; any other type
// returns 1, which stops ProcessV21Fields.
DWORD CMGT38Receiver::EndHDLCFrame(BYTE fieldType) {
    if (fieldType < T38::kFieldHDLCSigEnd || fieldType > T38::kFieldHDLCFcsBadSigEnd) return 1;
    m_state = FrameState::Hunt;
    // A signal end without FCS queues no FCS or flags. It only plays a training that a valid DCS
    // left pending, then falls back to no signal.
    if (fieldType == T38::kFieldHDLCSigEnd) {
        if (m_bTrainingPending) GenerateTraining();
        m_bTrainingPending = 0;
        m_dwSignal = FaxSignal::kNoSignal;
        return 0;
    }
    const bool good = fieldType == T38::kFieldHDLCFcsOK || fieldType == T38::kFieldHDLCFcsOKSigEnd;
    const bool signalEnd = fieldType == T38::kFieldHDLCFcsOKSigEnd || fieldType == T38::kFieldHDLCFcsBadSigEnd;
    // A frame the far side received bad goes on with an FCS that does not match.
    const WORD fcs = good ? static_cast<WORD>(~m_wFCS) : m_wFCS;
    QueueV21(kMarkerFCS, static_cast<BYTE>(fcs >> 8), static_cast<BYTE>(fcs), 2);
    // This reset is needed because a second frame in the same IFP must not inherit this frame's
    // FCS.
    m_wFCS = T38::kFCSStart;
    const BYTE status = static_cast<BYTE>((good ? kStatusGood : kStatusBad) | (signalEnd ? kStatusSignalEnd : 0));
    QueueV21(kMarkerClose | status, 0x7E, 0x7E, 2);
    Log(good ? "OK" : "BAD");
    // A DCS whose frame arrived bad leads to no training.
    if (!good) m_bTrainingPending = 0;
    if (signalEnd) {
        if (m_bTrainingPending) GenerateTraining();
        m_bTrainingPending = 0;
        m_dwSignal = FaxSignal::kNoSignal;
    }
    return 0;
}

// Follows each HDLC octet through address, control, FCF and information states. DIS and DCS
// information octets go to T30::TrackInfoOctet, which can change the octet and the rate code.
void CMGT38Receiver::TrackT30Byte(BYTE* octet) {
    const BYTE x = *octet;
    T30::NameBuffer scratch;
    switch (m_state) {
    case FrameState::Hunt:
        if (x == T30::kAddress) m_state = FrameState::Control;
        return;
    case FrameState::Control: m_state = FrameState::FCF; return;
    case FrameState::FCF:
        // The top bit of the FCF is masked off for the comparison, so both of its values match the
        // same frame.
        if ((x & 0x7F) == T30::kDIS) {
            m_state = FrameState::DIS1;
            Log("DIS");
        } else if ((x & 0x7F) == T30::kDCS) {
            m_state = FrameState::DCS1;
            Log("DCS");
        } else if ((x & 0x7F) == T30::kCFR) {
            m_state = FrameState::Info;
            // CFR is rewritten only when a local TCF ran (m_dwTCF is not 0) and m_bTCFGood is not
            // set. The rewrite keeps the original top bit.
            if (!m_dwTCF || m_bTCFGood) {
                Log("CFR");
            } else {
                // The local training check failed: the local fax is to train again.
                *octet = static_cast<BYTE>((x & 0x80) | T30::kFTT);
                Log("CFR->FTT");
            }
        } else {
            Log(T30::GetFrameName(x, scratch));
            m_state = FrameState::Info;
            m_bLogNextName = T30::NamesNextOctet(x);
        }
        return;
    case FrameState::Info:
        if (m_bLogNextName) Log(T30::GetFrameName(x, scratch));
        m_bLogNextName = 0;
        return;
    default: {
        // This is read before TrackInfoOctet moves the state on: the octet handled in DCS2 decides
        // whether training is pending.
        const bool dcsRate = m_state == FrameState::DCS2;
        BOOL valid = 0;
        const T30::DISRules rules{m_bEnableECM, 1, m_dwMaxFaxRate};
        m_state = T30::TrackInfoOctet(m_state, octet, rules, &m_dwRateCode, &valid);
        if (dcsRate) m_bTrainingPending = valid;
        return;
    }
    }
}

// Queues two empty no-signal frames, then the preamble if there is one, the training frames and
// the 50 TCF frames. Rate 1 gives 2 + 6 + 45 + 50 = 103 frames. It does nothing when m_dwTCF is 0.
// QueueFrame drops any frame that does not fit in the queue.
void CMGT38Receiver::GenerateTraining() {
    if (!m_dwTCF) return;
    const Training* t = nullptr;
    // The loop keeps the last match.
    for (const Training& c : kTrainings)
        if (c.rate == m_dwRateCode) t = &c;
    if (!t) return;
    QueueFrame(FaxSignal::kNoSignal, nullptr, 0, false);
    QueueFrame(FaxSignal::kNoSignal, nullptr, 0, false);
    if (t->preambleCode)
        for (DWORD i = 0; i < kPreambleFrames; ++i) QueueFrame(t->preambleCode, nullptr, 0, false);
    for (DWORD i = 0; i < t->trainingFrames; ++i) QueueFrame(t->trainingCode, nullptr, 0, false);
    for (DWORD i = 0; i < kTCFFrames; ++i) QueueFrame(t->tcfCode, kZeros, t->tcfBytes, false);
}

// Queues the partial chunk under the code it was collected for. With nothing pending, no frame is
// queued.
void CMGT38Receiver::FlushPending() {
    if (m_dwPendingLength) QueueFrame(static_cast<BYTE>(m_dwPendingCode), m_abPending, m_dwPendingLength, false);
    m_dwPendingLength = 0;
}

// Turns the fields of a high-speed data IFP into local frames. Non-ECM page data is cut into
// fixed-size chunks; HDLC fields are packed into records of type byte, length byte and data.
DWORD CMGT38Receiver::WriteModemData(BYTE dataType, const BYTE* ifp, DWORD length) {
    if (!(ifp[0] & T38::kDataFieldPresent) || length <= 2) return 0;
    const BYTE pageCode = FaxSignal::PageDataCode(dataType);
    const BYTE ecmCode = FaxSignal::ECMCode(dataType);
    BYTE ecm[kMaxFieldFrame];
    DWORD ecmLength = 0;
    T38::CFieldReader reader(ifp, length);
    T38::Field f;
    int k;
    while ((k = reader.Next(&f)) == 1) {
        const BYTE* data = ifp + f.data;
        if (f.type == T38::kFieldT4NonECMData || f.type == T38::kFieldT4NonECMSigEnd) {
            // A new rate starts a new 30 ms frame; later fields of the same burst go on filling
            // it, so the end of a page sent with its last data in one IFP loses nothing.
            if (m_dwSignal != pageCode) {
                // The chunk size comes from the data type. Pending bytes collected under an
                // earlier code are dropped here.
                m_dwPendingCode = pageCode;
                m_dwPendingLength = 0;
                m_dwChunk = FaxSignal::ChunkSize(dataType);
            }
            m_dwSignal = pageCode;
            // With ECM or buffer draining on, each field becomes one record with a length check,
            // and the chunking is skipped.
            if (m_bEnableECM || m_bDrainT38Buffer) {
                if (f.length > kMaxFieldFrame) return 1;
                if (f.length) QueueFrame(pageCode, data, f.length, true);
                continue;
            }
            // Worked case: chunk 36 with 30 bytes pending and a 10-byte field. The first 6 bytes
            // complete a chunk, which is queued, and the other 4 stay pending.
            for (DWORD i = 0; i < f.length;) {
                DWORD n = m_dwChunk - m_dwPendingLength;
                if (n > f.length - i) n = f.length - i;
                std::memcpy(m_abPending + m_dwPendingLength, data + i, n);
                m_dwPendingLength += n;
                i += n;
                if (m_dwPendingLength == m_dwChunk) {
                    QueueFrame(pageCode, m_abPending, m_dwChunk, false);
                    m_dwPendingLength = 0;
                }
            }
            // The end of the signal flushes the remainder, so a page never ends with bytes left
            // unplayed.
            if (f.type == T38::kFieldT4NonECMSigEnd) {
                FlushPending();
                m_dwSignal = FaxSignal::kNoSignal;
            }
            continue;
        }
        // HDLC over the high-speed modulation (ECM): one record per field.
        m_dwSignal = ecmCode;
        // The limit of kMaxFieldFrame - 2 ensures a single field with its two header bytes always
        // fits an empty buffer.
        if (f.length > kMaxFieldFrame - 2) return 1;
        // When the next field would overflow, the record built so far is queued first.
        if (ecmLength + 2 + f.length > kMaxFieldFrame) {
            QueueFrame(ecmCode, ecm, ecmLength, true);
            ecmLength = 0;
        }
        ecm[ecmLength++] = f.type;
        // The length is stored in one byte, which the check above keeps in range only if
        // kMaxFieldFrame is at most 257.
        ecm[ecmLength++] = static_cast<BYTE>(f.length);
        if (f.length) std::memcpy(ecm + ecmLength, data, f.length);
        ecmLength += f.length;
    }
    // On a reader error, the records packed during this call are not queued.
    if (k < 0) return 1;
    if (ecmLength) QueueFrame(ecmCode, ecm, ecmLength, true);
    return 0;
}
