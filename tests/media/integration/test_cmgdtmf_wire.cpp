// In-band DTMF end to end: digit frames of the data handler, numbered as frames number them
// (10-13 'A'-'D', 14 '*', 15 '#'), leave a line as G.711 tone packets that an independent
// decoder (sox and multimon-ng) hears as the same keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>

#include "../dtmfdecode.h"
#include "../mgtestutil.h"
#include "mgsockettest.h"

using namespace mgtest;

namespace {

Bytes DigitFrame(BYTE code, bool end) {
    Bytes f(Dralux::kHeaderLength);
    Dralux::SetHeader(f.data(), static_cast<BYTE>(code | (end ? Dralux::kDigitEnd : 0)), Dralux::kTypeDigit, 0);
    return f;
}

TEST(MGDTMFWire, DigitFramesLeaveAsTonesOfTheirKeys) {
    testsupport::UdpSocket peer;
    ASSERT_TRUE(peer.Ok());
    CSmartPtr<CMGManager> manager(new CMGManager(1));
    const WORD base = StartOnFreePorts(manager, 1);
    ASSERT_NE(base, 0);
    CSmartPtr<TestHandler> handler(new TestHandler);
    ASSERT_EQ(manager->SetDataChannel(0, CSmartPtr<CDataHandler>(handler.Get())), 0u);
    ASSERT_EQ(
        manager->StartDataSession(0, 0, 2, 1, "127.0.0.1", peer.Port(), 0, "127.0.0.1", peer.Port(), 0, TRUE, 0, 0, 0,
                                  0, 101, 101, 1, 1, FALSE, 1, TRUE, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr),
        0u);
    ASSERT_EQ(manager->EnableDataChannel(0, 0), 0u);

    // 'A', '*', '#' and '1' as frame digits: 120 ms of digit frames, the end frame, then
    // 160 ms of silence, one frame a tick.
    const BYTE digits[] = {10, 14, 15, 1};
    int frames = 0;
    for (BYTE d : digits) {
        for (int i = 0; i < 6; ++i) handler->Queue(DigitFrame(d, false)), ++frames;
        handler->Queue(DigitFrame(d, true)), ++frames;
        for (int i = 0; i < 8; ++i) handler->Queue(Frame(0, Dralux::kTypeG711, Bytes(160, 0xFF))), ++frames;
    }
    for (int i = 0; i < frames + 4; ++i) {
        manager->RecvData();
        manager->SendData();
    }

    // The payloads in sequence order: all G.711 mu-law, tones and silence alike.
    std::map<WORD, std::string> payloads;
    std::string packet;
    while (peer.Receive(&packet, std::chrono::milliseconds(300))) {
        ASSERT_GT(packet.size(), 12u);
        EXPECT_EQ(static_cast<BYTE>(packet[1]) & 0x7F, 0) << "payload type";
        payloads[static_cast<WORD>((static_cast<BYTE>(packet[2]) << 8) | static_cast<BYTE>(packet[3]))] =
            packet.substr(12);
    }
    manager->Stop();
    Bytes audio;
    for (const auto& [sequence, payload] : payloads) audio.insert(audio.end(), payload.begin(), payload.end());
    ASSERT_GT(audio.size(), 160u * 40);
    std::string log;
    EXPECT_EQ(DecodeDigits(audio, &log), "A*#1") << log;
}

}  // namespace
