/*
 * Tests the IPv4 helpers: strict dotted-address parsing and formatting, the network-order address
 * value type, name resolution through a resolver that tests can swap out, host name and local
 * address lookup, and raising the open-file limit. The resolver tests install a fake with
 * SetHostResolverForTest and put the previous function back afterwards. The fakes keep their
 * counters and answers in statics, so each test sets or resets what it reads before use. Local
 * address checks compare against an interface address read separately with getifaddrs.
 */
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/hostname.h"
#include "platform/processlimits.h"
#include "platform/socketaddress.h"

#include <sys/resource.h>

namespace {

TEST(SocketAddress, DottedTextParsesStrictly) {
    struct Case {
        const char* text;
        bool valid;
        BYTE b[4];
    };
    const Case cases[] = {
        {"127.0.0.1", true, {127, 0, 0, 1}},
        {"0.0.0.0", true, {0, 0, 0, 0}},
        {"255.255.255.255", true, {255, 255, 255, 255}},  // a real address here, not "no address"
        {"192.168.10.200", true, {192, 168, 10, 200}},
        {"256.0.0.1", false, {}},
        {"1.2.3", false, {}},  // the short forms a lenient parser widens
        {"1.2.3.4.5", false, {}},
        {"010.0.0.1", false, {}},  // octal to some readers, decimal to others
        {"0x7f.0.0.1", false, {}},
        {" 1.2.3.4", false, {}},
        {"1.2.3.4 ", false, {}},
        {"1.2.3.4:5060", false, {}},
        {"", false, {}},
        {"localhost", false, {}},
    };
    for (const Case& c : cases) {
        // Starts as a marker value so a refused parse can be shown to leave the output untouched.
        DWORD a = 0xDEADBEEF;
        EXPECT_EQ(ParseIPv4Address(c.text, &a) != FALSE, c.valid) << c.text;
        if (c.valid) {
            BYTE b[4];
            std::memcpy(b, &a, 4);  // network order: the bytes read as the text does
            EXPECT_EQ(std::memcmp(b, c.b, 4), 0) << c.text;
            char text[IPV4_TEXT_SIZE];
            // Formatting the parsed value must give back the accepted text exactly, which works
            // because every valid case is written in canonical form.
            EXPECT_STREQ(FormatIPv4Address(a, text), c.text);
        } else {
            EXPECT_EQ(a, 0xDEADBEEFu) << c.text;
        }
    }
    // Null text and a null output are refused with FALSE.
    EXPECT_FALSE(ParseIPv4Address(nullptr, nullptr));
}

TEST(SocketAddress, ValueTypeKeepsNetworkOrderInside) {
    // IPV4_LOOPBACK is compared with htonl(INADDR_LOOPBACK), so the constructor takes the address
    // already in network order, while the port goes in as a host-order number.
    CSocketAddress a(IPV4_LOOPBACK, 5060);
    EXPECT_EQ(a.Port(), 5060);
    EXPECT_EQ(a.PortNetworkOrder(), htons(5060));
    EXPECT_EQ(a.Address(), htonl(INADDR_LOOPBACK));
    EXPECT_TRUE(IsLoopbackIPv4(a.Address()));

    CSocketAddress b;
    // The same text and port must give a value equal to the one built directly, so equality
    // compares address and port as stored.
    ASSERT_TRUE(b.SetFromText("127.0.0.1", 5060));
    EXPECT_EQ(a, b);
    EXPECT_FALSE(b.SetFromText("127.0.0.256", 7));
    EXPECT_EQ(a, b);  // a failed parse changes nothing
    // Now only the port differs, and that is enough to make the two values unequal.
    b.SetPort(5061);
    EXPECT_NE(a, b);
    char text[IPV4_TEXT_SIZE];
    EXPECT_STREQ(b.AddressText(text), "127.0.0.1");

    EXPECT_EQ(HostToNet32(0x01020304u), htonl(0x01020304u));
    EXPECT_EQ(NetToHost16(HostToNet16(0xABCD)), 0xABCD);
    EXPECT_FALSE(IsLoopbackIPv4(HostToNet32(0x80000001u)));
}

// A resolver that records what it was asked and answers from a small table.
struct FakeResolver {
    // These are static so the plain function pointer given to SetHostResolverForTest can reach
    // them. SetUp resets calls but not lastName.
    static inline int calls = 0;
    static inline std::string lastName;
    static int Resolve(const char* name, DWORD* out) {
        ++calls;
        lastName = name;
        if (std::strcmp(name, "proxy.test") == 0) {
            *out = HostToNet32(0x0A000005u);  // 10.0.0.5
            return 0;
        }
        // WSATRY_AGAIN lets the tests check that a temporary-failure code is passed through
        // unchanged.
        if (std::strcmp(name, "slow.test") == 0) return WSATRY_AGAIN;
        return WSAHOST_NOT_FOUND;
    }
};

class ResolverTest : public ::testing::Test {
protected:
    void SetUp() override {
        FakeResolver::calls = 0;
        // The previous resolver is kept so TearDown can restore it for later tests.
        m_previous = SetHostResolverForTest(&FakeResolver::Resolve);
    }
    void TearDown() override { SetHostResolverForTest(m_previous); }
    HostResolverFunction m_previous = nullptr;
};

TEST_F(ResolverTest, DottedAddressesNeverReachTheResolver) {
    DWORD a = 0;
    // A strict dotted address is parsed locally, so the fake is never asked.
    EXPECT_EQ(ResolveIPv4Address("192.0.2.7", &a), 0);
    EXPECT_EQ(a, HostToNet32(0xC0000207u));
    EXPECT_EQ(ResolveIPv4Address("255.255.255.255", &a), 0);
    EXPECT_EQ(FakeResolver::calls, 0);

    // The lenient numeric forms are neither addresses nor names: refused without a lookup, so
    // the system's resolver cannot read them as addresses after all.
    for (const char* numeric : {"010.0.0.1", "10.1", "2130706433", "0x7f.0.0.1", "1.2.3.0x1", "1.2.3.4."}) {
        // Reset before each call to show that the output is left alone when a name is refused.
        a = 0x11111111;
        EXPECT_EQ(ResolveIPv4Address(numeric, &a), WSAHOST_NOT_FOUND) << numeric;
        EXPECT_EQ(a, 0x11111111u);
    }
    EXPECT_EQ(FakeResolver::calls, 0);

    // A name with digits is still a name.
    EXPECT_EQ(ResolveIPv4Address("10.0.0.5.test", &a), WSAHOST_NOT_FOUND);
    EXPECT_EQ(FakeResolver::calls, 1);
    EXPECT_EQ(FakeResolver::lastName, "10.0.0.5.test");
}

TEST_F(ResolverTest, NamesResolveOrFailWithTheirCode) {
    DWORD a = 0x11111111;
    EXPECT_EQ(ResolveIPv4Address("proxy.test", &a), 0);
    EXPECT_EQ(a, HostToNet32(0x0A000005u));

    struct Case {
        const char* host;
        int code;
    };
    const Case failures[] = {{"nowhere.test", WSAHOST_NOT_FOUND},
                             {"slow.test", WSATRY_AGAIN},
                             {"", WSAHOST_NOT_FOUND},
                             {nullptr, WSAHOST_NOT_FOUND}};
    for (const Case& c : failures) {
        a = 0x11111111;
        EXPECT_EQ(ResolveIPv4Address(c.host, &a), c.code) << (c.host ? c.host : "NULL");
        // The same code is also left as the last socket error.
        EXPECT_EQ(WSAGetLastError(), c.code);
        EXPECT_EQ(a, 0x11111111u);  // untouched on failure
    }
    EXPECT_EQ(FakeResolver::calls, 3);  // "" and NULL are refused without asking
}

TEST(HostName, WholeNameAndTooSmallBuffer) {
    // Zero-filled and given one byte less than its size, so the expected name stays terminated
    // even if it fills the buffer.
    char expected[HOST_NAME_TEXT_SIZE] = {};
    ASSERT_EQ(gethostname(expected, sizeof(expected) - 1), 0);
    char name[HOST_NAME_TEXT_SIZE];
    ASSERT_TRUE(GetHostName(name, sizeof(name)));
    EXPECT_STREQ(name, expected);

    const std::size_t len = std::strlen(expected);
    char exact[HOST_NAME_TEXT_SIZE];
    // len + 1 is exactly enough room for the name and its terminator. One byte less fails and
    // leaves an empty string.
    EXPECT_TRUE(GetHostName(exact, len + 1));
    EXPECT_FALSE(GetHostName(exact, len));  // never cut short
    EXPECT_STREQ(exact, "");
}

// The first non-loopback IPv4 address of an interface that is up, read here independently.
bool FirstNonLoopback(DWORD* out) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool found = false;
    for (ifaddrs* i = list; i && !found; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
        *out = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
        // A 127 first octet is rejected even on an interface without the loopback flag. Because of
        // !found in the loop condition, the loop stops at the first address that is accepted.
        found = (ntohl(*out) >> 24) != 127;
    }
    // Freed on every path once getifaddrs has succeeded.
    freeifaddrs(list);
    return found;
}

