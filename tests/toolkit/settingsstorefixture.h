// Test fixture: each test reads its own temporary settings-store file through a fresh value cache.
//
// UseStore takes a compact form, converted line by line to the store's registry-export text:
//   [Component]            the component's settings key (…\Ostrand\Component\CurrentVersion)
//   Name = dword:500       a 32-bit number, written in decimal here
//   Name = sz:any text     a text value, taken to the end of the line
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/settingsstore.h"
#include "toolkit/registry.h"

class SettingsStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir =
            std::filesystem::temp_directory_path() / ("gateway-settings-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(m_dir);
        m_path = (m_dir / "registry.reg").string();
        // No file at all until a test writes one.
        CSettingsStore::Instance().UseFile((m_dir / "absent.reg").string());
        DeleteRegistryCache();
    }
    void TearDown() override {
        DeleteRegistryCache();
        CSettingsStore::Instance().UseFile((m_dir / "absent.reg").string());
        std::filesystem::remove_all(m_dir);
    }

    void UseStore(const std::string& compact) {
        std::ofstream(m_path, std::ios::binary) << "REGEDIT4\n" << ToRegistryText(compact);
        CSettingsStore::Instance().UseFile(m_path);
        ASSERT_TRUE(CSettingsStore::Instance().LastProblems().empty())
            << CSettingsStore::Instance().LastProblems().front();
        DeleteRegistryCache();
    }

private:
    static std::string ToRegistryText(const std::string& compact) {
        std::istringstream in(compact);
        std::string out;
        for (std::string line; std::getline(in, line);) {
            if (line.empty()) continue;
            if (line[0] == '[') {
                out += "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ostrand\\" + line.substr(1, line.size() - 2) +
                       "\\CurrentVersion]\n";
                continue;
            }
            const size_t eq = line.find(" = ");
            const std::string name = line.substr(0, eq);
            const std::string value = line.substr(eq + 3);
            if (value.rfind("dword:", 0) == 0) {
                char hex[16];
                std::snprintf(hex, sizeof hex, "%08lx", std::stoul(value.substr(6)));
                out += "\"" + name + "\"=dword:" + hex + "\n";
            } else {
                std::string text;
                for (char c : value.substr(3)) {
                    if (c == '\\' || c == '"') text += '\\';
                    text += c;
                }
                out += "\"" + name + "\"=\"" + text + "\"\n";
            }
        }
        return out;
    }

    std::filesystem::path m_dir;
    std::string m_path;
};
