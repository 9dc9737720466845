// An incoming call on a manager that is not started: the caller's requests are handed to the
// manager's dispatcher by the test thread, the line controller's part is a handler the test
// gives (it runs on the event, as the real one does on the receive thread), time moves on a test
// clock, and what the line sent is read from the manager's trace.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "scriptedpeer.h"
#include "sipctl/sipdialog.h"
#include "sipmsg/sipdef.h"

namespace sipctltest {

// An SDP offer: audio to address and port over transport, PCMU and telephone-event.
inline std::string Offer(const std::string& address = "127.0.0.1", int port = 30000,
                         const std::string& transport = "RTP/AVP", const std::string& extra = "", int version = 1) {
    return "v=0\r\no=caller 1 " + std::to_string(version) + " IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 " + address +
           "\r\nt=0 0\r\nm=audio " + std::to_string(port) + " " + transport +
           " 0 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\n" + extra;
}

class OfferedCall {
public:
    explicit OfferedCall(const std::string& settings = "") : m_registry(RegistryFile::Settings() + settings) {
        m_manager = std::make_unique<SIPManager>(4, 0, "tester", "s3cret", TRUE, FALSE, FALSE, TRUE,
                                                 m_caller.HostPort().c_str());
        EXPECT_EQ(0, m_manager->OpenSocket("127.0.0.1"));
        m_manager->LoadTrunks();
        m_manager->SetSIPMessageTraceCallback(&OfferedCall::Trace, this);
        for (WORD i = 0; i < 4; ++i) m_manager->GetLine(i)->SetEventCallback(&OfferedCall::Event, this);
    }
    ~OfferedCall() {
        for (WORD i = 0; i < 4; ++i) {
            SIPLine& line = *m_manager->GetLine(i);
            CCriticalSectionLock lock(line.GetLock());
            if (line.GetDialogCount() > 0) line.Release();
        }
    }

    // The line the call took (the one that raised the first event).
    SIPLine& Line() { return *m_manager->GetLine(m_line); }
    SIPManager& Manager() { return *m_manager; }

    // The caller's INVITE: CSeq, extra header lines and an SDP body (none when empty).
    void Invite(int cseq = 1, const std::string& extra = "", const std::string& sdp = Offer()) {
        m_callID = "call" + std::to_string(++m_calls) + "@127.0.0.1";
        Request("INVITE", cseq, extra, sdp, false);
    }
    // A request of the caller in the call (with the tag this side gave once it has one).
    void Request(const std::string& method, int cseq, const std::string& extra = "", const std::string& sdp = "",
                 bool inDialog = true, const std::string& branch = "") {
        const std::string uri =
            "sip:6050@" + std::string(m_manager->GetLocalIP()) + ":" + std::to_string(m_manager->GetSIPPort());
        std::string text = method + " " + uri + " SIP/2.0\r\nVia: SIP/2.0/UDP " + m_caller.HostPort() +
                           ";branch=" + (branch.empty() ? "z9hG4bK-c" + std::to_string(++m_branch) : branch) +
                           "\r\nFrom: \"Caller\" <sip:100@127.0.0.1>;tag=caller\r\nTo: <" + uri + ">" +
                           (inDialog && !LocalTag().empty() ? ";tag=" + LocalTag() : "") + "\r\nCall-ID: " + m_callID +
                           "\r\nCSeq: " + std::to_string(cseq) + " " + method + "\r\nContact: <sip:100@" +
                           m_caller.HostPort() + ">\r\nMax-Forwards: 70\r\n" + extra;
        if (!sdp.empty()) text += "Content-Type: application/sdp\r\n";
        text += "Content-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
        Deliver(text);
    }
    void Deliver(std::string text) {
        m_manager->ProcessMessage(text.data(), static_cast<int>(text.size()), m_caller.NetAddress(), m_caller.Port());
    }
    // Time moves on by ms, with a transaction timer pass every 100 ms and the session-timer
    // check every 3000 ms, as the retransmission thread runs them.
    void Pass(DWORD ms) {
        for (DWORD t = 0; t < ms; t += 100) {
            m_clock.Advance(100);
            m_manager->ProcessTransactionTimers();
            if ((m_elapsed += 100) % 3000 == 0) {
                CCriticalSectionLock lock(Line().GetLock());
                Line().CheckSessionTimers();
            }
        }
    }
    DWORD Now() const { return m_clock.Now(); }

    // The To tag of this side's answers ("" before the first).
    std::string LocalTag() const {
        for (const std::string& text : m_sent) {
            const std::string to = HeaderLine(text, "To:");
            const size_t at = to.find(";tag=");
            if (text.compare(0, 8, "SIP/2.0 ") == 0 && at != std::string::npos) return to.substr(at + 5);
        }
        return "";
    }
    // The last answer with that status, or request of that method ("" when none).
    std::string Last(const std::string& item) const {
        for (auto it = m_sent.rbegin(); it != m_sent.rend(); ++it)
            if (Item(*it) == item) return *it;
        return "";
    }
    // What the line sent, in order: answer statuses and request methods, a retransmission (the
    // same item again) counted once.
    std::vector<std::string> Wire() const {
        std::vector<std::string> out;
        for (const std::string& text : m_sent) {
            const std::string item = Item(text);
            if (out.empty() || out.back() != item) out.push_back(item);
        }
        return out;
    }
    const std::vector<std::string>& Sent() const { return m_sent; }
    std::vector<int> Events() const { return m_events; }

    // The line controller's part: called on every event under the line lock.
    std::function<void(OfferedCall&, int)> m_onEvent;

private:
    static std::string Item(const std::string& text) {
        return text.compare(0, 8, "SIP/2.0 ") == 0 ? text.substr(8, 3) : Method(text);
    }
    static void Trace(const char* text, int, int, int direction, void* user) {
        if (direction == 1) static_cast<OfferedCall*>(user)->m_sent.push_back(text);
    }
    static int Event(int event, WORD line, WORD, const char*, void* user) {
        auto* self = static_cast<OfferedCall*>(user);
        if (self->m_events.empty()) self->m_line = line;
        self->m_events.push_back(event);
        if (self->m_onEvent) self->m_onEvent(*self, event);
        return 0;
    }

    CTestTickClock m_clock{0xFFFF0000u};  // the tick wraps during the call
    RegistryFile m_registry;
    Peer m_caller;
    std::unique_ptr<SIPManager> m_manager;
    std::vector<std::string> m_sent;
    std::vector<int> m_events;
    WORD m_line = 0;
    std::string m_callID;
    int m_calls = 0;
    int m_branch = 0;
    DWORD m_elapsed = 0;
};

}  // namespace sipctltest
