// Scans over received text that every datagram goes through: kept inline, and on x86-64 they
// look at sixteen bytes a step, which for the lines of a SIP message costs a fraction of one
// library call per character set.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace textscan {

// The first CR or LF in [p, end), or end when there is none. Reads nothing outside the range.
inline const char* FindLineBreak(const char* p, const char* end) {
#if defined(__SSE2__)
    if (end - p >= 16) {
        const __m128i cr = _mm_set1_epi8('\r');
        const __m128i lf = _mm_set1_epi8('\n');
        auto breaks = [&](const char* at) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
            return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, cr), _mm_cmpeq_epi8(x, lf))));
        };
        for (; end - p >= 16; p += 16) {
            if (const unsigned mask = breaks(p)) return p + __builtin_ctz(mask);
        }
        if (p == end) return end;
        // The last bytes: the sixteen that end the range, those before p (already seen) left out.
        const char* last = end - 16;
        const unsigned mask = breaks(last) >> (p - last);
        return mask ? p + __builtin_ctz(mask) : end;
    }
#endif
    for (; p < end; ++p) {
        if (*p == '\r' || *p == '\n') return p;
    }
    return end;
}

}  // namespace textscan
