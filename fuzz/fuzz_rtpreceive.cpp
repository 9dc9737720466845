// Any sequence of datagrams through a stream end's RTP receive check, with the drop settings
// on or off, mixed with the playout that follows it. The oracle: a packet is accepted exactly
// when an independent reading of RFC 3550's header rules (and the drop settings, the source,
// the answered types and the event payload length) says it may be, whatever its number;
// an accepted packet that is no event goes to the jitter buffer, where its number is counted,
// exactly when no event holds the stream (comfort noise as any other); every frame played out
// is well formed; the jitter buffer's list holds together after every step.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../tests/media/jitterinvariants.h"
#include "../tests/media/mgtestutil.h"
#include "fuzzinput.h"
#include "media/cmgtermination.h"
#include "media/dynamicjitterbuffer.h"

namespace {

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "fuzz_rtpreceive: %s\n", what.c_str());
    std::abort();
}

// RFC 3550 5.1 and the drop settings, read independently: whether the header holds together
// within the datagram, and where its payload lies.
bool WellFormed(const uint8_t* p, size_t n, const CMediaGatewaySettings& s, size_t* payloadLength) {
    if (n < 12 || (p[0] >> 6) != 2) return false;
    const bool padding = p[0] & 0x20, extension = p[0] & 0x10;
    const size_t csrc = p[0] & 0x0F;
    if ((padding && s.m_bDropRTPPadding) || (extension && s.m_bDropRTPExtension) || (csrc && s.m_bDropRTPCSRC))
        return false;
    size_t end = n;
    if (padding) {
        if (p[n - 1] > n - 12) return false;
        end -= p[n - 1];
    }
    size_t header = 12 + 4 * csrc;
    if (header > end) return false;
    if (extension) {
        if (header + 4 > end) return false;
        header += 4 + 4 * ((size_t(p[header + 2]) << 8) | p[header + 3]);
        if (header > end) return false;
    }
    *payloadLength = end - header;
    return true;
}

void CheckFrame(const BYTE* f, int length) {
    if (!f || length < 4 || length > 512) Fail("frame length " + std::to_string(length));
    if (static_cast<size_t>(length) != size_t(f[2]) + 4) Fail("frame length disagrees with its header");
    if (f[3] != 255 - f[2]) Fail("frame check byte");
    if (f[1] < 1 || f[1] > 9) Fail("frame type " + std::to_string(f[1]));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const uint8_t flags = in.Byte();
    CMediaGatewaySettings settings;
    settings.m_bDropRTPPadding = flags & 1;
    settings.m_bDropRTPExtension = (flags >> 1) & 1;
    settings.m_bDropRTPCSRC = (flags >> 2) & 1;
    settings.m_bEnableEndPacketRFC2833 = (flags >> 3) & 1;
    settings.m_bEnableShortRFC2833 = (flags >> 4) & 1;
    settings.m_dwMinRecvRFC2833Packets = (flags >> 5) & 1 ? 4 : 0;
    settings.m_dwMaxRTPPacketTime = (flags >> 6) & 1 ? 60 : 0;
    static const DWORD kCoders[] = {0, 8, 18, 4, 96, 104, 103, 98, 105};
    const DWORD coder = kCoders[in.Byte() % 9];
    static const DWORD kSamples[] = {80, 120, 160, 240};
    const DWORD samples = kSamples[in.Byte() % 4];
    const BYTE eventType = static_cast<BYTE>(96 + in.Byte() % 32);
    const uint8_t options = in.Byte();

    const DWORD source = mgtest::Address("127.0.0.1");
    auto t = mgtest::FullTermination(1, 1 + options % 20);
    mgtest::StartArgs a;
    a.coder = coder;
    a.frameSamples = samples;
    a.rfc2833 = eventType;
    a.silence = options & 0x20;
    a.insertSilence = options & 0x40;
    a.modem = options & 0x80;
    a.settings = &settings;
    a.sendTo = a.recvFrom = "127.0.0.1";
    a.sendToPort = a.recvFromPort = 4000;
    if (mgtest::Start(*t, a) != 0) Fail("start");

    static uint8_t packet[1600];
    DWORD clock = 0;
    bool sequenced = false;  // a packet was taken: the stream has a last sequence number
    WORD lastSequence = 0;
    while (!in.Empty()) {
        const uint8_t op = in.Byte();
        if (op % 8 < 6) {
            const size_t n = in.Take(packet, in.Word() % 1501);
            const bool checkSource = op & 1;
            const bool stranger = (op & 2) && checkSource;
            const DWORD stateBefore = t->GetRFC2833ReceiveState();
            const DWORD countedBefore = t->GetJitterBuffer()->GetAllReceivedCount();
            const DWORD result =
                t->RecvRTP(packet, static_cast<DWORD>(n), stranger ? source + 1 : source, 4000, checkSource);
            size_t payload = 0;
            const bool wellFormed = WellFormed(packet, n, settings, &payload);
            if (result == 0 && !wellFormed) Fail("accepted a malformed packet of " + std::to_string(n) + " bytes");
            if (result == 0 && stranger) Fail("accepted a packet from a stranger");
            const BYTE payloadType = n > 1 ? packet[1] & 0x7F : 0;
            // The types of a voice call as answered: its coder's (either G.711 law on a G.711
            // call), the events', comfort noise, and the data types while a modem may switch to
            // them; the other coders take any.
            const bool data = payloadType == 99 || payloadType == 102 || payloadType == 103;
            const bool voice = coder == 0 || coder == 8 || coder == 18 || coder == 4;
            const bool g711 = (coder == 0 || coder == 8) && (payloadType == 0 || payloadType == 8);
            const bool answered = !voice || g711 || payloadType == coder || payloadType == eventType ||
                                  payloadType == 13 || (data && (options & 0x80));
            const bool isEvent = payloadType == eventType;
            const bool refusable =
                stranger || !answered || (payloadType == 0 && coder == 104) || (isEvent && payload < 4);
            if (result == 0 && !answered) Fail("accepted a type the call was not answered with");
            if (result != 0 && wellFormed && !refusable) Fail("refused a well-formed packet");
            // Where an accepted packet goes (RFC 4733 receive): with no event running, or after
            // one has ended, a packet that is no event goes into the jitter buffer and counts in
            // its sequence; after an event only when it is not late (up to 99 behind the last
            // number taken). A running or ending event keeps every packet out.
            const WORD sequence = n > 3 ? static_cast<WORD>((packet[2] << 8) | packet[3]) : 0;
            const WORD step = static_cast<WORD>(sequence - lastSequence);
            const bool late = sequenced && step > 65436;
            const bool intake =
                result == 0 && !isEvent &&
                (stateBefore == CMGTermination::EventIdle || (stateBefore == CMGTermination::EventAfterEnd && !late));
            const DWORD counted = t->GetJitterBuffer()->GetAllReceivedCount() - countedBefore;
            if (counted != (intake ? 1u : 0u))
                Fail("type " + std::to_string(payloadType) + " number " + std::to_string(sequence) +
                     (intake ? "" : " not") + " due to the jitter buffer, counted there " + std::to_string(counted) +
                     " times");
            if (result == 0) {
                if (!late) lastSequence = sequence;
                sequenced = true;
            }
        } else {
            BYTE* frame = nullptr;
            int length = 0;
            if (t->GetFrame(&frame, &length, clock += samples) == 0) CheckFrame(frame, length);
        }
        const std::string error = JitterListError(*t->GetJitterBuffer());
        if (!error.empty()) Fail(error);
        if (t->GetRFC2833ReceiveState() > CMGTermination::EventAfterEnd) Fail("event state");
    }
    return 0;
}
