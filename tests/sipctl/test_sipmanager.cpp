// SIPManager without its socket: the lines it builds, call-line allocation, the Call-ID table,
// Call-ID generation and the classification of received datagrams.
#include <atomic>
#include <regex>
#include <set>
#include <thread>

#include "registryfile.h"
#include "sipctl/sipline.h"
#include "sipctl/sipmanager.h"
#include "sipctltest.h"

using namespace sipctltest;

namespace {

// Heap-allocates a manager with the given number of call lines and empty texts; callers wrap it in
// unique_ptr and create a RegistryFile before calling this.
SIPManager* NewManager(int lines) { return new SIPManager(lines, 0, "", "", TRUE, FALSE, FALSE, FALSE, ""); }

TEST(SIPManagerLines, CallLinesAndProxyLinesAreNumberedInOneArray) {
    RegistryFile file;
    std::unique_ptr<SIPManager> m(NewManager(250));
    for (WORD i = 0; i < 270; ++i) {
        ASSERT_NE(nullptr, m->GetAnyLine(i));
        EXPECT_EQ(i, m->GetAnyLine(i)->GetLineNumber());
    }
    EXPECT_EQ(nullptr, m->GetAnyLine(270));
    EXPECT_EQ(m->GetAnyLine(249), m->GetLine(249));
    ReportCapture reports;
    // GetLine refuses any index at or above the call-line count and reports it as "Line N >=
    // count".
    EXPECT_EQ(nullptr, m->GetLine(250));  // proxy lines are not reachable as call lines
    EXPECT_TRUE(reports.Contains("GetLine: Line 250 >= 250"));
}

// One row of the allocation table: AllocateLine's arguments, followed by the expected result and
// the line handed out.
struct AllocCase {
    const char* name;
    int lines;
    std::vector<int> inUse;  // allocated first, by index
    // 0xFFFF asks for any free line; any other value names one line, and for those rows out is
    // never written.
    WORD index;
    BOOL reuse;
    WORD first, last;
    std::vector<int> busy;  // empty: no busy table
    int result;
    int line;  // the line handed out (-1: *outLine untouched)
};

const AllocCase kAllocs[] = {
    {"AnyFreeLineFromTheStart", 4, {}, 0xFFFF, FALSE, 0xFFFF, 0xFFFF, {}, 0, 0},
    {"SkipsLinesInUse", 4, {0, 1}, 0xFFFF, FALSE, 0xFFFF, 0xFFFF, {}, 0, 2},
    {"AllInUse", 3, {0, 1, 2}, 0xFFFF, FALSE, 0xFFFF, 0xFFFF, {}, 1, -1},
    {"WithinFirstAndLast", 8, {}, 0xFFFF, FALSE, 3, 5, {}, 0, 3},
    {"LastBeyondTheCallLinesIsClamped", 4, {0, 1, 2, 3}, 0xFFFF, FALSE, 2, 300, {}, 1, -1},
    {"FirstBeyondTheCallLinesFindsNothing", 4, {}, 0xFFFF, FALSE, 10, 0xFFFF, {}, 1, -1},
    {"NoCallLinesAtAll", 0, {}, 0xFFFF, FALSE, 0xFFFF, 0xFFFF, {}, 1, -1},
    {"BusyLinesAreAvoidedFirst", 4, {}, 0xFFFF, FALSE, 0xFFFF, 0xFFFF, {1, 1, 0, 0}, 0, 2},
    {"AllBusyTakesAFreeOneAfterAll", 4, {0}, 0xFFFF, FALSE, 0xFFFF, 0xFFFF, {1, 1, 1, 1}, 0, 1},
    {"UnknownLineCannotBeReused", 4, {}, 0xFFFF, TRUE, 0xFFFF, 0xFFFF, {}, 1, -1},
    {"GivenFreeLine", 4, {}, 2, FALSE, 0, 0, {}, 0, -1},
    {"GivenLineInUseReused", 4, {2}, 2, TRUE, 0, 0, {}, 0, -1},
    {"GivenLineInUseNotReused", 4, {2}, 2, FALSE, 0, 0, {}, 1, -1},
    {"GivenFreeLineCannotBeReused", 4, {}, 2, TRUE, 0, 0, {}, 1, -1},
    {"GivenLineBeyondTheCallLines", 4, {}, 4, FALSE, 0, 0, {}, 1, -1},
};

class LineAllocation : public ::testing::TestWithParam<AllocCase> {};

TEST_P(LineAllocation, Table) {
    const AllocCase& c = GetParam();
    RegistryFile file;
    std::unique_ptr<SIPManager> m(NewManager(c.lines));
    // Lines in inUse are taken by index with reuse FALSE and no out pointer, and each allocation
    // must succeed.
    for (int i : c.inUse) ASSERT_EQ(0, m->AllocateLine(static_cast<WORD>(i), FALSE, nullptr, 0, 0, nullptr));
    const DWORD before = m->GetLinesInUse();
    // The sentinel 0xABCD shows whether AllocateLine wrote *outLine at all.
    WORD out = 0xABCD;
    const int rc = m->AllocateLine(c.index, c.reuse, &out, c.first, c.last, c.busy.empty() ? nullptr : c.busy.data());
    EXPECT_EQ(c.result, rc);
    EXPECT_EQ(c.line < 0 ? 0xABCD : c.line, out);
    // Success adds one line in use, except when a named line already in use is reused. Worked:
    // GivenLineInUseReused gives rc 0, index 2 and reuse TRUE, so took is false and the count
    // stays at 1.
    const bool took = rc == 0 && !(c.index != 0xFFFF && c.reuse);
    EXPECT_EQ(before + (took ? 1 : 0), m->GetLinesInUse());
}

// Each instance is named after its row's name, so a failure points at the case.
INSTANTIATE_TEST_SUITE_P(Table, LineAllocation, ::testing::ValuesIn(kAllocs),
                         [](const ::testing::TestParamInfo<AllocCase>& info) { return std::string(info.param.name); });

TEST(SIPManagerLines, FreeLineGivesTheLineBack) {
    RegistryFile file;
    std::unique_ptr<SIPManager> m(NewManager(2));
    WORD line = 0;
    ASSERT_EQ(0, m->AllocateLine(0xFFFF, FALSE, &line, 0xFFFF, 0xFFFF, nullptr));
    EXPECT_TRUE(m->IsLocked(line));
    EXPECT_EQ(0, m->FreeLine(line));
    EXPECT_FALSE(m->IsLocked(line));
    EXPECT_EQ(0u, m->GetLinesInUse());
    // Freeing an already free line returns 0 and leaves the in-use count at 0.
    EXPECT_EQ(0, m->FreeLine(line));  // freeing a free line changes nothing
    EXPECT_EQ(0u, m->GetLinesInUse());
    ReportCapture reports;
    EXPECT_EQ(1, m->FreeLine(2));
    EXPECT_TRUE(reports.Contains("FreeLine: Line 2 >= 2"));
}

TEST(CallIDTable, NewestEntryOfAKeyIsFoundAndRemovedFirst) {
    RegistryFile file;
    std::unique_ptr<SIPManager> m(NewManager(4));
    m->AddCallID("abc@host", 1);
    m->AddCallID("abc@hosttag1", 2);
    m->AddCallID("abc@host", 3);
    EXPECT_EQ(3, m->FindCallID("abc@host"));
    EXPECT_EQ(2, m->FindCallID("abc@hosttag1"));
    // A prefix of a stored key does not match, and a key that is not found answers 0xFFFF.
    EXPECT_EQ(0xFFFF, m->FindCallID("abc@hosttag"));  // whole keys only
    m->RemoveCallID("abc@host");
    EXPECT_EQ(1, m->FindCallID("abc@host"));
    m->RemoveCallID("abc@host");
    EXPECT_EQ(0xFFFF, m->FindCallID("abc@host"));
    ReportCapture reports;
    // The third removal finds nothing left and reports it rather than failing silently.
    m->RemoveCallID("abc@host");
    EXPECT_TRUE(reports.Contains("Can't remove the line id abc@host"));
}

TEST(CallIDTable, GeneratedCallIDsKeepTheirFormAndAreUnpredictable) {
    RegistryFile file;
    std::unique_ptr<SIPManager> m(NewManager(4));
    std::set<std::string> seen;
    for (int i = 1; i <= 50; ++i) {
        eString id;
        m->GenerateCallID(3, id);
        const std::string text(static_cast<const char*>(id));
        EXPECT_TRUE(std::regex_match(text, std::regex("L3-C" + std::to_string(i) + "-[0-9a-f]{16}"))) << text;
        // Only the hex suffix is collected; 50 distinct suffixes means none repeated across the
        // run.
        seen.insert(text.substr(text.rfind('-') + 1));
    }
    EXPECT_EQ(50u, seen.size());
}

// A STUN request needs its full 20-byte header (4 bytes shown plus 16) and is dropped one byte
// short. Responses are dropped whatever their length. A packet starting 0x80 is dropped up to 172
// bytes and taken as SIP at 173.
TEST(ReceivedDatagrams, ClassifiedByTheirFirstBytesAndLength) {
    struct Case {
        const char* name;
        std::string bytes;
        SIPDatagramKind kind;
    } cases[] = {
        {"StunBindingRequest", std::string("\x00\x01\x00\x00", 4) + std::string(16, 'x'), SIP_DATAGRAM_STUN_REQUEST},
        {"StunRequestWithAttributes", std::string("\x00\x01\x00\x08", 4) + std::string(24, 'x'),
         SIP_DATAGRAM_STUN_REQUEST},
        {"StunRequestShorterThanItsHeader", std::string("\x00\x01\x00\x00", 4) + std::string(15, 'x'),
         SIP_DATAGRAM_DROP},
        {"StunBindingResponse", std::string("\x01\x01\x00\x00", 4) + std::string(16, 'x'), SIP_DATAGRAM_DROP},
        {"StunBindingErrorResponse", std::string("\x01\x11", 2), SIP_DATAGRAM_DROP},
        {"RtpPacketOf172Bytes", std::string("\x80", 1) + std::string(171, 'r'), SIP_DATAGRAM_DROP},
        {"RtpLookingPacketOf173Bytes", std::string("\x80", 1) + std::string(172, 'r'), SIP_DATAGRAM_SIP},
        {"SipText", "OPTIONS sip:x SIP/2.0\r\n", SIP_DATAGRAM_SIP},
        {"OneByte", "\x01", SIP_DATAGRAM_SIP},
        {"Empty", "", SIP_DATAGRAM_DROP},
    };
    // Each case's name is streamed into a failing expectation, so the output shows which datagram
    // was misclassified.
    for (const Case& c : cases)
        EXPECT_EQ(c.kind, SIPManager::ClassifyDatagram(reinterpret_cast<const BYTE*>(c.bytes.data()),
                                                       static_cast<int>(c.bytes.size())))
            << c.name;
}

// The REGISTER challenge's nonce and realm are written by one registration dialog while the
// requests of every other line read them: each reader gets whole texts, copies it owns.
TEST(RegisterChallengeConcurrency, ReadersGetWholeCopiesWhileAWriterReplacesThem) {
    RegistryFile registry;
    SIPManager manager(2, 0, "", "", TRUE, FALSE, FALSE, FALSE, "127.0.0.1:5999");
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0};
    std::atomic<int> torn{0};
    auto reader = [&]() {
        while (!stop) {
            eString nonce, realm;
            manager.GetRegisterChallenge(nonce, realm);
            // The nonce is also read through its own getter, and that copy must come out whole as
            // well.
            const eString again = manager.GetRegisterNonce();
            for (const eString* text : std::initializer_list<const eString*>{&nonce, &realm, &again})
                if (text->GetLength() != 0 && text->GetLength() != 32) ++torn;
            ++reads;
        }
    };
    std::thread a(reader), b(reader);
    const std::string longNonce(32, 'n'), longRealm(32, 'r');
    // The loop writes at least 20000 times and keeps going until the readers have done 1000 reads,
    // so reads and writes overlap.
    for (int i = 0; i < 20000 || reads.load() < 1000; ++i) {
        // The nonce alternates between two 32-character texts, so every iteration really replaces
        // it.
        manager.SetRegisterNonce(i % 2 ? longNonce.c_str() : std::string(32, 'm').c_str());
        manager.SetRegisterRealm(longRealm.c_str());
    }
    stop = true;
    a.join();
    b.join();
    EXPECT_EQ(0, torn.load());
    // After the readers stop, the realm holds the last value set.
    EXPECT_EQ(longRealm, std::string(manager.GetRegisterRealm()));
}

}  // namespace
