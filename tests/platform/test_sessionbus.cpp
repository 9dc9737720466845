// The session bus address settled before the toolkit starts: whatever the environment names, the
// libraries are left an address that never has them start a bus (no autolaunch, and an address
// of no transport where no bus is known), and the user's bus is kept wherever one is known.
#include "platform/sessionbus.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testsupport/savedenv.h"
#include "testsupport/tempdir.h"

namespace {

constexpr const char* ADDRESS = "DBUS_SESSION_BUS_ADDRESS";
constexpr const char* RUNTIME = "XDG_RUNTIME_DIR";

// What the runtime folder holds.
enum class Runtime { Unset, Empty, FileNamedBus, BusSocket };

class SessionBus : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.Ok()) << m_dir.Error(); }
    void TearDown() override {
        for (const int fd : m_sockets) close(fd);
    }

    // A runtime folder of the kind asked for, named name inside the test's folder; its path.
    std::string MakeRuntime(Runtime kind, const std::string& name) {
        unsetenv(RUNTIME);
        if (kind == Runtime::Unset) return "";
        const std::string folder = m_dir.File(name);
        EXPECT_EQ(mkdir(folder.c_str(), 0700), 0) << folder;
        setenv(RUNTIME, folder.c_str(), 1);
        const std::string bus = folder + "/bus";
        if (kind == Runtime::FileNamedBus) std::ofstream(bus) << "not a socket";
        if (kind == Runtime::BusSocket) {
            const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            EXPECT_GE(fd, 0);
            m_sockets.push_back(fd);
            sockaddr_un at{};
            at.sun_family = AF_UNIX;
            EXPECT_LT(bus.size(), sizeof(at.sun_path));
            std::strncpy(at.sun_path, bus.c_str(), sizeof(at.sun_path) - 1);
            EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof(at)), 0) << bus;
        }
        return folder;
    }

    testsupport::SavedEnvironment m_saved{ADDRESS, RUNTIME};
    testsupport::TempDir m_dir{"sessionbus"};
    std::vector<int> m_sockets;
};

// "RUNTIME" in an expected address stands for the runtime folder's path.
struct Case {
    const char* name;
    std::optional<std::string> given;  // DBUS_SESSION_BUS_ADDRESS, unset when none
    Runtime runtime;
    bool known;
    std::string settled;  // DBUS_SESSION_BUS_ADDRESS after SettleSessionBusAddress
};

TEST_F(SessionBus, NoLibraryIsLeftAnAddressThatStartsABus) {
    const Case cases[] = {
        // No address given: the user's bus in the runtime folder, or none.
        {"nothing", std::nullopt, Runtime::Unset, false, "disabled:"},
        {"runtime folder without a bus", std::nullopt, Runtime::Empty, false, "disabled:"},
        {"a file named bus", std::nullopt, Runtime::FileNamedBus, false, "disabled:"},
        {"the user's bus", std::nullopt, Runtime::BusSocket, true, "unix:path=RUNTIME/bus"},
        {"empty, as unset", "", Runtime::BusSocket, true, "unix:path=RUNTIME/bus"},
        {"empty, nothing", "", Runtime::Empty, false, "disabled:"},
        {"separators only", ";;", Runtime::Empty, false, "disabled:"},
        // An address given is used as given, whatever the runtime folder holds; one with no
        // bus behind it makes the libraries fail, never start one.
        {"given", "unix:path=/run/user/1000/bus,guid=0123", Runtime::BusSocket, true,
         "unix:path=/run/user/1000/bus,guid=0123"},
        {"given, dead", "unix:path=/nonexistent/bus", Runtime::Unset, true, "unix:path=/nonexistent/bus"},
        {"given, two", "unix:abstract=/tmp/dbus-x;tcp:host=localhost,port=1", Runtime::Unset, true,
         "unix:abstract=/tmp/dbus-x;tcp:host=localhost,port=1"},
        {"given none", "disabled:", Runtime::BusSocket, false, "disabled:"},
        // Autolaunch entries are dropped; with nothing left, as if none was given.
        {"autolaunch after another", "unix:path=/x;autolaunch:", Runtime::Unset, true, "unix:path=/x"},
        {"autolaunch first", "autolaunch:scope=*user;unix:path=/x", Runtime::Unset, true, "unix:path=/x"},
        {"autolaunch alone", "autolaunch:", Runtime::Empty, false, "disabled:"},
        {"autolaunch alone, the user's bus", "autolaunch:", Runtime::BusSocket, true, "unix:path=RUNTIME/bus"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string runtime = MakeRuntime(c.runtime, "run" + std::to_string(n++));
        if (c.given)
            setenv(ADDRESS, c.given->c_str(), 1);
        else
            unsetenv(ADDRESS);
        std::string settled = c.settled;
        if (const auto at = settled.find("RUNTIME"); at != std::string::npos) settled.replace(at, 7, runtime);

        EXPECT_EQ(SessionBusKnown(), c.known);
        SettleSessionBusAddress();
        const char* now = std::getenv(ADDRESS);
        ASSERT_NE(now, nullptr);
        EXPECT_EQ(std::string(now), settled);
        // Settled once and for all: the same answer, and nothing changes at a second time.
        EXPECT_EQ(SessionBusKnown(), c.known);
        SettleSessionBusAddress();
        EXPECT_EQ(std::string(std::getenv(ADDRESS)), settled);
    }
}

TEST_F(SessionBus, TheRuntimeFolderIsEscapedInTheAddress) {
    // Bytes outside [-0-9A-Za-z_/.\*] as %XX, as an address value must have them.
    const std::string plain = "-_/.0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    if (m_dir.Path().find_first_not_of(plain) != std::string::npos)
        GTEST_SKIP() << "the temporary folder's own path has bytes to escape: " << m_dir.Path();
    const std::string runtime = MakeRuntime(Runtime::BusSocket, "run time~%,=;");
    unsetenv(ADDRESS);
    SettleSessionBusAddress();
    EXPECT_EQ(std::string(std::getenv(ADDRESS)), "unix:path=" + m_dir.Path() + "/run%20time%7e%25%2c%3d%3b/bus");
}

}  // namespace
