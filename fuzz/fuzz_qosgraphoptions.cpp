// The graph generator's option line on arbitrary text. The oracle: it never crashes, every
// fixed-size text stays NUL-terminated inside its field, the result is 0 or 1 with a failure
// text of the form "1,...", and parsing the same line twice gives the same members.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "results/cqosgraph.h"

namespace {

bool Terminated(const char* text, size_t size) { return std::memchr(text, '\0', size) != nullptr; }

int Parse(CQosGraph& g, const uint8_t* data, size_t size) {
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    return g.Run(text.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    CQosGraph a, b;
    const int ra = Parse(a, data, size);
    const int rb = Parse(b, data, size);
    if (ra != rb || (ra != 0 && ra != 1)) std::abort();
    if (ra == 1 && std::strncmp(QosGraphError(), "1,", 2) != 0) std::abort();
    const char* texts[] = {a.m_szLogPath, a.m_szDelayGraphPath, a.m_szLossGraphPath, a.m_szPrefix};
    for (const char* t : texts)
        if (!Terminated(t, CQosGraph::kPathSize)) std::abort();
    const char* small[] = {a.m_szTitle, a.m_szStartText, a.m_szEndText};
    for (const char* t : small)
        if (!Terminated(t, CQosGraph::kTextSize)) std::abort();
    if (ra == 0 && (std::strcmp(a.m_szLogPath, b.m_szLogPath) != 0 || std::strcmp(a.m_szTitle, b.m_szTitle) != 0 ||
                    a.m_nLine != b.m_nLine || a.m_tStart != b.m_tStart || a.m_nOffsetSeconds != b.m_nOffsetSeconds ||
                    std::memcmp(a.m_nSeriesFlag, b.m_nSeriesFlag, sizeof a.m_nSeriesFlag) != 0))
        std::abort();
    return 0;
}
