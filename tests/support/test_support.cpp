// The shared test helpers: bounded child processes, free ports, temporary folders and waits.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "testsupport/childprocess.h"
#include "testsupport/freeports.h"
#include "testsupport/savedenv.h"
#include "testsupport/sipp.h"
#include "testsupport/tempdir.h"
#include "testsupport/testdata.h"
#include "testsupport/waituntil.h"

using namespace testsupport;

namespace {

// Whether a process is gone (or only a zombie waiting for its new parent to reap it), waiting
// up to 10 s for it to get there.
bool GoneSoon(pid_t pid) {
    return WaitUntil(
        [pid] {
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string line;
            if (!std::getline(stat, line)) return true;
            const size_t close = line.rfind(')');
            return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
        },
        Millis(10000), Millis(20));
}

// The lowest port the kernel hands out for port-0 binds.
unsigned EphemeralLowForTest() {
    std::ifstream f("/proc/sys/net/ipv4/ip_local_port_range");
    unsigned low = 32768;
    return f >> low ? low : 32768;
}

pid_t ReadPid(const std::string& path) {
    pid_t pid = 0;
    WaitUntil(
        [&] {
            std::ifstream f(path);
            return f >> pid && pid > 0;
        },
        Millis(10000), Millis(20));
    return pid;
}

TEST(ChildProcess, CapturesOutputAndExitCode) {
    TempDir dir("childout");
    ASSERT_TRUE(dir.Ok()) << dir.Error();
    ChildProcess child;
    ASSERT_TRUE(child.Start({"sh", "-c", "echo to-out; echo to-err >&2; exit 3"}, dir.File("out"), dir.File("err")));
    ASSERT_TRUE(child.Wait(Millis(60000))) << child.Describe();
    EXPECT_EQ(child.ExitCode(), 3);
    EXPECT_FALSE(child.Killed());
    EXPECT_EQ(ReadFile(dir.File("out")), "to-out\n");
    EXPECT_EQ(ReadFile(dir.File("err")), "to-err\n");
    EXPECT_NE(child.Describe().find("exit 3"), std::string::npos) << child.Describe();

    // One file for both streams when no error file is named.
    ChildProcess merged;
    ASSERT_TRUE(merged.Start({"sh", "-c", "echo a; echo b >&2"}, dir.File("both")));
    ASSERT_TRUE(merged.Wait(Millis(60000)));
    EXPECT_EQ(ReadFile(dir.File("both")), "a\nb\n");
}

TEST(ChildProcess, BoundedWaitsKillTheGroupPastTheBound) {
    TempDir dir("childbound");
    ASSERT_TRUE(dir.Ok());

    // A child that ends on the signal it is asked to stop with.
    ChildProcess polite;
    ASSERT_TRUE(polite.Start({"sleep", "600"}, dir.File("polite")));
    EXPECT_FALSE(polite.Wait(Millis(100)));
    EXPECT_TRUE(polite.Running());
    EXPECT_TRUE(polite.Stop(SIGTERM, Millis(30000))) << polite.Describe();
    EXPECT_EQ(polite.Signal(), SIGTERM);
    EXPECT_FALSE(polite.Running());

    // A child (and its own child) that ignore it: killed past the grace, reaped all the same.
    ChildProcess stubborn;
    const std::string pidFile = dir.File("grandchild.pid");
    ASSERT_TRUE(stubborn.Start({"sh", "-c", "trap '' TERM INT; sleep 600 & echo $! > " + pidFile + "; wait"},
                               dir.File("stubborn")));
    const pid_t grandchild = ReadPid(pidFile);
    ASSERT_GT(grandchild, 0);
    EXPECT_FALSE(stubborn.Stop(SIGTERM, Millis(200)));
    EXPECT_TRUE(stubborn.Killed());
    EXPECT_FALSE(stubborn.Running());
    EXPECT_NE(stubborn.Describe().find("killed past its time limit"), std::string::npos);
    EXPECT_TRUE(GoneSoon(grandchild));
}

TEST(ChildProcess, NoChildOutlivesItsObject) {
    TempDir dir("childscope");
    ASSERT_TRUE(dir.Ok());
    pid_t running = 0, leftover = 0;
    {
        ChildProcess child;
        ASSERT_TRUE(child.Start({"sleep", "600"}, dir.File("a")));
        running = child.Pid();
    }
    EXPECT_TRUE(GoneSoon(running));

    // The child ends on its own but leaves a process of its group behind: reaping kills it.
    {
        ChildProcess child;
        const std::string pidFile = dir.File("leftover.pid");
        ASSERT_TRUE(child.Start({"sh", "-c", "sleep 600 & echo $! > " + pidFile}, dir.File("b")));
        ASSERT_TRUE(child.Wait(Millis(60000)));
        EXPECT_EQ(child.ExitCode(), 0);
        leftover = ReadPid(pidFile);
    }
    ASSERT_GT(leftover, 0);
    EXPECT_TRUE(GoneSoon(leftover));
}

TEST(RunCommand, ResultsOfEveryOutcome) {
    const CommandResult ok = RunCommand({"sh", "-c", "printf 'x\\ty'; echo warn >&2"});
    EXPECT_TRUE(ok.Ok()) << ok.description;
    EXPECT_EQ(ok.out, "x\ty");
    EXPECT_EQ(ok.err, "warn\n");

    const CommandResult failed = RunCommand({"sh", "-c", "echo why >&2; exit 2"});
    EXPECT_FALSE(failed.Ok());
    EXPECT_EQ(failed.exitCode, 2);
    EXPECT_NE(failed.description.find("why"), std::string::npos) << failed.description;

    const CommandResult hung = RunCommand({"sleep", "600"}, Millis(200));
    EXPECT_TRUE(hung.started);
    EXPECT_TRUE(hung.timedOut);
    EXPECT_FALSE(hung.Ok());

    const CommandResult missing = RunCommand({"no-such-program-vq"});
    EXPECT_FALSE(missing.started);
    EXPECT_NE(missing.description.find("no-such-program-vq"), std::string::npos);

    EXPECT_TRUE(HaveProgram("sh"));
    EXPECT_FALSE(HaveProgram("no-such-program-vq"));
}

TEST(TempDir, RemovedWithItsContentOnEveryPath) {
    std::string kept;
    try {
        TempDir dir("tempdirtest");
        ASSERT_TRUE(dir.Ok()) << dir.Error();
        kept = dir.Path();
        std::filesystem::create_directories(dir.File("a/b"));
        std::ofstream(dir.File("a/b/file")) << "data";
        throw 1;
    } catch (int) {
    }
    ASSERT_FALSE(kept.empty());
    EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST(FreePorts, SocketsAndProbedRanges) {
    UdpSocket a, b;
    ASSERT_TRUE(a.Ok());
    ASSERT_TRUE(b.Ok());
    EXPECT_NE(a.Port(), b.Port());
    ASSERT_TRUE(a.SendTo(b.Port(), "ping"));
    std::string got;
    uint16_t from = 0;
    ASSERT_TRUE(b.Receive(&got, Millis(10000), &from));
    EXPECT_EQ(got, "ping");
    EXPECT_EQ(from, a.Port());
    EXPECT_FALSE(b.Receive(&got, Millis(0)));

    // A port handed to a child lies below the port-0 range, where no port-0 bind can take it.
    const uint16_t one = FreeUdpPort();
    EXPECT_NE(one, 0);
    EXPECT_LT(one, EphemeralLowForTest());
    EXPECT_TRUE(UdpSocket(one).Ok());
    const uint16_t base = FreeUdpPortRange(4, true);
    ASSERT_NE(base, 0);
    EXPECT_EQ(base % 2, 0);
    for (uint16_t p = base; p < base + 4; ++p) {
        UdpSocket s(p);  // each port of the range is free to bind
        EXPECT_TRUE(s.Ok()) << p;
    }
}

TEST(FreePorts, HeldHereTellsThisProcessSocketsFromAnotherProcess) {
    uint16_t mine = 0;
    {
        UdpSocket s;
        ASSERT_TRUE(s.Ok());
        mine = s.Port();
        EXPECT_TRUE(UdpPortHeldHere(mine));
    }
    EXPECT_FALSE(UdpPortHeldHere(mine)) << "closed";
    // A port bound by a child process is not this process's.
    int toParent[2], toChild[2];
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(pipe(toChild), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(60);  // never outlives a stuck parent
        close(toChild[1]);
        close(toParent[0]);
        UdpSocket theirs;
        const uint16_t port = theirs.Port();
        if (write(toParent[1], &port, sizeof(port)) != sizeof(port)) _exit(1);
        char c;
        (void)!read(toChild[0], &c, 1);  // until the parent closes its end
        _exit(0);
    }
    close(toParent[1]);
    close(toChild[0]);
    uint16_t theirs = 0;
    pollfd p{toParent[0], POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 30000), 1);
    ASSERT_EQ(read(toParent[0], &theirs, sizeof(theirs)), static_cast<ssize_t>(sizeof(theirs)));
    EXPECT_NE(theirs, 0);
    EXPECT_FALSE(UdpSocket(theirs).Ok()) << "the child holds it";
    EXPECT_FALSE(UdpPortHeldHere(theirs));
    EXPECT_TRUE(UdpPortHeldBy(child, theirs));
    EXPECT_TRUE(UdpPortTakenElsewhere(theirs));
    {
        UdpSocket s;
        EXPECT_FALSE(UdpPortTakenElsewhere(s.Port())) << "held here";
        EXPECT_FALSE(UdpPortHeldBy(child, s.Port())) << "held here, not by the child";
    }
    close(toChild[1]);
    close(toParent[0]);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
}

// A sipp server whose port another process holds fails to bind and ends: its start says so
// instead of letting the test send to whoever holds the port. Its own port passes.
TEST(Sipp, AServerListensOnlyWhenItHoldsThePortItself) {
    if (!Sipp::Available()) GTEST_SKIP() << "sipp is not installed";
    TempDir dir("sippstart");
    ASSERT_TRUE(dir.Ok()) << dir.Error();
    const std::string scenario = dir.File("recv.xml");
    std::ofstream(scenario) << "<?xml version=\"1.0\"?>\n<scenario name=\"wait\">\n"
                               "  <recv request=\"INVITE\" timeout=\"100\"/>\n</scenario>\n";
    {
        const uint16_t port = FreeUdpPort();
        UdpSocket holder(port);
        ASSERT_TRUE(holder.Ok());
        Sipp sipp(dir, "taken");
        EXPECT_FALSE(sipp.StartServer(scenario, port, 1, {}, Millis(20000)));
        EXPECT_NE(sipp.Describe().find("another socket holds port " + std::to_string(port)), std::string::npos)
            << sipp.Describe();
    }
    Sipp sipp(dir, "free");
    EXPECT_TRUE(sipp.StartServer(scenario, FreeUdpPort(), 1, {}, Millis(20000))) << sipp.Describe();
    sipp.Kill();
}

TEST(WaitUntil, ReturnsOnceTheConditionHoldsAndGivesUpPastTheBound) {
    // Made true by another thread: the wait ends then, far below its bound.
    std::atomic<bool> done{false};
    const auto start = std::chrono::steady_clock::now();
    std::thread setter([&] {
        std::this_thread::sleep_for(Millis(50));
        done = true;
    });
    EXPECT_TRUE(WaitUntil([&] { return done.load(); }, Millis(60000)));
    setter.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, Millis(30000));

