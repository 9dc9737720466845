// The user agent without sockets: coder lists, the starts it refuses before anything binds, the
// service account, the event queue, and what the tester lines do with each SIP event.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

#include "../sipctl/sipctltest.h"
#include "sipctl/sipline.h"
#include "sipuatest.h"
#include "testsupport/tempdir.h"
#include "testsupport/waituntil.h"

using namespace sipuatest;

namespace {

// Each comma piece is read as atoi reads it. Leading blanks and a sign are taken, reading stops at
// the first other character, and a piece without digits gives 0. An empty or null text gives one
// coder 0, and pieces past the tenth are dropped. For example, " 8, -1,+4x" gives 8, 0xFFFFFFFF
// and 4.
TEST(SIPUAManager, ParseCoderListReadsPiecesAsAtoiDoesAndKeepsTen) {
    struct Case {
        const char* text;
        std::vector<DWORD> coders;
    };
    const Case cases[] = {
        {"18", {18}},
        {"0,18", {0, 18}},
        {"", {0}},
        {nullptr, {0}},
        {"18,", {18, 0}},
        {",8", {0, 8}},
        {"a,8", {0, 8}},
        {" 8, -1,+4x", {8, 0xFFFFFFFF, 4}},
        {"1,2,3,4,5,6,7,8,9,10,11,12", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"99999999999999999999", {static_cast<DWORD>(static_cast<int>(LONG_MAX))}},
    };
    for (const Case& c : cases) {
        CCoderList list;
        // The count starts at 3 so that each case shows the parse setting its own count: "18" must
        // leave one coder, not three.
        list.m_dwCoderCount = 3;
        SIPUAManager::ParseCoderList(list, c.text);
        // Only the first m_dwCoderCount entries are compared. The message prints NULL for the null
        // case, since streaming a null char pointer is undefined.
        EXPECT_EQ(std::vector<DWORD>(list.m_dwCoders, list.m_dwCoders + list.m_dwCoderCount), c.coders)
            << (c.text ? c.text : "NULL");
    }
}

TEST(SIPUAManager, ServiceAccountIsASettingWithTheBuiltInDefaults) {
    eString user, password;
    {
        // With no SIPUA settings at all, the credentials must come back as these fixed strings.
        linectltest::Registry none;
        SIPUAManager::GetServiceCredentials(user, password);
        EXPECT_STREQ(user, "morvel");
        EXPECT_STREQ(password, "dummypw");
    }
    // Both values set under SIPUA replace both defaults.
    linectltest::Registry set(linectltest::Settings("SIPUA") + linectltest::Text("ServiceUserName", "site7") +
                              linectltest::Text("ServicePassword", "s3cret"));
    SIPUAManager::GetServiceCredentials(user, password);
    EXPECT_STREQ(user, "site7");
    EXPECT_STREQ(password, "s3cret");
}

// Starts that fail before any socket is opened: the result, the report, that no line
// controller was built, and that Stop afterwards has nothing to wait for.
TEST(SIPUAManager, StartsRefusedBeforeAnythingBinds) {
    testsupport::TempDir dir("sipuastart");
    const std::string missing = dir.File("absent.729");
    // The file holds plain text, so it opens but is not a valid frame file, which is the third
    // case's refusal.
    FILE* f = std::fopen(dir.File("bad.711").c_str(), "wb");
    std::fputs("no frames", f);
    std::fclose(f);
    struct Case {
        const char* what;
        std::string registry;
        std::string prompt;
        const char* report;
    };
    const Case cases[] = {
        {"InterruptRate 15", linectltest::Settings("SIPUA") + linectltest::Dword("InterruptRate", 15), "",
         "InterruptRate (15) can be set to 10 or 20 msec"},
        {"a missing prompt file", "", missing, "cannot be opened"},
        {"an invalid prompt file", "", dir.File("bad.711"), "a frame header does not check"},
    };
    for (const Case& c : cases) {
        linectltest::Registry registry(c.registry);
        sipctltest::ReportCapture reports;
        LogTexts log;
        // Log texts go through the callback into log, so the last one can be checked after Stop.
        CSmartPtr<SIPUAManager> ua(new SIPUAManager(4, &LogTexts::Callback, &log, nullptr, nullptr));
        int rc = -1;
        ::testing::internal::CaptureStdout();
        // The password is passed so that the report can be checked for not containing it. Each
        // case must return 1 before any socket is opened.
        rc = ua->Start(0, 0, "morvel", "top-secret-pw", "127.0.0.1", "127.0.0.1:9", 31536000, 0, 0, c.prompt.c_str(),
                       nullptr, "", nullptr);
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, 1) << c.what;
        EXPECT_TRUE(reports.Contains(c.report)) << c.what << "\n" << reports.Text();
        // A refused start builds no line controller and leaves the media timer stopped.
        EXPECT_FALSE(ua->GetLineController()) << c.what;
        EXPECT_FALSE(ua->GetMediaTimer().IsRunning()) << c.what;
        // Stop is run twice, and both calls must return 0 with nothing started.
        EXPECT_EQ(ua->Stop(), 0);
        EXPECT_EQ(ua->Stop(), 0) << "twice";
        // No wait may show in the report: a refused start leaves nothing for Stop to wait on.
        EXPECT_FALSE(reports.Contains("WaitForSingleObject")) << c.what;
        EXPECT_FALSE(reports.Contains("top-secret-pw")) << c.what;
        const std::vector<std::string> texts = log.Take();
        EXPECT_EQ(texts.back(), "SIP User Agent STOPPED\n") << c.what;
        // Only ua holds the user agent once it is stopped, so no reference was left behind by the
        // refused start.
        EXPECT_EQ(ua->GetRefCount(), 1) << c.what << ": nothing else holds the user agent";
    }
}

