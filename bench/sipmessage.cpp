// SIP message parsing and building side by side with two peer libraries on the same bytes:
// libosip2 and sofia-sip (its full message parse). Three messages: a typical INVITE with SDP,
// its 200 answer, and an in-dialog MORVEL request with a text/plain body.
//
// Matched work. "headers": ours decodes the header section and keeps the body as text
// (decodeBody FALSE); libosip2 parses the message (its body stays text); sofia-sip parses the
// message with every header. "full": the same plus the SDP parsed into a description on every
// side (ours decodeBody TRUE, libosip2 sdp_message_parse, sofia-sip sdp_parse). Every side
// starts from the received bytes and ends with the message freed.
//
// The repetitions of all sides are interleaved (one round of every benchmark, then the next
// round), so that a change in the machine's load falls on all sides alike; each figure is the
// median of the rounds, in thread CPU time. Ratios are peer time / our time: above 1 means
// this system is faster. Allocations per message are counted through malloc itself, which
// all three sides (and operator new) go through.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/time.h>
#include <time.h>

#include <osip2/osip.h>
#include <osipparser2/osip_parser.h>
#include <osipparser2/sdp_message.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "peers/sofiasip.h"
#include "sipmsg/sipmessage.h"
#include "toolkit/estringarray.h"

// Every allocation of the process goes through these, the peers' included: counted per thread.
namespace {
thread_local unsigned long t_allocations = 0;
}  // namespace

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);

void* malloc(size_t n) {
    ++t_allocations;
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
    ++t_allocations;
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
    ++t_allocations;
    return __libc_realloc(p, n);
}
void* memalign(size_t alignment, size_t n) {
    ++t_allocations;
    return __libc_memalign(alignment, n);
}
int posix_memalign(void** out, size_t alignment, size_t n) {
    ++t_allocations;
    *out = __libc_memalign(alignment, n);
    return *out ? 0 : 12;
}
void* aligned_alloc(size_t alignment, size_t n) {
    ++t_allocations;
    return __libc_memalign(alignment, n);
}
}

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
constexpr int kRounds = 9;

// One parse of each side. full: the SDP body is parsed into a description as well.
bool OurDecode(const std::string& text, bool full) {
    eStringArray lines;
    lines.SplitLines(eString(text.c_str()));
    lines.TrimLeft();
    SIPMessage msg(FALSE, 0, 0);
    return msg.Decode(lines, full ? TRUE : FALSE, FALSE) == 0;
}

bool OsipDecode(const std::string& text, bool full) {
    osip_message_t* msg = nullptr;
    osip_message_init(&msg);
    bool ok = osip_message_parse(msg, text.data(), text.size()) == 0;
    if (ok && full && msg->content_type && msg->content_type->subtype &&
        osip_strcasecmp(msg->content_type->subtype, "sdp") == 0) {
        osip_body_t* body = nullptr;
        ok = osip_message_get_body(msg, 0, &body) >= 0 && body != nullptr;
        if (ok) {
            sdp_message_t* sdp = nullptr;
            sdp_message_init(&sdp);
            ok = sdp_message_parse(sdp, body->body) == 0;
            sdp_message_free(sdp);
        }
    }
    osip_message_free(msg);
    return ok;
}

// sofia-sip refuses the method name "MORVEL" (see peers/sofiasip.h): it gets the same
// request with the name changed to "XORVEL", same length, same bytes otherwise.
bool SofiaSameBytes(const std::string& text, bool full) {
    if (text.compare(0, 7, "MORVEL ") != 0) return SofiaDecode(text, full);
    static std::string renamed;
    static const std::string* source = nullptr;
    if (source != &text) {
        source = &text;
        renamed = text;
        for (std::size_t at = 0; (at = renamed.find("MORVEL", at)) != std::string::npos; at += 6) renamed[at] = 'X';
    }
    return SofiaDecode(renamed, full);
}

using Parser = bool (*)(const std::string&, bool);
struct Side {
    const char* name;
    Parser parse;
};
const Side kSides[] = {{"ours", OurDecode}, {"sofia-sip", SofiaSameBytes}, {"libosip2", OsipDecode}};

// Thread CPU time: other processes on the machine do not count against either side.
double CpuSeconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// ns per iteration of every round, by figure name.
std::map<std::string, std::vector<double>>& Rounds() {
    static std::map<std::string, std::vector<double>> rounds;
    return rounds;
}

