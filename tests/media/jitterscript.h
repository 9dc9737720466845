// A small script driver for the jitter buffer tests: a timeline of arrivals and fetches in
// one string, run against a buffer set up the way a stream end sets it up.
//
// Tokens (separated by blanks):
//   N          arrival of extended number N (RTP sequence N mod 65536), timestamp 160 * N
//   N@T        the same with timestamp T
//   A-B        arrivals A to B; A-B@T: all with timestamp T
//   N~         an inactive frame (activity flag 0); also A-B~
//   N!         a packet too long for a node
//   f          one fetch; the session clock moves on by 160 samples first
//   fK         K fetches
//   sA-B@T     steady flow: for each n, arrival of n (timestamp T + 160 * (n - A)) then a fetch
//
// A fetch that plays a packet records its extended number, an empty one ".". The payload of
// every packet carries its extended number, so that what plays can be told apart.
// A CopyInFrame answering "full" is followed by Restart(0xFFFF), as the stream end does.
#pragma once

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "jitterinvariants.h"
#include "media/dynamicjitterbuffer.h"

struct JitterScriptRun {
    std::vector<std::string> played;
    std::string firstListError;  // the first broken list invariant seen after a step
    int fullCount = 0;
    int notFoundCount = 0;
};

class JitterScript {
public:
    explicit JitterScript(DWORD nodes = 100, DWORD adaptation = 1) : m_jb(512, nodes, 0) {
        CMediaGatewaySettings settings;
        m_jb.StartSession(&settings);
        m_jb.Restart(0);
        m_jb.SetAdaptation(1, adaptation);
        m_jb.StartRTCPStatistics();
    }

    DynamicJitterBuffer& Buffer() { return m_jb; }
    DWORD Clock() const { return m_clock; }

    void Arrive(uint32_t n, uint32_t ts, WORD active = 1, bool tooLong = false) {
        BYTE packet[600] = {};
        std::memcpy(packet, &n, sizeof n);
        const DWORD length = tooLong ? 513 : 172;
        const DWORD r = m_jb.CopyInFrame(nullptr, 0, packet, length, static_cast<WORD>(n), ts, active);
        if (r == DynamicJitterBuffer::kFull) {
            ++m_run.fullCount;
            m_jb.Restart(DynamicJitterBuffer::kKeepLine);
        } else if (r == DynamicJitterBuffer::kNotFound) {
            ++m_run.notFoundCount;
        }
        CheckList();
    }

    void Fetch() {
        m_clock += 160;
        BYTE* data = nullptr;
        DWORD length = 0;
        m_jb.CopyOutFrame(&data, &length, m_clock);
        if (length == 0) {
            m_run.played.push_back(".");
        } else {
            uint32_t n;
            std::memcpy(&n, data, sizeof n);
            m_run.played.push_back(std::to_string(n));
        }
        CheckList();
    }

    const JitterScriptRun& Run(const std::string& script) {
        std::istringstream in(script);
        std::string tok;
        while (in >> tok) Step(tok);
        return m_run;
    }

    // "1-3 . 5" -> {"1","2","3",".","5"}
    static std::vector<std::string> Expand(const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        std::string tok;
        while (in >> tok) {
            const auto dash = tok.find('-');
            if (dash == std::string::npos) {
                out.push_back(tok);
                continue;
            }
            const uint32_t a = std::stoul(tok.substr(0, dash));
            const uint32_t b = std::stoul(tok.substr(dash + 1));
            for (uint32_t n = a; n <= b; ++n) out.push_back(std::to_string(n));
        }
        return out;
    }

private:
    void CheckList() {
        if (m_run.firstListError.empty()) m_run.firstListError = JitterListError(m_jb);
    }

    void Step(std::string tok) {
        if (tok[0] == 'f') {
            const int k = tok.size() > 1 ? std::stoi(tok.substr(1)) : 1;
            for (int i = 0; i < k; ++i) Fetch();
            return;
        }
        const bool steady = tok[0] == 's';
        if (steady) tok.erase(0, 1);
        WORD active = 1;
        bool tooLong = false;
        bool fixedTs = false;
        uint32_t ts = 0;
        if (!tok.empty() && tok.back() == '~') {
            active = 0;
            tok.pop_back();
        }
        if (!tok.empty() && tok.back() == '!') {
            tooLong = true;
            tok.pop_back();
        }
        const auto at = tok.find('@');
        if (at != std::string::npos) {
            fixedTs = true;
            ts = static_cast<uint32_t>(std::stoul(tok.substr(at + 1)));
            tok.erase(at);
        }
        uint32_t a, b;
        const auto dash = tok.find('-');
        if (dash == std::string::npos) {
            a = b = static_cast<uint32_t>(std::stoul(tok));
        } else {
            a = static_cast<uint32_t>(std::stoul(tok.substr(0, dash)));
            b = static_cast<uint32_t>(std::stoul(tok.substr(dash + 1)));
        }
        for (uint32_t n = a; n <= b; ++n) {
            uint32_t t = 160u * n;
            if (fixedTs) t = steady ? ts + 160u * (n - a) : ts;
            Arrive(n, t, active, tooLong);
            if (steady) Fetch();
        }
    }

    DynamicJitterBuffer m_jb;
    DWORD m_clock = 0;
    JitterScriptRun m_run;
};