TEST(SIPUAManager, EventsOfAllLinesKeepTheirOrderAndStopDropsEveryOneQueued) {
    Rig rig(3);
    // Event i goes to line i % 3 with dialog 100 + i. Lines take turns, so the order checked below
    // is one queue across all lines, not one per line.
    for (int i = 0; i < 9; ++i) rig.lines[static_cast<size_t>(i % 3)]->OnEvent(i, static_cast<WORD>(100 + i));
    for (int i = 0; i < 9; ++i) {
        int event = -1;
        WORD dialog = 0;
        CSmartPtr<SIPUALine> line;
        // DequeueEvent returns 0 with an event and, as below, 1 once the queue is empty.
        ASSERT_EQ(rig.ua->DequeueEvent(&event, &dialog, line), 0);
        EXPECT_EQ(event, i);
        EXPECT_EQ(dialog, 100 + i);
        EXPECT_EQ(line.Get(), rig.lines[static_cast<size_t>(i % 3)].Get());
    }
    int event;
    WORD dialog;
    CSmartPtr<SIPUALine> line;
    EXPECT_EQ(rig.ua->DequeueEvent(&event, &dialog, line), 1);

    // Each queued event holds its line, and the line its user agent: all 1200 go.
    const LONG lineRefs = rig.lines[0]->GetRefCount();
    for (int i = 0; i < 1200; ++i) rig.lines[0]->OnEvent(SIP_EV_TRYING, 0);
    EXPECT_EQ(rig.lines[0]->GetRefCount(), lineRefs + 1200);
    EXPECT_EQ(rig.ua->Stop(), 0);
    // Stop must drop all 1200 event references and one more, so the count ends one below where it
    // began.
    EXPECT_EQ(rig.lines[0]->GetRefCount(), lineRefs - 1) << "the events' references, and the stopped controller's";
    EXPECT_EQ(rig.ua->DequeueEvent(&event, &dialog, line), 1);
}

