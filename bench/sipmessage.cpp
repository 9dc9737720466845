// SIP message parsing and building, side by side with libosip2 on the same bytes: a typical
// INVITE with SDP, its 200 answer and an in-dialog MORVEL request with a text/plain body.
// Each pair of benchmarks reports its own time; the run ends with the ratios (libosip2 time
// divided by ours: above 1 means this system is faster).
#include <benchmark/benchmark.h>

#include <sys/time.h>
#include <time.h>

#include <osip2/osip.h>
#include <osipparser2/osip_parser.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "sipmsg/sipmessage.h"
#include "toolkit/estringarray.h"

namespace {

std::string WithLength(std::string head, const std::string& body) {
    head += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    return head + body;
}

const std::string kSDPOffer =
    "v=0\r\n"
    "o=- 2890844526 2890844526 IN IP4 192.168.1.20\r\n"
    "s=SIP Call\r\n"
    "c=IN IP4 192.168.1.20\r\n"
    "t=0 0\r\n"
    "m=audio 50000 RTP/AVP 18 0 101\r\n"
    "a=rtpmap:18 G729/8000\r\n"
    "a=fmtp:18 annexb=no\r\n"
    "a=rtpmap:0 PCMU/8000\r\n"
    "a=rtpmap:101 telephone-event/8000\r\n"
    "a=fmtp:101 0-15\r\n"
    "a=ptime:20\r\n"
    "a=sendrecv\r\n";

const std::string kSDPAnswer =
    "v=0\r\n"
    "o=- 1136 1136 IN IP4 192.0.2.10\r\n"
    "s=SIP Call\r\n"
    "c=IN IP4 192.0.2.10\r\n"
    "t=0 0\r\n"
    "m=audio 40000 RTP/AVP 18 101\r\n"
    "a=rtpmap:18 G729/8000\r\n"
    "a=fmtp:18 annexb=no\r\n"
    "a=rtpmap:101 telephone-event/8000\r\n"
    "a=fmtp:101 0-15\r\n"
    "a=ptime:20\r\n"
    "a=sendrecv\r\n";

const std::string kInvite = WithLength(
    "INVITE sip:6050@192.0.2.10:6050 SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 192.168.1.20:5678;branch=z9hG4bK8a7c3e1f0b2d4e6a9c1b;rport\r\n"
    "From: \"Morvel Tester\" <sip:morvel@192.0.2.10:6050>;tag=5f2a9c41\r\n"
    "To: <sip:6050@192.0.2.10:6050>\r\n"
    "Call-ID: 8d2b7f9e4c1a3b5d6e7f8091a2b3c4d5@192.168.1.20\r\n"
    "CSeq: 1 INVITE\r\n"
    "Contact: <sip:morvel@192.168.1.20:5678>\r\n"
    "Max-Forwards: 70\r\n"
    "User-Agent: Halvern SIP Gateway 15.5.0 EC\r\n"
    "Allow: INVITE, ACK, CANCEL, BYE, REGISTER, OPTIONS, PRACK, SUBSCRIBE, NOTIFY, INFO, UPDATE, REFER\r\n"
    "Supported: 100rel, timer\r\n"
    "Min-SE: 300\r\n"
    "Session-Expires: 1800\r\n"
    "Content-Type: application/sdp\r\n",
    kSDPOffer);

const std::string kAnswer = WithLength(
    "SIP/2.0 200 OK\r\n"
    "Via: SIP/2.0/UDP 192.168.1.20:5678;branch=z9hG4bK8a7c3e1f0b2d4e6a9c1b;rport=5678;received=198.51.100.7\r\n"
    "Record-Route: <sip:192.0.2.10:6050;lr>\r\n"
    "From: \"Morvel Tester\" <sip:morvel@192.0.2.10:6050>;tag=5f2a9c41\r\n"
    "To: <sip:6050@192.0.2.10:6050>;tag=as6f1e2d3c\r\n"
    "Call-ID: 8d2b7f9e4c1a3b5d6e7f8091a2b3c4d5@192.168.1.20\r\n"
    "CSeq: 1 INVITE\r\n"
    "Contact: <sip:6050@192.0.2.10:6050>\r\n"
    "Server: Morvel Test Server\r\n"
    "Allow: INVITE, ACK, CANCEL, BYE, OPTIONS\r\n"
    "Supported: timer\r\n"
    "Session-Expires: 1800;refresher=uac\r\n"
    "Content-Type: application/sdp\r\n",
    kSDPAnswer);

const std::string kMorvel = WithLength(
    "MORVEL sip:6050@192.0.2.10:6050 SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 192.168.1.20:5678;branch=z9hG4bK1f0e2d3c4b5a69788796;rport\r\n"
    "Route: <sip:192.0.2.10:6050;lr>\r\n"
    "From: \"Morvel Tester\" <sip:morvel@192.0.2.10:6050>;tag=5f2a9c41\r\n"
    "To: <sip:6050@192.0.2.10:6050>;tag=as6f1e2d3c\r\n"
    "Call-ID: 8d2b7f9e4c1a3b5d6e7f8091a2b3c4d5@192.168.1.20\r\n"
    "CSeq: 2 MORVEL\r\n"
    "Contact: <sip:morvel@192.168.1.20:5678>\r\n"
    "Max-Forwards: 70\r\n"
    "Content-Type: text/plain\r\n",
    "type=QOS\r\nline=17\r\nreceived=1500\r\nlost=3\r\nconsecutive=1\r\nooo=0\r\nduplicated=0\r\n"
    "jitter=12\r\ndelay=48\r\nbuffer=60\r\n");

const std::string* kMessages[] = {&kInvite, &kAnswer, &kMorvel};
const char* kNames[] = {"Invite", "Answer200", "Morvel"};

// Mean nanoseconds per iteration, by benchmark name, for the closing ratios.
std::map<std::string, double>& Times() {
    static std::map<std::string, double> times;
    return times;
}

// Keeps the fastest of the repetitions: the figure least disturbed by other load.
void Record(benchmark::State& state, const std::string& name, double seconds) {
    if (state.iterations() == 0) return;
    double ns = seconds * 1e9 / static_cast<double>(state.iterations());
    auto it = Times().find(name);
    if (it == Times().end() || ns < it->second) Times()[name] = ns;
}

// Thread CPU time: other processes on the machine do not count against either side.
double CpuSeconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void OurDecode(benchmark::State& state) {
    const std::string& text = *kMessages[state.range(0)];
    eString input(text.c_str());
    const double start = CpuSeconds();
    for (auto _ : state) {
        eStringArray lines;
        lines.SplitLines(input);
        lines.TrimLeft();
        SIPMessage msg(FALSE, 0, 0);
        int r = msg.Decode(lines, TRUE, FALSE);
        benchmark::DoNotOptimize(r);
        if (r != 0) state.SkipWithError("decode failed");
    }
    Record(state, std::string("decode/ours/") + kNames[state.range(0)],
           CpuSeconds() - start);
}

void OsipParse(benchmark::State& state) {
    const std::string& text = *kMessages[state.range(0)];
    const double start = CpuSeconds();
    for (auto _ : state) {
        osip_message_t* msg = nullptr;
        osip_message_init(&msg);
        int r = osip_message_parse(msg, text.data(), text.size());
        benchmark::DoNotOptimize(r);
        if (r != 0) state.SkipWithError("osip parse failed");
        osip_message_free(msg);
    }
    Record(state, std::string("decode/osip/") + kNames[state.range(0)],
           CpuSeconds() - start);
}

// A message as the sender holds it: decoded once, with its SDP set as the body to send.
SIPMessage Prepared(const std::string& text) {
    eStringArray lines;
    lines.SplitLines(eString(text.c_str()));
    lines.TrimLeft();
    SIPMessage msg(FALSE, 0, 0);
    msg.Decode(lines, TRUE, FALSE);
    if (msg.GetContentType().GetType() == SIPMessage::BODY_SDP) msg.SetSDP(msg.GetSDP());
    return msg;
}

void OurEncode(benchmark::State& state) {
    SIPMessage msg = Prepared(*kMessages[state.range(0)]);
    char buffer[3072];
    const double start = CpuSeconds();
    for (auto _ : state) {
        char* cursor = buffer;
        unsigned remaining = sizeof(buffer);
        msg.Encode(&cursor, &remaining);
        benchmark::DoNotOptimize(buffer);
        if (msg.IsTruncated()) state.SkipWithError("truncated");
    }
    Record(state, std::string("encode/ours/") + kNames[state.range(0)],
           CpuSeconds() - start);
}

void OsipToStr(benchmark::State& state) {
    const std::string& text = *kMessages[state.range(0)];
    osip_message_t* msg = nullptr;
    osip_message_init(&msg);
    if (osip_message_parse(msg, text.data(), text.size()) != 0) state.SkipWithError("osip parse failed");
    const double start = CpuSeconds();
    for (auto _ : state) {
        char* out = nullptr;
        size_t length = 0;
        // The serializer hands back the received text of an unchanged message; force the
        // rebuild that a sender pays for each new message.
        osip_message_force_update(msg);
        int r = osip_message_to_str(msg, &out, &length);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(out);
        osip_free(out);
    }
    Record(state, std::string("encode/osip/") + kNames[state.range(0)],
           CpuSeconds() - start);
    osip_message_free(msg);
}

// Ours and the peer's side by side for each message, so that both see the same load.
void Register() {
    for (int m = 0; m < 3; ++m) {
        benchmark::RegisterBenchmark((std::string("Decode/ours/") + kNames[m]).c_str(), OurDecode)->Arg(m)->Repetitions(5);
        benchmark::RegisterBenchmark((std::string("Decode/libosip2/") + kNames[m]).c_str(), OsipParse)->Arg(m)->Repetitions(5);
    }
    for (int m = 0; m < 3; ++m) {
        benchmark::RegisterBenchmark((std::string("Encode/ours/") + kNames[m]).c_str(), OurEncode)->Arg(m)->Repetitions(5);
        benchmark::RegisterBenchmark((std::string("Encode/libosip2/") + kNames[m]).c_str(), OsipToStr)->Arg(m)->Repetitions(5);
    }
}

}  // namespace

int main(int argc, char** argv) {
    parser_init();
    for (const std::string* m : kMessages) std::printf("message of %zu bytes\n", m->size());
    Register();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nlibosip2 time / our time, fastest repetition of each (above 1: this system is faster)\n");
    for (const char* kind : {"decode", "encode"}) {
        for (const char* name : kNames) {
            auto& t = Times();
            auto ours = t.find(std::string(kind) + "/ours/" + name);
            auto osip = t.find(std::string(kind) + "/osip/" + name);
            if (ours == t.end() || osip == t.end() || ours->second <= 0) continue;
            std::printf("  %-7s %-10s ours %8.0f ns  libosip2 %8.0f ns  ratio %.2f\n", kind, name,
                        ours->second, osip->second, osip->second / ours->second);
        }
    }
    return 0;
}
