// A fax session as the local side of a calling gateway plays it, for the fax relay's loopback
// tests: CNG, the V.21 preamble, a CSI and a DIS, a page at V.29 9600, and an MCF; and what the
// far side's local fax receives of it, put back together.
#pragma once

#include <vector>

#include <gtest/gtest.h>

#include "../t38testutil.h"

namespace t38session {

using t38test::Bytes;
using t38test::Frame;

// A T.30 frame as the local modem delivers it: a few octets per local frame, the FCS octets
// marked, then a closing flag.
inline std::vector<Bytes> LocalHDLC(const Bytes& octets) {
    Bytes all = octets;
    const Bytes fcs = t38test::FCSOf(octets);
    all.insert(all.end(), fcs.begin(), fcs.end());
    const size_t firstFCS = octets.size();
    std::vector<Bytes> frames;
    for (size_t i = 0; i < all.size(); i += 2) {
        const size_t n = i + 1 < all.size() ? 2 : 1;
        BYTE marker = 0;
        if (i >= firstFCS) marker |= 0x20;
        if (n == 2 && i + 1 >= firstFCS) marker |= 0x10;
        frames.push_back(t38test::V21(marker, Bytes(all.begin() + i, all.begin() + i + n)));
    }
    frames.push_back(t38test::V21(0x80, {0x7E}));
    return frames;
}

inline void Append(std::vector<Bytes>& to, const std::vector<Bytes>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

inline Bytes PageData(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<BYTE>(i * 13 + 1);
    return b;
}

// CSI "+1 555" (20 characters, the last first, each bit-reversed as sent), a DIS offering V.8,
// V.17 and ECM, then a page at V.29 9600 and its MCF.
inline const Bytes kCSI = {0xFF, 0xC0, 0x02, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04,
                           0x04, 0x04, 0x04, 0x04, 0x04, 0xAC, 0xAC, 0xAC, 0x04, 0x8C, 0xD4};
inline const Bytes kDIS = {0xFF, 0xC8, 0x01, 0x04, 0x34, 0x01, 0x20};
inline const Bytes kMCF = {0xFF, 0xC8, 0x31};
inline constexpr int kPageFrames = 5;

inline std::vector<Bytes> Session() {
    std::vector<Bytes> f = {Frame(1), Frame(1), Frame(0), Frame(3), Frame(3)};
    Append(f, LocalHDLC(kCSI));
    Append(f, LocalHDLC(kDIS));
    f.push_back(Frame(0));
    for (int i = 0; i <= kPageFrames; ++i) f.push_back(Frame(5, PageData(36)));  // the first trains
    f.push_back(Frame(0));
    f.push_back(Frame(3));
    Append(f, LocalHDLC(kMCF));
    f.push_back(Frame(0));
    return f;
}

// What the local fax at the far end received: its HDLC frames (octets and FCS, as the local side
// gets them), the status markers of their closing flags, and the page data.
struct Received {
    std::vector<Bytes> hdlc;
    std::vector<BYTE> closings;
    Bytes page;
};
inline Received Collect(const std::vector<Bytes>& frames) {
    Received r;
    Bytes current;
    for (const Bytes& f : frames) {
        if (f.size() < 4 || f[1] != 2) continue;
        if (f[0] == 5) r.page.insert(r.page.end(), f.begin() + 4, f.end());
        if (f[0] != 4 || f.size() < 5) continue;
        if (f[4] & 0xC0) {
            r.hdlc.push_back(current);
            r.closings.push_back(f[4]);
            current.clear();
        } else {
            current.insert(current.end(), f.begin() + 5, f.end());
        }
    }
    return r;
}

// The page the session sends, as one run of bytes, in frames of 36 bytes.
inline Bytes SentPage(int frames) {
    Bytes sent;
    for (int i = 0; i < frames; ++i) {
        const Bytes p = PageData(36);
        sent.insert(sent.end(), p.begin(), p.end());
    }
    return sent;
}

// The session as the far side's local fax must get it: every HDLC frame passes the X.25 CRC;
// the CSI and MCF as sent; the DIS without V.8, without V.17 below 9600 and, without ECM,
// without error correction and two-dimensional coding (which the receiving side takes out);
// the page whole, in pageFrames frames.
inline void ExpectRelayed(const Received& r, int pageFrames) {
    ASSERT_EQ(r.hdlc.size(), 3u);
    for (const Bytes& h : r.hdlc) {
        ASSERT_GE(h.size(), 5u);
        const Bytes octets(h.begin(), h.end() - 2);
        EXPECT_EQ(t38test::Hex(Bytes(h.end() - 2, h.end())), t38test::Hex(t38test::FCSOf(octets))) << t38test::Hex(h);
    }
    EXPECT_EQ(r.closings, (std::vector<BYTE>{0xC2, 0xC6, 0xC6}));
    EXPECT_EQ(t38test::Hex(Bytes(r.hdlc[0].begin(), r.hdlc[0].end() - 2)), t38test::Hex(kCSI));
    EXPECT_EQ(t38test::Hex(Bytes(r.hdlc[1].begin(), r.hdlc[1].end() - 2)), "FF C8 01 00 30 01 00");
    EXPECT_EQ(t38test::Hex(Bytes(r.hdlc[2].begin(), r.hdlc[2].end() - 2)), t38test::Hex(kMCF));
    EXPECT_EQ(t38test::Hex(r.page), t38test::Hex(SentPage(pageFrames)));
}

}  // namespace t38session
