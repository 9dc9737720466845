// The computer's network interfaces with their IPv4 addresses, classified as the test engine
// needs to pick a source address: wired interfaces first, wireless, loopback and tunnel ones
// after them.
//
// Thread safety: any thread; each call reads the system's current list.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/wintypes.h"

// Room for an interface name and its NUL (the system's limit is 15 characters).
inline constexpr std::size_t INTERFACE_NAME_SIZE = 16;

// One IPv4 address of one interface. An interface with several addresses gives one entry for
// each, in the system's order, all with the same index.
struct NetworkInterfaceInfo {
    char szName[INTERFACE_NAME_SIZE];  // "eth0", "wlan0", "lo"
    DWORD dwIndex;                     // the system's interface index (never 0)
    DWORD dwAddress;                   // network order
    DWORD dwMask;                      // network order
    bool bUp;                          // administratively up
    bool bLoopback;
    bool bWireless;  // a Wi-Fi device
    bool bTunnel;    // a tunnel: IP-in-IP, GRE, SIT, a tun/tap device, WireGuard and other VPNs
};

// Replaces *out with the IPv4 addresses of every interface, up or not. FALSE (and *out
// emptied) when the system's list cannot be read.
bool ListIPv4Interfaces(std::vector<NetworkInterfaceInfo>* out);

// Whether the named interface is a wireless or a tunnel device, from the system's device
// folder (/sys/class/net/<name>). An unknown name is neither.
bool IsWirelessInterface(const char* name);
bool IsTunnelInterface(const char* name);

// For tests: reads the device folders under root (a tree shaped like /sys/class/net) instead;
// NULL goes back to the system's. Set it before the threads that list interfaces start.
void SetNetworkDeviceRootForTest(const char* root);
