// Media sessions without a manager or sockets: the data channel and the data session rules.
#include <gtest/gtest.h>

#include "media/cmgsession.h"
#include "mgtestutil.h"

using namespace mgtest;

namespace {

class MGSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_session.SetLineNumber(3);
        m_session.SetFrameSamples(160);
        ASSERT_EQ(m_session.Init(0, 0, nullptr, FALSE, FALSE, INVALID_SOCKET, 10), 0u);
    }

    DWORD StartSession(DWORD rtpType, DWORD termType, const char* sendTo = "127.0.0.1", DWORD srtp = 0,
                       const char* recvFrom = "127.0.0.1") {
        return m_session.StartDataSession(rtpType, termType, 2, sendTo, 40000, 0, recvFrom, 40000, 0, TRUE, 0, 0, 0, 0,
                                          101, 101, 1, 1, FALSE, 1, FALSE, nullptr, 0, nullptr, srtp, 0, nullptr,
                                          nullptr);
    }

    CMGSession m_session;
};

TEST_F(MGSessionTest, DataChannelRules) {
    CSmartPtr<TestHandler> first(new TestHandler);
    CSmartPtr<TestHandler> second(new TestHandler);

    // No handler: enabling fails, disabling has nothing to do.
    EXPECT_EQ(m_session.EnableDataChannel(3), 1u);
    EXPECT_EQ(m_session.DisableDataChannel(FALSE), 0u);

    ASSERT_EQ(m_session.SetDataChannel(CSmartPtr<CDataHandler>(first.Get())), 0u);
    ASSERT_EQ(m_session.EnableDataChannel(3), 0u);
    EXPECT_EQ(first->enableCalls, 1);
    ASSERT_EQ(first->coders.size(), 1u);
    EXPECT_EQ(first->coders[0], 0x40u);    // T1's coder code before any call
    EXPECT_TRUE(first->rtpTypes.empty());  // no session kind yet

    // Enabled: enabling again changes nothing, a new handler is refused and the old one kept.
    EXPECT_EQ(m_session.EnableDataChannel(3), 0u);
    EXPECT_EQ(first->enableCalls, 1);
    EXPECT_EQ(m_session.SetDataChannel(CSmartPtr<CDataHandler>(second.Get())), 1u);
    EXPECT_EQ(m_session.GetDataChannel().Get(), first.Get());

    // Disabled, the handler may be replaced.
    EXPECT_EQ(m_session.DisableDataChannel(FALSE), 0u);
    EXPECT_EQ(first->disableCalls, 1);
    EXPECT_EQ(m_session.SetDataChannel(CSmartPtr<CDataHandler>(second.Get())), 0u);
    EXPECT_EQ(m_session.GetDataChannel().Get(), second.Get());

    // A failing handler leaves the channel off.
    second->enableResult = 7;
    EXPECT_EQ(m_session.EnableDataChannel(3), 7u);
    EXPECT_FALSE(m_session.IsChannelEnabled());
}

TEST_F(MGSessionTest, SessionKindIsToldOnlyWhenGiven) {
    CSmartPtr<TestHandler> handler(new TestHandler);
    ASSERT_EQ(m_session.SetDataChannel(CSmartPtr<CDataHandler>(handler.Get())), 0u);
    ASSERT_EQ(StartSession(0xFFFFFFFF, 2), 0u);
    EXPECT_TRUE(handler->rtpTypes.empty());
    ASSERT_EQ(StartSession(0, 2), 0u);
    ASSERT_EQ(handler->rtpTypes.size(), 1u);
    EXPECT_EQ(handler->rtpTypes[0], 0u);
}

TEST_F(MGSessionTest, FailedStartsLeaveTheLineStartable) {
    // An unknown termination type.
    EXPECT_EQ(StartSession(0, 5), 1u);
    EXPECT_FALSE(m_session.IsStarted());

    // A real SRTP suite cannot be set up: the session does not start, so no caller can take it
    // for encrypted, and T1 is stopped again.
    EXPECT_NE(StartSession(0, 2, "127.0.0.1", 1), 0u);
    EXPECT_FALSE(m_session.IsStarted());
    EXPECT_FALSE(m_session.GetTermination(1)->IsStarted());
    EXPECT_NE(StartSession(0, 3, "127.0.0.1", 4), 0u);
    EXPECT_FALSE(m_session.GetTermination(1)->IsStarted());

    // A split session whose send leg cannot start: its receive leg is stopped again.
    EXPECT_NE(StartSession(0, 4, "not-an-address"), 0u);
    EXPECT_FALSE(m_session.IsStarted());
    EXPECT_FALSE(m_session.GetTermination(1)->IsStarted());

    // Each of these left the line as it was: a good start now succeeds.
    EXPECT_EQ(StartSession(0, 4), 0u);
    EXPECT_TRUE(m_session.IsStarted());
    EXPECT_EQ(m_session.GetTermination(1)->GetDirection(), 1u);
    EXPECT_EQ(m_session.GetTermination(2)->GetDirection(), 0u);
    EXPECT_EQ(m_session.StopDataSession(), 0u);
    EXPECT_FALSE(m_session.GetTermination(2)->IsStarted());

    // The suites without keys start.
    EXPECT_EQ(StartSession(0, 2, "127.0.0.1", 2), 0u);
}

}  // namespace
