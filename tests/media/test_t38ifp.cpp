#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/t38ifp.h"
#include "t38testutil.h"

namespace {

using t38test::Bytes;
using t38test::Hex;

struct FieldSpec {
    BYTE type;
    Bytes data;  // empty: a field without data
};

Bytes Write(BYTE typeByte, const std::vector<FieldSpec>& fields) {
    BYTE buffer[600];
    T38::CFieldWriter w(buffer, sizeof buffer);
    EXPECT_TRUE(w.Begin(typeByte));
    for (const FieldSpec& f : fields) {
        if (f.data.empty())
            EXPECT_TRUE(w.AddEmpty(f.type));
        else
            EXPECT_TRUE(w.AddData(f.type, f.data.data(), static_cast<DWORD>(f.data.size())));
    }
    return Bytes(buffer, buffer + w.Length());
}

std::vector<FieldSpec> Read(const Bytes& ifp, int* end) {
    std::vector<FieldSpec> out;
    T38::CFieldReader r(ifp.data(), static_cast<DWORD>(ifp.size()));
    T38::Field f;
    while ((*end = r.Next(&f)) == 1) {
        FieldSpec s{f.type, {}};
        if (f.hasData) s.data.assign(ifp.begin() + f.data, ifp.begin() + f.data + f.length);
        out.push_back(s);
    }
    return out;
}

Bytes Seq(size_t n, BYTE first = 0) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<BYTE>(first + i);
    return b;
}

// The packed field encoding: headers in half bytes, data from the next byte boundary with its
// length minus 1 in 16 bits. The expected bytes are worked out from the encoding rules by hand.
TEST(T38IFPFields, WriteAndReadTheDocumentedForms) {
    struct Case {
        const char* name;
        BYTE typeByte;
        std::vector<FieldSpec> fields;
        const char* bytes;  // the first bytes of the IFP
        size_t length;
    } cases[] = {
        {"end of non-ECM data at V.29 9600", 0xC8, {{7, {}}}, "C8 01 70", 3},
        {"100 bytes of V.27 ter 2400 page data", 0xC2, {{6, Seq(100)}}, "C2 01 E0 00 63 00 01 02", 105},
        {"HDLC data, then fcs-OK in a byte of its own",
         0xC0,
         {{0, {0xFF, 0xC8, 0x31}}, {2, {}}},
         "C0 02 80 00 02 FF C8 31 20",
         9},
        {"two fields without data share a byte", 0xC0, {{2, {}}, {1, {}}}, "C0 02 21", 3},
        {"a data field after a lone header takes its low half", 0xC0, {{4, {}}, {0, {0x7E}}}, "C0 02 48 00 00 7E", 6},
        {"three fields: two halves, then a new byte", 0xC0, {{3, {}}, {5, {}}, {1, {}}}, "C0 03 35 10", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes ifp = Write(c.typeByte, c.fields);
        ASSERT_EQ(ifp.size(), c.length);
        const std::string hex = Hex(ifp);
        EXPECT_EQ(hex.substr(0, std::strlen(c.bytes)), c.bytes);
        int end = 0;
        const std::vector<FieldSpec> back = Read(ifp, &end);
        EXPECT_EQ(end, 0);
        ASSERT_EQ(back.size(), c.fields.size());
        for (size_t i = 0; i < back.size(); ++i) {
            EXPECT_EQ(back[i].type, c.fields[i].type);
            EXPECT_EQ(back[i].data, c.fields[i].data);
        }
    }
}

TEST(T38IFPFields, ReaderStopsAtEveryByteThatIsMissing) {
    // Every truncation of a valid IFP is refused once the missing bytes are needed.
    const Bytes ifp = Write(0xC0, {{0, {0xFF, 0xC0, 0x01, 0x00}}, {2, {}}, {0, {0x12}}, {4, {}}});
    for (size_t n = 0; n < ifp.size(); ++n) {
        SCOPED_TRACE(n);
        const Bytes cut(ifp.begin(), ifp.begin() + n);
        int end = 0;
        Read(cut, &end);
        EXPECT_EQ(end, -1);
    }
    // A two-byte field count (PER's form for 128 and more) is read; the fragmented form is not.
    int end = 0;
    EXPECT_EQ(Read({0xC0, 0x80, 0x01, 0x20}, &end).size(), 1u);
    EXPECT_EQ(end, 0);
    Read({0xC0, 0xC0, 0x01, 0x20}, &end);
    EXPECT_EQ(end, -1);
    // A data length that runs past the IFP.
    Read({0xC0, 0x01, 0x80, 0x00, 0x05, 1, 2}, &end);
    EXPECT_EQ(end, -1);
}

TEST(T38IFPFields, WriterRefusesWhatDoesNotFit) {
    BYTE buffer[8];
    T38::CFieldWriter w(buffer, sizeof buffer);
    ASSERT_TRUE(w.Begin(0xC0));
    const Bytes six = Seq(6);
    EXPECT_FALSE(w.AddData(0, six.data(), 6));  // 2 + 1 + 2 + 6 > 8
    EXPECT_EQ(w.Length(), 2u);
    ASSERT_TRUE(w.AddData(0, six.data(), 3));
    EXPECT_FALSE(w.Append(six.data(), 1));
    EXPECT_FALSE(w.AddEmpty(2));
    EXPECT_EQ(w.Length(), 8u);
    EXPECT_EQ(Hex(buffer, 8), "C0 01 80 00 02 00 01 02");

    // The count stays a one-byte count.
    BYTE big[200];
    T38::CFieldWriter many(big, sizeof big);
    ASSERT_TRUE(many.Begin(0xC0));
    int added = 0;
    while (many.AddEmpty(2)) ++added;
    EXPECT_EQ(added, 127);
}

TEST(T38UDPTL, LengthFieldsAndHeadBounds) {
    BYTE out[2];
    EXPECT_EQ(T38::WriteIFPLength(out, 0x7F), 1u);
    EXPECT_EQ(out[0], 0x7F);
    EXPECT_EQ(T38::WriteIFPLength(out, 0x80), 2u);
    EXPECT_EQ(Hex(out, 2), "80 80");
    EXPECT_EQ(T38::WriteIFPLength(out, 0x3FFF), 2u);
    EXPECT_EQ(Hex(out, 2), "BF FF");

    struct Case {
        Bytes packet;
        bool ok;
        DWORD ifp, length;
    } cases[] = {
        {{0x00, 0x05, 0x01, 0x04}, true, 3, 1},
        {{0x00, 0x05, 0x01}, false, 0, 0},             // shorter than 4
        {{0x00, 0x05, 0x02, 0x04}, false, 0, 0},       // IFP past the end
        {{0x00, 0x05, 0x80, 0x01, 0x04}, true, 4, 1},  // the two-byte form
        {{0x00, 0x05, 0x80, 0x02, 0x04}, false, 0, 0},
        {{0x00, 0x05, 0xFF, 0xFF}, false, 0, 0},  // 15 bits read, far past the end
        {{0x00, 0x05, 0x00, 0x00}, true, 3, 0},   // an empty IFP lies within
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Hex(c.packet));
        T38::UDPTLHead head;
        EXPECT_EQ(T38::ReadUDPTLHead(c.packet.data(), static_cast<DWORD>(c.packet.size()), &head), c.ok);
        if (c.ok) {
            EXPECT_EQ(head.sequence, 5);
            EXPECT_EQ(head.ifp, c.ifp);
            EXPECT_EQ(head.ifpLength, c.length);
        }
    }
}

