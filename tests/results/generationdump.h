// Test helper: every output of whole generations over one generated log, as text, so that the
// outputs can be pinned: the events with their statistics, the figures of the graphs and the
// report, the texts the graphs draw, and the pixels of both images.
#pragma once

#include <gd.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "results/cqosgraph.h"
#include "testlog/testlogformat.h"

namespace generationdump {

// Ten test lines (five of each codec) and records on line 0 and beyond the count, both
// directions, 1500 periods from a Wednesday noon: times up to 25 s out of order, a few records
// far out of place, new calls, total losses, missing periods, negated delays, a bad half hour.
inline bool WriteLog(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    TestLogHeader h;
    std::snprintf(h.szTest, sizeof h.szTest, "PIN");
    h.nG729Lines = 5;
    h.nG711Lines = 5;
    h.nResolution = 10;
    char header[256];
    const int n = FormatTestLogHeader(h, header, sizeof header);
    std::fwrite(header, 1, static_cast<size_t>(n), f);
    uint32_t seed = 20240515;
    auto rnd = [&seed](uint32_t m) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % m;
    };
    DWORD rpc[16][2] = {}, loss[16][2] = {};
    const DWORD t0 = 1700049600;  // 2023-11-15 12:00 UTC
    for (int p = 0; p < 1500; ++p) {
        if (rnd(1000) < 8) continue;
        const bool bad = p >= 700 && p < 880;
        for (int line = 1; line <= 10; ++line) {
            for (int remote = 0; remote < 2; ++remote) {
                int l = line;
                if (rnd(1000) < 15) l = rnd(2) == 0 ? 0 : 11 + static_cast<int>(rnd(3));
                DWORD& r = rpc[l][remote];
                DWORD& lost = loss[l][remote];
                if (rnd(1000) < 4) r = lost = rnd(50);
                const DWORD got = rnd(1000) < 20 ? 0 : 480 + rnd(40);
                r += got;
                lost += got == 0 ? 0 : rnd(bad ? 60 : 4);
                TestLogRecord x;
                x.key = MakeTestLogKey(l, remote != 0, l <= 5 ? 18 : 0);
                long long t = static_cast<long long>(t0) + 10LL * p + static_cast<long long>(rnd(26)) - 12;
                if (rnd(1000) < 3) t += static_cast<long long>(rnd(600)) - 300;
                x.time = static_cast<DWORD>(t);
                x.rpc = r;
                x.rtd = static_cast<WORD>(rnd(1000) < 10 ? 65536 - (50 + rnd(300)) : 30 + rnd(bad ? 400 : 90));
                x.maxj = static_cast<WORD>(rnd(bad ? 120 : 50));
                x.minj = static_cast<WORD>(x.maxj / 3);
                x.avgj = static_cast<WORD>(x.maxj / 2);
                x.maxjbs = static_cast<WORD>(40 + 20 * rnd(bad ? 7 : 3));
                x.minjbs = 20;
                x.avgjbs = static_cast<WORD>(40 + rnd(9));
                x.loss = lost;
                x.conl = static_cast<WORD>(rnd(3));
                x.dup = static_cast<WORD>(rnd(2));
                x.ooo = static_cast<WORD>(rnd(3));
                BYTE out[TESTLOG_RECORD_SIZE];
                EncodeTestLogRecord(x, out);
                std::fwrite(out, 1, sizeof out, f);
            }
        }
    }
    return std::fclose(f) == 0;
}

inline uint64_t Fnv(uint64_t h, const void* data, size_t n) {
    const unsigned char* b = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    return h;
}
inline uint64_t Fnv(const std::string& s) { return Fnv(1469598103934665603ull, s.data(), s.size()); }

// The red, green and blue of every pixel of a PNG file, as libgd decodes it.
inline std::string Pixels(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return "no file";
    gdImagePtr im = gdImageCreateFromPng(f);
    std::fclose(f);
    if (im == nullptr) return "no image";
    std::string out = std::to_string(gdImageSX(im)) + "x" + std::to_string(gdImageSY(im)) + ":";
    for (int y = 0; y < gdImageSY(im); ++y)
        for (int x = 0; x < gdImageSX(im); ++x) {
            const int c = gdImageGetTrueColorPixel(im, x, y);
            out += static_cast<char>(gdTrueColorGetRed(c));
            out += static_cast<char>(gdTrueColorGetGreen(c));
            out += static_cast<char>(gdTrueColorGetBlue(c));
        }
    gdImageDestroy(im);
    return out;
}

