/*
 * Lists the machine's IPv4 addresses and marks each one as up, loopback, wireless or tunnel.
 * ListIPv4Interfaces walks the getifaddrs list and, for each address, asks IsWirelessInterface and
 * IsTunnelInterface. Those two probe files under a device root folder joined by DevicePath. That
 * root is shared state guarded by g_rootMutex, and SetNetworkDeviceRootForTest can point it at
 * another folder so the probes run against a prepared tree.
 */
#include "platform/networkinterfaces.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

std::mutex g_rootMutex;
std::string g_root = "/sys/class/net";

// Joins root, interface name and leaf; with the default root, "eth0" and "type" give
// "/sys/class/net/eth0/type". The result is a copy, so the lock is held only while joining.
std::string DevicePath(const char* name, const char* leaf) {
    std::lock_guard<std::mutex> lock(g_rootMutex);
    return g_root + "/" + name + "/" + leaf;
}

// A name that cannot climb out of the device folder.
bool SafeName(const char* name) {
    return name && *name && std::strchr(name, '/') == nullptr && std::strcmp(name, ".") != 0 &&
           std::strcmp(name, "..") != 0;
}

// Any kind of entry counts, and stat follows links, so a link to a folder also exists.
bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Hardware types (ARPHRD_*) of the kernel's tunnel devices.
bool IsTunnelHardwareType(long type) {
    switch (type) {
    case 768:    // IP-in-IP
    case 769:    // IPv6-in-IPv6
    case 776:    // SIT (IPv6-in-IPv4)
    case 778:    // GRE
    case 823:    // GRE over IPv6
    case 65534:  // no hardware header: tun devices, WireGuard
        return true;
    default: return false;
    }
}

}  // namespace

bool IsWirelessInterface(const char* name) {
    if (!SafeName(name)) return false;
    // Wi-Fi drivers publish a "wireless" folder, or the "phy80211" link of their radio.
    return Exists(DevicePath(name, "wireless")) || Exists(DevicePath(name, "phy80211"));
}

bool IsTunnelInterface(const char* name) {
    if (!SafeName(name)) return false;
    if (Exists(DevicePath(name, "tun_flags"))) return true;  // tun and tap devices
    // The "type" file holds the hardware type as a decimal number; a missing, unreadable or
    // non-numeric file counts as no tunnel.
    std::FILE* f = std::fopen(DevicePath(name, "type").c_str(), "r");
    if (!f) return false;
    long type = -1;
    const bool read = std::fscanf(f, "%ld", &type) == 1;
    std::fclose(f);
    return read && IsTunnelHardwareType(type);
}

bool ListIPv4Interfaces(std::vector<NetworkInterfaceInfo>* out) {
    if (!out) return false;
    out->clear();
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        // Only IPv4 entries are kept; getifaddrs also returns other families and entries with no
        // address, and lists one interface once per address.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !i->ifa_name) continue;
        NetworkInterfaceInfo info{};
        std::snprintf(info.szName, sizeof(info.szName), "%s", i->ifa_name);
        // if_nametoindex gives 0 when the name has no index.
        info.dwIndex = if_nametoindex(i->ifa_name);
        info.dwAddress = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
        // Without an IPv4 netmask, dwMask keeps the zero from value-initialisation.
        if (i->ifa_netmask && i->ifa_netmask->sa_family == AF_INET)
            info.dwMask = reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr;
        info.bUp = (i->ifa_flags & IFF_UP) != 0;
        info.bLoopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
        info.bWireless = IsWirelessInterface(i->ifa_name);
        info.bTunnel = IsTunnelInterface(i->ifa_name);
        out->push_back(info);
    }
    freeifaddrs(list);
    return true;
}

void SetNetworkDeviceRootForTest(const char* root) {
    std::lock_guard<std::mutex> lock(g_rootMutex);
    g_root = root ? root : "/sys/class/net";
}
