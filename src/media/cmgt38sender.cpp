/*
 * Builds outgoing UDPTL packets from local fax frames and logs what they carry. For each frame,
 * the encoder gives an IFP, and BuildPacket puts the sequence number and length in front of it. It
 * then appends up to redundancy-depth earlier IFPs as secondaries, newest first, taken from a ring
 * of kept copies. LogSentPacket and LogHDLCOctet read a sent packet again to log modulations and
 * T.30 frame names through the callback. Reset must run before the first packet so that the
 * sequence starts at 0.
 */
#include "media/cmgt38sender.h"

#include <cstring>

// The history ring has one slot for each secondary the packet may carry.
CMGT38Sender::CMGT38Sender(DWORD redundancyDepth) : m_history(redundancyDepth), m_dwRedundancyDepth(redundancyDepth) {}

CMGT38Sender::~CMGT38Sender() = default;

void CMGT38Sender::Reset() {
    // Starting from 0xFFFF makes the first new sequence wrap to 0.
    m_wSequence = 0xFFFF;
    m_dwHistoryIndex = 0;
    m_dwPacketLength = 0;
    for (Secondary& s : m_history) s.length = 0;
    m_encoder.Reset();
}

void CMGT38Sender::SetLogCallback(T38LogCallback callback, void* user) {
    m_pLog = callback;
    m_pLogUser = user;
    m_encoder.SetLogCallback(callback, user);
}

DWORD CMGT38Sender::BuildPacket(const BYTE* frame, DWORD length, BOOL* newSignal) {
    m_dwPacketLength = 0;
    BOOL newSequence = 1;
    if (m_encoder.ConvertFrame(frame, length, newSignal, &newSequence) != 0 || m_encoder.GetIFPLength() == 0) return 1;
    // When the encoder reports no new sequence, the packet reuses the previous number.
    if (newSequence) ++m_wSequence;

    const DWORD ifpLength = m_encoder.GetIFPLength();
    // The extra 2 + 2 bytes leave room for the sequence number and a length prefix of up to two
    // bytes.
    if (ifpLength > T38::kMaxSentIFP || ifpLength + 2 + 2 > T38::kMaxSentPacket) return 1;
    BYTE* p = m_abPacket;
    DWORD n = 0;
    p[n++] = static_cast<BYTE>(m_wSequence >> 8);
    p[n++] = static_cast<BYTE>(m_wSequence);
    n += T38::WriteIFPLength(p + n, ifpLength);
    std::memcpy(p + n, m_encoder.GetIFP(), ifpLength);
    n += ifpLength;

    p[n++] = 0x00;  // error recovery: secondary IFPs
    const DWORD countAt = n;
    p[n++] = 0;
    const DWORD depth = m_dwRedundancyDepth;
    for (DWORD k = 0; k < depth; ++k) {
        // Walks back from the newest slot. For example, with depth 3 and index 1, the slots read
        // are 0, 2 and then 1.
        const Secondary& s = m_history[(m_dwHistoryIndex + depth - 1 - k) % depth];
        // Stops at the first empty slot, so after Reset only IFPs kept since then are sent.
        if (s.length == 0 || s.length > kMaxSecondary) break;
        if (n + 1 + s.length > T38::kMaxSentPacket) return 1;
        n += T38::WriteIFPLength(p + n, s.length);
        std::memcpy(p + n, s.ifp, s.length);
        n += s.length;
        ++p[countAt];
    }
    if (depth) {
        Secondary& kept = m_history[m_dwHistoryIndex];
        kept.length = ifpLength;
        // The copy is cut to kMaxSecondary bytes, while the slot's length keeps the full IFP
        // length.
        std::memcpy(kept.ifp, m_encoder.GetIFP(), ifpLength < kMaxSecondary ? ifpLength : kMaxSecondary);
        m_dwHistoryIndex = (m_dwHistoryIndex + 1) % depth;
    }
    m_dwPacketLength = n;
    return 0;
}

void CMGT38Sender::LogSentPacket(const BYTE* packet, DWORD length) {
    T38::UDPTLHead head;
    if (!T38::ReadUDPTLHead(packet, length, &head) || head.ifpLength == 0) return;
    const BYTE* ifp = packet + head.ifp;
    if (!(ifp[0] & T38::kDataPacket)) {
        m_bLogModulation = 1;  // an indicator logs nothing and starts a new burst
        return;
    }
    const int type = T38::IFPTypeValue(ifp[0]);
    if (type >= 1 && type <= T38::kMaxDataType) {
        if (m_bLogModulation) Log(T30::ModulationName(static_cast<BYTE>(type)));
        m_bLogModulation = 0;
        return;
    }
    if (type != T38::kDataV21) return;
    m_bLogModulation = 1;
    if (!(ifp[0] & T38::kDataFieldPresent)) return;
    T38::CFieldReader reader(ifp, head.ifpLength);
    T38::Field f;
    while (reader.Next(&f) == 1) {
        if (!f.hasData) {
            if (f.type == T38::kFieldHDLCFcsOK || f.type == T38::kFieldHDLCFcsOKSigEnd) Log("OK");
            if (f.type == T38::kFieldHDLCFcsBad || f.type == T38::kFieldHDLCFcsBadSigEnd) Log("BAD");
            m_logState = T30::FrameState::Hunt;
            m_bLogNextName = 0;
            continue;
        }
        if (f.type != T38::kFieldHDLCData) return;
        for (DWORD i = 0; i < f.length; ++i) LogHDLCOctet(ifp[f.data + i]);
    }
}

// A small T.30 parser for the log: it skips to the address, then the control octet, then names the
// FCF, and names the next octet only when NamesNextOctet asks for it.
void CMGT38Sender::LogHDLCOctet(BYTE octet) {
    T30::NameBuffer scratch;
    switch (m_logState) {
    case T30::FrameState::Hunt:
        if (octet == T30::kAddress) m_logState = T30::FrameState::Control;
        break;
    case T30::FrameState::Control: m_logState = T30::FrameState::FCF; break;
    case T30::FrameState::FCF:
        Log(T30::GetFrameName(octet, scratch));
        m_bLogNextName = T30::NamesNextOctet(octet);
        m_logState = T30::FrameState::Info;
        break;
    default:
        if (m_bLogNextName) Log(T30::GetFrameName(octet, scratch));
        m_bLogNextName = 0;
        break;
    }
}
