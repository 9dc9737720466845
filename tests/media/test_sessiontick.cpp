// The two halves of a line's media tick, on a session without sockets: how many frames the
// receive half pulls per tick, and what the send half does with the data handler's frames.
#include <gtest/gtest.h>

#include "../toolkit/settingsstorefixture.h"
#include "media/cmgsession.h"
#include "mgtestutil.h"
#include "platform/tickcount.h"

using namespace mgtest;

namespace {

const DWORD kPeer = Address("127.0.0.1");

class SessionTick : public SettingsStoreTest {
protected:
    void Open(DWORD frameSamples, DWORD coder, const CMediaGatewaySettings* settings = nullptr, DWORD rtpType = 0) {
        m_session = std::make_unique<CMGSession>();
        m_session->SetLineNumber(0);
        m_session->SetFrameSamples(frameSamples);
        ASSERT_EQ(m_session->Init(0, 0, nullptr, TRUE, FALSE, INVALID_SOCKET, 100), 0u);
        m_handler = new TestHandler;
        ASSERT_EQ(m_session->SetDataChannel(CSmartPtr<CDataHandler>(m_handler.Get())), 0u);
        ASSERT_EQ(m_session->StartDataSession(rtpType, 2, 1, "127.0.0.1", 40000, 0, "127.0.0.1", 40000, 0, TRUE, coder,
                                              0, 0, 0, 101, 101, 1, 1, FALSE, 1, FALSE, settings, 0, nullptr, 0, 0,
                                              nullptr, nullptr),
                  0u);
        ASSERT_EQ(m_session->EnableDataChannel(0), 0u);
    }
    CMGTermination* T1() { return m_session->GetTermination(1); }
    void Feed(BYTE payloadType, WORD sequence, const Bytes& payload, bool marker = false) {
        RTPHeader h;
        h.payloadType = payloadType;
        h.sequence = sequence;
        h.timestamp = sequence * 800u;
        h.marker = marker;
        const Bytes p = Packet(h, payload);
        ASSERT_EQ(T1()->RecvRTP(p.data(), static_cast<DWORD>(p.size()), kPeer, 40000, TRUE), 0u);
    }

