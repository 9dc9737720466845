// The settings file parser on arbitrary bytes: it must never crash, and the tree it builds must
// hold: every key lies under the root and its parent keys exist.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/settingsstore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> problems;
    const SettingsTree tree =
        CSettingsStore::Parse(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.reg", &problems);
    for (const auto& entry : tree.keys) {
        const std::string& path = entry.first;
        if (path.rfind("hkey_local_machine", 0) != 0) std::abort();
        const size_t parent = path.rfind('\\');
        if (parent != std::string::npos && !tree.keys.count(path.substr(0, parent))) std::abort();
    }
    return 0;
}
