// SIPLine without a network: the per-dialog getters when the dialog is missing, dialog numbering,
// the event relay and the call operations' refusals.
#include <memory>

#include "registryfile.h"
#include "sipctl/sipdialog.h"
#include "sipctl/sipline.h"
#include "sipctl/sipmanager.h"
#include "sipctltest.h"
#include "sipmsg/sipdef.h"

using namespace sipctltest;

namespace {

struct Events {
    std::vector<std::pair<int, WORD>> seen;  // event, dialog
    static int Callback(int event, WORD, WORD dialog, const char*, void* user) {
        static_cast<Events*>(user)->seen.push_back({event, dialog});
        return 7;
    }
};

class LineTest : public ::testing::Test {
protected:
    RegistryFile m_registry;
    // The first argument is the number of call lines: in the SIPManagerLines test, 250 lets
    // GetLine reach 249 and refuses 250. The registry member is declared first, so it is
    // constructed before the manager and destroyed after it.
    SIPManager m_manager{2, 0, "", "", TRUE, FALSE, FALSE, FALSE, "127.0.0.1:5999"};
    SIPLine& Line() { return *m_manager.GetLine(0); }
};

// On a fresh line neither 0 nor 3 names a dialog, so every getter takes its not-found path: empty
// texts, -1 for numeric state, 0 for status and digit, and false for the boolean and out-parameter
// queries.
TEST_F(LineTest, GettersOfAMissingDialogGiveTheirFixedValues) {
    for (WORD dialog : {WORD{0}, WORD{3}}) {
        SIPLine& l = Line();
        EXPECT_EQ("", std::string(l.GetCallID(dialog)));
        EXPECT_EQ("", std::string(l.GetMorvelBody(dialog)));
        EXPECT_EQ("", std::string(l.GetCallPark(dialog)));
        EXPECT_EQ(-1, l.GetDialogState(dialog));
        EXPECT_EQ(-1, l.GetOLI(dialog));
        EXPECT_EQ(-1, l.GetDropTo(dialog));
        EXPECT_EQ(-1, l.GetDropFrom(dialog));
        int direction = 0;
        // The out parameter is still written when the dialog is missing, so the caller's 0 becomes
        // 2 while the return value is -1.
        EXPECT_EQ(-1, l.GetMaxSimCalls(&direction, dialog));
        EXPECT_EQ(2, direction);
        EXPECT_EQ(0, l.GetClearingStatus(dialog));
        EXPECT_FALSE(l.IsCoderReorderAllowed(dialog));
        EXPECT_EQ(0, l.GetDTMFDigit(dialog));
        RTPInfo media;
        EXPECT_FALSE(l.GetRemoteMedia(media, dialog));
        SIPFrom party;
        EXPECT_FALSE(l.GetLocalParty(party, dialog));
    }
    // A dialog that said nothing about reordering allows it.
    SIPDialog* d = Line().CreateSIPDialog();
    // ASSERT stops the test here, before d is dereferenced if creation failed.
    ASSERT_NE(nullptr, d);
    // The reorder answer differs by case: a missing dialog answers false, while an existing dialog
    // that never set it answers true.
    EXPECT_TRUE(Line().IsCoderReorderAllowed(d->GetNumber()));
    EXPECT_EQ(UA_IDLE, Line().GetDialogState(d->GetNumber()));
    // Number 0 selects the line's current dialog, and creating a dialog does not make it current,
    // so 0 still finds nothing.
    EXPECT_EQ(-1, Line().GetDialogState(0));  // not current until a call makes it so
}

TEST_F(LineTest, DialogNumbersNeverWrapToZero) {
    WORD last = 0;
    // 65540 creations run past the 65535 non-zero WORD values. Each dialog is deleted at once, so
    // the line never holds more than one.
    for (int i = 0; i < 65540; ++i) {
        SIPDialog* d = Line().CreateSIPDialog();
        ASSERT_NE(nullptr, d);
        // A plain WORD counter would reach 0 after 65535; the line must skip 0, because 0 is the
        // selector for the current dialog.
        ASSERT_NE(0, d->GetNumber()) << "dialog " << i;
        last = d->GetNumber();
        Line().DeleteDialog(d);
    }
    // Worked: creations 1 to 65535 get numbers 1 to 65535, creation 65536 wraps to 1, so creation
    // 65540 (i = 65539) gets 5.
    EXPECT_EQ(5, last);  // 65535 numbers, then 1 again
    SIPDialog* kept = Line().CreateSIPDialog();
    // Release restarts numbering even though kept is still alive, so the next dialog is number 1
    // again.
    Line().Release();  // numbering restarts with the seizure
    SIPDialog* fresh = Line().CreateSIPDialog();
    EXPECT_EQ(1, fresh->GetNumber());
    (void)kept;
}

// Every dialog reports through the line's single callback, in the order the events are raised.
TEST_F(LineTest, EventsOfEveryDialogPassWithoutForking) {
    Events events;
    SIPDialog* a = Line().CreateSIPDialog();
    SIPDialog* b = Line().CreateSIPDialog();
    // With no callback set there is nowhere to deliver the event, so RaiseEvent returns 0 and
    // records nothing.
    EXPECT_EQ(0, a->RaiseEvent(SIP_EV_ALERTING));  // no callback: dropped
    Line().SetEventCallback(&Events::Callback, &events);
    // RaiseEvent hands the callback's own return value, 7, back to the dialog's caller.
    EXPECT_EQ(7, a->RaiseEvent(SIP_EV_ALERTING));
    EXPECT_EQ(7, b->RaiseEvent(SIP_EV_CONNECTED));
    EXPECT_EQ(7, a->RaiseEvent(SIP_EV_CONNECTED));
    EXPECT_EQ(
        (std::vector<std::pair<int, WORD>>{
            {SIP_EV_ALERTING, a->GetNumber()}, {SIP_EV_CONNECTED, b->GetNumber()}, {SIP_EV_CONNECTED, a->GetNumber()}}),
        events.seen);
}

TEST_F(LineTest, CallOperationsWithoutTheirDialog) {
    ReportCapture reports;
    // The second argument is the dialog number. With 0 on an empty line the refusal reads "no
    // dialogs"; with 5 it names the number.
    EXPECT_EQ(1, Line().ClearCall(16, 0, 0));
    EXPECT_TRUE(reports.Contains("ClearCall() failed, no dialogs"));
    EXPECT_EQ(1, Line().ClearCall(16, 5, 0));
    EXPECT_TRUE(reports.Contains("ClearCall() failed, can't find dialog number 5"));
    // No trunk loaded yet: there is no proxy to call through.
    EXPECT_EQ(1, Line().MakeCall("6050", nullptr, "100", -1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr, FALSE, FALSE));
    // MakeCall refuses before creating any dialog, which the count of 0 on the next line confirms.
    EXPECT_TRUE(reports.Contains("MakeCall failed, SIP proxy servers are not active"));
    EXPECT_EQ(0, Line().GetDialogCount());
    // A refused call copies the settings and chooses a proxy, and makes no dialog.
    m_manager.LoadTrunks();
    CSIPControllerSettings settings;
    settings.m_dwInviteTimeout = 1234;
    // The settings passed by pointer are copied into the line even though the call is still
    // refused with 1.
    EXPECT_EQ(1, Line().MakeCall("6050", nullptr, "100", -1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, 1, &settings, nullptr, nullptr, 0, nullptr, nullptr, FALSE, FALSE));
    EXPECT_EQ(0, Line().GetDialogCount());
    // The copy survives the refusal, so it is made before the point where the call is turned down.
    EXPECT_EQ(1234u, Line().GetSettings().m_dwInviteTimeout);
}

TEST_F(LineTest, TextsWithControlCharactersNeverReachTheWire) {
    m_manager.LoadTrunks();
    ReportCapture reports;
    // CR LF in the number would start a new header line, here a Route, inside the INVITE. MakeCall
    // refuses the whole call, so no dialog is left behind.
    EXPECT_EQ(1, Line().MakeCall("6050\r\nRoute: <sip:evil@192.0.2.66>", nullptr, "100", -1, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0, nullptr,
                                 nullptr, FALSE, FALSE));
    EXPECT_TRUE(reports.Contains("call refused, a text for the INVITE holds a control character"));
    EXPECT_EQ(0, Line().GetDialogCount());
}

TEST_F(LineTest, MorvelRequestAndAnswerAreKeptApartAndTheEventCarriesItsOwnBody) {
    struct Reader {
        SIPLine* line;
        std::vector<std::string> bodies;
        // The body is read back inside the callback, so the test sees what the line holds at the
        // very moment each event is raised.
        static int Callback(int event, WORD, WORD dialog, const char*, void* user) {
            auto* self = static_cast<Reader*>(user);
            if (event == SIP_EV_MORVEL_REQUEST || event == SIP_EV_MORVEL_RESPONSE)
                self->bodies.push_back(std::string(self->line->GetMorvelBody(dialog)));
            return 0;
        }
    } reader{&Line(), {}};
    Line().SetEventCallback(&Reader::Callback, &reader);
    SIPDialog* d = Line().CreateSIPDialog();
    SIPMessage request(FALSE, SIP_METHOD_MORVEL, 0);
    request.SetTextBody("type=QOS\r\nloss=0\r\n");
    SIPMessage answer(TRUE, 0, 200);
    answer.SetTextBody("type=QOS\r\nloss=3\r\n");
    d->RaiseMorvelEvent(SIP_EV_MORVEL_REQUEST, request);
    d->RaiseMorvelEvent(SIP_EV_MORVEL_RESPONSE, answer);
    // Each event's GetMorvelBody yields the body of the message that raised it, even though the
    // request and the answer belong to one dialog.
    EXPECT_EQ((std::vector<std::string>{"type=QOS\r\nloss=0\r\n", "type=QOS\r\nloss=3\r\n"}), reader.bodies);
    // The request and response bodies are stored apart: the later answer leaves the request's body
    // untouched.
    EXPECT_EQ("type=QOS\r\nloss=0\r\n", std::string(Line().GetMorvelRequestBody(d->GetNumber())));
    EXPECT_EQ("type=QOS\r\nloss=3\r\n", std::string(Line().GetMorvelResponseBody(d->GetNumber())));
    // The copy handed out stays what it was when the dialog's message changes afterwards.
    const eString kept = Line().GetMorvelBody(d->GetNumber());
    answer.SetTextBody("replaced");
    // The new response replaces the dialog's stored answer body with "replaced", while kept keeps
    // the old text.
    d->RaiseMorvelEvent(SIP_EV_MORVEL_RESPONSE, answer);
    EXPECT_EQ("type=QOS\r\nloss=3\r\n", std::string(kept));
}

TEST_F(LineTest, RtpTimeoutEndsConnectedCallsAtOnce) {
    Events events;
    Line().SetEventCallback(&Events::Callback, &events);
    SIPDialog* connected = Line().CreateSIPDialog();
    SIPDialog* ringing = Line().CreateSIPDialog();
    // States are forced directly, so no signalling is needed to reach connected and alerting.
    connected->ChangeState(UA_CALL_CONNECTED);
    ringing->ChangeState(UA_CALL_ALERTING);
    ReportCapture reports;
    // 12000 is echoed into the report in ms. Only the connected dialog is cleared, with status 200
    // and exactly one cleared event.
    EXPECT_EQ(0, Line().ClearCallOnRTPTimeout(12000));
    EXPECT_EQ(UA_CALL_CLEARED, Line().GetDialogState(connected->GetNumber()));
    EXPECT_EQ(200, Line().GetClearingStatus(connected->GetNumber()));
    EXPECT_EQ(UA_CALL_ALERTING, Line().GetDialogState(ringing->GetNumber()));
    EXPECT_EQ((std::vector<std::pair<int, WORD>>{{SIP_EV_CLEARED, connected->GetNumber()}}), events.seen);
    EXPECT_TRUE(reports.Contains("RTP timeout (12000 ms). Call terminated."));
    Line().Release();
    // Once the line is released the same call answers 1 instead of 0.
    EXPECT_EQ(1, Line().ClearCallOnRTPTimeout(0));
}

TEST_F(LineTest, LocalSdpBuildsKeepTheSessionAndRaiseTheVersion) {
    SIPDialog* d = Line().CreateSIPDialog();
    const DWORD coders[] = {18, 0, 8};
    const RTPInfo media("10.0.0.1", 40000, coders, 3);
    d->BuildLocalSDP(media, SIPSDP::DIR_SENDRECV, FALSE, true);
    // The first SDP is copied so that its owner fields can be compared after the rebuild.
    const SIPSDP first = d->m_LocalSDP;
    d->BuildLocalSDP(media, 5, FALSE, true);
    // Rebuilding keeps the owner session ID and raises the owner version by exactly one.
    EXPECT_EQ(first.m_dwOwnerSessionID, d->m_LocalSDP.m_dwOwnerSessionID);
    EXPECT_EQ(first.m_dwOwnerVersion + 1, d->m_LocalSDP.m_dwOwnerVersion);
    EXPECT_EQ(3u, d->m_LocalSDP.m_dwCoderCount);
    // All three coders survive the rebuild, while the direction passed as 5 is stored as DIR_NONE
    // rather than as given.
    EXPECT_EQ(SIPSDP::DIR_NONE, d->m_LocalSDP.m_nDirection);  // 5 with a peer that is not sendonly
}

}  // namespace
