#include <gtest/gtest.h>

#include "toolkit/cmediagatewaysettings.h"

namespace {

TEST(MediaGatewaySettings, ConstructorGivesBuiltInDefaults) {
    // 50 values of 32 bits and nothing else: a row missing from the table shows here.
    static_assert(sizeof(CMediaGatewaySettings) == 50 * sizeof(DWORD));

    const CMediaGatewaySettings s;
    EXPECT_EQ(s.m_dwInsertPacketActiveTimeout, 0u);  // first member
    EXPECT_EQ(s.m_dwInsertPacketFactor, 1u);
    EXPECT_EQ(s.m_dwDeletePacketActiveTimeout, 100u);
    EXPECT_EQ(s.m_dwDeletePacketMinDelay, 3u);
    EXPECT_EQ(s.m_dwJitterDecayFactor, 1024u);
    EXPECT_EQ(s.m_dwRTCPInterval, 0u);
    EXPECT_EQ(s.m_dwMaxFaxRate, 14400u);
    EXPECT_EQ(s.m_dwCompareSIPRTPBits, 24u);
    EXPECT_EQ(s.m_bEnableJitterControl, 1u);
    EXPECT_EQ(s.m_bDisableJitterControlG711, 0u);
    EXPECT_EQ(s.m_bEnableModem, 1u);  // last member
}

}  // namespace
