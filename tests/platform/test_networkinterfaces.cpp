/*
 * Tests the network-interface helpers against a fake device tree and against the live system. The
 * fixture builds a temporary folder holding one subfolder per device, each with a type file and
 * sometimes a marker entry. It points the library at that folder with SetNetworkDeviceRootForTest
 * and sets the root back to nullptr in TearDown. The listing test reads the real interfaces and
 * checks the loopback entry.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "platform/networkinterfaces.h"
#include "platform/socketaddress.h"
#include "testsupport/tempdir.h"

namespace {

// A small tree shaped like /sys/class/net with one device of each kind.
class FakeDevices : public ::testing::Test {
protected:
    void SetUp() override {
        // Ends SetUp before any device is written if the temporary folder could not be made.
        ASSERT_TRUE(m_dir.Ok()) << m_dir.Error();
        m_root = m_dir.Path();
        Device("eth0", "1");
        Device("wlan0", "1");
        Dir("wlan0/wireless");
        Device("wlp2s0", "1");
        Dir("wlp2s0/phy80211");
        Device("tun0", "65534");
        Device("tap0", "1");
        // tap0 has the same type value as eth0, so its tun_flags file is what marks it as a
        // tunnel.
        File("tap0/tun_flags", "0x1002");
        Device("gre1", "778");
        Device("sit0", "776");
        Device("wg0", "65534");
        Device("ppp0", "512");
        Device("lo", "772");
        SetNetworkDeviceRootForTest(m_root.c_str());
    }
    void TearDown() override { SetNetworkDeviceRootForTest(nullptr); }
    // An ASSERT inside a helper only returns from the helper, but the failure is still recorded
    // against the test.
    void Dir(const std::string& rel) { ASSERT_EQ(mkdir((m_root + "/" + rel).c_str(), 0755), 0) << rel; }
    void File(const std::string& rel, const std::string& text) { std::ofstream(m_root + "/" + rel) << text << "\n"; }
    void Device(const std::string& name, const std::string& type) {
        Dir(name);
        File(name + "/type", type);
    }
    testsupport::TempDir m_dir{"netdev"};
    std::string m_root;
};

TEST_F(FakeDevices, WirelessAndTunnelDevicesAreRecognised) {
    struct Case {
        const char* name;
        bool wireless, tunnel;
    };
    const Case cases[] = {
        {"eth0", false, false}, {"wlan0", true, false},     {"wlp2s0", true, false}, {"tun0", false, true},
        {"tap0", false, true},  {"gre1", false, true},      {"sit0", false, true},   {"wg0", false, true},
        {"ppp0", false, false},  // a DSL link is the way out, not a tunnel
        {"lo", false, false},   {"missing0", false, false}, {"..", false, false},    {"../eth0", false, false},
    };
    // The last cases are a missing device and names with path parts, and both checks answer false
    // for all of them.
    for (const Case& c : cases) {
        EXPECT_EQ(IsWirelessInterface(c.name), c.wireless) << c.name;
        EXPECT_EQ(IsTunnelInterface(c.name), c.tunnel) << c.name;
    }
    EXPECT_FALSE(IsWirelessInterface(nullptr));
    EXPECT_FALSE(IsTunnelInterface(""));
}

TEST(NetworkInterfaces, LoopbackIsListedWithItsMask) {
    std::vector<NetworkInterfaceInfo> list(3);  // replaced, not appended to
    ASSERT_TRUE(ListIPv4Interfaces(&list));
    bool sawLoopback = false;
    for (const NetworkInterfaceInfo& i : list) {
        EXPECT_NE(i.dwIndex, 0u) << i.szName;
        EXPECT_GT(std::strlen(i.szName), 0u);
        if (i.bLoopback && i.dwAddress == IPV4_LOOPBACK) {
            sawLoopback = true;
            // The mask is held in network order, like the address.
            EXPECT_EQ(i.dwMask, HostToNet32(0xFF000000u));
            EXPECT_STREQ(i.szName, "lo");
            EXPECT_FALSE(i.bWireless);
            EXPECT_FALSE(i.bTunnel);
        }
    }
    EXPECT_TRUE(sawLoopback);
    EXPECT_FALSE(ListIPv4Interfaces(nullptr));
}

}  // namespace