void Record(benchmark::State& state, const std::string& name, double seconds) {
    if (state.iterations() == 0) return;
    Rounds()[name].push_back(seconds * 1e9 / static_cast<double>(state.iterations()));
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void Decode(benchmark::State& state, const Side& side, int message, bool full) {
    const std::string& text = *kMessages[message];
    const double start = CpuSeconds();
    for (auto _ : state) {
        const bool ok = side.parse(text, full);
        benchmark::DoNotOptimize(ok);
        if (!ok) state.SkipWithError("parse failed");
    }
    Record(state, std::string("decode/") + (full ? "full/" : "headers/") + kNames[message] + "/" + side.name,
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

void OurEncode(benchmark::State& state, int message) {
    SIPMessage msg = Prepared(*kMessages[message]);
    char buffer[3072];
    const double start = CpuSeconds();
    for (auto _ : state) {
        char* cursor = buffer;
        unsigned remaining = sizeof(buffer);
        msg.Encode(&cursor, &remaining);
        benchmark::DoNotOptimize(buffer);
        if (msg.IsTruncated()) state.SkipWithError("truncated");
    }
    Record(state, std::string("encode/") + kNames[message] + "/ours", CpuSeconds() - start);
}

void OsipToStr(benchmark::State& state, int message) {
    const std::string& text = *kMessages[message];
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
    Record(state, std::string("encode/") + kNames[message] + "/libosip2", CpuSeconds() - start);
    osip_message_free(msg);
}

void Register() {
    for (int round = 0; round < kRounds; ++round) {
        const std::string r = "/round" + std::to_string(round);
        for (int m = 0; m < 3; ++m) {
            for (bool full : {false, true}) {
                for (const Side& side : kSides) {
                    const std::string name =
                        std::string("Decode/") + (full ? "full/" : "headers/") + kNames[m] + "/" + side.name + r;
                    benchmark::RegisterBenchmark(name.c_str(),
                                                 [&side, m, full](benchmark::State& st) { Decode(st, side, m, full); });
                }
            }
            benchmark::RegisterBenchmark((std::string("Encode/") + kNames[m] + "/ours" + r).c_str(),
                                         [m](benchmark::State& st) { OurEncode(st, m); });
            benchmark::RegisterBenchmark((std::string("Encode/") + kNames[m] + "/libosip2" + r).c_str(),
                                         [m](benchmark::State& st) { OsipToStr(st, m); });
        }
    }
}

// Allocations of one parse, after a first one that warms up what a process makes once.
unsigned long AllocationsOf(const Side& side, const std::string& text, bool full) {
    side.parse(text, full);
    const unsigned long before = t_allocations;
    side.parse(text, full);
    return t_allocations - before;
}

}  // namespace

int main(int argc, char** argv) {
    parser_init();
    for (const std::string* m : kMessages) std::printf("message of %zu bytes\n", m->size());
    for (const Side& side : kSides)
        for (const std::string* m : kMessages)
            if (!side.parse(*m, true)) std::printf("%s cannot parse a message\n", side.name);

    std::printf("\nallocations per parse (headers / full)\n");
    for (int m = 0; m < 3; ++m) {
        std::printf("  %-10s", kNames[m]);
        for (const Side& side : kSides)
            std::printf("  %s %lu / %lu", side.name, AllocationsOf(side, *kMessages[m], false),
                        AllocationsOf(side, *kMessages[m], true));
        std::printf("\n");
    }
    std::printf("\n");

    Register();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    auto median = [](const std::string& name) { return Median(Rounds()[name]); };
    std::printf("\nmedian of %d interleaved rounds; ratio = peer time / our time (above 1: this system is faster)\n",
                kRounds);
    for (const char* work : {"headers", "full"}) {
        for (const char* name : kNames) {
            const std::string key = std::string("decode/") + work + "/" + name + "/";
            const double ours = median(key + "ours");
            if (ours <= 0) continue;
            const double sofia = median(key + "sofia-sip"), osip = median(key + "libosip2");
            std::printf("  decode %-7s %-10s ours %7.0f ns  sofia-sip %7.0f ns (%.2f)  libosip2 %7.0f ns (%.2f)\n",
                        work, name, ours, sofia, sofia / ours, osip, osip / ours);
        }
    }
    for (const char* name : kNames) {
        const std::string key = std::string("encode/") + name + "/";
        const double ours = median(key + "ours"), osip = median(key + "libosip2");
        if (ours <= 0) continue;
        std::printf("  encode         %-10s ours %7.0f ns  libosip2 %7.0f ns (%.2f)\n", name, ours, osip, osip / ours);
    }
    return 0;
}