// What a line sends next, read through the data handler after a probe frame was received: the
// probe when the line echoes, else the prompt's frame.
Bytes SentNext(Rig& rig, int line) {
    // This frame is fed to the line as if received; a line that echoes sends exactly these bytes
    // back.
    const BYTE probe[] = {0x00, 9, 1, 254, 0x42};
    DWORD scratch = 0;
    rig.handler->PutData(&scratch, probe, static_cast<DWORD>(line));
    BYTE buffer[512];
    DWORD event = 0;
    char digit = 0;
    // GetData returns the byte count. A result of 0 or less means nothing was sent and gives empty
    // Bytes.
    const int n = rig.handler->GetData(buffer, static_cast<DWORD>(line), sizeof buffer, &event, &digit);
    Bytes sent = n > 0 ? Bytes(buffer, buffer + n) : Bytes();
    // Empty the rest of the tick.
    while (rig.handler->GetData(buffer, static_cast<DWORD>(line), sizeof buffer, &event, &digit) > 0) {
    }
    return sent;
}

// This matches the probe in SentNext, so an echoing line's output compares equal to it.
const Bytes kProbe = {0x00, 9, 1, 254, 0x42};

Bytes FirstFrame(const CAudioFile& file) {
    BYTE frame[CAudioFile::kMaxFrame];
    int position = 0;
    // The frame is read from position 0, the start of the file.
    const int n = file.ReadFrame(position, frame);
    return Bytes(frame, frame + n);
}

TEST(SIPUALine, EachEventItsCallStateAndText) {
    struct Case {
        int event;
        int result;
        int stateAfter;
        const char* text;  // "" none
    };
    const Case cases[] = {
        {SIP_EV_CALL_OFFERED, 0, 1, "Received INVITE from 0612 to 4711\n"},
        {SIP_EV_TRYING, 0, 1, "Received 100 Trying from :0\n"},
        {SIP_EV_ALERTING, 0, 1, "Received 180 Ringing from :0, selected codec = 18\n"},
        {SIP_EV_PROGRESSING, 0, 1, "Received 183 Session Progress from :0, selected codec = 18\n"},
        {SIP_EV_CONNECTED, 0, 2, "Received 200 OK (answer) from :0, selected codec = 18\n"},
        {SIP_EV_REINVITE, 0, 3, "Received reINVITE/UPDATE from :0, selected codec = 18\n"},
        {11, 0, 3, ""},
        {12, 0, 3, ""},
        {SIP_EV_MORVEL_RESPONSE, 0, 3, ""},
        {SIP_EV_MORVEL_REQUEST, 1, 3, ""},
        {SIP_EV_INFO_DTMF, 1, 3, ""},
        {SIP_EV_TRUNK_UP, 1, 3, ""},
        {99, 1, 3, ""},
    };
    for (const Case& c : cases) {
        Rig rig(2);
        TestLine& line = *rig.lines[1];
        // Every case starts from a cleared call with coder 18 and known numbers, which the
        // expected texts quote.
        line.SetCallState(SIPUAManager::CALL_CLEARED);
        line.SetSelectedCoder(18);
        line.GetCallingNumber()->Set("0612", 4, 0, 0);
        line.GetCalledNumber()->Set("4711", 4, 0, 0);
        // Events the line handles return 0 and the rest 1. Events without text expect state 3, the
        // same value the reinvite case leaves.
        EXPECT_EQ(line.HandleEvent(c.event, 0), c.result) << c.event;
        EXPECT_EQ(line.GetCallState(), c.stateAfter) << c.event;
        EXPECT_EQ(rig.ua->GetLineCallState(1), c.stateAfter) << c.event;
        const std::vector<std::string> texts = rig.log.Take();
        if (*c.text) {
            ASSERT_EQ(texts.size(), 1u) << c.event;
            EXPECT_EQ(texts[0], c.text);
        } else {
            EXPECT_TRUE(texts.empty()) << c.event;
        }
    }

    // An offered call takes the tester's media settings for its session.
    Rig rig(2);
    TestLine& line = *rig.lines[0];
    // An offered call copies the tester's media settings: RTCP interval 80000, jitter control on,
    // delete delay 0, NAT off.
    line.HandleEvent(SIP_EV_CALL_OFFERED, 0);
    const CGatewaySettings& s = line.Settings();
    EXPECT_EQ(s.m_oMediaGateway.m_dwRTCPInterval, 80000u);
    EXPECT_EQ(s.m_oMediaGateway.m_bEnableJitterControl, 1u);
    EXPECT_EQ(s.m_oMediaGateway.m_dwDeletePacketMinDelay, 0u);
    EXPECT_EQ(s.m_bEnableNAT, 0);
}