    // Never true: false once the scaled bound has passed, and the condition was asked after it.
    int asked = 0;
    std::chrono::steady_clock::time_point lastAsked;
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_FALSE(WaitUntil(
        [&] {
            ++asked;
            lastAsked = std::chrono::steady_clock::now();
            return false;
        },
        Millis(100), Millis(5)));
    EXPECT_GE(lastAsked - begin, Scaled(Millis(100)));
    EXPECT_GE(asked, 2);

    // True at the first look: no pause at all, even with a zero bound.
    EXPECT_TRUE(WaitUntil([] { return true; }, Millis(0)));
}

TEST(WaitUntil, TimeScaleIsAPositiveNumberOrOne) {
    const struct {
        const char* text;
        double scale;
    } cases[] = {{nullptr, 1}, {"", 1},  {"3", 3},  {"2.5", 2.5}, {"0.5", 0.5}, {"0", 1},
                 {"-2", 1},    {"x", 1}, {"2x", 1}, {"inf", 1},   {"nan", 1}};
    for (const auto& c : cases) EXPECT_EQ(ParseTimeScale(c.text), c.scale) << (c.text ? c.text : "(unset)");
    EXPECT_EQ(Scaled(Millis(1000)).count(), static_cast<long>(std::ceil(1000 * TimeScale())));
}

}  // namespace

