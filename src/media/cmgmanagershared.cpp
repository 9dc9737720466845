// The manager's shared receive paths: the manager as the sink of the demultiplexers, which
// hand each record of a datagram to its line's session, the control packets of aggregated RTP,
// and the table of single-port RTP bindings with its sender.
//
// Datagrams come from any sender. The demultiplexers check every bound before a field is read;
// a record reaches a line only through that line's session, whose receive checks decide
// whether its source is the line's peer.
#include "media/cmgmanager.h"
#include "media/cmgsession.h"
#include "media/mgaggregatedformat.h"
#include "media/mgdemultiplexer.h"
#include "mgreport.h"

namespace {

constexpr const char* kSourceFile = "cmgmanager";

// Delivers the records of one datagram to the sessions of their lines.
class SessionSink final : public IMGRecordSink {
public:
    explicit SessionSink(CMGManager& manager) : m_manager(manager) {}

    void OnAggregatedRTP(WORD line, const BYTE* record, DWORD length, DWORD address, WORD port, DWORD version,
                         DWORD timestamp, DWORD overhead) override {
        if (CMGSession* s = m_manager.GetSession(line))
            s->RecvAggregatedRTP(record, length, address, port, version, timestamp, overhead);
    }
    void OnDuderarIrarud(WORD line, const BYTE* record, DWORD length, DWORD address, WORD port,
                         DWORD overhead) override {
        if (CMGSession* s = m_manager.GetSession(line))
            s->RecvDuderarIrarud(record, length, address, port, overhead, Activity(line));
    }
    void OnDazuraVuvev(WORD line, const MGFormat::DazuraVuvevRecord& r, DWORD address, WORD port,
                       DWORD overhead) override {
        if (CMGSession* s = m_manager.GetSession(line))
            s->RecvDazuraVuvev(r.pPayload, r.dwPayloadLength, r.bMarker, r.bPayloadType, r.bFlag, r.wSequence,
                               r.dwTimestamp, address, port, overhead, Activity(line));
    }
    void OnXRTP(WORD line, const BYTE* packet, DWORD length, DWORD address, WORD port) override {
        if (CMGSession* s = m_manager.GetSession(line)) s->RecvXRTP(packet, length, address, port);
    }
    void OnControlPacket(const BYTE* data, DWORD length, DWORD address, WORD port) override {
        m_manager.ProcessAggregatedRTPControlPacket(data, length, address, port);
    }
    void OnSinglePort(const BYTE* data, DWORD length, DWORD address, WORD port) override {
        DWORD kind = 0;
        WORD line = 0;
        if (m_manager.FindSinglePortBinding(address, port, &kind, &line) != 0) return;
        if (CMGSession* s = m_manager.GetSession(line))
            s->RecvSinglePortRTP(data, length, address, port, kind, kMGSinglePortOverhead);
    }

private:
    DWORD* Activity(WORD line) {
        DWORD* words = m_manager.GetLineActivity();
        return words ? &words[line] : nullptr;
    }
    CMGManager& m_manager;
};

// The single-port table's chain of an address (network order) and port: the sum of their six
// bytes.
BYTE SinglePortChain(DWORD address, WORD port) {
    const BYTE* a = reinterpret_cast<const BYTE*>(&address);
    return static_cast<BYTE>(a[0] + a[1] + a[2] + a[3] + (port >> 8) + (port & 0xFF));
}

}  // namespace

// -----------------------------------------------------------------------------------------------
// Demultiplexing

MGDemuxSettings CMGManager::DemuxSettings() const {
    MGDemuxSettings s;
    s.dwRTPType = m_dwRTPType;
    s.dwNumberOfLines = m_dwNumberOfLines;
    s.wBasePort = m_wBasePort;
    s.dwPortOffset = m_dwPortOffset;  // never 0: Start refuses it
    return s;
}

DWORD CMGManager::ProcessAggregatedPacket(const BYTE* data, DWORD length, DWORD address, WORD port) {
    SessionSink sink(*this);
    return MGDemuxAggregatedPacket(DemuxSettings(), data, length, address, port, sink);
}

DWORD CMGManager::ProcessDazuraVuvevPacket(const BYTE* data, DWORD length, DWORD address, WORD port) {
    SessionSink sink(*this);
    return MGDemuxDazuraVuvevPacket(DemuxSettings(), data, length, address, port, sink);
}

