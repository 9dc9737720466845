// Tests that read the framework's settings: each writes its own settings file (the registry
// export text) into a temporary folder and points the settings store at it.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/settingsstore.h"
#include "testsupport/tempdir.h"
#include "toolkit/registry.h"

namespace sipctltest {

class RegistryFile {
public:
    // text: the lines after "REGEDIT4"; empty: no file at all.
    explicit RegistryFile(const std::string& text = "") : m_dir("sipctlreg") {
        const std::string path = m_dir.File("registry.reg");
        if (!text.empty()) std::ofstream(path, std::ios::binary) << "REGEDIT4\n\n" << text;
        CSettingsStore::Instance().UseFile(path);
        DeleteRegistryCache();
    }
    ~RegistryFile() {
        DeleteRegistryCache();
        CSettingsStore::Instance().UseFile(m_dir.File("absent.reg"));
    }
    RegistryFile(const RegistryFile&) = delete;
    RegistryFile& operator=(const RegistryFile&) = delete;

    // The key of the SIP call controller's settings and the one of its tables.
    static std::string Settings() { return "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ostrand\\SIPController\\CurrentVersion]\n"; }
    static std::string Tables() { return "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ostrand\\SIPController]\n"; }

private:
    testsupport::TempDir m_dir;
};

}  // namespace sipctltest
