// Scans over received text that every datagram goes through: kept inline, and on x86-64 they
// compare up to sixteen bytes a step, which for the lines and values of a SIP message costs a
// fraction of a byte-by-byte loop or of one library call per character looked for.
#pragma once

#include <cstddef>
#include <cstring>

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#define TEXTSCAN_SSE2 1
#endif

namespace textscan {

#if defined(TEXTSCAN_SSE2)
namespace detail {

// The first byte of [p, end) whose bit is set in hits(sixteen bytes), or end. Ranges of four
// bytes or more are read as whole blocks that may overlap (never beyond the range); a bit of
// a byte outside the range is never looked at. Shorter ranges go byte by byte (more).
template <class Hits, class More>
inline const char* Find(const char* p, const char* end, Hits hits, More more) {
    const std::ptrdiff_t n = end - p;
    if (n >= 16) {
        for (; end - p >= 16; p += 16) {
            if (const unsigned mask = hits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))))
                return p + __builtin_ctz(mask);
        }
        if (p == end) return end;
        // The sixteen bytes that end the range, those before p (already seen) left out.
        const char* last = end - 16;
        const unsigned mask = hits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(last))) >> (p - last);
        return mask ? p + __builtin_ctz(mask) : end;
    }
    if (n >= 8) {
        // The first eight and the last eight bytes side by side.
        const __m128i x = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                             _mm_loadl_epi64(reinterpret_cast<const __m128i*>(end - 8)));
        const unsigned mask = hits(x);
        if (mask & 0xFFu) return p + __builtin_ctz(mask);
        return (mask >> 8) ? end - 8 + __builtin_ctz(mask >> 8) : end;
    }
    if (n >= 4) {
        int head, tail;
        std::memcpy(&head, p, 4);
        std::memcpy(&tail, end - 4, 4);
        const unsigned mask = hits(_mm_unpacklo_epi32(_mm_cvtsi32_si128(head), _mm_cvtsi32_si128(tail))) & 0xFFu;
        if (mask & 0xFu) return p + __builtin_ctz(mask);
        return (mask >> 4) ? end - 4 + __builtin_ctz(mask >> 4) : end;
    }
    for (; p < end; ++p)
        if (more(*p)) return p;
    return end;
}

}  // namespace detail
#endif

// The first CR or LF in [p, end), or end when there is none. Reads nothing outside the range.
inline const char* FindLineBreak(const char* p, const char* end) {
#if defined(TEXTSCAN_SSE2)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    return detail::Find(
        p, end,
        [&](__m128i x) {
            return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, cr), _mm_cmpeq_epi8(x, lf))));
        },
        [](char c) { return c == '\r' || c == '\n'; });
#else
    for (; p < end; ++p) {
        if (*p == '\r' || *p == '\n') return p;
    }
    return end;
#endif
}

// The first character in [p, end) that is one of the N - 1 characters of set (a literal of
// characters other than NUL, so that the comparisons are unrolled), or end. Reads nothing
// outside the range.
template <std::size_t N>
inline const char* FindAny(const char* p, const char* end, const char (&set)[N]) {
    static_assert(N >= 2, "a set of at least one character");
    auto in = [&set](char c) {
        for (std::size_t k = 0; k + 1 < N; ++k)
            if (c == set[k]) return true;
        return false;
    };
#if defined(TEXTSCAN_SSE2)
    return detail::Find(
        p, end,
        [&set](__m128i x) {
            __m128i any = _mm_cmpeq_epi8(x, _mm_set1_epi8(set[0]));
            for (std::size_t k = 1; k + 1 < N; ++k) any = _mm_or_si128(any, _mm_cmpeq_epi8(x, _mm_set1_epi8(set[k])));
            return static_cast<unsigned>(_mm_movemask_epi8(any));
        },
        in);
#else
    for (; p < end; ++p)
        if (in(*p)) return p;
    return end;
#endif
}

}  // namespace textscan
