// Helpers of the user agent's tests: a user agent given a line controller without media whose
// tester lines the test can set (connected, coder, who cleared), the log texts it writes, and
// media frames.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "../linectl/linectltest.h"
#include "tester/sipuadatahandler.h"
#include "tester/sipualine.h"
#include "tester/sipuamanager.h"

class SIPUATestAccess {
public:
    static void SetLineController(SIPUAManager* ua, CSmartPtr<CSManager> controller) {
        ua->SetLineController(controller);
    }
    static void SetDataHandler(SIPUAManager* ua, CSmartPtr<SIPUADataHandler> handler) { ua->m_pDataHandler = handler; }
    static CAudioFile& PromptFile(SIPUAManager* ua, BOOL ringing, BOOL g729) {
        return const_cast<CAudioFile&>(ua->GetPromptFile(ringing, g729));
    }
};

namespace sipuatest {

using Bytes = std::vector<BYTE>;

inline Bytes Frame(BYTE byte0, BYTE type, int payload, BYTE fill = 0x55) {
    Bytes f = {byte0, type, static_cast<BYTE>(payload), static_cast<BYTE>(255 - payload)};
    f.insert(f.end(), static_cast<size_t>(payload), fill);
    return f;
}

// A tester line whose call data a test can set.
class TestLine : public SIPUALine {
public:
    using SIPUALine::SIPUALine;
    void SetConnected(BOOL connected) { m_bConnected = connected; }
    void SetSelectedCoder(int coder) { m_nSelectedCoder = coder; }
    void SetClearedBy(DWORD who) { m_dwClearedBy = who; }
    const CGatewaySettings& Settings() const { return m_oSettings; }
};

// Collects the user agent's log texts.
struct LogTexts {
    std::mutex mutex;
    std::vector<std::string> texts;
    // Called with each text on the logging thread, after it is kept; set before that thread runs.
    std::function<void(const std::string&)> onText;
    static void Callback(const char* text, void* user) {
        auto* self = static_cast<LogTexts*>(user);
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            self->texts.emplace_back(text);
        }
        if (self->onText) self->onText(text);
    }
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> lock(mutex);
        return std::move(texts);
    }
};

// A user agent of `lines` tester lines on a line controller without media (nothing started),
// with a data handler of the given tick. The cycle user agent -> controller -> lines -> user
// agent is broken by the destructor.
class Rig {
public:
    explicit Rig(int lines = 4, int tickMs = 20, const std::string& registry = "")
        : m_registry(registry), ua(new SIPUAManager(lines, &LogTexts::Callback, &log, nullptr, nullptr)) {
        linectltest::ControllerOptions o;
        o.lines = lines;
        o.noMedia = TRUE;
        controller = linectltest::MakeController(o);
        handler = new SIPUADataHandler(lines, tickMs, ua.Get());
        SIPUATestAccess::SetDataHandler(ua, handler);
        for (int n = 0; n < lines; ++n) {
            CSmartPtr<TestLine> line(
                new TestLine(ua, static_cast<WORD>(n), controller, CSmartPtr<CDataHandler>(handler.Get()), 0));
            this->lines.push_back(line);
            EXPECT_EQ(controller->AddLine(CSmartPtr<CSLine>(line.Get())), 0u);
        }
        SIPUATestAccess::SetLineController(ua, controller);
    }
    ~Rig() {
        lines.clear();
        controller->Stop();  // releases the lines, and with them their references to the user agent
        SIPUATestAccess::SetLineController(ua, nullptr);
        ua->DrainEvents();
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    linectltest::Registry m_registry;
    LogTexts log;
    CSmartPtr<SIPUAManager> ua;
    CSmartPtr<CSManager> controller;
    CSmartPtr<SIPUADataHandler> handler;
    std::vector<CSmartPtr<TestLine>> lines;
};

}  // namespace sipuatest
