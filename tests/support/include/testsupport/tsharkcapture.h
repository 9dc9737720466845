// A tshark capture on the loopback interface, for checking what the system puts on the wire
// with an independent dissector.
//
//   testsupport::TempDir dir("rtpwire");
//   testsupport::TsharkCapture capture(dir);
//   if (!capture.Start("udp port " + std::to_string(port))) {
//       if (capture.Unavailable()) GTEST_SKIP() << capture.Error();
//       FAIL() << capture.Error();
//   }
//   ... send the traffic ...
//   ASSERT_TRUE(capture.Stop()) << capture.Error();
//   auto rows = capture.Fields({"rtp.seq", "rtp.timestamp"}, {"-d", "udp.port==4000,rtp"});
//   std::string text = capture.Verbose({"-d", "udp.port==4000,rtp"});
//
// Start returns only once the capture really runs: it sends probe datagrams to a port of its
// own (added to the capture filter) until one is in the capture file, however long tshark
// takes to start on a loaded machine (bounded). Stop sends one more probe and waits until it
// is written, so that everything sent before Stop is in the file; then tshark is stopped with
// SIGINT and a bound. The readers leave the probes out. The capture itself is run by dumpcap
// (tshark's own capture child) where it is installed. Every bound here is scaled
// (testsupport::Scaled, VQ_TEST_TIME_SCALE).
#pragma once

#include <string>
#include <vector>

#include "testsupport/childprocess.h"
#include "testsupport/freeports.h"
#include "testsupport/tempdir.h"

namespace testsupport {

class TsharkCapture {
public:
    // The capture file and tshark's log are written in dir, which outlives the capture.
    explicit TsharkCapture(const TempDir& dir, const std::string& name = "capture");
    ~TsharkCapture();  // stops tshark when still running

    // Starts capturing on lo with the given capture filter (BPF syntax, not empty); waits up
    // to startBound for the capture to run.
    bool Start(const std::string& captureFilter, Millis startBound = Millis(90000));
    // Waits until everything sent so far is in the file, then stops tshark.
    bool Stop(Millis bound = Millis(30000));

    // The capture cannot run here at all: tshark is missing, or it exited at once (no
    // permission to capture, no loopback interface). A time-out is not "unavailable".
    bool Unavailable() const { return m_unavailable; }
    const std::string& Error() const { return m_error; }
    const std::string& FilePath() const { return m_file; }
    // tshark's stderr so far.
    std::string Log() const;

    // The packets read back (probes left out), one row per packet, one column per field, in
    // capture order. args go to tshark before the field list (e.g. {"-d", "udp.port==5060,sip"}
    // or {"-Y", "sip.Method == \"INVITE\""}); a "-Y" given here is joined with the probe
    // filter. Fields with several occurrences are comma-separated (tshark's default).
    std::vector<std::vector<std::string>> Fields(const std::vector<std::string>& fields,
                                                 const std::vector<std::string>& args = {});
    // tshark -V of the packets read back (probes left out); empty with Error() set on failure.
    std::string Verbose(const std::vector<std::string>& args = {});

private:
    bool WaitForProbe(const std::string& token, Millis bound);
    CommandResult Read(std::vector<std::string> args);

    std::string m_file;
    std::string m_log;
    std::string m_error;
    UdpSocket m_probe;
    ChildProcess m_tshark;
    unsigned m_probeCount = 0;
    bool m_unavailable = false;
};

}  // namespace testsupport
