// The tester's data handler: echo, prompts paced to the tick, data modes, digits, bounds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "sipuatest.h"
#include "testsupport/tempdir.h"
#include "testsupport/waituntil.h"

using namespace sipuatest;

namespace {

// One GetData call: the frame, or empty for 0.
Bytes Get(SIPUADataHandler& h, DWORD line, int* result = nullptr) {
    BYTE buffer[512];
    DWORD event = 7;
    char digit = 'x';
    const int n = h.GetData(buffer, line, sizeof buffer, &event, &digit);
    if (result) *result = n;
    if (n > 0) {
        EXPECT_EQ(event, 0u);
        EXPECT_EQ(digit, 0);
    }
    return n > 0 ? Bytes(buffer, buffer + n) : Bytes();
}

// Switches the channel on and runs the tick's first read, which empties the queue once after
// every switch (so a frame that arrived before it is dropped).
void Enable(SIPUADataHandler& h, DWORD line) {
    ASSERT_EQ(h.EnableChannel(line), 0);
    EXPECT_TRUE(Get(h, line).empty());
}

int Put(SIPUADataHandler& h, DWORD line, const Bytes& frame) {
    DWORD scratch = 0;
    return h.PutData(&scratch, frame.data(), line);
}

// A prompt file of `frames` frames of the given kind, each filled with its own number.
struct PromptFile {
    explicit PromptFile(BYTE byte0, BYTE type, int payload, int frames) : dir("prompt") {
        Bytes all;
        for (int i = 0; i < frames; ++i) {
            const Bytes f = Frame(byte0, type, payload, static_cast<BYTE>(0xA0 + i));
            all.insert(all.end(), f.begin(), f.end());
            this->frames.push_back(f);
        }
        const std::string path = dir.File("p");
        FILE* out = std::fopen(path.c_str(), "wb");
        std::fwrite(all.data(), 1, all.size(), out);
        std::fclose(out);
        EXPECT_EQ(file.Load(path.c_str()), 0);
    }
    testsupport::TempDir dir;
    CAudioFile file;
    std::vector<Bytes> frames;
};

TEST(SIPUADataHandler, ALineWithoutPromptSendsBackWhatItReceives) {
    Rig rig;
    SIPUADataHandler& h = *rig.handler;
    const Bytes voice = Frame(0x00, 9, 160, 0x42);
    EXPECT_EQ(Put(h, 1, voice), 164);  // a line that is off takes nothing
    EXPECT_TRUE(Get(h, 1).empty());
    Enable(h, 1);
    for (int tick = 0; tick < 3; ++tick) {
        EXPECT_EQ(Put(h, 1, voice), 164);
        EXPECT_EQ(Get(h, 1), voice);
        EXPECT_TRUE(Get(h, 1).empty()) << "one frame in, one frame out";
    }
    EXPECT_TRUE(Get(h, 2).empty()) << "lines keep their own queues";

    // A full queue drops what arrives: six frames of 164 bytes fill 1024 with their lengths.
    for (int i = 0; i < 8; ++i) Put(h, 1, Frame(0x00, 9, 160, static_cast<BYTE>(i)));
    for (int i = 0; i < 6; ++i) EXPECT_EQ(Get(h, 1), Frame(0x00, 9, 160, static_cast<BYTE>(i)));
    EXPECT_TRUE(Get(h, 1).empty());

    // Enabling the channel again starts from an empty queue.
    Put(h, 1, voice);
    Enable(h, 1);
    EXPECT_TRUE(Get(h, 1).empty());
    ASSERT_EQ(h.DisableChannel(1), 0);
    EXPECT_EQ(Put(h, 1, voice), 164);
    EXPECT_TRUE(Get(h, 1).empty());
}

TEST(SIPUADataHandler, PromptsArePacedToTheTickAndReplaceWhatIsReceived) {
    struct Case {
        const char* what;
        BYTE byte0, type;
        int payload, tick;
        int perTick;  // prompt frames per tick; 0: the prompt is not played
    };
    const Case cases[] = {
        {"G.729 at 20 ms", 0x00, 8, 10, 20, 2},         {"G.729 at 10 ms", 0x00, 8, 10, 10, 1},
        {"G.711 mu-law at 20 ms", 0x00, 9, 160, 20, 1}, {"G.711 A-law at 10 ms", 0x10, 9, 80, 10, 1},
        {"another coder", 0x00, 7, 20, 20, 0},
    };
    for (const Case& c : cases) {
        Rig rig(2, c.tick);
        SIPUADataHandler& h = *rig.handler;
        PromptFile prompt(c.byte0, c.type, c.payload, 3);
        Enable(h, 0);
        h.AttachPrompt(0, &prompt.file, 0, FALSE);
        const Bytes received = Frame(0x00, 9, 160, 0x11);
        size_t next = 0;
        for (int tick = 0; tick < 4; ++tick) {
            Put(h, 0, received);
            std::vector<Bytes> sent;
            for (Bytes f; !(f = Get(h, 0)).empty();) sent.push_back(f);
            if (c.perTick == 0) {
                ASSERT_EQ(sent.size(), 1u) << c.what;
                EXPECT_EQ(sent[0], received) << c.what << ": echoed";
                continue;
            }
            ASSERT_EQ(sent.size(), static_cast<size_t>(c.perTick)) << c.what << " tick " << tick;
            for (const Bytes& f : sent) {
                EXPECT_EQ(f, prompt.frames[next % prompt.frames.size()]) << c.what << ": the file in a loop";
                ++next;
            }
        }
        // Detached, the line echoes again.
        h.DetachPrompt(0);
        Put(h, 0, received);
        EXPECT_EQ(Get(h, 0), received) << c.what;
    }
}

TEST(SIPUADataHandler, PromptDelayStopOnMediaAndWhatDetachesAPrompt) {
    Rig rig(2, 20);
    SIPUADataHandler& h = *rig.handler;
    PromptFile prompt(0x00, 8, 10, 2);
    Enable(h, 0);

    // 60 ms of delay at a 20 ms tick; attaching again with a negative delay keeps what is left.
    h.AttachPrompt(0, &prompt.file, 60, FALSE);
    EXPECT_TRUE(Get(h, 0).empty());  // 40 left
    h.AttachPrompt(0, &prompt.file, -1, FALSE);
    EXPECT_TRUE(Get(h, 0).empty());  // 20 left
    EXPECT_EQ(Get(h, 0), prompt.frames[0]);

    // Stop on media: the first received frame sent detaches the prompt.
    h.AttachPrompt(0, &prompt.file, 0, TRUE);
    EXPECT_EQ(Get(h, 0), prompt.frames[0]);
    const Bytes received = Frame(0x00, 8, 10, 0x33);
    Put(h, 0, received);
    EXPECT_EQ(Get(h, 0), received);
    Put(h, 0, received);
    EXPECT_EQ(Get(h, 0), received);

    // An empty file is not attached; enabling or disabling the channel detaches.
    CAudioFile empty;
    h.AttachPrompt(0, &empty, 0, FALSE);
    h.AttachPrompt(0, nullptr, 0, FALSE);
    Put(h, 0, received);
    EXPECT_EQ(Get(h, 0), received);
    h.AttachPrompt(0, &prompt.file, 0, FALSE);
    Enable(h, 0);
    Put(h, 0, received);
    EXPECT_EQ(Get(h, 0), received);
}

TEST(SIPUADataHandler, ReceivedDataKindsSetTheModeAndModemSwitchNeedsAConnectedCall) {
    struct Case {
        std::vector<BYTE> types;  // frame types received in order
        DWORD mode;
    };
    const Case cases[] = {
        {{9}, SIPUADataHandler::MODE_VOICE},    {{2}, SIPUADataHandler::MODE_FAX},
        {{6}, SIPUADataHandler::MODE_FAX},      {{3}, SIPUADataHandler::MODE_MODEM},
        {{3, 2}, SIPUADataHandler::MODE_FAX},   {{2, 3}, SIPUADataHandler::MODE_FAX},
        {{3, 9}, SIPUADataHandler::MODE_MODEM},
    };
    for (const Case& c : cases) {
        Rig rig(2);
        SIPUADataHandler& h = *rig.handler;
        Enable(h, 1);
        // Not connected: received data kinds count all the same.
        for (BYTE type : c.types) Put(h, 1, Frame(0x00, type, 10));
        EXPECT_EQ(h.GetLineMode(1), c.mode) << int(c.types.front());
        // Data frames go out once the mode knows them.
        for (size_t i = 0; i < c.types.size(); ++i) EXPECT_FALSE(Get(h, 1).empty());
    }

    Rig rig(2, 20, linectltest::Settings("SIPUA") + linectltest::Dword("SwitchToModemDelay", 2));
    SIPUADataHandler& h = *rig.handler;
    EXPECT_EQ(h.GetSwitchToModemDelay(), 2u);
    EXPECT_EQ(h.SwitchToModem(1), -1) << "channel off";
    Enable(h, 1);
    EXPECT_EQ(h.SwitchToModem(1), -1) << "call not connected";
    rig.lines[1]->SetConnected(TRUE);
    EXPECT_EQ(h.SwitchToModem(1), 0);
    const Bytes voice = Frame(0x00, 8, 10);
    Put(h, 1, voice);
    Get(h, 1);
    EXPECT_EQ(h.GetLineMode(1), SIPUADataHandler::MODE_VOICE);
    Put(h, 1, voice);
    Get(h, 1);
    EXPECT_EQ(h.GetLineMode(1), SIPUADataHandler::MODE_MODEM) << "after two voice frames";
    EXPECT_EQ(h.SwitchToModem(1), 0) << "already in modem mode";
}

TEST(SIPUADataHandler, DigitsAreQueuedWithTheirEndAndTheCodersSilenceAndSentEveryOtherRead) {
    struct Case {
        DWORD coder;
        Bytes silence;
    };
    const Case cases[] = {
        {0x80, {0x02, 0x08, 2, 0xFD, 0x00, 0x00}},
        {0x90, {0x02, 0x09, 1, 0xFE, 0x40}},
        {0x91, {0x12, 0x09, 1, 0xFE, 0x40}},
        {0x70, {}},
    };
    for (const Case& c : cases) {
        Rig rig(2);
        SIPUADataHandler& h = *rig.handler;
        Enable(h, 0);
        ASSERT_EQ(h.SetCoder(0, c.coder), 0);
        Put(h, 0, Frame(0x00, 9, 160));  // what was queued before the digit is dropped
        h.SendDigit(0, '#', 100, 100, 20);
        Put(h, 0, Frame(0x00, 9, 160, 0x77));  // received while digits go out: dropped
        std::vector<Bytes> expected(5, Bytes{15, 1, 0, 255});
        expected.push_back({15 | 0x80, 1, 0, 255});
        if (!c.silence.empty())
            for (int i = 0; i < 5; ++i) expected.push_back(c.silence);
        std::vector<Bytes> sent;
        for (size_t read = 0; read < 2 * expected.size(); ++read) {
            const Bytes f = Get(h, 0);
            EXPECT_EQ(f.empty(), read % 2 == 1) << "coder " << c.coder << " read " << read;
            if (!f.empty()) sent.push_back(f);
        }
        EXPECT_EQ(sent, expected) << "coder " << c.coder;
        EXPECT_TRUE(Get(h, 0).empty());
        // The digits are out: the line echoes again, every read.
        const Bytes voice = Frame(0x00, 9, 160, 0x66);
        Put(h, 0, voice);
        EXPECT_EQ(Get(h, 0), voice);
        Put(h, 0, voice);
        EXPECT_EQ(Get(h, 0), voice);
    }

    Rig rig(2);
    SIPUADataHandler& h = *rig.handler;
    Enable(h, 0);
    h.SendDigit(0, 'A', 100, 100, 20);  // no key of the handler
    h.SendDigit(0, '1', 100, 100, 0);   // no frame time
    h.SendDigit(7, '1', 100, 100, 20);  // no such line
    EXPECT_TRUE(Get(h, 0).empty());
}

TEST(SIPUADataHandler, LineNumbersOutOfRangeAreRefused) {
    Rig rig(250);
    SIPUADataHandler& h = *rig.handler;
    BYTE buffer[512];
    DWORD event = 0;
    char digit = 0;
    const Bytes frame = Frame(0x00, 9, 160);
    DWORD scratch = 0;
    for (DWORD line : {250u, 251u, 0xFFFFFFFFu}) {
        EXPECT_EQ(h.GetData(buffer, line, sizeof buffer, &event, &digit), -1) << line;
        EXPECT_EQ(h.PutData(&scratch, frame.data(), line), -1) << line;
        EXPECT_EQ(h.EnableChannel(line), 1) << line;
        EXPECT_EQ(h.DisableChannel(line), 1) << line;
        EXPECT_EQ(h.SetCoder(line, 0x90), 1) << line;
        EXPECT_EQ(h.SwitchToModem(line), -1) << line;
        EXPECT_EQ(h.GetLineMode(line), 0u) << line;
    }
    h.AttachPrompt(-1, nullptr, 0, FALSE);
    h.DetachPrompt(250);
    EXPECT_EQ(h.EnableChannel(249), 0);
}

// The media tick reads and writes frames while another thread switches channels and prompts.
TEST(SIPUADataHandlerConcurrency, TickAgainstChannelAndPromptChanges) {
    Rig rig(4, 20);
    SIPUADataHandler& h = *rig.handler;
    PromptFile prompt(0x00, 8, 10, 5);
    for (DWORD line = 0; line < 4; ++line) Enable(h, line);
    std::atomic<bool> stop{false};
    std::atomic<long> frames{0};
    std::thread tick([&] {
        const Bytes voice = Frame(0x00, 8, 10);
        while (!stop.load()) {
            for (DWORD line = 0; line < 4; ++line) {
                Put(h, line, voice);
                for (int i = 0; i < 4 && !Get(h, line).empty(); ++i) frames.fetch_add(1);
            }
        }
    });
    // Changes go on until the tick has moved a fair number of frames, however slow the machine.
    const auto limit = std::chrono::steady_clock::now() + testsupport::Scaled(std::chrono::seconds(20));
    for (int round = 0; round < 2000 || (frames.load() < 500 && std::chrono::steady_clock::now() < limit); ++round) {
        const int line = round % 4;
        switch (round % 5) {
        case 0: h.AttachPrompt(line, &prompt.file, 0, round % 2); break;
        case 1: h.DetachPrompt(line); break;
        case 2: h.DisableChannel(static_cast<DWORD>(line)); break;
        case 3: h.EnableChannel(static_cast<DWORD>(line)); break;
        default: h.SendDigit(static_cast<DWORD>(line), '5', 40, 40, 20); break;
        }
    }
    stop.store(true);
    tick.join();
    EXPECT_GT(frames.load(), 0);
}

}  // namespace