struct MappedHostResolver {
    static inline DWORD answer = 0;
    static inline int code = 0;
    // Ignores the name. code picks either success with answer or a failure, so one test can drive
    // each branch of GetLocalIPv4Address.
    static int Resolve(const char*, DWORD* out) {
        if (code == 0) *out = answer;
        return code;
    }
};

TEST(HostName, LocalAddressAvoidsLoopbackWhenTheHostHasAnother) {
    const HostResolverFunction previous = SetHostResolverForTest(&MappedHostResolver::Resolve);
    DWORD interfaceAddress = 0;
    // Read first, so the expectations can depend on whether this machine has a non-loopback
    // interface.
    const bool hasInterface = FirstNonLoopback(&interfaceAddress);

    // The name maps to a real address: that one.
    MappedHostResolver::code = 0;
    MappedHostResolver::answer = HostToNet32(0xC0A80A0Bu);
    DWORD a = 0;
    EXPECT_EQ(GetLocalIPv4Address(&a), 0);
    EXPECT_EQ(a, HostToNet32(0xC0A80A0Bu));

    // Debian's 127.0.1.1 mapping, and a name that does not resolve: an interface address.
    MappedHostResolver::answer = HostToNet32(0x7F000101u);
    a = 0;
    EXPECT_EQ(GetLocalIPv4Address(&a), 0);
    // A loopback answer is replaced by the interface address when there is one. Otherwise the
    // loopback answer itself is returned.
    EXPECT_EQ(a, hasInterface ? interfaceAddress : HostToNet32(0x7F000101u));

    MappedHostResolver::code = WSAHOST_NOT_FOUND;
    a = 0;
    if (hasInterface) {
        EXPECT_EQ(GetLocalIPv4Address(&a), 0);
        EXPECT_EQ(a, interfaceAddress);
    } else {
        // With neither a resolvable name nor an interface, the resolver's failure code is
        // returned.
        EXPECT_EQ(GetLocalIPv4Address(&a), WSAHOST_NOT_FOUND);
    }
    // Restored by hand, because this test does not use the ResolverTest fixture.
    SetHostResolverForTest(previous);
}

TEST(ProcessLimits, OpenFileLimitRaisedUpToTheHardLimit) {
    rlimit before;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    DWORD current = 0;
    EXPECT_TRUE(RaiseOpenFileLimit(16, &current));  // already enough: nothing to do, never lowered
    rlimit after;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
    EXPECT_EQ(after.rlim_cur, before.rlim_cur);

    // Runs only where the hard limit is finite and low enough that hard + 1 fits in a DWORD
    // without wrapping.
    if (before.rlim_max != RLIM_INFINITY && before.rlim_max < 0xFFFFFFF0u) {
        const DWORD hard = static_cast<DWORD>(before.rlim_max);
        EXPECT_TRUE(RaiseOpenFileLimit(hard, &current));
        EXPECT_EQ(current, hard);
        EXPECT_FALSE(RaiseOpenFileLimit(hard + 1, &current));  // capped, and says so
        EXPECT_EQ(current, hard);
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
        EXPECT_EQ(after.rlim_cur, before.rlim_max);
    }
    // Puts the soft limit back so the raised value does not carry into later tests in the same
    // process.
    setrlimit(RLIMIT_NOFILE, &before);
}

}  // namespace