inline void Append(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
inline void Append(std::string* out, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    *out += text;
}

inline std::string Events(const CQosGraph& g) {
    std::string out;
    Append(&out, "%zu dropped %d\n", g.Events().size(), g.DroppedEvents());
    for (const QosEvent& e : g.Events())
        Append(&out, "%d %lld %lld %d %a %a %a\n", e.m_nType, static_cast<long long>(e.m_tStart),
               static_cast<long long>(e.m_tEnd), e.m_nColour, e.m_dMeanLoss, e.m_dMeanDelay, e.m_dMeanJitterBuffer);
    return out;
}

inline std::string Figures(const CQosGraph& g) {
    std::string out;
    const double figures[] = {g.m_dMaxDelay,         g.m_dMeanDelay,
                              g.m_dDelayDeviation,   g.m_dMeanJitterBuffer,
                              g.m_dMaxLossBelow100,  g.m_dMeanLoss,
                              g.m_dDuplicatePercent, g.m_dOutOfOrderPercent,
                              g.m_dWorkMeanDelay,    g.m_dWorkMeanJitterBuffer,
                              g.m_dWorkMeanLoss,     g.m_dWorkMaxLoss};
    for (double v : figures) Append(&out, "%a ", v);
    for (int i = 0; i < 3; ++i)
        Append(&out, "%a %a %a ", g.m_dWorstDelay[i], g.m_dWorstJitterBuffer[i], g.m_dWorstLoss[i]);
    Append(&out, "axes %d %d %a %a disconnections %d\n", g.m_nDelayAxisMin, g.m_nDelayAxisMax, g.m_dLossAxisMin,
           g.m_dLossAxisMax, g.m_nDisconnections);
    return out;
}

inline std::string Texts(const CQosGraph& g) {
    std::string out;
    for (const auto* texts : {&g.m_delayTexts, &g.m_lossTexts}) {
        for (const std::string& t : *texts) out += "[" + t + "]";
        out += "\n";
    }
    return out;
}

// One generation as the results window and the report run it, its outputs in four parts.
struct Outputs {
    std::string error, events, figures, texts, pixels;
};

inline Outputs Generate(const std::string& log, const std::string& folder, const std::string& options) {
    Outputs o;
    CQosGraph g;
    const std::string delay = folder + "/delay.png", loss = folder + "/loss.png";
    std::remove(delay.c_str());
    std::remove(loss.c_str());
    g.SetLogPath(log.c_str());
    g.SetDelayGraphPath(delay.c_str());
    g.SetLossGraphPath(loss.c_str());
    g.SetTitle("PIN");
    std::vector<char> line;
    for (char c : "qosgraph " + options) line.push_back(c);
    line.push_back('\0');
    if (g.Run(line.data()) != 0 || g.ReadLog() != 0) {
        o.error = QosGraphError();
        return o;
    }
    const bool averaged = g.Averaged();
    g.DetectEvents();
    averaged ? g.DrawDelayGraphAverage() : g.DrawDelayGraph();
    averaged ? g.DrawLossGraphAverage() : g.DrawLossGraph();
    o.figures = Figures(g);
    o.texts = Texts(g);
    o.pixels = Pixels(delay) + Pixels(loss);
    g.ComputeDelayReport();
    g.ComputeLossReport();
    o.figures += Figures(g);
    g.SortEvents();
    o.events = Events(g);
    return o;
}

// The detectors of both forms one by one, statistics asked for between them, and the line
// changed after they were asked for and before they are read.
inline std::string MixedEvents(const std::string& log, const std::string& options) {
    CQosGraph g;
    g.SetLogPath(log.c_str());
    std::vector<char> line;
    for (char c : "qosgraph " + options) line.push_back(c);
    line.push_back('\0');
    if (g.Run(line.data()) != 0 || g.ReadLog() != 0) return QosGraphError();
    std::string out;
    g.DetectConnectEvents();
    g.DetectLossEventsAverage();
    g.ComputeEventStatsAverage();
    g.DetectDelayEventsAverage();
    g.DetectLossEvents();
    g.ComputeEventStats();
    g.DetectJitterEvents();
    g.SuppressLossEvents();
    out += Events(g);
    g.ComputeEventStats();
    g.m_nLine = 4;
    out += Events(g);
    g.ComputeEventStats();
    out += Events(g);
    return out;
}

// Option lines that take every path of the generator: the results window's own, upstream and
// downstream, one line, the average, all lines, every series, logarithmic axes, a display
// offset with half hours, start and end by number and as dates, lines outside the count.
inline const std::vector<std::string>& Cases() {
    // Each case is one option line split over several literals that join into one string.
    // NOLINTBEGIN(bugprone-suspicious-missing-comma)
    static const std::vector<std::string> cases = {
        "-g rtd -g maxjbs -g minjbs -g avgjbs -g conl -g double -g ooo -g loss -D d -L 1 -A 1 -T lossgood:1 "
        "-T lossbad:2 -T delaygood:100 -T delaybad:200 -d con:30:300 -d loss:10:1:300 -d delay:30:100:300:10 "
        "-d jitter:30:60:300:10 -W 1000 -H 400 -z 0",
        "-D u -A 0 -L 3 -g rtd -g minj -g maxj -g avgj -g minjbs -g maxjbs -g avgjbs -g loss -g conl "
        "-d con:1:60 -d loss:30:3:0 -d delay:1:120:0:0 -d jitter:1:80:0:0 -T delaygood:80 -T delaybad:150 -W 733 "
        "-H 293",
        "-D d -A 2 -g rtd -g maxj -g maxjbs -g loss -g double -d con:1:0 -d loss:60:0.5:120 -d delay:1:90:60:0 "
        "-d jitter:1:50:600:0",
        "-D u -A 1 -u -v -z 5.5 -s 1700051000 -e 1700062000 -g rtd -g maxj -g minj -g loss -g ooo "
        "-d loss:10:1:300 -d delay:30:100:300:10 -d jitter:30:60:300:10 -T lossgood:1 -T lossbad:2",
        "-D d -A 0 -L 7 -z -3 -S 2023/11/15-10:00:00 -E 2023/11/15-12:30:00 -h 300 -l 20 -m 5 -n 0.1 -g rtd "
        "-g maxjbs -g loss -g conl -g double -g ooo -d con:30:300 -d loss:10:1:300",
        "-D d -A 1 -L 0 -g rtd -g maxjbs -g loss -g conl -d con:1:0 -d loss:30:3:0 -d delay:1:120:0:0 "
        "-d jitter:1:80:0:0",
        "-D u -A 0 -L 12 -g rtd -g loss -d con:1:0 -d loss:30:3:0",
        "-A 1 -s 1800000000",
    };
    // NOLINTEND(bugprone-suspicious-missing-comma)
    return cases;
}

}  // namespace generationdump
