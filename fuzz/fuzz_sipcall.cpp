// A call placed on a line, driven by a fuzzed script: each step is an operation of the upper
// layer (clear the call, send a MORVEL request, a digit, a transfer, clear on an RTP time-out,
// let time pass) and a message of the peer. The message is a template in which @CID@ and @TAG@
// stand for the call's Call-ID and local tag, and @VIA@, @FROM@, @TO@ and @CSEQ@ for those
// headers of the last request the line sent, so that fuzzed answers and requests reach the
// dialog and its transactions. The manager is never started: what the line sends is seen in the
// trace and fails at the closed socket.
//
// Invariants after every step: SIP_EV_CLEARED at most once per dialog, and a dialog once cleared
// stays cleared. After the input the line is released: no Call-ID entry may be left.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "platform/tickcount.h"
#include "sipctl/sipcontrollerexports.h"
#include "sipctl/sipdialog.h"
#include "sipctl/sipline.h"
#include "sipctl/sipmanager.h"

namespace {

struct State {
    SIPManager manager{2, 5060, "tester", "secret", TRUE, FALSE, FALSE, FALSE, "127.0.0.1:5070"};
    CTestTickClock clock{0xFFFFF000u};
    std::string lastRequest;
    std::map<WORD, int> cleared;  // dialog number: SIP_EV_CLEARED count
    std::map<WORD, bool> ended;   // dialog number: seen in UA_CALL_CLEARED
    State() {
        manager.LoadTrunks();
        manager.SetSIPMessageTraceCallback(&Trace, this);
        manager.GetLine(0)->SetEventCallback(&Event, this);
    }
    static void Trace(const char* text, int, int, int direction, void* user) {
        if (direction == 1 && std::strncmp(text, "SIP/2.0", 7) != 0) static_cast<State*>(user)->lastRequest = text;
    }
    static int Event(int event, WORD, WORD dialog, const char*, void* user) {
        if (event == SIP_EV_CLEARED) ++static_cast<State*>(user)->cleared[dialog];
        return 0;
    }
};

State& Get() {
    static State* state = new State;
    return *state;
}

// The value of a header line of text ("" when absent), up to the line end.
std::string HeaderValue(const std::string& text, const char* name) {
    const size_t at = text.find(std::string("\r\n") + name);
    if (at == std::string::npos) return "";
    const size_t start = at + 2 + std::strlen(name);
    return text.substr(start, text.find("\r\n", start) - start);
}

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return text;
}

void Replace(std::string& text, const std::string& token, const std::string& value) {
    for (size_t at = 0; (at = text.find(token, at)) != std::string::npos; at += value.size())
        text.replace(at, token.size(), value);
}

void Step(State& s, char op, std::string message) {
    SIPLine& line = *s.manager.GetLine(0);
    {
        CCriticalSectionLock lock(line.GetLock());
        switch (op) {
        case 'c': line.ClearCall(16, 0, 0); break;
        case 'm': line.SendMorvel("type=QOS\r\n", 0); break;
        case 'd': line.SendDTMF('5', 0); break;
        case 'r': line.SendRefer("3001", 0, nullptr, "100", 0); break;
        case 'n': line.SendReferNotify(180, 0); break;
        case 'u': line.SendSubscribe("dialog"); break;
        case 'x': line.ClearCallOnRTPTimeout(5000); break;
        case 'o': line.SendResponseToMorvel(200, "ok\r\n", 0); break;
        default: break;
        }
    }
    if (op == 't' || op == 'T') {
        for (DWORD ms = 0; ms < (op == 't' ? 1000u : 40000u); ms += 500) {
            s.clock.Advance(500);
            s.manager.ProcessTransactionTimers();
        }
    }
    if (!message.empty()) {
        SIPFrom party;
        const bool have = line.GetLocalParty(party, 0);
        Replace(message, "@CID@", std::string(line.GetCallID(0)));
        Replace(message, "@TAG@", have ? party.GetTag() : "");
        for (const char* name : {"Via", "From", "To", "CSeq"})
            Replace(message, "@" + Upper(name) + "@", HeaderValue(s.lastRequest, (std::string(name) + ": ").c_str()));
        if (message.size() <= 3071) {
            char buffer[3072];
            // The receive path writes the terminator itself, as it does after a socket read.
            std::memcpy(buffer, message.data(), message.size());  // NOLINT(bugprone-not-null-terminated-result)
            s.manager.HandleDatagram(buffer, static_cast<int>(message.size()), 0x0100007Fu, 5070);
        }
    }
    // Every dialog reported its end at most once, and one that was cleared stayed cleared.
    for (const auto& [dialog, count] : s.cleared)
        if (count > 1) std::abort();
    for (WORD dialog = 1; dialog <= SIPLine::MAX_DIALOGS; ++dialog) {
        const int state = line.GetDialogState(dialog);
        if (state == UA_CALL_CLEARED)
            s.ended[dialog] = true;
        else if (state != -1 && s.ended[dialog])
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 20000) return 0;
    State& s = Get();
    SIPLine& line = *s.manager.GetLine(0);
    s.cleared.clear();
    s.ended.clear();
    s.lastRequest.clear();
    {
        const DWORD coders[] = {18, 0};
        const RTPInfo media("127.0.0.1", 40000, coders, 2);
        CCriticalSectionLock lock(line.GetLock());
        line.MakeCall("6050", nullptr, "100", -1, "Tester", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                      &media, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr, FALSE, FALSE);
    }
    // Steps: an operation letter, then the message up to the next "\n##" (or the end).
    const std::string input(reinterpret_cast<const char*>(data), size);
    size_t at = 0;
    while (at < input.size()) {
        const size_t next = input.find("\n##", at);
        const std::string chunk = input.substr(at, next == std::string::npos ? std::string::npos : next - at);
        Step(s, chunk.empty() ? ' ' : chunk[0], chunk.size() > 1 ? chunk.substr(1) : "");
        if (next == std::string::npos) break;
        at = next + 3;
    }
    {
        CCriticalSectionLock lock(line.GetLock());
        line.Release();
    }
    // A released call's open exchanges (a CANCEL waiting for the INVITE's answer, the BYE of a
    // 2xx that came after it) outlive the line until their transactions end, which takes a timer
    // pass per exchange; all of it ends within a few passes, before the next input.
    for (int pass = 0; pass < 8 && (s.manager.GetCallIDEntryCount() != 0 || s.manager.HasOpenCallExchanges()); ++pass) {
        s.clock.Advance(400000);
        s.manager.ProcessTransactionTimers();
    }
    if (s.manager.GetCallIDEntryCount() != 0 || s.manager.HasOpenCallExchanges()) std::abort();
    return 0;
}
