// Comfort noise in the peer's stream, over real sockets on loopback: a comfort-noise packet
// (RFC 3389) takes its place in the stream's sequence as voice does, so a loss just before a
// silence counts once, noise that overtakes voice counts as out of order, a repeated noise
// packet as a duplicate, across the sequence wrap too; the peer's ordinary traffic (plain
// loss, reorder, duplicates) in the same table. The line's figures are those its test records
// are built from: received, cumulative lost, the longest run of lost numbers, duplicates and
// out-of-order packets.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "../mgtestutil.h"
#include "media/dynamicjitterbuffer.h"
#include "mgsockettest.h"
#include "platform/socketwait.h"
#include "testsupport/freeports.h"
#include "testsupport/waituntil.h"

using namespace mgtest;

namespace {

constexpr DWORD kPeerSSRC = 0x5EED0013;
constexpr BYTE kNoiseLevel = 47;  // -47 dBov

// What the peer sends in a run of sequence numbers.
enum class Kind {
    Voice,        // G.711 mu-law, 160 bytes
    Noise,        // comfort noise as payload type 13 with its level byte
    NoiseAsG711,  // comfort noise in the call's own type (0) with its level byte: what a
                  // sender sends with EnableCNPayloadType off
};

struct Span {
    Kind kind;
    WORD first, last;  // sent in this order, first to last (wrapping past 65535)
};

struct Figures {
    DWORD received, lost, longestLossRun, duplicates, outOfOrder;
};

std::string Datagram(Kind kind, WORD sequence) {
    RTPHeader h;
    h.payloadType = kind == Kind::Noise ? 13 : 0;
    h.sequence = sequence;
    h.timestamp = 160u * sequence;
    h.ssrc = kPeerSSRC;
    const Bytes p = Packet(h, kind == Kind::Voice ? Bytes(160, 0x55) : Bytes{kNoiseLevel});
    return std::string(p.begin(), p.end());
}

// One line of a manager on loopback, taking a G.711 call from peer.
class Line {
public:
    Line(WORD peer, const CMediaGatewaySettings* settings) {
        m_manager = new CMGManager(1);
        m_handler = new TestHandler;
        m_port = StartOnFreePorts(m_manager, 1);
        if (m_port == 0) return;
        if (m_manager->SetDataChannel(0, CSmartPtr<CDataHandler>(m_handler.Get())) != 0) return;
        if (m_manager->StartDataSession(0, 0, 2, 1, "127.0.0.1", peer, 0, "127.0.0.1", peer, 0, TRUE, 0, 0, 0, 0, 101,
                                        101, 1, 1, FALSE, 1, FALSE, settings, nullptr, nullptr, 0, 0, nullptr,
                                        nullptr) != 0)
            return;
        m_ok = m_manager->EnableDataChannel(0, 0) == 0;
    }
    ~Line() {
        if (m_manager) m_manager->Stop();
    }
    bool Ok() const { return m_ok; }
    WORD Port() const { return m_port; }
    DynamicJitterBuffer* Buffer() { return m_manager->GetSession(0)->GetTermination(1)->GetJitterBuffer(); }
    // Waits until a datagram sent to the line is in its RTP socket, then ticks the receive half
    // until the socket is empty again: the line has read it, whether it took it or not.
    bool Deliver() {
        const SOCKET s = m_manager->GetSession(0)->GetTermination(1)->GetRTPSocket(0);
        if (SocketWaitReadable(s, static_cast<DWORD>(testsupport::Scaled(testsupport::Millis(5000)).count())) != 1)
            return false;
        return testsupport::WaitUntil(
            [&] {
                m_manager->RecvData();
                return SocketWaitReadable(s, 0) == 0;
            },
            testsupport::Millis(5000), testsupport::Millis(1));
    }
    void Tick() { m_manager->RecvData(); }
    Figures Read() {
        JitterReportBlock block{};
        Buffer()->GetReportBlock(&block);
        JitterPeriodStatistics period{};
        Buffer()->GetPeriodStatistics(&period);
        return {block.dwReceived, block.dwCumulativeLost, period.dwMaxConsecutivePacketLost, period.dwDuplicatePackets,
                period.dwOutOfOrderPackets};
    }
    // Whether the line played the peer's comfort noise: a G.711 comfort-noise frame with its level.
    bool PlayedNoise(BYTE level = kNoiseLevel) {
        const Bytes noise = {Dralux::kSubtypeSilence, Dralux::kTypeG711, 1, 0xFE, level};
        for (const Bytes& f : m_handler->Received())
            if (f == noise) return true;
        return false;
    }

private:
    CSmartPtr<CMGManager> m_manager;
    CSmartPtr<TestHandler> m_handler;
    WORD m_port = 0;
    bool m_ok = false;
};

TEST(ComfortNoiseWire, NoiseTakesItsPlaceInTheSequenceAsVoiceDoes) {
    struct Case {
        const char* name;
        bool cnPayloadTypeOff;  // the line's EnableCNPayloadType
        std::vector<Span> spans;
        Figures truth;
    };
    using K = Kind;
    const Case cases[] = {
        // The peer's ordinary traffic.
        {"plain loss", false, {{K::Voice, 1, 10}, {K::Voice, 12, 20}}, {19, 1, 1, 0, 0}},
        // An out-of-order packet stays a gap in the run of lost numbers until it comes.
        {"voice reordered",
         false,
         {{K::Voice, 1, 3}, {K::Voice, 5, 5}, {K::Voice, 4, 4}, {K::Voice, 6, 20}},
         {20, 0, 1, 0, 1}},
        {"voice duplicated", false, {{K::Voice, 1, 10}, {K::Voice, 10, 10}, {K::Voice, 11, 20}}, {20, 0, 0, 1, 0}},
        {"silence between talk spurts",
         false,
         {{K::Voice, 1, 10}, {K::Noise, 11, 13}, {K::Voice, 14, 20}},
         {20, 0, 0, 0, 0}},
        {"the call starts in silence", false, {{K::Noise, 1, 3}, {K::Voice, 4, 20}}, {20, 0, 0, 0, 0}},
        // Comfort noise where it used to go uncounted.
        {"loss then silence", false, {{K::Voice, 1, 10}, {K::Noise, 12, 14}, {K::Voice, 15, 20}}, {19, 1, 1, 0, 0}},
        {"silence overtakes voice",
         false,
         {{K::Voice, 1, 3}, {K::Noise, 5, 5}, {K::Voice, 4, 4}, {K::Noise, 6, 8}, {K::Voice, 9, 20}},
         {20, 0, 1, 0, 1}},
        {"noise duplicated",
         false,
         {{K::Voice, 1, 10}, {K::Noise, 11, 11}, {K::Noise, 11, 12}, {K::Voice, 13, 20}},
         {20, 0, 0, 1, 0}},
        {"loss then silence across the wrap",
         false,
         {{K::Voice, 65525, 65532}, {K::Noise, 65534, 1}, {K::Voice, 2, 12}},
         {23, 1, 1, 0, 0}},
        {"noise duplicated across the wrap",
         false,
         {{K::Voice, 65530, 65535}, {K::Noise, 0, 0}, {K::Noise, 0, 2}, {K::Voice, 3, 10}},
         {17, 0, 0, 1, 0}},
        // EnableCNPayloadType governs only what this side sends; a sender with it off sends its
        // comfort noise in the call's own type, and either form counts in the sequence.
        {"setting off: loss then silence in the call's type",
         true,
         {{K::Voice, 1, 10}, {K::NoiseAsG711, 12, 14}, {K::Voice, 15, 20}},
         {19, 1, 1, 0, 0}},
        {"setting off: loss then silence as type 13",
         true,
         {{K::Voice, 1, 10}, {K::Noise, 12, 14}, {K::Voice, 15, 20}},
         {19, 1, 1, 0, 0}},
        {"setting off: silence in the call's type overtakes voice",
         true,
         {{K::Voice, 1, 3}, {K::NoiseAsG711, 5, 5}, {K::Voice, 4, 4}, {K::NoiseAsG711, 6, 8}, {K::Voice, 9, 20}},
         {20, 0, 1, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::UdpSocket peer;
        ASSERT_TRUE(peer.Ok());
        CMediaGatewaySettings settings;
        settings.m_bEnableCNPayloadType = c.cnPayloadTypeOff ? 0 : 1;
        Line line(peer.Port(), &settings);
        ASSERT_TRUE(line.Ok());
        // One datagram at a time, each read before the next leaves: the line sees them in the
        // order of the table.
        bool noise = false;
        for (const Span& run : c.spans) {
            for (WORD n = run.first;; ++n) {
                ASSERT_TRUE(peer.SendTo(line.Port(), Datagram(run.kind, n)));
                ASSERT_TRUE(line.Deliver()) << "datagram " << n << " was not read";
                if (n == run.last) break;
            }
            noise = noise || run.kind != Kind::Voice;
        }
        for (int i = 0; i < 30; ++i) line.Tick();  // plays out what the buffer still holds
        const Figures got = line.Read();
        EXPECT_EQ(got.received, c.truth.received);
        EXPECT_EQ(got.lost, c.truth.lost);
        EXPECT_EQ(got.longestLossRun, c.truth.longestLossRun);
        EXPECT_EQ(got.duplicates, c.truth.duplicates);
        EXPECT_EQ(got.outOfOrder, c.truth.outOfOrder);
        // The comfort noise reached the playout, which plays its level.
        EXPECT_EQ(line.PlayedNoise(), noise);
    }
}

// This side's own sender as the peer, with EnableCNPayloadType on (comfort noise as type 13)
// and off (in the call's own type): its last voice packet before a silence is lost on the way,
// through a relay that drops it, and the receiving line counts that one loss.
TEST(ComfortNoiseWire, OwnSendersSilenceAfterALossCountsOneLoss) {
    constexpr int kVoiceBefore = 10, kVoiceAfter = 5;
    const BYTE levels[] = {40, 41, 42};  // each differs from the one before: none is left out
    for (BYTE enabled : {1, 0}) {
        SCOPED_TRACE(enabled ? "EnableCNPayloadType on" : "EnableCNPayloadType off");
        CMediaGatewaySettings settings;
        settings.m_bEnableCNPayloadType = enabled;
        testsupport::UdpSocket relay;
        ASSERT_TRUE(relay.Ok());
        Line receiver(relay.Port(), &settings);
        ASSERT_TRUE(receiver.Ok());
        CSmartPtr<CMGManager> sender(new CMGManager(1));
        CSmartPtr<TestHandler> frames(new TestHandler);
        ASSERT_NE(StartOnFreePorts(sender, 1), 0);
        ASSERT_EQ(sender->SetDataChannel(0, CSmartPtr<CDataHandler>(frames.Get())), 0u);
        ASSERT_EQ(sender->StartDataSession(0, 0, 2, 1, "127.0.0.1", relay.Port(), 0, "127.0.0.1", relay.Port(), 0, TRUE,
                                           0, 0, 0, 0, 101, 101, 1, 1, FALSE, 1, FALSE, &settings, nullptr, nullptr, 0,
                                           0, nullptr, nullptr),
                  0u);
        ASSERT_EQ(sender->EnableDataChannel(0, 0), 0u);
        for (int i = 0; i < kVoiceBefore; ++i) frames->Queue(G711(160, static_cast<BYTE>(i)));
        for (BYTE level : levels) frames->Queue(Frame(Dralux::kSubtypeSilence, Dralux::kTypeG711, {level}));
        for (int i = 0; i < kVoiceAfter; ++i) frames->Queue(G711(160, static_cast<BYTE>(i)));

        const int packets = kVoiceBefore + static_cast<int>(std::size(levels)) + kVoiceAfter;
        for (int i = 0; i < packets; ++i) {
            sender->RecvData();
            sender->SendData();
            std::string datagram;
            ASSERT_TRUE(relay.Receive(&datagram, testsupport::Scaled(testsupport::Millis(5000)))) << "packet " << i;
            ASSERT_GE(datagram.size(), 13u);
            const BYTE type = static_cast<BYTE>(datagram[1]) & 0x7F;
            if (i >= kVoiceBefore && i < kVoiceBefore + static_cast<int>(std::size(levels))) {
                // The wire form of each setting: a 1-byte noise level in type 13, or in type 0.
                EXPECT_EQ(type, enabled ? 13 : 0) << "packet " << i;
                EXPECT_EQ(datagram.size(), 13u) << "packet " << i;
                EXPECT_EQ(static_cast<BYTE>(datagram[12]), levels[i - kVoiceBefore]) << "packet " << i;
            } else {
                EXPECT_EQ(type, 0) << "packet " << i;
                EXPECT_EQ(datagram.size(), 12u + 160u) << "packet " << i;
            }
            if (i == kVoiceBefore - 1) continue;  // lost on the way
            ASSERT_TRUE(relay.SendTo(receiver.Port(), datagram));
            ASSERT_TRUE(receiver.Deliver()) << "packet " << i << " was not read";
        }
        for (int i = 0; i < 30; ++i) receiver.Tick();
        const Figures got = receiver.Read();
        EXPECT_EQ(got.received, static_cast<DWORD>(packets - 1));
        EXPECT_EQ(got.lost, 1u);
        EXPECT_EQ(got.longestLossRun, 1u);
        EXPECT_EQ(got.duplicates, 0u);
        EXPECT_EQ(got.outOfOrder, 0u);
        EXPECT_TRUE(receiver.PlayedNoise(levels[0]));
        sender->Stop();
    }
}

}  // namespace
