// Helpers of the line controller's tests: a settings file per test, lines that count the events
// that reach them, a data handler that does nothing, a controller with its lines added, and the
// standard output of a call captured.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <vector>

#include "linectl/csline.h"
#include "linectl/csmanager.h"
#include "platform/settingsstore.h"
#include "testsupport/tempdir.h"
#include "toolkit/registry.h"

namespace linectltest {

// The settings key of a component and the key of its tables.
inline std::string Settings(const std::string& component) {
    return "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ostrand\\" + component + "\\CurrentVersion]\n";
}
inline std::string Tables(const std::string& component) {
    return "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ostrand\\" + component + "]\n";
}
inline std::string Dword(const std::string& name, unsigned long value) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08lx", value);
    return "\"" + name + "\"=dword:" + hex + "\n";
}
inline std::string Text(const std::string& name, const std::string& value) {
    return "\"" + name + "\"=\"" + value + "\"\n";
}
inline std::string Multi(const std::string& name, const std::vector<std::string>& rows) {
    std::string out = "\"" + name + "\"=multi:";
    for (size_t i = 0; i < rows.size(); ++i) out += (i ? ",\"" : "\"") + rows[i] + "\"";
    return out + "\n";
}

// The settings store reads the given registry text (the lines after "REGEDIT4") for the life of
// the object; an empty text means no file at all.
class Registry {
public:
    explicit Registry(const std::string& text = "") : m_dir("linectlreg") { Use(text); }
    ~Registry() {
        DeleteRegistryCache();
        CSettingsStore::Instance().UseFile(m_dir.File("absent.reg"));
    }
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    void Use(const std::string& text) {
        const std::string path = m_dir.File(std::to_string(++m_files) + ".reg");
        if (!text.empty()) std::ofstream(path, std::ios::binary) << "REGEDIT4\n" << text;
        CSettingsStore::Instance().UseFile(path);
        if (!text.empty()) {
            EXPECT_TRUE(CSettingsStore::Instance().LastProblems().empty())
                << CSettingsStore::Instance().LastProblems().front();
        }
        DeleteRegistryCache();
    }

private:
    testsupport::TempDir m_dir;
    int m_files = 0;
};

class NullDataHandler : public CDataHandler {
public:
    int GetData(BYTE*, DWORD, DWORD, DWORD* dataType, char*) override {
        *dataType = 0;
        return 0;
    }
    int PutData(DWORD*, const BYTE*, DWORD) override { return 0; }
    int EnableChannel(DWORD) override { return 0; }
    int DisableChannel(DWORD) override { return 0; }
};

// A line that counts what reaches OnEvent and answers with a chosen result.
class CountingLine : public CSLine {
public:
    CountingLine(WORD number, CSmartPtr<CSManager> manager, CSmartPtr<CDataHandler> handler = nullptr)
        : CSLine(number, manager, handler) {}
    int OnEvent(int event, WORD dialog) override {
        events.push_back(event);
        dialogs.push_back(dialog);
        return result;
    }
    // Per-call values a test may set to see the reset put them back.
    void Dirty() {
        m_nSelectedCoder = 18;
        m_dwClearedBy = CLEARED_BY_FAR_END;
        m_bConnected = TRUE;
        m_bDataSessionStarted = TRUE;
        m_oLocalMedia.m_dwCoderCount = 1;
        m_strServiceCode = "x";
        m_szDialPlan[0] = 'p';
        m_dwCallStartTick = 7;
    }
    bool IsDataSessionStarted() const { return m_bDataSessionStarted; }
    DWORD LocalCoderCount() const { return m_oLocalMedia.m_dwCoderCount; }
    DWORD DigitWriteIndex() const { return m_dwDigitWrite; }

    std::vector<int> events;
    std::vector<WORD> dialogs;
    int result = 0;
};

struct ControllerOptions {
    int lines = 4;
    const char* localIP = "127.0.0.1";
    WORD sipPort = 0;
    BOOL noMedia = FALSE;
    const char* instanceName = nullptr;
    CSNotificationHandler* handler = nullptr;
    const char* proxy = "127.0.0.1:5060";
    BOOL registration = FALSE;
};

inline CSmartPtr<CSManager> MakeController(const ControllerOptions& o) {
    return CSmartPtr<CSManager>(new CSManager(o.lines, nullptr, nullptr, 0xFFFFFFFF, o.instanceName, o.handler, 0,
                                              o.localIP, 1, o.noMedia, 0, o.sipPort, "user", "secret-password", FALSE,
                                              FALSE, FALSE, o.registration, o.proxy));
}

// Adds one line per number, all sharing one data handler.
inline void AddLines(CSManager* manager, int lines) {
    CSmartPtr<CDataHandler> handler(new NullDataHandler);
    for (int n = 0; n < lines; ++n)
        ASSERT_EQ(manager->AddLine(CSmartPtr<CSLine>(new CountingLine(static_cast<WORD>(n), manager, handler))), 0u);
}

// What a call writes to standard output.
template <class F>
std::string CaptureStdout(F call) {
    ::testing::internal::CaptureStdout();
    call();
    return ::testing::internal::GetCapturedStdout();
}

}  // namespace linectltest
