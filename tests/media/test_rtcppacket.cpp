// The RTCP compound packet byte by byte as RFC 3550 lays it out, the delay and round-trip
// arithmetic on a fixed clock, and the reading of received reports.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/rtcppacket.h"

namespace {

std::vector<BYTE> Hex(const std::string& text) {
    std::vector<BYTE> out;
    std::string digits;
    for (char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<BYTE>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

RTCPSenderReportInfo Info() {
    RTCPSenderReportInfo info{};
    const BYTE ssrc[4] = {0x11, 0x22, 0x33, 0x44};
    std::memcpy(info.abSSRC, ssrc, 4);
    info.dwNTPSeconds = 1600000000;  // 0x5F5E1000: 2020-09-13 UTC, counted from 1970
    info.dwNTPFraction = 0x80000000;
    info.dwRTPTimestamp = 8000;
    info.dwPacketCount = 16;
    info.dwOctetCount = 2560;
    return info;
}

std::vector<BYTE> Write(const RTCPSenderReportInfo& info) {
    std::vector<BYTE> buffer(kRTCPMaxReport + 8, 0xEE);
    const DWORD length = WriteRTCPSenderReport(info, buffer.data());
    EXPECT_EQ(buffer[kRTCPMaxReport], 0xEE) << "wrote past the largest report";
    buffer.resize(length);
    return buffer;
}

TEST(RTCPPacket, SenderReportWithoutBlockAndFiveDigitPort) {
    RTCPSenderReportInfo info = Info();
    info.wLocalRTPPort = 50000;
    EXPECT_EQ(Write(info), Hex("80 c8 0006  11223344  5f5e1000 80000000  00001f40 00000010 00000a00"
                               "81 ca 0003  11223344  01 05 3530303030 00"));
}

TEST(RTCPPacket, SenderReportWithBlockAndFourDigitPort) {
    RTCPSenderReportInfo info = Info();
    info.wLocalRTPPort = 8000;
    info.bWithBlock = TRUE;
    const BYTE remote[4] = {0xAA, 0xBB, 0xCC, 0xDD};
    std::memcpy(info.block.abSSRC, remote, 4);
    info.block.bFractionLost = 0x19;
    info.block.dwCumulativeLost = 42;
    info.block.dwExtendedHighest = 0x00010005;
    info.block.dwJitter = 80;
    info.block.dwLastSR = 0x10008000;
    info.block.dwDelaySinceLastSR = 0x00024000;
    EXPECT_EQ(Write(info), Hex("81 c8 000c  11223344  5f5e1000 80000000  00001f40 00000010 00000a00"
                               "aabbccdd 19 00002a 00010005 00000050 10008000 00024000"
                               "81 ca 0003  11223344  01 04 38303030 0000"));
}

// The 24-bit loss field saturates at its largest positive value instead of wrapping, no delay
// is claimed for a report never received, and a 1-digit port gives a shorter SDES.
TEST(RTCPPacket, BlockFieldLimits) {
    RTCPSenderReportInfo info = Info();
    info.bWithBlock = TRUE;
    info.wLocalRTPPort = 9;
    info.block.dwCumulativeLost = 0x01000005;
    info.block.dwLastSR = 0;
    info.block.dwDelaySinceLastSR = 0x12345678;
    const auto bytes = Write(info);
    ASSERT_EQ(bytes.size(), kRTCPReportWithBlock - 4);
    EXPECT_EQ(std::vector<BYTE>(bytes.begin() + 33, bytes.begin() + 36), Hex("7fffff"));
    EXPECT_EQ(std::vector<BYTE>(bytes.begin() + 44, bytes.begin() + 52), Hex("00000000 00000000"));
    // A 1-digit CNAME: one zero byte ends the list at the 32-bit boundary, the chunk is 8 bytes.
    EXPECT_EQ(std::vector<BYTE>(bytes.begin() + 52, bytes.end()), Hex("81 ca 0002 11223344 01 01 39 00"));
}

TEST(RTCPPacket, DelaySinceLastSenderReport) {
    struct Case {
        DWORD s, f, rs, rf, expected;
    };
    const Case cases[] = {
        {105, 0xC0000000, 100, 0x40000000, 0x00058000},     // 5.5 s
        {105, 0x40000000, 100, 0xC0000000, 0x00048000},     // 4.5 s: a second borrowed
        {100, 0x40000000, 100, 0xC0000000, 0},              // same second, fraction behind
        {99, 0xF0000000, 100, 0x00000000, 0},               // the clock went back
        {100 + 70000, 0, 100, 0, (70000u & 0xFFFF) << 16},  // seconds cut to 16 bits
        {100, 0x0000FFFF, 100, 0, 0},                       // under 1/65536 s
    };
    for (const Case& c : cases)
        EXPECT_EQ(RTCPDelaySinceLastSR(c.s, c.f, c.rs, c.rf), c.expected) << c.s << "." << c.f << " - " << c.rs;
}

// A receiver report answers our sender report sent at LSR and held DLSR at the far end; it
// arrives at a fixed clock. The round trip goes into the records in ms, and a false one as 0.
TEST(RTCPPacket, RoundTripOnAFixedClock) {
    const DWORD s = 1000;
    const DWORD f = 0x80000000;  // arrival middle bits 0x03E88000
    const DWORD arrival = RTCPMiddleBits(s, f);
    ASSERT_EQ(arrival, 0x03E88000u);
    struct Case {
        const char* what;
        DWORD nowSeconds, nowFraction, lsr, dlsr;
        DWORD units, ms;
    };
    const Case cases[] = {
        {"0.5 s", s, f, arrival - 2 * 65536, 98304, 32768, 500},
        {"exactly 32 s", s, f, arrival - 2097152, 0, 2097152, 32000},
        {"just above 32 s", s, f, arrival - 2097152 - 66, 0, 2097152 + 66, 0},
        // 70 s: x1000 wraps 32 bits to a plausible 4464 ms unless scaled in 64 bits.
        {"70 s", s, f, arrival - 70 * 65536, 0, 70 * 65536, 0},
        // A far end that claims to have held our report 40 s longer than it was away: the
        // unsigned result would read as 25536 ms.
        {"negative", s, f, arrival - 65536, 41 * 65536, static_cast<DWORD>(-40 * 65536), 0},
        {"no report of ours seen (LSR 0)", s, f, 0, 5 * 65536, 0, 0},
        // The middle bits wrap every 65536 s: arrival 0x00018000 after LSR 0xFFFF8000.
        {"across the wrap", 65537, f, 0xFFFF8000, 65536, 65536, 1000},
        {"sub-millisecond", s, f, arrival - 65, 0, 65, 0},
    };
    for (const Case& c : cases) {
        const DWORD units = RTCPRoundTrip(c.nowSeconds, c.nowFraction, c.lsr, c.dlsr);
        EXPECT_EQ(units, c.units) << c.what;
        EXPECT_EQ(RTCPRoundTripMs(units), c.ms) << c.what;
    }
}

TEST(RTCPPacket, ReadsSenderAndReceiverReports) {
    // Our own sender report with a block, as a far end would send it, followed by its SDES.
    RTCPSenderReportInfo info = Info();
    info.bWithBlock = TRUE;
    info.wLocalRTPPort = 40000;
    info.block.bFractionLost = 3;
    info.block.dwCumulativeLost = 0x123456;
    info.block.dwExtendedHighest = 77;
    info.block.dwJitter = 160;
    info.block.dwLastSR = 0xDEADBEEF;
    info.block.dwDelaySinceLastSR = 0x00010000;
    info.block.abSSRC[0] = 0x99;
    const auto sr = Write(info);
    RTCPReceivedReport report;
    ASSERT_EQ(ParseRTCPPacket(sr.data(), static_cast<DWORD>(sr.size()), &report), kRTCPParsed);
    EXPECT_EQ(report.bPacketType, kRTCPSenderReport);
    EXPECT_EQ(report.bReportCount, 1);
    EXPECT_EQ(report.dwDeclaredLength, 52u);
    EXPECT_EQ(0, std::memcmp(report.abSSRC, info.abSSRC, 4));
    EXPECT_EQ(report.dwNTPSeconds, info.dwNTPSeconds);
    EXPECT_EQ(report.dwNTPFraction, info.dwNTPFraction);
    EXPECT_EQ(report.dwRTPTimestamp, 8000u);
    EXPECT_EQ(report.dwPacketCount, 16u);
    EXPECT_EQ(report.dwOctetCount, 2560u);
    ASSERT_TRUE(report.bHasBlock);
    EXPECT_EQ(report.block.abSSRC[0], 0x99);
    EXPECT_EQ(report.block.bFractionLost, 3);
    EXPECT_EQ(report.block.dwCumulativeLost, 0x123456u);
    EXPECT_EQ(report.block.dwExtendedHighest, 77u);
    EXPECT_EQ(report.block.dwJitter, 160u);
    EXPECT_EQ(report.block.dwLastSR, 0xDEADBEEFu);
    EXPECT_EQ(report.block.dwDelaySinceLastSR, 0x00010000u);

    // A receiver report with one block (RFC 3550 6.4.2): 32 bytes.
    const auto rr = Hex("81 c9 0007 01020304  11223344 05 000010 00000064 00000020 03e60000 00010000");
    ASSERT_EQ(ParseRTCPPacket(rr.data(), static_cast<DWORD>(rr.size()), &report), kRTCPParsed);
    EXPECT_EQ(report.bPacketType, kRTCPReceiverReport);
    ASSERT_TRUE(report.bHasBlock);
    EXPECT_EQ(report.block.abSSRC[3], 0x44);
    EXPECT_EQ(report.block.dwCumulativeLost, 16u);
    EXPECT_EQ(report.block.dwLastSR, 0x03E60000u);
    EXPECT_EQ(report.dwPacketCount, 0u);
}

// What is refused, and what is read without its block.
TEST(RTCPPacket, RefusalsAndMissingBlocks) {
    struct Case {
        const char* what;
        std::string hex;
        DWORD result;
        bool block;
    };
    const Case cases[] = {
        {"7 bytes", "81c90007 010203", kRTCPRefused, false},
        {"version 1", "41c90007 01020304 11223344 05000010 00000064 00000020 03e60000 00010000", kRTCPRefused, false},
        {"SDES first", "81ca0003 11223344 0105353030303000", kRTCPRefused, false},
        {"APP", "80cc0002 11223344 41424344", kRTCPRefused, false},
        {"sender report of 27 bytes", "80c80006 11223344 5f5e1000 80000000 00001f40 00000010 00000a",
         kRTCPShortSenderReport, false},
        {"sender report declaring 24 bytes", "80c80005 11223344 5f5e1000 80000000 00001f40 00000010 00000a00",
         kRTCPShortSenderReport, false},
        {"receiver report, count 0", "80c90001 01020304", kRTCPParsed, false},
        {"receiver report, block cut by the datagram",
         "81c90007 01020304 11223344 05000010 00000064 00000020 03e60000 0001", kRTCPParsed, false},
        {"receiver report, block cut by its length",
         "81c90006 01020304 11223344 05000010 00000064 00000020 03e60000 00010000", kRTCPParsed, false},
        {"sender report, count 1 but 28 bytes", "81c80006 11223344 5f5e1000 80000000 00001f40 00000010 00000a00",
         kRTCPParsed, false},
        {"receiver report, count 31", "9fc90007 01020304 11223344 05000010 00000064 00000020 03e60000 00010000",
         kRTCPParsed, true},
    };
    for (const Case& c : cases) {
        const std::vector<BYTE> bytes = Hex(c.hex);
        RTCPReceivedReport report;
        EXPECT_EQ(ParseRTCPPacket(bytes.data(), static_cast<DWORD>(bytes.size()), &report), c.result) << c.what;
        EXPECT_EQ(static_cast<bool>(report.bHasBlock), c.block) << c.what;
    }
}

}  // namespace
