#include <gtest/gtest.h>

#include "../toolkit/settingsstorefixture.h"
#include "jitterscript.h"
#include "media/dynamicjitterbuffer.h"

namespace {

class JitterBufferSettings : public SettingsStoreTest {};

// A buffer takes the "MediaGateway" values when it is built; a session start replaces them with
// the session's block, and a start without a block keeps what the buffer holds.
TEST_F(JitterBufferSettings, ReadWhenBuiltThenReplacedBySessionBlock) {
    UseStore("[MediaGateway]\nDeletePacketActiveTimeout = dword:5\nJitterDecayFactor = dword:2048\n");
    DynamicJitterBuffer jb(512, 10, 0);
    EXPECT_EQ(jb.GetSettings().m_dwDeletePacketActiveTimeout, 5u);
    EXPECT_EQ(jb.GetSettings().m_dwJitterDecayFactor, 2048u);
    EXPECT_EQ(jb.GetSettings().m_dwDeletePacketMinDelay, 3u);  // absent: built-in default

    jb.StartSession(nullptr);
    EXPECT_EQ(jb.GetSettings().m_dwDeletePacketActiveTimeout, 5u);

    CMediaGatewaySettings session;
    session.m_dwDeletePacketActiveTimeout = 7;
    jb.StartSession(&session);
    EXPECT_EQ(jb.GetSettings().m_dwDeletePacketActiveTimeout, 7u);
    EXPECT_EQ(jb.GetSettings().m_dwJitterDecayFactor, 1024u);
}

}  // namespace