    std::unique_ptr<CMGSession> m_session;
    CSmartPtr<TestHandler> m_handler;
};

// Frames pulled per receive half, by the codec of the frames received and the tick length: a
// full jitter buffer, one frame taken first so that the codec is known, then the frames handed
// to the data handler on each of eight ticks.
TEST_F(SessionTick, FramesPulledPerTick) {
    struct Case {
        const char* name;
        DWORD samples;
        BYTE payloadType;
        size_t frameBytes;
        bool marker;
        std::vector<size_t> perTick;
        bool bypassJitterControl;
    };
    const Case cases[] = {
        {"G.729 at 10 ms", 80, 18, 10, false, {1, 1, 1, 1, 1, 1, 1, 1}, false},
        {"G.729 at 15 ms", 120, 18, 10, false, {1, 2, 1, 2, 1, 2, 1, 2}, false},
        {"G.729 at 20 ms", 160, 18, 10, false, {2, 2, 2, 2, 2, 2, 2, 2}, false},
        {"G.729 at 30 ms", 240, 18, 10, false, {3, 3, 3, 3, 3, 3, 3, 3}, false},
        {"G.729 at 20 ms without jitter control", 160, 18, 10, false, {4, 4, 4, 4, 4, 4, 4, 4}, true},
        {"G.723 at 10 ms", 80, 4, 24, false, {0, 0, 1, 0, 0, 1, 0, 0}, false},
        {"G.723 at 15 ms", 120, 4, 24, false, {0, 1, 0, 1, 0, 1, 0, 1}, false},
        {"G.723 at 20 ms", 160, 4, 24, false, {0, 1, 1, 0, 1, 1, 0, 1}, false},
        {"G.723 at 30 ms", 240, 4, 24, false, {1, 1, 1, 1, 1, 1, 1, 1}, false},
        {"type 4 at 10 ms", 80, 96, 18, true, {0, 1, 1, 0, 1, 1, 0, 1}, false},
        {"type 4 at 15 ms", 120, 96, 18, true, {1, 1, 1, 1, 1, 1, 1, 1}, false},
        {"type 4 at 20 ms", 160, 96, 18, true, {2, 2, 2, 2, 2, 2, 2, 2}, false},
    };
    for (const Case& c : cases) {
        CMediaGatewaySettings settings;
        settings.m_bBypassJitterControl = c.bypassJitterControl;
        Open(c.samples, c.payloadType, &settings);
        for (WORD s = 1; s <= 8; ++s)
            Feed(c.payloadType, s, Counting(c.frameBytes * 8, static_cast<BYTE>(s)), c.marker);
        ASSERT_EQ(Drain(*T1(), 0, 1).size(), 1u) << c.name;
        DWORD clock = 0;
        std::vector<size_t> perTick;
        for (size_t tick = 0; tick < c.perTick.size(); ++tick) {
            const size_t before = m_handler->ReceivedCount();
            DWORD activity = 0;
            ASSERT_EQ(m_session->RecvData(clock += c.samples, -1, &activity), 0u) << c.name;
            perTick.push_back(m_handler->ReceivedCount() - before);
        }
        EXPECT_EQ(perTick, c.perTick) << c.name;
    }
}

// While an RFC 2833 event is received, G.729 at 20 ms pulls one frame a tick: one digit frame.
TEST_F(SessionTick, OneFrameATickDuringAnEvent) {
    Open(160, 18);
    for (WORD s = 1; s <= 4; ++s) Feed(18, s, Counting(80, 0));
    ASSERT_EQ(Drain(*T1(), 0, 1).size(), 1u);
    Feed(101, 5, Event(2, false, 0));
    DWORD activity = 0;
    for (int tick = 0; tick < 3; ++tick) {
        const size_t before = m_handler->ReceivedCount();
        m_session->RecvData(160u * (tick + 1), -1, &activity);
        EXPECT_EQ(m_handler->ReceivedCount() - before, 1u);
    }
    EXPECT_EQ(m_handler->Received().back(), Frame(2, 1, {}));
}

TEST_F(SessionTick, SendHalfFollowsTheDataHandler) {
    Open(160, 0);
    // Three frames this tick, the second marked last: the third waits for the next tick.
    m_handler->Queue(G711(160, 1), false);
    m_handler->Queue(G711(160, 2), true);
    m_handler->Queue(G711(160, 3), true);
    ASSERT_EQ(m_session->SendData(160, -1), 0u);
    EXPECT_EQ(m_handler->getDataCalls, 2);
    ASSERT_EQ(m_session->SendData(320, -1), 0u);
    EXPECT_EQ(m_handler->getDataCalls, 3);  // the third frame, marked last

    // A frame that does not hold what its header says is refused, and the half goes on.
    Bytes bad = G711(160, 4);
    bad[2] = 250;
    m_handler->Queue(bad, false);
    m_handler->Queue(G711(160, 5), true);
    const WORD before = T1()->GetSequenceNumber();
    ASSERT_EQ(m_session->SendData(480, -1), 0u);
    EXPECT_EQ(T1()->GetSequenceNumber(), static_cast<WORD>(before + 1));
}

TEST_F(SessionTick, DataTypeOneReportsDigitOneOncePerEnable) {
    Open(160, 0);
    for (int i = 0; i < 3; ++i) m_handler->Queue(G711(160, 1), true, 1);
    for (int tick = 0; tick < 3; ++tick) m_session->SendData(160u * (tick + 1), -1);
    EXPECT_EQ(m_session->GetDataTypeState(), 1);
}

TEST_F(SessionTick, HandlerErrorsEndTheHalf) {
    Open(160, 0);
    struct Failing : TestHandler {
        int GetData(BYTE*, DWORD, DWORD, DWORD*, char*) override { return -1; }
        int PutData(DWORD*, const BYTE*, DWORD) override { return -1; }
    };
    CSmartPtr<Failing> failing(new Failing);
    ASSERT_EQ(m_session->ModifyDataChannel(CSmartPtr<CDataHandler>(failing.Get()), TRUE, 0), 0u);
    EXPECT_EQ(m_session->SendData(160, -1), 1u);
    Feed(0, 1, Counting(160, 0));
    Feed(0, 2, Counting(160, 0));
    DWORD activity = 0;
    EXPECT_EQ(m_session->RecvData(160, -1, &activity), 1u);
}

// A data handler that never marks a last frame cannot hold the send half.
TEST_F(SessionTick, EndlessDataHandlerIsBounded) {
    Open(160, 0);
    m_handler->Repeat(G711(160, 1), 1000000);
    EXPECT_EQ(m_session->SendData(160, -1), 0u);
    EXPECT_LT(m_handler->getDataCalls, 100);
}

// A silent line sends keep-alive silence in the law of its call once the time-out has passed.
TEST_F(SessionTick, KeepAliveSilenceInTheCallsLaw) {
    CMediaGatewaySettings settings;
    settings.m_dwPlayRTPSilenceTimeout = 100;
    for (DWORD coder : {0u, 8u}) {
        CTestTickClock ticks(50000);
        Open(160, coder, &settings);
        m_handler->Queue(G711(160, 1, coder == 8 ? 0x10 : 0));
        ASSERT_EQ(m_session->SendData(160, -1), 0u);
        const DWORD sent = T1()->GetPacketsSent();
        ticks.Advance(100);
        ASSERT_EQ(m_session->SendData(320, -1), 0u);
        EXPECT_EQ(T1()->GetPacketsSent(), sent) << coder;  // not yet past the time-out
        ticks.Advance(20);
        BYTE packet[CMGTermination::kPacketBuffer];
        (void)packet;
        ASSERT_EQ(m_session->SendData(480, -1), 0u);
        EXPECT_EQ(T1()->GetPacketsSent(), sent + 1) << coder;
        EXPECT_EQ(T1()->GetOctetsSent(), 320u) << coder;
    }
}

}  // namespace
