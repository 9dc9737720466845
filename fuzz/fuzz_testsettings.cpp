// The test application's settings file on arbitrary bytes: reading never fails, what is read
// keeps the file's invariants (at most 100 tests, each with a valid Test Code; port ranges a
// walk can use), and what is written reads back to the same values and writes the same text.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/hostname.h"
#include "platform/socketaddress.h"
#include "tester/ctestmanager.h"
#include "tester/settingsvalidation.h"

namespace {

std::string g_settings;
std::string g_folder;

void RemoveFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(g_folder, ignored);
}

int Resolver(const char*, DWORD* address) { return ParseIPv4Address("127.0.0.1", address) ? 0 : 1; }

std::string Read(const std::string& path) {
    std::string text;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

void Check(CTestManager& m) {
    if (m.GetNumberOfTests() < 0 || m.GetNumberOfTests() > CTestManager::MAX_TESTS) std::abort();
    for (int i = 0; i < m.GetNumberOfTests(); ++i) {
        if (!IsValidTestCode(m.GetTest(i).m_strTestCode)) std::abort();
    }
    if (!IsValidSipPortRange(m.GetSipStartPort(), m.GetSipEndPort())) std::abort();
    if (!IsValidRtpPortRange(m.GetRtpStartPort(), m.GetRtpEndPort())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char folder[] = "/tmp/fuzz_testsettings.XXXXXX";
    if (!mkdtemp(folder)) std::abort();
    g_folder = folder;
    std::atexit(RemoveFolder);
    setenv("XDG_DATA_HOME", folder, 1);
    SetHostResolverForTest(Resolver);
    CTestManager first;
    first.Init();
    g_settings = static_cast<const char*>(first.GetSettingsFile());
    if (g_settings.empty()) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) return 0;
    if (std::FILE* f = std::fopen(g_settings.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    std::string written;
    {
        CTestManager m;
        m.Init();
        Check(m);
        if (!m.SaveSettings()) std::abort();
        written = Read(g_settings);
    }
    CTestManager again;
    again.Init();
    Check(again);
    if (!again.SaveSettings()) std::abort();
    if (Read(g_settings) != written) {
        std::fprintf(stderr, "written first:\n%s\nwritten again:\n%s\n", written.c_str(), Read(g_settings).c_str());
        std::abort();
    }
    return 0;
}
