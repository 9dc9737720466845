// Settings reads as the media and SIP code make them: a value found once (a cache hit) and a
// value that is missing (looked up in the settings store every time).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/settingsstore.h"
#include "toolkit/registry.h"

namespace {

void UseSettings() {
    static const std::string path = [] {
        const std::string p =
            (std::filesystem::temp_directory_path() / ("bench-registry-" + std::to_string(::getpid()) + ".reg"))
                .string();
        std::ofstream(p) << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ostrand\\MediaGateway\\CurrentVersion]\n"
                            "\"FramesPerPacket\"=dword:2\n";
        CSettingsStore::Instance().UseFile(p);
        return p;
    }();
    (void)path;
}

void BM_SettingFoundCached(benchmark::State& state) {
    UseSettings();
    DWORD v = 0;
    for (auto _ : state) {
        GetDWORDFromRegistry("MediaGateway", "FramesPerPacket", &v, 1, TRUE);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_SettingFoundCached)->ThreadRange(1, 4);

void BM_SettingMissing(benchmark::State& state) {
    UseSettings();
    DWORD v = 0;
    for (auto _ : state) {
        GetDWORDFromRegistry("MediaGateway.trunk1", "FramesPerPacket", &v, 1, FALSE);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_SettingMissing)->ThreadRange(1, 4);

}  // namespace
