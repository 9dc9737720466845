/*
 * Tests that RTPInfo and CCoderList build, reset and copy their fields as expected.
 * ExpectEmptyForm defines the state that the default constructor, the explicit empty arguments and
 * Reset must all produce. The other tests check that addresses are cut to fifteen characters and
 * that coder lists keep at most ten entries. They also check that a null coder array yields a
 * count of zero and that copies take all ten slots.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "toolkit/ccoderlist.h"
#include "toolkit/rtpinfo.h"

namespace {

// The empty form has payload type 101 and telephone event 1 rather than zero, so changing those
// defaults means changing this helper too.
void ExpectEmptyForm(const RTPInfo& m) {
    EXPECT_STREQ(m.m_szIPAddress, "");
    EXPECT_EQ(m.m_wRTPPort, 0);
    EXPECT_EQ(m.m_dwCoderCount, 0u);
    EXPECT_EQ(m.m_wT38Port, 0);
    EXPECT_EQ(m.m_byRFC2833PayloadType, 101);
    EXPECT_EQ(m.m_dwRTPType, 0u);
    EXPECT_EQ(m.m_dwTelephoneEvent, 1u);
    EXPECT_EQ(m.m_dwSingleCoder, 0u);
}

TEST(RTPInfo, EmptyFormFromDefaultAndExplicitArguments) {
    ExpectEmptyForm(RTPInfo());
    ExpectEmptyForm(RTPInfo(nullptr, 0, nullptr, 0, 0, 101, 0, 1, 0));
    const RTPInfo m;
    for (DWORD c : m.m_dwCoders) EXPECT_EQ(c, 0u);  // no slot left undefined
}

// Inputs at, one past and far past the limit show that the address is cut, not rejected.
TEST(RTPInfo, AddressKeepsAtMostFifteenCharacters) {
    struct Case {
        const char* in;
        const char* kept;
    } cases[] = {
        {"10.0.0.1", "10.0.0.1"},
        {"192.168.100.200", "192.168.100.200"},   // exactly 15
        {"192.168.100.2001", "192.168.100.200"},  // 16
        {"a-very-long-host-name-text", "a-very-long-hos"},
        {"", ""},
    };
    for (const Case& c : cases) {
        const RTPInfo m(c.in);
        EXPECT_STREQ(m.m_szIPAddress, c.kept) << c.in;
    }
}

TEST(RTPInfo, CodersAreCappedAtTenAndFieldsStored) {
    const DWORD twelve[12] = {0, 8, 18, 4, 3, 9, 15, 96, 97, 98, 99, 100};
    // The count of 12 is over ten, so only twelve[0] to twelve[9] are kept, and 99 and 100 are
    // dropped.
    const RTPInfo m("1.2.3.4", 30000, twelve, 12, 30002, 96, 5, 0, 1);
    ASSERT_EQ(m.m_dwCoderCount, 10u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(m.m_dwCoders[i], twelve[i]);
    EXPECT_EQ(m.m_wRTPPort, 30000);
    EXPECT_EQ(m.m_wT38Port, 30002);
    EXPECT_EQ(m.m_byRFC2833PayloadType, 96);
    EXPECT_EQ(m.m_dwRTPType, 5u);
    EXPECT_EQ(m.m_dwTelephoneEvent, 0u);
    EXPECT_EQ(m.m_dwSingleCoder, 1u);

    // NULL coders with a count must not be read.
    EXPECT_EQ(RTPInfo("1.2.3.4", 1, nullptr, 3).m_dwCoderCount, 0u);
}

TEST(RTPInfo, ResetKeepsSlotsAndCopiesTakeAllTen) {
    const DWORD coders[3] = {18, 0, 8};
    RTPInfo m("10.1.1.1", 4000, coders, 3, 4002, 97, 7, 0, 1);
    // Reset restores the empty-form fields but leaves the coder slots alone, so slot 0 still reads
    // 18 while the count is 0.
    m.Reset();
    ExpectEmptyForm(m);
    EXPECT_EQ(m.m_dwCoders[0], 18u);  // slots are left as they were

    // Slot 9 lies past the count of 0, so the checks below show that copying takes every slot, not
    // only the counted ones.
    m.m_dwCoders[9] = 4;
    RTPInfo copy;
    copy = m;
    EXPECT_EQ(std::memcmp(copy.m_dwCoders, m.m_dwCoders, sizeof m.m_dwCoders), 0);
    const RTPInfo constructed(m);
    EXPECT_EQ(constructed.m_dwCoders[9], 4u);

    RTPInfo self("9.9.9.9", 9, coders, 2);
    RTPInfo& alias = self;
    self = alias;
    EXPECT_STREQ(self.m_szIPAddress, "9.9.9.9");
    EXPECT_EQ(self.m_dwCoderCount, 2u);
    EXPECT_EQ(self.m_dwCoders[1], 0u);
}

TEST(CoderList, CountIsCappedAtTen) {
    const int twelve[12] = {0, 8, 18, 4, 3, 9, 15, 96, 97, 98, 99, 100};
    const CCoderList full(twelve, 12);
    ASSERT_EQ(full.m_dwCoderCount, 10u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(full.m_dwCoders[i], static_cast<DWORD>(twelve[i]));

    // A count that would be negative as a signed number is still taken as ten.
    EXPECT_EQ(CCoderList(twelve, static_cast<unsigned>(-1)).m_dwCoderCount, 10u);
    EXPECT_EQ(CCoderList(nullptr, 0).m_dwCoderCount, 0u);
    EXPECT_EQ(CCoderList(nullptr, 5).m_dwCoderCount, 0u);
    const int minusOne = -1;
    // The int -1 lands in a DWORD slot as 0xFFFFFFFF; it is converted, not refused.
    EXPECT_EQ(CCoderList(&minusOne, 1).m_dwCoders[0], 0xFFFFFFFFu);
}

}  // namespace
