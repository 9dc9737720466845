// The manager's shared receive paths: the demultiplexers of the aggregated packet kinds, the
// single-port RTP table and its sender.
//
// Not built yet: these come with the aggregated packet formats and their receive threads. Until
// then Start refuses the settings that need them, a datagram handed to a demultiplexer is
// refused, and a single-port binding cannot be made (a data session of RTP type 10 fails).
#include "media/cmgmanager.h"
#include "mgreport.h"

namespace {
constexpr const char* kSourceFile = "cmgmanager";
}

DWORD CMGManager::ProcessAggregatedPacket(const BYTE* data, DWORD length, DWORD address, WORD port) {
    (void)data, (void)length, (void)address, (void)port;
    MG_ERROR("ProcessAggregatedPacket: not built");
    return 1;
}

DWORD CMGManager::ProcessDazuraVuvevPacket(const BYTE* data, DWORD length, DWORD address, WORD port) {
    (void)data, (void)length, (void)address, (void)port;
    MG_ERROR("ProcessDazuraVuvevPacket: not built");
    return 1;
}

DWORD CMGManager::ProcessXRTPPacket(const BYTE* data, DWORD length, DWORD address, WORD port) {
    (void)data, (void)length, (void)address, (void)port;
    MG_ERROR("ProcessXRTPPacket: not built");
    return 1;
}

DWORD CMGManager::ProcessAggregatedRTPControlPacket(const BYTE* data, DWORD length, DWORD address, WORD port) {
    (void)data, (void)length, (void)address, (void)port;
    MG_ERROR("ProcessAggregatedRTPControlPacket: not built");
    return 1;
}

DWORD CMGManager::DrainAggregatedRTPSocket() { return 0; }

DWORD CMGManager::AddSinglePortBinding(WORD line, const char* address, WORD rtpPort, WORD t38Port) {
    (void)line, (void)address, (void)rtpPort, (void)t38Port;
    MG_ERROR("AddSinglePortBinding: not built");
    return 1;
}

DWORD CMGManager::RemoveSinglePortBinding(WORD line, DWORD bindingKind) {
    (void)line, (void)bindingKind;
    return 1;
}

DWORD CMGManager::FindSinglePortBinding(DWORD address, WORD port, DWORD* bindingKind, WORD* line) {
    (void)address, (void)port, (void)bindingKind, (void)line;
    return 1;
}

DWORD CMGManager::SendSinglePortRTP(const BYTE* data, int length, const CSocketAddress& to) {
    (void)data, (void)length, (void)to;
    MG_ERROR("SendSinglePortRTP: not built");
    return 1;
}