TEST(T30Names, FrameNamesAndDISRateLimits) {
    T30::NameBuffer scratch;
    EXPECT_STREQ(T30::GetFrameName(0x81, scratch), "DIS");  // the X bit does not matter
    EXPECT_STREQ(T30::GetFrameName(0xC1, scratch), "DCS");
    EXPECT_STREQ(T30::GetFrameName(0x7D, scratch), "PPS");
    EXPECT_STREQ(T30::GetFrameName(0x50, scratch), "HDLC=50");
    EXPECT_STREQ(T30::GetFrameName(0xD0, scratch), "HDLC=D0");
    EXPECT_STREQ(T30::ModulationName(1), "v27-2400");
    EXPECT_STREQ(T30::ModulationName(8), "v17-14400");
    EXPECT_EQ(T30::ModulationName(0), nullptr);
    EXPECT_EQ(T30::ModulationName(9), nullptr);

    struct Case {
        BYTE octet;
        DWORD max;
        BYTE out;
    } cases[] = {
        {0x34, 9600, 0x30},   // V.27, V.29 and V.17 (13) become V.27 and V.29 (12)
        {0x35, 9600, 0x31},   // other bits kept
        {0x34, 4800, 0x10},   // 13 -> 4
        {0x30, 4800, 0x10},   // 12 -> 4
        {0x34, 14400, 0x34},  // unchanged
        {0x34, 7200, 0x34},   // only 9600 and 4800 limit
        {0x2C, 9600, 0x2C},   // 11 is no rate the limit knows
    };
    for (const Case& c : cases) EXPECT_EQ(T30::LimitDISRate(c.octet, c.max), c.out) << std::hex << int(c.octet);
}

TEST(T30FCS, MatchesTheX25CRCOnTheBitsAsSent) {
    const char* check = "123456789";
    EXPECT_EQ(t38test::CRC16X25(reinterpret_cast<const uint8_t*>(check), 9), 0x906E);

    // The relay's FCS (most significant bit first, inverted, high byte first) equals the X.25
    // CRC of the same frame taken on the bits in their sending order.
    const Bytes frames[] = {{0xFF, 0xC8, 0x31}, {0xFF, 0xC0, 0x01, 0x00, 0x34, 0x01, 0x20}, Seq(40, 0x55)};
    for (const Bytes& f : frames) {
        WORD fcs = T38::kFCSStart;
        for (BYTE b : f) fcs = T38::FCSUpdate(fcs, b);
        fcs = static_cast<WORD>(~fcs);
        EXPECT_EQ(Hex(t38test::FCSOf(f)), Hex(Bytes{static_cast<BYTE>(fcs >> 8), static_cast<BYTE>(fcs)}));
    }
}

}  // namespace
