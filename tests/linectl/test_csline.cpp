// Lines: the party records, construction, the per-call reset, the digit ring's bound and the
// event codes a line handles.
#include <gtest/gtest.h>

#include <string>

#include "../sipctl/sipctltest.h"
#include "linectltest.h"
#include "sipctl/sipcontrollerexports.h"

using namespace linectltest;

namespace {

// Set keeps at most 23 digits and stops at the length or at the first NUL, whichever comes first.
// A null pointer, an empty string or a length of 0 stores nothing. The stored length always equals
// the stored string's length.
TEST(PartyNumbers, SetCopiesAtMost23DigitsUpToTheLengthOrTheFirstNul) {
    struct Case {
        const char* digits;
        WORD length;
        const char* stored;
    };
    const std::string thirty = "123456789012345678901234567890";
    const Case cases[] = {
        {thirty.c_str(), 30, "12345678901234567890123"},
        {thirty.c_str(), 5, "12345"},
        {"12", 10, "12"},
        {"12\0"
         "34",
         5, "12"},
        {nullptr, 10, ""},
        {"", 10, ""},
        {"123", 0, ""},
    };
    for (const Case& c : cases) {
        // Presentation and screening start at 1 so the test can see Set put both back to 0.
        CallingNumber calling;
        calling.m_bPresentation = 1;
        calling.m_bScreening = 1;
        calling.Set(c.digits, c.length, 2, 3);
        EXPECT_STREQ(calling.m_szDigits, c.stored) << c.stored;
        EXPECT_EQ(calling.m_wLength, std::string(c.stored).size()) << c.stored;
        EXPECT_EQ(calling.m_bType, 2);
        EXPECT_EQ(calling.m_bPlan, 3);
        EXPECT_EQ(calling.m_bPresentation, 0);
        EXPECT_EQ(calling.m_bScreening, 0);

        CalledNumber called;
        called.Set(c.digits, c.length, 1, 0);
        EXPECT_STREQ(called.m_szDigits, c.stored) << c.stored;
        EXPECT_EQ(called.m_wLength, std::string(c.stored).size()) << c.stored;
    }
    RedirectingNumberList list;
    EXPECT_EQ(list.m_dwCount, 0u);
}

// With no settings a line starts with coder -1, one frame per packet, digit mode 2, cause 57,
// payload type 101 and charge info on. The second block shows that three of these come from the
// SController key.
TEST(Lines, ConstructionStateAndSettings) {
    {
        Registry registry;
        CSmartPtr<CSManager> m = MakeController({});
        CSmartPtr<CDataHandler> handler(new NullDataHandler);
        CSmartPtr<CountingLine> line(new CountingLine(3, m, handler));
        EXPECT_EQ(line->GetLineNumber(), 3);
        EXPECT_EQ(line->GetSelectedCoder(), -1);
        EXPECT_EQ(line->GetClearedBy(), 0u);
        EXPECT_FALSE(line->IsConnected());
        EXPECT_EQ(line->GetFramesPerPacket(), 1u);
        EXPECT_EQ(line->GetDigitMode(), 2u);
        EXPECT_EQ(line->GetRemap403Cause(), 57u);
        EXPECT_EQ(line->GetDataHandler(), handler);
        EXPECT_EQ(line->GetManager(), m);
        EXPECT_EQ(line->GetSIPLine(), nullptr);
        EXPECT_STREQ(line->GetRemoteContactHost(), "");  // not bound to a SIP line yet
        EXPECT_EQ(line->GetRemoteContactPort(), 0);
        EXPECT_FALSE(line->GetStopRingbackToSIPOnAlert());
        EXPECT_TRUE(line->GetSettings().m_bEnableChargeInfo);
        EXPECT_EQ(line->GetSettings().m_dwRFC2833PayloadType, 101u);
    }
    {
        Registry registry(Settings("SController") + Dword("Remap403ClearCause", 21) +
                          Dword("StopRingbackToSIPOnAlert", 1) + Dword("EnableChargeInfo", 0));
        CSmartPtr<CSManager> m = MakeController({});
        CSmartPtr<CountingLine> line(new CountingLine(0, m));
        EXPECT_EQ(line->GetRemap403Cause(), 21u);
        EXPECT_TRUE(line->GetStopRingbackToSIPOnAlert());
        EXPECT_FALSE(line->GetSettings().m_bEnableChargeInfo);
    }
}

// Dirty sets eight per-call values, and the reset must clear the five checked here whether the
// call is outgoing or not.
TEST(Lines, CallStateResetForgetsThePreviousCall) {
    Registry registry;
    CSmartPtr<CSManager> m = MakeController({});
    CSmartPtr<CountingLine> line(new CountingLine(0, m));
    for (BOOL outgoing : {TRUE, FALSE}) {
        line->Dirty();
        line->ResetCallState(outgoing);
        EXPECT_EQ(line->GetSelectedCoder(), -1);
        EXPECT_EQ(line->GetClearedBy(), 0u);
        EXPECT_FALSE(line->IsConnected());
        EXPECT_FALSE(line->IsDataSessionStarted());
        EXPECT_EQ(line->LocalCoderCount(), 0u);
    }
}

// The first 255 pushes return 0 and the next returns 1.
TEST(Lines, DigitRingHolds255Digits) {
    Registry registry;
    CSmartPtr<CSManager> m = MakeController({});
    CSmartPtr<CountingLine> line(new CountingLine(0, m));
    for (int i = 0; i < 255; ++i) ASSERT_EQ(line->PushDigit(static_cast<BYTE>(i)), 0) << i;
    EXPECT_EQ(line->PushDigit(1), 1);  // one slot always stays free
    // The write index stays at 255 after the refused push, so a refused digit does not move it.
    EXPECT_EQ(line->DigitWriteIndex(), 255u);
}

// The 24 handled codes return the line's own answer, 9. Every other code, -1 included, returns 1
// and is reported without reaching OnEvent, so the event count stays at 24.
TEST(Lines, HandledCodesReachOnEventOthersAreReported) {
    Registry registry;
    sipctltest::ReportCapture reports;
    CSmartPtr<CSManager> m = MakeController({});
    CSmartPtr<CountingLine> line(new CountingLine(0, m));
    line->result = 9;
    const int handled[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 13, 14, 15, 16, 17, 22, 23, 25, 26, 27, 44, 45, 46};
    for (int code : handled) EXPECT_EQ(line->HandleEvent(code, 2), 9) << code;
    EXPECT_EQ(line->events.size(), std::size(handled));
    for (int code : {11, 12, 18, 19, 20, 21, 24, 28, 43, 47, -1}) {
        EXPECT_EQ(line->HandleEvent(code, 0), 1) << code;
        EXPECT_TRUE(reports.Contains("Unexpected state " + std::to_string(code))) << code;
    }
    EXPECT_EQ(line->events.size(), std::size(handled));
}

}  // namespace
