// sipp (Debian sip-tester) as a SIP peer of a test, with a scenario file from the repository:
//
//   testsupport::TempDir dir("sippcall");
//   testsupport::Sipp uas(dir);
//   ASSERT_TRUE(uas.StartServer(scenario, port)) << uas.Describe();  // returns once it listens
//   ... let the system call 127.0.0.1:port ...
//   EXPECT_TRUE(uas.Finish(Millis(20000))) << uas.Describe();       // sipp's own verdict
//
// sipp runs through ChildProcess (own process group, every wait bounded, killed and reaped past
// the bound or in the destructor). It is given a global time-out of its own as well, so that it
// gives up and reports before the test's bound kills it. Its error log and message trace are kept
// in the folder for the failure message (Describe).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testsupport/childprocess.h"
#include "testsupport/tempdir.h"

namespace testsupport {

class Sipp {
public:
    explicit Sipp(const TempDir& dir, const std::string& name = "sipp");
    ~Sipp() = default;
    Sipp(const Sipp&) = delete;
    Sipp& operator=(const Sipp&) = delete;

    // sipp as a client: runs the scenario calls times towards remote ("127.0.0.1:5070") from
    // 127.0.0.1:localPort. extra goes before the remote address (e.g. {"-s", "6050"}).
    bool StartClient(const std::string& scenario, uint16_t localPort, const std::string& remote, int calls = 1,
                     const std::vector<std::string>& extra = {});
    // sipp as a server on 127.0.0.1:localPort, ending after calls calls; returns once sipp holds
    // its port (bounded).
    bool StartServer(const std::string& scenario, uint16_t localPort, int calls = 1,
                     const std::vector<std::string>& extra = {}, Millis listenBound = Millis(30000));
    // Waits up to bound for sipp to end; true when it ended by itself with exit code 0 (every
    // call of the scenario passed).
    bool Finish(Millis bound);
    void Kill() { m_child.Kill(); }
    // The command, its outcome, sipp's output, its error log and the message trace. A sipp that
    // has ended is reaped first, so that its exit is told rather than "running".
    std::string Describe();

    // The scenario folder of a layer's tests (tests/<layer>/scenarios/<file>).
    static std::string Scenario(const std::string& sourceDir, const std::string& file);
    static bool Available() { return HaveProgram("sipp"); }

private:
    bool Start(std::vector<std::string> argv);
    std::string m_dir;
    std::string m_name;
    ChildProcess m_child;
    std::string m_error;
    int m_timeoutSeconds = 60;
};

}  // namespace testsupport
