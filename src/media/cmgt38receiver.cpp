// The UDPTL layer and the playout of the receiving fax engine.
#include "media/cmgt38receiver.h"

#include <cstring>

#include "mgreport.h"

namespace {

constexpr const char* kSourceFile = "cmgt38receiver";

// A sequence difference this large is a packet 1 to 100 behind.
constexpr WORD kBehind = 65436;
constexpr DWORD kMaxRecovered = 5;
// Pass-through packets shorter than this fit one fax frame.
constexpr DWORD kMaxPassThrough = 256;

}  // namespace

CMGT38Receiver::CMGT38Receiver() = default;

CMGT38Receiver::~CMGT38Receiver() = default;

void CMGT38Receiver::Restart() {
    m_bFirstPacket = 1;
    Reset();
}

void CMGT38Receiver::Reset() {
    m_dwSignal = 0;
    m_dwPrevSignal = 0;
    m_dwPacing = 0;
    m_dwCNGCount = 0;
    m_queue.Reset();
    m_bPassThrough = 0;
    const BYTE idle[4] = {0, FaxSignal::kFrameTypeT38, 0, 255};
    std::memcpy(m_abRemembered, idle, sizeof idle);
}

DWORD CMGT38Receiver::ReceivePacket(const BYTE* packet, DWORD length) {
    T38::UDPTLHead head;
    if (!packet || length < 4) return 1;
    const WORD s = static_cast<WORD>(packet[0] << 8 | packet[1]);
    if (m_bFirstPacket) {
        m_bFirstPacket = 0;
        // A stream that starts low counts as started at 0: its first secondaries are used.
        m_wExpected = s > 4 ? s : 0;
    }
    if (!T38::ReadUDPTLHead(packet, length, &head)) return 1;

    const WORD d = static_cast<WORD>(s - m_wExpected);
    if (d >= 1 && d <= 99 && length - head.end >= 4 && packet[head.end] == 0x00) {
        // d packets were lost: the secondaries (newest first) stand in for up to 5 of them.
        DWORD k = packet[head.end + 1];
        if (k > d) k = d;
        if (k > kMaxRecovered) k = kMaxRecovered;
        DWORD at[kMaxRecovered];
        DWORD len[kMaxRecovered];
        DWORD found = 0;
        DWORD pos = head.end + 2;
        while (found < k && T38::ReadIFP(packet, length, &pos, &at[found], &len[found])) ++found;
        // Oldest first; one that does not fit is skipped with all older ones.
        for (DWORD i = found; i-- > 0;)
            if (ProcessIFP(packet + at[i], len[i]) != 0) break;
    }
    if (d >= kBehind) return 1;
    m_wExpected = static_cast<WORD>(s + 1);
    return ProcessIFP(packet + head.ifp, head.ifpLength);
}

DWORD CMGT38Receiver::ReceivePassThrough(const BYTE* packet, DWORD length) {
    m_bPassThrough = 1;
    T38::UDPTLHead head;
    if (!T38::ReadUDPTLHead(packet, length, &head)) return 1;
    // A packet that no fax frame can hold is not relayed, and so not inspected either.
    if (length >= kMaxPassThrough) return 1;
    // The frame is built first and its copy of the IFP inspected and rewritten: the received
    // bytes are not touched.
    BYTE* record = m_abRecord;
    record[0] = 0;
    record[1] = FaxSignal::kFrameTypeT38;
    record[2] = static_cast<BYTE>(length);
    record[3] = static_cast<BYTE>(255 - length);
    std::memcpy(record + FaxSignal::kHeaderLength, packet, length);
    ChangeDIS(record + FaxSignal::kHeaderLength + head.ifp, head.ifpLength);
    const int frameLength = static_cast<int>(length + FaxSignal::kHeaderLength);
    if (m_queue.GetFree() < frameLength + 2) return 1;
    m_queue.PutRecord(record, frameLength);
    return 0;
}

DWORD CMGT38Receiver::GetNextFrame(DWORD frameSamples) {
    if (m_queue.GetUsed() > 2) {
        const int length = m_queue.GetRecordLength();
        if (length < static_cast<int>(FaxSignal::kHeaderLength) || length > static_cast<int>(kMaxFrame) ||
            m_queue.Read(m_abFrame, length) != length) {
            m_queue.Reset();
            return 1;
        }
        if (m_bPassThrough) RememberPassThrough(static_cast<DWORD>(length));
        return 0;
    }
    if (!IdleFrameDue(frameSamples)) return 1;

    if (m_bPassThrough) {
        if (m_abRemembered[2] == 0) return 1;
        std::memcpy(m_abFrame, m_abRemembered, m_abRemembered[2] + FaxSignal::kHeaderLength);
        return 0;
    }
    const DWORD s = m_dwSignal;
    BYTE* f = m_abFrame;
    if (s == FaxSignal::kNoSignal || s == FaxSignal::kCED || FaxSignal::IsTraining(s)) {
        f[0] = static_cast<BYTE>(s);
    } else if (s == FaxSignal::kCNG) {
        // 0.5 s of tone, 3 s of silence, in 30 ms frames.
        f[0] = m_dwCNGCount < 17 ? FaxSignal::kCNG : FaxSignal::kNoSignal;
        m_dwCNGCount = (m_dwCNGCount + 1) % 118;
    } else if (s == FaxSignal::kV21Flags) {
        f[0] = FaxSignal::kV21Flags;
        f[1] = FaxSignal::kFrameTypeFax;
        f[2] = 2;
        f[3] = 0;
        f[4] = 0x80;
        f[5] = 0x7E;
        return 0;
    } else {
        m_dwPacing = 0;
        return 1;
    }
    f[1] = FaxSignal::kFrameTypeFax;
    f[2] = 0;
    f[3] = 0;
    return 0;
}

