// The sending engine of the fax relay.
//
// Not built yet: the UDPTL packets and the T.30-to-T.38 conversion come with the fax relay's
// own work. Until then every fax frame gives no packet and the settings are only kept.
#include "media/cmgt38sender.h"

#include "mgreport.h"

namespace {
constexpr const char* kSourceFile = "cmgt38sender";
}

CMGT38Sender::CMGT38Sender(DWORD redundancyDepth) : m_dwRedundancyDepth(redundancyDepth) {}

CMGT38Sender::~CMGT38Sender() = default;

void CMGT38Sender::Reset() { m_dwPacketLength = 0; }

DWORD CMGT38Sender::BuildPacket(const BYTE* frame, BOOL* newSignal) {
    (void)frame;
    if (newSignal) *newSignal = 0;
    m_dwPacketLength = 0;
    MG_WARNING("CMGT38Sender::BuildPacket: not built");
    return 1;
}

void CMGT38Sender::LogSentPacket(const BYTE* packet, DWORD length) { (void)packet, (void)length; }