DWORD CMGManager::ProcessXRTPPacket(const BYTE* data, DWORD length, DWORD address, WORD port) {
    SessionSink sink(*this);
    return MGDemuxXRTPPacket(DemuxSettings(), data, length, address, port, sink);
}

// The control packet carries no authentication: anyone who can send a datagram could claim any
// times. It therefore reaches only the connection whose remote address and port it comes from,
// so that a sender elsewhere cannot set the round trip of another trunk.
DWORD CMGManager::ProcessAggregatedRTPControlPacket(const BYTE* data, DWORD length, DWORD address, WORD port) {
    MGFormat::ControlPacket packet;
    if (!MGFormat::ParseControlPacket(data, length, &packet)) {
        MG_ERROR("ProcessAggregatedRTPControlPacket: packet length (%d) != expected length (%d)",
                 static_cast<int>(length), static_cast<int>(MGFormat::kControlPacketLength));
        return 1;
    }
    const DWORD now = GetClock();
    CLockUnlock lock(&m_connectionLock);
    if (CMGConnection* connection = FindConnection(address, port)) {
        if (packet.dwEchoedTime != 0 || packet.dwDelay != 0)
            connection->UpdateRoundTrip(static_cast<int>(now - packet.dwEchoedTime - packet.dwDelay));
        connection->SetControlPacketTimes(now, packet.dwSenderTime);
    }
    return 0;
}

// -----------------------------------------------------------------------------------------------
// Single-port RTP

DWORD CMGManager::AddSinglePortBinding(WORD line, const char* address, WORD rtpPort, WORD t38Port) {
    DWORD netAddress = 0;
    if (!address || !ParseIPv4Address(address, &netAddress)) return 1;
    CLockUnlock lock(&m_singlePortLock);
    // Earlier bindings of the same address and port stay behind the new ones.
    const WORD ports[2] = {rtpPort, t38Port};
    for (DWORD kind = 0; kind < 2; ++kind) {
        CSinglePortBinding*& head = m_apSinglePort[SinglePortChain(netAddress, ports[kind])];
        auto* binding = new CSinglePortBinding;
        binding->m_wLine = line;
        binding->m_dwAddress = netAddress;
        binding->m_wPort = ports[kind];
        binding->m_dwKind = kind;
        binding->m_pNext = head;
        if (head) head->m_pPrev = binding;
        head = binding;
    }
    return 0;
}

DWORD CMGManager::RemoveSinglePortBinding(WORD line, DWORD bindingKind) {
    CLockUnlock lock(&m_singlePortLock);
    for (CSinglePortBinding*& head : m_apSinglePort) {
        for (CSinglePortBinding* b = head; b; b = b->m_pNext) {
            if (b->m_wLine != line || b->m_dwKind != bindingKind) continue;
            if (b->m_pPrev)
                b->m_pPrev->m_pNext = b->m_pNext;
            else
                head = b->m_pNext;
            if (b->m_pNext) b->m_pNext->m_pPrev = b->m_pPrev;
            delete b;
            return 0;
        }
    }
    return 1;
}

DWORD CMGManager::FindSinglePortBinding(DWORD address, WORD port, DWORD* bindingKind, WORD* line) {
    CLockUnlock lock(&m_singlePortLock);
    for (const CSinglePortBinding* b = m_apSinglePort[SinglePortChain(address, port)]; b; b = b->m_pNext) {
        if (b->m_dwAddress != address || b->m_wPort != port) continue;
        if (bindingKind) *bindingKind = b->m_dwKind;
        if (line) *line = b->m_wLine;
        return 0;
    }
    return 1;
}

// Single-port RTP leaves from the aggregated socket; the receive lock keeps the sends apart from
// that socket's reads.
DWORD CMGManager::SendSinglePortRTP(const BYTE* data, int length, const CSocketAddress& to) {
    CLockUnlock lock(&m_aggregatedLock);
    const int sent = SocketSendTo(m_hAggregatedRTPSocket, data, static_cast<std::size_t>(length), to);
    if (sent == SOCKET_ERROR) {
        char text[IPV4_TEXT_SIZE];
        MG_ERROR("Sendto failed, WSAGetLastError=%d, IPAddr=%s, port=%d", WSAGetLastError(),
                 FormatIPv4Address(to.Address(), text), static_cast<int>(to.Port()));
        return 1;
    }
    if (sent != length) {
        MG_ERROR("Sendto sent %d bytes expected %d bytes", sent, length);
        return 1;
    }
    return 0;
}
