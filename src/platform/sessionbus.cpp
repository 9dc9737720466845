#include "platform/sessionbus.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/userfolders.h"

namespace {

constexpr const char* ADDRESS_VARIABLE = "DBUS_SESSION_BUS_ADDRESS";
constexpr const char* NO_BUS = "disabled:";

// The entries of a D-Bus address ("transport:key=value,...;transport:..."), empty ones left out.
std::vector<std::string> Entries(const std::string& address) {
    std::vector<std::string> entries;
    std::string::size_type start = 0;
    while (start <= address.size()) {
        std::string::size_type end = address.find(';', start);
        if (end == std::string::npos) end = address.size();
        if (end > start) entries.push_back(address.substr(start, end - start));
        start = end + 1;
    }
    return entries;
}

std::string Transport(const std::string& entry) { return entry.substr(0, entry.find(':')); }

// The libraries run dbus-launch for an "autolaunch:" entry as they do with no address at all.
bool Autolaunches(const std::string& entry) { return Transport(entry) == "autolaunch"; }

// A value in a D-Bus address: bytes other than [-0-9A-Za-z_/.\*] as %XX.
std::string Escaped(const std::string& value) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= 'a' && byte <= 'z') || byte == '-' || byte == '_' || byte == '/' || byte == '.' ||
                           byte == '\\' || byte == '*';
        if (plain) {
            out += c;
        } else {
            out += '%';
            out += HEX[byte >> 4];
            out += HEX[byte & 0xF];
        }
    }
    return out;
}

// The user's bus socket in the runtime folder as an address, as the libraries take it: a socket
// owned by this user ("" when there is none).
std::string RuntimeFolderBus() {
    std::string folder;
    if (!GetUserRuntimeFolder(&folder)) return "";
    const std::string path = folder + "/bus";
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || st.st_uid != geteuid() || !S_ISSOCK(st.st_mode)) return "";
    return "unix:path=" + Escaped(path);
}

// The address given in the environment, nullptr when it is unset or empty (the libraries then
// look further, as without one).
const char* GivenAddress() {
    const char* given = std::getenv(ADDRESS_VARIABLE);
    return given && *given ? given : nullptr;
}

}  // namespace

bool SessionBusKnown() {
    const char* given = GivenAddress();
    const std::vector<std::string> entries = given ? Entries(given) : std::vector<std::string>();
    bool named = false;
    for (const std::string& entry : entries) {
        if (Autolaunches(entry)) continue;
        if (Transport(entry) != "disabled") return true;
        named = true;
    }
    return !named && !RuntimeFolderBus().empty();
}

void SettleSessionBusAddress() {
    const char* given = GivenAddress();
    std::string address;
    bool autolaunch = false;
    if (given) {
        for (const std::string& entry : Entries(given)) {
            if (Autolaunches(entry)) {
                autolaunch = true;
                continue;
            }
            if (!address.empty()) address += ';';
            address += entry;
        }
        if (!autolaunch && !address.empty()) address = given;
    }
    if (address.empty()) address = RuntimeFolderBus();
    if (address.empty()) address = NO_BUS;
    if (!given || address != given) setenv(ADDRESS_VARIABLE, address.c_str(), 1);
}
