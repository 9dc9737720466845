// Costs of the strings under the SIP parser: splitting a received 1 KB message into its logical
// lines, and building a typical header line, with heap allocations per operation counted.
// std::string builds the same header line as a side-by-side reference.
#include <benchmark/benchmark.h>

// The counting allocator below hands out malloc blocks; GCC cannot see that new and delete match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "toolkit/estring.h"
#include "toolkit/estringarray.h"

namespace {
std::atomic<long> g_allocations{0};
}

void* operator new(std::size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

// A 1 KB INVITE with an SDP body, as it arrives from a peer (one folded header line).
std::string SipMessage() {
    std::string m =
        "INVITE sip:5551234@192.168.10.20:5060;user=phone SIP/2.0\r\n"
        "Via: SIP/2.0/UDP 192.168.10.1:5060;branch=z9hG4bK-524287-1---a4fd3b2c9e6f1d7a;rport\r\n"
        "Max-Forwards: 70\r\n"
        "Contact: <sip:tester@192.168.10.1:5060;transport=udp>\r\n"
        "To: <sip:5551234@192.168.10.20>\r\n"
        "From: \"Line Tester\" <sip:tester@192.168.10.1>;tag=8f2c41a7\r\n"
        "Call-ID: 1f0a9c3e5b7d42c8a6e4f2b0d8c6a4e2@192.168.10.1\r\n"
        "CSeq: 1 INVITE\r\n"
        "Allow: INVITE, ACK, CANCEL, BYE, NOTIFY, REFER, MESSAGE, OPTIONS, INFO,\r\n"
        " SUBSCRIBE, UPDATE, PRACK\r\n"
        "Supported: replaces, timer, 100rel\r\n"
        "Session-Expires: 1800;refresher=uac\r\n"
        "Min-SE: 90\r\n"
        "User-Agent: VoIP line tester\r\n"
        "Content-Type: application/sdp\r\n"
        "Content-Length: 310\r\n"
        "\r\n"
        "v=0\r\n"
        "o=tester 20240101 20240101 IN IP4 192.168.10.1\r\n"
        "s=SIP Call\r\n"
        "c=IN IP4 192.168.10.1\r\n"
        "t=0 0\r\n"
        "m=audio 50000 RTP/AVP 18 0 8 101\r\n"
        "a=rtpmap:18 G729/8000\r\n"
        "a=fmtp:18 annexb=no\r\n"
        "a=rtpmap:0 PCMU/8000\r\n"
        "a=rtpmap:8 PCMA/8000\r\n"
        "a=rtpmap:101 telephone-event/8000\r\n"
        "a=fmtp:101 0-15\r\n"
        "a=ptime:20\r\n"
        "a=sendrecv\r\n";
    while (m.size() < 1024) m += "a=x-pad:0123456789abcdef\r\n";
    return m;
}

void SetAllocationCounter(benchmark::State& state, long before) {
    state.counters["allocs/op"] = benchmark::Counter(static_cast<double>(g_allocations.load() - before) /
                                                     static_cast<double>(state.iterations()));
}

// The receive path: the datagram's text into logical lines, each trimmed on the left.
void BM_SplitLines1K(benchmark::State& state) {
    const std::string msg = SipMessage();
    int items = 0;
    const long before = g_allocations.load();
    for (auto _ : state) {
        eStringArray lines;
        lines.SplitLines(msg.c_str());
        lines.TrimLeft();
        items = lines.GetCount();
        benchmark::DoNotOptimize(lines.GetAt(items - 1));
    }
    SetAllocationCounter(state, before);
    state.counters["lines"] = items;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(msg.size()));
}
BENCHMARK(BM_SplitLines1K);

// The same split, then every header line taken as a value string and cut at its colon, as the
// message parser does with each line.
void BM_SplitLines1KAndCutHeaders(benchmark::State& state) {
    const std::string msg = SipMessage();
    const long before = g_allocations.load();
    for (auto _ : state) {
        eStringArray lines;
        lines.SplitLines(msg.c_str());
        lines.TrimLeft();
        for (int i = 1; i < lines.GetCount(); ++i) {
            eString line(lines.GetAt(i));
            eString name;
            if (!line.ExtractToken(':', name)) break;
            line.TrimLeft();
            benchmark::DoNotOptimize(line.GetLength() + name.GetLength());
        }
    }
    SetAllocationCounter(state, before);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(msg.size()));
}
BENCHMARK(BM_SplitLines1KAndCutHeaders);

// A Via header line built piece by piece.
void BM_HeaderLineAppend(benchmark::State& state) {
    const eString host("192.168.10.1"), branch("z9hG4bK-524287-1---a4fd3b2c9e6f1d7a");
    const long before = g_allocations.load();
    for (auto _ : state) {
        eString line("Via: SIP/2.0/UDP ");
        line += host;
        line += ":";
        line += eString(5060);
        line += ";branch=";
        line += branch;
        line += ";rport";
        line += "\r\n";
        benchmark::DoNotOptimize(line.GetLength());
    }
    SetAllocationCounter(state, before);
}
BENCHMARK(BM_HeaderLineAppend);

// The same line through Format.
void BM_HeaderLineFormat(benchmark::State& state) {
    const eString host("192.168.10.1"), branch("z9hG4bK-524287-1---a4fd3b2c9e6f1d7a");
    const long before = g_allocations.load();
    for (auto _ : state) {
        eString line;
        line.Format("Via: SIP/2.0/UDP %s:%d;branch=%s;rport\r\n", static_cast<const char*>(host), 5060,
                    static_cast<const char*>(branch));
        benchmark::DoNotOptimize(line.GetLength());
    }
    SetAllocationCounter(state, before);
}
BENCHMARK(BM_HeaderLineFormat);

// Reference: the same line with std::string.
void BM_HeaderLineStdString(benchmark::State& state) {
    const std::string host("192.168.10.1"), branch("z9hG4bK-524287-1---a4fd3b2c9e6f1d7a");
    const long before = g_allocations.load();
    for (auto _ : state) {
        std::string line("Via: SIP/2.0/UDP ");
        line += host;
        line += ":";
        line += std::to_string(5060);
        line += ";branch=";
        line += branch;
        line += ";rport";
        line += "\r\n";
        benchmark::DoNotOptimize(line.size());
    }
    SetAllocationCounter(state, before);
}
BENCHMARK(BM_HeaderLineStdString);

// Short SIP tokens passed and returned by value, as the header parsers do.
void BM_TokenCopies(benchmark::State& state) {
    const eString value("tag=8f2c41a7;lr;transport=udp");
    const long before = g_allocations.load();
    for (auto _ : state) {
        eString rest(value), token;
        int n = 0;
        while (rest.ExtractToken(';', token)) n += token.GetLength();
        n += token.GetLength();
        benchmark::DoNotOptimize(n);
    }
    SetAllocationCounter(state, before);
}
BENCHMARK(BM_TokenCopies);

}  // namespace