TEST(SIPUALine, ClearedCallsAreCompletedByWhoClearedThem) {
    struct Case {
        DWORD clearedBy;
        int stateAfter;
    };
    const Case cases[] = {
        {CSLine::CLEARED_BY_FAR_END, 0}, {CSLine::CLEARED_BY_THIS_SIDE, 0}, {CSLine::CLEARED_BY_NOBODY, 3}};
    for (const Case& c : cases) {
        Rig rig(2);
        TestLine& line = *rig.lines[1];
        line.SetCallState(SIPUAManager::CALL_ANSWERED);
        line.SetClearedBy(c.clearedBy);
        EXPECT_EQ(line.HandleEvent(SIP_EV_CLEARED, 0), 0);
        EXPECT_EQ(line.GetCallState(), c.stateAfter) << c.clearedBy;
        EXPECT_EQ(rig.log.Take(), std::vector<std::string>{"Received BYE/CANCEL from :0\n"});
    }
}

TEST(SIPUALine, ACallPlacedOnTheLineWhileItsClearedCallIsLetGoKeepsItsState) {
    // This side's cleared call is completed while the test holds the SIP line, taken once the
    // handler has logged the clearing: the handler then waits at the release of the SIP line.
    // The line must be idle by then, so that a call placed on it from that moment keeps the
    // state it set.
    Rig rig(2);
    TestLine& line = *rig.lines[1];
    SIPLine sipLine;  // what a started line controller binds, here without a SIP manager
    line.SetSIPLine(&sipLine);
    line.SetCallState(SIPUAManager::CALL_ANSWERED);
    line.SetClearedBy(CSLine::CLEARED_BY_THIS_SIDE);
    std::promise<void> logged, held;
    std::shared_future<void> heldNow = held.get_future().share();
    // rfind at 0 is a prefix test. Only the BYE/CANCEL text blocks the handler thread, and only
    // until the main thread holds the SIP line's lock.
    rig.log.onText = [&](const std::string& text) {
        if (text.rfind("Received BYE/CANCEL", 0) != 0) return;
        logged.set_value();
        heldNow.wait();
    };
    std::thread handler([&] { line.HandleEvent(SIP_EV_CLEARED, 0); });
    // The lock must not be taken before this point, or the handler could still be ahead of the
    // logging.
    logged.get_future().wait();
    EnterCriticalSection(sipLine.GetLock());
    held.set_value();
    // The wait polls every millisecond for up to 30 s while the handler is blocked at the lock. A
    // line that only goes idle after the release times out here and does not deadlock.
    const bool idle = testsupport::WaitUntil(
        [&] { return line.GetCallState() == SIPUAManager::CALL_IDLE; }, testsupport::Millis(30000),
        testsupport::Millis(1));
    // The call is placed only if the line is already idle, as an owner would under the lock.
    if (idle) line.SetCallState(SIPUAManager::CALL_SETTING_UP);  // the owner places a call
    LeaveCriticalSection(sipLine.GetLock());
    handler.join();
    EXPECT_TRUE(idle) << "the line was not idle before its SIP line was let go";
    // When idle was false, the handler sets idle once the lock is released, so the line is
    // expected to end up idle.
    EXPECT_EQ(line.GetCallState(), idle ? SIPUAManager::CALL_SETTING_UP : SIPUAManager::CALL_IDLE);
    // sipLine lives on the stack, so it is unbound before the scope ends, and the callback
    // capturing locals is cleared.
    line.SetSIPLine(nullptr);
    rig.log.onText = nullptr;
}

