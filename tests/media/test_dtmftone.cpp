// The DTMF tone generator: tones decoded by multimon-ng (through sox), the sine table against
// Python's math, and the phase rules across packets and events.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "dtmfdecode.h"
#include "media/dtmftone.h"
#include "testsupport/childprocess.h"
#include "testsupport/tempdir.h"

namespace {

using testsupport::Millis;
using testsupport::ReadFile;
using testsupport::RunCommand;

std::vector<SHORT> Table(DWORD amplitude) {
    std::vector<SHORT> table(kSineTableSize);
    BuildSineTable(table.data(), amplitude);
    return table;
}

// Each event as the RFC 2833 sender produces it: five 20 ms tone packets, one end packet, then
// 100 ms of silence between digits.
std::vector<BYTE> EventsAsPackets(const std::vector<BYTE>& events, const SHORT* table) {
    std::vector<BYTE> out;
    DTMFPhases phases;
    BYTE packet[160];
    for (BYTE event : events) {
        for (int p = 0; p < 5; ++p) {
            EXPECT_EQ(GenerateDTMFTone(table, &phases, packet, 160, event, 0), 0u);
            out.insert(out.end(), packet, packet + 160);
        }
        EXPECT_EQ(GenerateDTMFTone(table, &phases, packet, 160, event, kDTMFEndOfEvent), 0u);
        out.insert(out.end(), packet, packet + 160);
        out.insert(out.end(), 800, 0xFF);
    }
    return out;
}

TEST(DTMFTone, EverySixteenEventsDecodeAsTheirKeys) {
    const auto table = Table(4096);
    std::vector<BYTE> events;
    for (BYTE e = 0; e < 16; ++e) events.push_back(e);
    std::string log;
    EXPECT_EQ(mgtest::DecodeDigits(EventsAsPackets(events, table.data()), &log), "0123456789*#ABCD") << log;
}

// Media frames number A-D 10 to 13, '*' 14 and '#' 15; mapped to events, each still sounds as
// its key. The loudest table (amplitude capped at 16383) must not clip the pair either.
TEST(DTMFTone, FrameDigitsMappedToEventsDecodeAsTheirKeys) {
    const auto table = Table(20000);
    std::vector<BYTE> events;
    for (BYTE d = 0; d < 16; ++d) events.push_back(DTMFEventFromFrameDigit(d));
    std::string log;
    EXPECT_EQ(mgtest::DecodeDigits(EventsAsPackets(events, table.data()), &log), "0123456789ABCD*#") << log;
    EXPECT_EQ(DTMFEventFromFrameDigit(16), 16);
}

TEST(DTMFTone, SineTableMatchesPythonAndCapsTheAmplitude) {
    const auto run = RunCommand({"python3", "-c",
                                 "import math\n"
                                 "for a in (4096, 16383, 1):\n"
                                 "    print(' '.join(str(math.floor(math.sin(i * 6.2831853 / 8000) * a))"
                                 " for i in range(8000)))\n"},
                                Millis(30000));
    ASSERT_TRUE(run.Ok()) << run.description << run.err;
    std::istringstream lines(run.out);
    for (DWORD amplitude : {4096u, 20000u, 1u}) {
        const auto table = Table(amplitude);
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        std::istringstream values(line);
        int wrong = 0;
        for (DWORD i = 0; i < kSineTableSize; ++i) {
            int expected = 0;
            values >> expected;
            if (table[i] != expected && ++wrong <= 5)
                ADD_FAILURE() << "amplitude " << amplitude << " entry " << i << ": " << table[i] << ", Python "
                              << expected;
        }
    }
    // Entries are rounded down, not towards zero: just past the half period a sample of -3.2
    // is -4. The peaks reach the amplitude, capped at 16383.
    const auto table = Table(4096);
    EXPECT_EQ(table[0], 0);
    EXPECT_EQ(table[2000], 4096);
    EXPECT_EQ(table[4000], 0);
    EXPECT_EQ(table[4001], -4);
    EXPECT_EQ(table[6000], -4096);
    EXPECT_EQ(Table(20000)[2000], 16383);
    EXPECT_EQ(Table(20000)[6000], -16383);
}

// The phases run on across calls, an end packet is silence and restarts the next event at phase
// 0, and any other non-zero flag is silence that keeps the phases.
TEST(DTMFTone, PhasesAcrossPacketsAndEvents) {
    const auto table = Table(4096);
    BYTE whole[320];
    DTMFPhases a;
    ASSERT_EQ(GenerateDTMFTone(table.data(), &a, whole, 320, 5, 0), 0u);
    BYTE halves[320];
    DTMFPhases b;
    GenerateDTMFTone(table.data(), &b, halves, 160, 5, 0);
    GenerateDTMFTone(table.data(), &b, halves + 160, 160, 5, 0);
    EXPECT_EQ(std::vector<BYTE>(whole, whole + 320), std::vector<BYTE>(halves, halves + 320));
    EXPECT_EQ(a.dwRow, (770u * 320) % 8000);
    EXPECT_EQ(a.dwColumn, (1336u * 320) % 8000);

    BYTE fresh[160];
    DTMFPhases start;
    GenerateDTMFTone(table.data(), &start, fresh, 160, 9, 0);

    struct Case {
        BYTE flags;
        bool restarts;
    };
    for (const Case& c : {Case{kDTMFEndOfEvent, true}, Case{0x01, false}, Case{0x81, false}}) {
        DTMFPhases p;
        BYTE packet[160];
        GenerateDTMFTone(table.data(), &p, packet, 160, 5, 0);
        const DTMFPhases before = p;
        GenerateDTMFTone(table.data(), &p, packet, 160, 5, c.flags);
        EXPECT_EQ(std::vector<BYTE>(packet, packet + 160), std::vector<BYTE>(160, 0xFF)) << int(c.flags);
        if (c.restarts) {
            EXPECT_EQ(p.dwRow, 0u);
            EXPECT_EQ(p.dwColumn, 0u);
            GenerateDTMFTone(table.data(), &p, packet, 160, 9, 0);
            EXPECT_EQ(std::vector<BYTE>(packet, packet + 160), std::vector<BYTE>(fresh, fresh + 160));
        } else {
            EXPECT_EQ(p.dwRow, before.dwRow) << int(c.flags);
            EXPECT_EQ(p.dwColumn, before.dwColumn) << int(c.flags);
        }
    }
}

TEST(DTMFTone, RefusesTooManySamplesAndUnknownEvents) {
    const auto table = Table(4096);
    std::vector<BYTE> out(600, 0x5A);
    DTMFPhases phases;
    phases.dwRow = 123;
    EXPECT_EQ(GenerateDTMFTone(table.data(), &phases, out.data(), 513, 1, 0), 1u);
    EXPECT_EQ(GenerateDTMFTone(table.data(), &phases, out.data(), 160, 16, 0), 1u);
    EXPECT_EQ(GenerateDTMFTone(table.data(), &phases, out.data(), 160, 255, kDTMFEndOfEvent), 1u);
    EXPECT_EQ(GenerateDTMFTone(nullptr, &phases, out.data(), 160, 1, 0), 1u);
    EXPECT_EQ(out, std::vector<BYTE>(600, 0x5A));
    EXPECT_EQ(phases.dwRow, 123u);
    EXPECT_EQ(GenerateDTMFTone(table.data(), &phases, out.data(), 512, 15, 0), 0u);
    EXPECT_EQ(out[512], 0x5A);
}

}  // namespace