// Runs below the port-0 range stay free for a while after the probe (bound at a start or after a
// restart), so every test process claims its runs against the others, the harness's scripts
// included: runs claimed here and by a script while this process lives never overlap, whatever
// the temporary-folder variables say, since both find the claims' folder by one rule.
TEST(FreePorts, RunsBelowThePortZeroRangeAreClaimedAgainstOtherProcesses) {
    constexpr unsigned kCount = 300;
    TempDir elsewhere("claimselsewhere");
    const std::string file = elsewhere.Path() + "/a-file";
    std::ofstream(file) << "x";
    // Each row's variables, for this process's claims and for the script's.
    const struct {
        const char* name;
        std::vector<std::pair<const char*, std::string>> set;
    } rows[] = {
        {"as given", {}},
        // Python's own temporary folder is TEMP or TMP when TMPDIR is not set.
        {"TEMP and TMP name another folder", {{"TEMP", elsewhere.Path()}, {"TMP", elsewhere.Path()}}},
        // Python's passes over a folder it cannot write in.
        {"TMPDIR names no folder", {{"TMPDIR", elsewhere.Path() + "/missing"}}},
        {"TMPDIR names a file", {{"TMPDIR", file}}},
        {"TMPDIR empty", {{"TMPDIR", ""}}},
    };
    const std::string peers = std::filesystem::path(VQ_TESTDATA).parent_path() / "peers";
    std::vector<unsigned> ours;  // claimed for as long as this process lives, so by every row
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> argv{"env"};
        {
            // Put back before the script starts: its start needs a temporary folder of its own.
            SavedEnvironment saved({"TEMP", "TMP", "TMPDIR"});
            for (const auto& [name, value] : row.set) {
                setenv(name, value.c_str(), 1);
                argv.push_back(std::string(name) + "=" + value);
            }
            for (int i = 0; i < 3; ++i) {
                const uint16_t base = FreeUdpPortRange(kCount, true);
                ASSERT_NE(base, 0);
                ours.push_back(base);
            }
        }
        argv.insert(argv.end(),
                    {"python3", "-c",
                     "import sys; sys.path.insert(0, '" + peers +
                         "'); import peerharness as h; "
                         "print(' '.join(str(h.free_ports(" +
                         std::to_string(kCount) + ", even=True, outside_ephemeral=True)) for _ in range(3)))"});
        const CommandResult script = RunCommand(argv);
        ASSERT_TRUE(script.Ok()) << script.description;
        std::vector<unsigned> runs(ours);
        std::istringstream theirs(script.out);
        for (unsigned base = 0; theirs >> base;) runs.push_back(base);
        ASSERT_EQ(runs.size(), ours.size() + 3) << script.out;
        std::sort(runs.begin(), runs.end());
        for (size_t i = 1; i < runs.size(); ++i)
            EXPECT_LE(runs[i - 1] + kCount, runs[i]) << "runs overlap at " << runs[i];
    }
}
