// A line's coder choice and coder-list operations, the digit ring, the call preparation (coder
// flags and party records) and the line controller's placement checks, without a network.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../sipctl/sipctltest.h"
#include "linectltest.h"

using namespace linectltest;

namespace {

// Builds a media record that carries only a coder list, in the given order, with no address part
// (null, 0), so a test can write a list as a brace list.
RTPInfo List(std::vector<DWORD> coders) {
    return RTPInfo(nullptr, 0, coders.data(), static_cast<DWORD>(coders.size()));
}

// Reads back the first m_dwCoderCount entries as a vector, so a whole list is compared in one
// EXPECT_EQ.
std::vector<DWORD> Coders(const RTPInfo& media) {
    return std::vector<DWORD>(media.m_dwCoders, media.m_dwCoders + media.m_dwCoderCount);
}

// A line whose call state a test can read.
class PreparedLine : public CountingLine {
public:
    using CountingLine::CountingLine;
    const RTPInfo& Local() const { return m_oLocalMedia; }
    // Maps a PrepareCall list code to the line flag the test expects that code to set; any other
    // code reads FALSE, so a wrong code in the test fails visibly.
    BOOL Flag(int code) const {
        switch (code) {
        case 103: return m_bModemAllowed;
        case 105: return m_bT38Allowed;
        case 102: return m_bFaxBypassAllowed;
        case 111: return m_bMoveFirstCoder;
        case 112: return m_bE2ECNAllowed;
        case 113: return m_bE2ECNNoSDPAllowed;
        default: return FALSE;
        }
    }
    const char* TrunkName() const { return m_szTrunkName; }
};

// Each case uses a fresh line and runs SelectCoder and FindCommonCoder on the same two lists. The
// table shows the rules: the first list's order wins ({18,0} against {0,18} gives 18), 254 on
// either side is taken, and 255 against 0 fails. A failure reports both lists, and an empty list
// reports as "List1: ,".
TEST(LineCoderChoice, SelectCoderTakesTheFirstListsOrderAndReportsAFailure) {
    struct Case {
        std::vector<DWORD> list1, list2;
        int result;
        int selected;        // chosen when result is 0
        std::string report;  // "" when nothing is reported
    };
    const Case cases[] = {
        {{18, 0}, {0, 18}, 0, 18, ""},
        {{0, 18}, {18, 0}, 0, 0, ""},
        {{254}, {4}, 0, 254, ""},
        {{8}, {254}, 0, 254, ""},
        {{255}, {0}, 1, 0, ""},
        {{4}, {0, 8}, 1, 0, "SelectCoder failed List1: 4 , List2: 0 8 "},
        {{}, {0}, 1, 0, "SelectCoder failed List1: , List2: 0 "},
    };
    Registry registry;
    CSmartPtr<CSManager> m = MakeController({});
    for (const Case& c : cases) {
        sipctltest::ReportCapture reports;
        CSmartPtr<CountingLine> line(new CountingLine(0, m));
        line->Dirty();  // selected coder 18
        const RTPInfo a = List(c.list1), b = List(c.list2);
        // A failure must leave the coder that Dirty set. For example, {4} against {0,8} returns 1
        // and the selected coder stays 18.
        const int expected = c.result == 0 ? c.selected : 18;
        EXPECT_EQ(line->SelectCoder(&a, &b), c.result) << c.report;
        EXPECT_EQ(line->GetSelectedCoder(), expected) << c.report;
        if (c.report.empty())
            EXPECT_FALSE(reports.Contains("SelectCoder failed")) << c.report;
        else
            EXPECT_TRUE(reports.Contains(c.report)) << c.report;
        // -5 is a sentinel. On success FindCommonCoder must overwrite it with the coder
        // SelectCoder chose; on failure the output is not checked.
        int common = -5;
        EXPECT_EQ(line->FindCommonCoder(&a, &b, &common), c.result);
        if (c.result == 0) {
            EXPECT_EQ(common, c.selected);
        }
    }
}

TEST(LineCoderLists, MergeAddAppendAndMoveKeepTenEntriesAtMost) {
    Registry registry;
    CSmartPtr<CSManager> m = MakeController({});
    CSmartPtr<CountingLine> line(new CountingLine(0, m));
    RTPInfo media = List({0, 8, 18});
    RTPInfo preferred = List({18, 4});
    // Preferred coders go first, then media's coders that are not already in the list: {0,8,18}
    // with {18,4} gives {18,4,0,8}. 4 is added although media lacked it.
    EXPECT_EQ(line->MergeCoders(&media, &preferred), 0);
    EXPECT_EQ(Coders(media), (std::vector<DWORD>{18, 4, 0, 8}));
    RTPInfo empty;
    EXPECT_EQ(line->MergeCoders(&media, &empty), 1);
    EXPECT_EQ(line->MergeCoders(nullptr, &preferred), 1);

    RTPInfo extra = List({18, 8});
    media = List({0});
    // With TRUE each added coder is followed by the mark 111: {0} plus {18,8} gives
    // {0,18,111,8,111}.
    EXPECT_EQ(line->AddCoders(&media, &extra, TRUE), 0);
    EXPECT_EQ(Coders(media), (std::vector<DWORD>{0, 18, 111, 8, 111}));
    media = List({0});
    EXPECT_EQ(line->AddCoders(&media, &extra, FALSE), 0);
    EXPECT_EQ(Coders(media), (std::vector<DWORD>{0, 18, 8}));
    media = List({1, 2, 3, 4, 5, 6, 7, 9, 10});
    EXPECT_EQ(line->AddCoders(&media, &extra, TRUE), 0);
    // 9 entries plus a coder and its mark would exceed ten, so the TRUE call adds nothing at all
    // rather than half a pair.
    EXPECT_EQ(media.m_dwCoderCount, 9u);  // no room for a coder and its mark
    EXPECT_EQ(line->AddCoders(&media, &extra, FALSE), 0);
    // Without marks only 18 fits; the list is then full at ten, so 8 is dropped.
    EXPECT_EQ(Coders(media), (std::vector<DWORD>{1, 2, 3, 4, 5, 6, 7, 9, 10, 18}));
    EXPECT_EQ(line->AppendCoder(&media, 112), 1);
    EXPECT_EQ(media.m_dwCoderCount, 10u);

    media = List({0, 8, 18});
    line->MoveCoderToFront(&media, 18);
    EXPECT_EQ(Coders(media), (std::vector<DWORD>{18, 0, 8}));
    media = List({0, 8});
    // A coder that is not in the list is inserted at the front rather than ignored.
    line->MoveCoderToFront(&media, 4);
    EXPECT_EQ(Coders(media), (std::vector<DWORD>{4, 0, 8}));
    media = List({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    // In a full list the front insert pushes the last entry (10) off the end, which the
    // IsCoderInList checks below confirm.
    line->MoveCoderToFront(&media, 18);
    EXPECT_EQ(Coders(media), (std::vector<DWORD>{18, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_TRUE(line->IsCoderInList(&media, 9));
    EXPECT_FALSE(line->IsCoderInList(&media, 10));
    EXPECT_FALSE(line->IsCoderInList(nullptr, 9));
}

// The ring holds 255 digits. Pops and peeks return 1 when it is empty, and PushDigit returns 1
// when it is full.
TEST(LineDigits, RingHolds255AndWrapsWithItsEvent) {
    Registry registry;
    CSmartPtr<CSManager> m = MakeController({});
    CSmartPtr<CountingLine> line(new CountingLine(0, m));
    char digit = 0;
    EXPECT_EQ(line->PopDigit(&digit), 1);
    EXPECT_EQ(line->PutDigit('1'), 2);  // digit mode 2 after construction: dropped
    line->SetDigitMode(1);
    // i % 10 cycles '0' to '9', so the oldest digit is '0'.
    for (int i = 0; i < 255; ++i) ASSERT_EQ(line->PutDigit('0' + i % 10), 0) << i;
    EXPECT_EQ(line->PushDigit('x'), 1);
    // Peek reads the oldest digit without removing it, so the following Pop returns the same '0'.
    EXPECT_EQ(line->PeekDigit(&digit), 0);
    EXPECT_EQ(digit, '0');
    EXPECT_EQ(line->PopDigit(&digit), 0);
    EXPECT_EQ(line->PushDigit('y'), 0);  // one slot free again; the write index wraps
    std::string rest;
    while (line->PopDigit(&digit) == 0) rest += digit;
    // The 254 digits left plus 'y' make 255 again. 'y' comes out last, so PushDigit writes at the
    // newest end.
    EXPECT_EQ(rest.size(), 255u);
    EXPECT_EQ(rest.back(), 'y');
    EXPECT_EQ(line->PeekDigit(&digit), 1);
}

TEST(LinePrepareCall, CoderCodesBecomeFlagsAndPartyRecordsStayInTheirRoom) {
    Registry registry;
    CSmartPtr<CSManager> m = MakeController({});
    CSmartPtr<PreparedLine> line(new PreparedLine(3, m));
    // Plain coders (18, 0, 8) and flag codes (103, 111, 105, 102, 112, 113) are mixed. Only the
    // plain coders reach the local list, in their order; each flag code sets a flag instead.
    const int codes[] = {103, 18, 111, 0, 105, 102, 112, 113, 8};
    CCoderList coders(codes, 9);
    CallingNumber calling;
    calling.Set("12345", 5, 1, 1);
    calling.m_wLength = 400;  // a caller's record that claims more than it holds
    CalledNumber called;
    std::memset(called.m_szDigits, '7', sizeof called.m_szDigits);  // no NUL at all
    called.m_wLength = 24;
    const std::string longTrunk(40, 't');
    EXPECT_EQ(line->PrepareCall(&calling, &called, nullptr, nullptr, TRUE, "name", 0, longTrunk.c_str(), &coders,
                                "0123456789abc", 0, nullptr, nullptr, nullptr, nullptr, nullptr, FALSE),
              0);
    EXPECT_EQ(Coders(line->Local()), (std::vector<DWORD>{18, 0, 8}));
    EXPECT_EQ(line->Local().m_dwSingleCoder, 1u);  // 111 asks for this side's first coder alone
    EXPECT_EQ(line->Local().m_byRFC2833PayloadType, 101);
    for (int code : {103, 105, 102, 111, 112, 113}) EXPECT_TRUE(line->Flag(code)) << code;
    // A 40-character trunk name is kept as its first 31 characters.
    EXPECT_EQ(std::string(line->TrunkName()), longTrunk.substr(0, 31));
    // The calling record's length is clamped to the 5 digits actually set, not the 400 it claims.
    EXPECT_EQ(line->GetCallingNumber()->m_wLength, 5);
    EXPECT_STREQ(line->GetCallingNumber()->m_szDigits, "12345");
    // The called length 24 becomes 23, leaving room for a terminator, because the source digits
    // had none.
    EXPECT_EQ(line->GetCalledNumber()->m_wLength, 23);
    EXPECT_EQ(std::string(line->GetCalledNumber()->m_szDigits), std::string(23, '7'));

    // Without a list: the line controller's coders, no flags.
    EXPECT_EQ(line->PrepareCall(nullptr, nullptr, nullptr, nullptr, TRUE, nullptr, 0, nullptr, nullptr, nullptr, 0,
                                nullptr, nullptr, nullptr, nullptr, nullptr, FALSE),
              0);
    // Without a list the controller's default coders {0,8,18,4} apply, and every flag from the
    // previous call is cleared.
    EXPECT_EQ(Coders(line->Local()), (std::vector<DWORD>{0, 8, 18, 4}));
    for (int code : {103, 105, 102, 111, 112, 113}) EXPECT_FALSE(line->Flag(code)) << code;
}

// With noMedia every data-session call still returns 0 and the session never counts as started.
TEST(LineMedia, WithoutMediaEveryMediaOperationDoesNothing) {
    ControllerOptions o;
    o.noMedia = TRUE;
    Registry registry;
    CSmartPtr<CSManager> m = MakeController(o);
    CSmartPtr<CountingLine> line(new CountingLine(0, m));
    EXPECT_EQ(line->StartDataSession(FALSE), 0);
    EXPECT_FALSE(line->IsDataSessionStarted());
    EXPECT_EQ(line->EnableDataChannel(0), 0);
    EXPECT_EQ(line->DisableDataChannel(TRUE), 0);
    EXPECT_EQ(line->ClearDataSession(), 0);
}

}  // namespace