bool CMGT38Receiver::IdleFrameDue(DWORD frameSamples) {
    // The count runs modulo 60, a multiple of every period below.
    const DWORD p = m_dwPacing;
    m_dwPacing = (m_dwPacing + 1) % 60;
    if (m_bEnableECM || m_bDrainT38Buffer || m_bPassThrough) {
        switch (frameSamples) {
        case 80: return p % 4 == 3;
        case 120: return p % 3 == 2;
        case 160: return p % 5 == 0 || p % 5 == 2;
        default: return p % 2 == 1;
        }
    }
    switch (frameSamples) {
    case 80: return p % 3 == 2;
    case 120: return p % 2 == 1;
    case 160: return p % 3 != 2;
    default: return true;
    }
}

void CMGT38Receiver::RememberPassThrough(DWORD recordLength) {
    // A tone or preamble indicator goes on being played while nothing else comes.
    T38::UDPTLHead head;
    const BYTE* packet = m_abFrame + FaxSignal::kHeaderLength;
    const DWORD packetLength = recordLength - FaxSignal::kHeaderLength;
    if (recordLength > 8 && m_bContinuousT38Indicator && T38::ReadUDPTLHead(packet, packetLength, &head) &&
        head.ifpLength > 0 &&
        (packet[head.ifp] == T38::IndicatorIFP(T38::kIndCED) ||
         packet[head.ifp] == T38::IndicatorIFP(T38::kIndV21Preamble))) {
        std::memcpy(m_abRemembered, m_abFrame, recordLength);
        return;
    }
    const BYTE idle[4] = {0, FaxSignal::kFrameTypeT38, 0, 255};
    std::memcpy(m_abRemembered, idle, sizeof idle);
}

void CMGT38Receiver::QueueFrame(BYTE code, const BYTE* payload, DWORD length, bool lengthCheck) {
    const int frameLength = static_cast<int>(length + FaxSignal::kHeaderLength);
    if (length > 255 || m_queue.GetFree() < frameLength + 2) return;
    const BYTE head[6] = {static_cast<BYTE>(frameLength >> 8),
                          static_cast<BYTE>(frameLength),
                          code,
                          FaxSignal::kFrameTypeFax,
                          static_cast<BYTE>(length),
                          static_cast<BYTE>(lengthCheck ? 255 - length : 0)};
    m_queue.Write(head, sizeof head);
    if (length) m_queue.Write(payload, static_cast<int>(length));
}

void CMGT38Receiver::QueueV21(BYTE marker, BYTE a, BYTE b, DWORD octets) {
    const BYTE payload[3] = {marker, a, b};
    QueueFrame(FaxSignal::kV21HDLC, payload, 1 + octets, false);
}

void CMGT38Receiver::LogModulation(int dataType) {
    if (!m_bLogModulation || dataType < 1 || dataType > T38::kMaxDataType) return;
    Log(T30::ModulationName(static_cast<BYTE>(dataType)));
    m_bLogModulation = 0;
}

DWORD CMGT38Receiver::ChangeDIS(BYTE* ifp, DWORD length) {
    m_dwTCF = 0;
    if (!ifp || length == 0) return 1;
    DWORD result = 0;
    if (!(ifp[0] & T38::kDataPacket)) {
        m_dwSignal = FaxSignal::kNoSignal;
        m_bLogModulation = 1;
    } else if (T38::IFPTypeValue(ifp[0]) != T38::kDataV21) {
        m_dwSignal = FaxSignal::kNoSignal;
        LogModulation(T38::IFPTypeValue(ifp[0]));
    } else {
        if (m_dwPrevSignal != FaxSignal::kV21HDLC) {
            // A line for whoever debugs a pass-through call: the media gateway's report path,
            // never the console.
            MG_INFO("ChangeDIS: data V21 init");
            NewExchange();
        }
        m_dwSignal = FaxSignal::kV21HDLC;
        if ((ifp[0] & T38::kDataFieldPresent) && length >= 3) {
            T38::CFieldReader reader(ifp, length);
            T38::Field f;
            int k;
            while ((k = reader.Next(&f)) == 1) {
                if (f.hasData) {
                    if (f.type != T38::kFieldHDLCData) break;
                    for (DWORD i = 0; i < f.length; ++i) TrackT30Byte(ifp + f.data + i);
                    continue;
                }
                m_state = T30::FrameState::Hunt;
                if (f.type == T38::kFieldHDLCFcsOK || f.type == T38::kFieldHDLCFcsOKSigEnd) Log("OK");
                if (f.type == T38::kFieldHDLCFcsBad || f.type == T38::kFieldHDLCFcsBadSigEnd) Log("BAD");
            }
            if (k != 0) result = 1;
        }
    }
    m_dwPrevSignal = m_dwSignal;
    return result;
}