TEST(SIPUALine, AnAnsweredCallPlaysTheMusicOfItsCodec) {
    struct Case {
        int coder;
        BOOL promptsOff;
        bool music;  // the line sends the music of its codec after the answer; else it echoes
    };
    // Only coders 18 and 0 have music files here. Coder 8, an unset coder of -1, or prompts turned
    // off leave the line echoing.
    const Case cases[] = {
        {18, FALSE, true}, {0, FALSE, true}, {8, FALSE, false}, {-1, FALSE, false}, {18, TRUE, false}};
    for (const Case& c : cases) {
        Rig rig(2);
        // The first flag selects ringing and the second the 729 file, matching the files loaded
        // below.
        CAudioFile& music729 = SIPUATestAccess::PromptFile(rig.ua, FALSE, TRUE);
        CAudioFile& music711 = SIPUATestAccess::PromptFile(rig.ua, FALSE, FALSE);
        CAudioFile& ring729 = SIPUATestAccess::PromptFile(rig.ua, TRUE, TRUE);
        ASSERT_EQ(music729.Load(ProgramDataPath("musiconhold.729").c_str()), 0);
        ASSERT_EQ(music711.Load(ProgramDataPath("musiconhold_20ms.711").c_str()), 0);
        ASSERT_EQ(ring729.Load(ProgramDataPath("ring1.729").c_str()), 0);
        // For a coder without music the expected frame is the echoed probe, so the replay check
        // below also expects the echo.
        const Bytes music = c.coder == 18 ? FirstFrame(music729) : c.coder == 0 ? FirstFrame(music711) : kProbe;
        rig.ua->SetNoPrompts(c.promptsOff);
        ASSERT_EQ(rig.handler->EnableChannel(1), 0);
        SentNext(rig, 1);  // the first read after the switch empties the queue
        rig.lines[1]->SetSelectedCoder(c.coder);
        rig.lines[1]->HandleEvent(SIP_EV_CONNECTED, 0);
        EXPECT_EQ(SentNext(rig, 1), c.music ? music : kProbe) << c.coder << " " << c.promptsOff;

        // The kind is remembered also with prompts off: a replay plays the music again.
        rig.ua->SetNoPrompts(FALSE);
        // Stopping the prompt brings back the echo.
        rig.ua->StopPrompt(1);
        EXPECT_EQ(SentNext(rig, 1), kProbe);
        // A replay plays the kind remembered from the answer, even for the prompts-off case.
        rig.ua->ReplayPrompt(1);
        EXPECT_EQ(SentNext(rig, 1), music) << c.coder;
        // Ringing is the other kind.
        rig.ua->PlayPrompt(1, TRUE, 18);
        EXPECT_EQ(SentNext(rig, 1), FirstFrame(ring729));
        rig.log.Take();
    }
}

TEST(SIPUAManager, LineOperationsOnLinesItHasAndHasNot) {
    Rig rig(2);
    rig.lines[1]->SetCallState(SIPUAManager::CALL_ANSWERED);
    EXPECT_EQ(rig.ua->ClearCall(603, 1), 0);
    EXPECT_EQ(rig.ua->GetLineCallState(1), SIPUAManager::CALL_CLEARED);
    EXPECT_FALSE(rig.ua->IsLineConnected(1));
    rig.lines[1]->SetConnected(TRUE);
    EXPECT_TRUE(rig.ua->IsLineConnected(1));
    // 2 is one past the two lines, and -1 and 70000 are out of range. Calls on them return 1 and
    // state 0, report the line as connected, and the prompt calls must simply return.
    for (int line : {2, -1, 70000}) {
        EXPECT_EQ(rig.ua->ClearCall(603, line), 1) << line;
        EXPECT_EQ(rig.ua->MakeCall("1", "code", "18", line), 1) << line;
        EXPECT_EQ(rig.ua->GetLineCallState(line), 0) << line;
        EXPECT_TRUE(rig.ua->IsLineConnected(line)) << line;
        rig.ua->ReplayPrompt(line);
        rig.ua->PlayPrompt(line, TRUE, 18);
        rig.ua->StopPrompt(line);
    }
    // No proxy is active in a rig that was never started.
    EXPECT_FALSE(rig.ua->IsProxyActive());
}

}  // namespace
