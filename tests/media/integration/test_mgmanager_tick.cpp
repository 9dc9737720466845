// The media tick with real sockets: a flood on one line's port cannot hold the tick or starve
// the others, and a half that finds another half running leaves at once.
#include <gtest/gtest.h>

#include "../mgtestutil.h"
#include "media/dynamicjitterbuffer.h"
#include "mgsockettest.h"

using namespace mgtest;

namespace {

TEST(MGTickSockets, AFloodOnOneLineIsReadInBoundedBites) {
    CSmartPtr<CMGManager> manager(new CMGManager(2));
    const WORD base = StartOnFreePorts(manager, 2);
    ASSERT_NE(base, 0);
    testsupport::UdpSocket sender;
    ASSERT_TRUE(sender.Ok());
    for (WORD line = 0; line < 2; ++line)
        ASSERT_EQ(manager->StartDataSession(line, 0, 2, 1, "127.0.0.1", sender.Port(), 0, "127.0.0.1", sender.Port(), 0,
                                            TRUE, 0, 0, 0, 0, 101, 101, 1, 1, FALSE, 1, FALSE, nullptr, nullptr, nullptr,
                                            0, 0, nullptr, nullptr),
                  0u);
    auto packet = [](WORD sequence) {
        RTPHeader h;
        h.sequence = sequence;
        h.timestamp = 160u * sequence;
        const Bytes p = Packet(h, Bytes(160, 0x55));
        return std::string(p.begin(), p.end());
    };
    for (WORD s = 1; s <= 100; ++s) ASSERT_TRUE(sender.SendTo(base, packet(s)));
    ASSERT_TRUE(sender.SendTo(static_cast<uint16_t>(base + 2), packet(1)));
    auto received = [&](WORD line) {
        return manager->GetSession(line)->GetTermination(1)->GetJitterBuffer()->GetAllReceivedCount();
    };
    ASSERT_EQ(manager->RecvData(), 0u);
    EXPECT_EQ(received(0), CMGTermination::kMaxDatagramsPerTick);
    EXPECT_EQ(received(1), 1u);
    // What is left waits for the next ticks, which find it through the readiness call.
    for (int tick = 0; tick < 10; ++tick) manager->RecvData();
    EXPECT_GE(received(0), 100u - 10u);  // the jitter buffer may have been restarted when full
    manager->Stop();
}

// A data handler that runs a tick half from inside the send half.
class ReentrantHandler : public TestHandler {
public:
    int GetData(BYTE* buffer, DWORD channel, DWORD maxLength, DWORD* dataType, char* digit) override {
        if (manager) {
            inner = manager->RecvData();
            manager = nullptr;
        }
        return TestHandler::GetData(buffer, channel, maxLength, dataType, digit);
    }
    CMGManager* manager = nullptr;
    DWORD inner = 99;
};

TEST(MGTickSockets, AHalfThatFindsAnotherRunningLeaves) {
    CSmartPtr<CMGManager> manager(new CMGManager(1));
    const WORD base = StartOnFreePorts(manager, 1);
    ASSERT_NE(base, 0);
    CSmartPtr<ReentrantHandler> handler(new ReentrantHandler);
    ASSERT_EQ(manager->SetDataChannel(0, CSmartPtr<CDataHandler>(handler.Get())), 0u);
    ASSERT_EQ(manager->StartDataSession(0, 0, 2, 1, "127.0.0.1", base, 0, "127.0.0.1", base, 0, TRUE, 0, 0, 0, 0, 101,
                                        101, 1, 1, FALSE, 1, FALSE, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr),
              0u);
    ASSERT_EQ(manager->EnableDataChannel(0, 0), 0u);
    ASSERT_EQ(manager->RecvData(), 0u);
    const DWORD clock = manager->GetClock();
    handler->manager = manager.Get();
    EXPECT_EQ(manager->SendData(), 0u);
    EXPECT_EQ(handler->inner, 1u);
    EXPECT_EQ(manager->GetClock(), clock);  // the refused half did not advance the clock
    EXPECT_EQ(manager->RecvData(), 0u);     // and the next tick runs
    EXPECT_EQ(manager->GetClock(), clock + 160);
    manager->Stop();
}

}  // namespace
