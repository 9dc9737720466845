#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/cmgt38receiver.h"
#include "t38testutil.h"

namespace {

using t38test::Bytes;
using t38test::Drain;
using t38test::Hex;

struct Settings {
    DWORD tcf = 0;
    BOOL ecm = 1;
    BOOL drain = 0;
    BOOL continuous = 1;
    DWORD maxRate = 14400;
};

class Receiver {
public:
    explicit Receiver(const Settings& s = {}) {
        rx.SetTCF(s.tcf);
        rx.SetEnableECM(s.ecm);
        rx.SetDrainT38Buffer(s.drain);
        rx.SetContinuousT38Indicator(s.continuous);
        rx.SetMaxFaxRate(s.maxRate);
        rx.SetLogCallback(&t38test::LogText::Append, &log);
        rx.Restart();
    }
    DWORD IFP(const Bytes& ifp) { return rx.ProcessIFP(ifp.data(), static_cast<DWORD>(ifp.size())); }
    DWORD Packet(const Bytes& p) { return rx.ReceivePacket(p.data(), static_cast<DWORD>(p.size())); }
    DWORD Pass(const Bytes& p) { return rx.ReceivePassThrough(p.data(), static_cast<DWORD>(p.size())); }

    CMGT38Receiver rx;
    t38test::LogText log;
};

// A UDPTL packet: sequence number, primary, secondaries (newest first).
Bytes UDPTL(WORD seq, const Bytes& primary, const std::vector<Bytes>& secondaries = {}) {
    Bytes p{static_cast<BYTE>(seq >> 8), static_cast<BYTE>(seq)};
    BYTE length[2];
    p.insert(p.end(), length, length + T38::WriteIFPLength(length, static_cast<DWORD>(primary.size())));
    p.insert(p.end(), primary.begin(), primary.end());
    p.push_back(0x00);
    p.push_back(static_cast<BYTE>(secondaries.size()));
    for (const Bytes& s : secondaries) {
        p.push_back(static_cast<BYTE>(s.size()));
        p.insert(p.end(), s.begin(), s.end());
    }
    return p;
}

// An IFP that the receiver (with ECM on) turns into one V.29 9600 frame carrying one byte: the
// byte names the packet it came from.
Bytes Marked(WORD seq) { return {0xC8, 0x01, 0xE0, 0x00, 0x00, static_cast<BYTE>(seq)}; }

// The marks of every frame queued, in order.
std::vector<int> Marks(CMGT38Receiver& rx) {
    std::vector<int> marks;
    for (const Bytes& f : Drain(rx)) marks.push_back(f.size() == 5 ? f[4] : -1);
    return marks;
}

TEST(T38Receiver, SequenceAndRedundancyRecovery) {
    // Each packet: its sequence number and the numbers its secondaries stand for.
    struct Packet {
        WORD seq;
        std::vector<WORD> secondaries;
        DWORD result;
    };
    struct Case {
        const char* name;
        std::vector<Packet> packets;
        std::vector<int> played;
    } cases[] = {
        {"in order", {{10, {9}, 0}, {11, {10}, 0}}, {10, 11}},
        {"two lost, both recovered oldest first", {{10, {}, 0}, {13, {12, 11}, 0}}, {10, 11, 12, 13}},
        {"two lost, one secondary: the older stays lost", {{10, {}, 0}, {13, {12}, 0}}, {10, 12, 13}},
        {"seven lost: the five newest, oldest first",
         {{10, {}, 0}, {18, {17, 16, 15, 14, 13, 12, 11}, 0}},
         {10, 13, 14, 15, 16, 17, 18}},
        {"a duplicate is dropped", {{10, {}, 0}, {10, {}, 1}, {11, {10}, 0}}, {10, 11}},
        {"100 behind the next expected is dropped", {{200, {}, 0}, {101, {}, 1}}, {200}},
        {"101 behind is new", {{200, {}, 0}, {100, {}, 0}}, {200, 100}},
        {"a packet 150 behind is new", {{200, {}, 0}, {50, {}, 0}, {51, {}, 0}}, {200, 50, 51}},
        {"99 lost: recovered", {{10, {}, 0}, {110, {109}, 0}}, {10, 109, 110}},
        {"100 lost: taken as it comes", {{10, {}, 0}, {111, {110}, 0}}, {10, 111}},
        {"a first packet of 3 counts from 0", {{3, {2, 1, 0}, 0}}, {0, 1, 2, 3}},
        {"a first packet of 7 is where the stream starts", {{7, {6, 5}, 0}}, {7}},
        {"across the wrap", {{65535, {}, 0}, {1, {0}, 0}}, {255, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Receiver r;
        for (const Packet& p : c.packets) {
            std::vector<Bytes> secondaries;
            for (WORD s : p.secondaries) secondaries.push_back(Marked(s));
            EXPECT_EQ(r.Packet(UDPTL(p.seq, Marked(p.seq), secondaries)), p.result) << p.seq;
        }
        EXPECT_EQ(Marks(r.rx), c.played);
    }
}

TEST(T38Receiver, MalformedPacketsAndSecondaries) {
    Receiver r;
    r.Packet(UDPTL(10, Marked(10)));
    // A secondary that runs past the packet is skipped with the older ones; the newer one and
    // the primary are played.
    Bytes p = UDPTL(13, Marked(13), {Marked(12), Marked(11)});
    p.resize(p.size() - 2);
    EXPECT_EQ(r.Packet(p), 0u);
    EXPECT_EQ(Marks(r.rx), (std::vector<int>{10, 12, 13}));

    // Another error-recovery form: no recovery.
    Bytes fec = UDPTL(16, Marked(16), {Marked(15), Marked(14)});
    fec[3 + Marked(16).size()] = 0x80;
    EXPECT_EQ(r.Packet(fec), 0u);
    EXPECT_EQ(Marks(r.rx), (std::vector<int>{16}));

    const Bytes bad[] = {
        {},
        {0x00},
        {0x00, 0x11, 0x01},                          // shorter than 4 bytes
        {0x00, 0x11, 0x05, 0x02, 0x00},              // primary past the end
        {0x00, 0x11, 0x80, 0x09, 0x02},              // two-byte length past the end
        {0x00, 0x11, 0x00, 0x00},                    // an empty primary
        {0x00, 0x11, 0x04, 0xC0, 0x01, 0x80, 0x00},  // a field that runs past the IFP
    };
    for (const Bytes& b : bad) {
        SCOPED_TRACE(Hex(b));
        EXPECT_EQ(r.Packet(b), 1u);
        EXPECT_EQ(r.rx.GetQueue().GetUsed(), 0);
    }
}

// The V.21 frames of the queue put back together: the octets of each frame the local side
// receives, and the status markers of their closing flags.
struct LocalHDLC {
    std::vector<Bytes> frames;
    std::vector<BYTE> closings;
};
LocalHDLC Local(const std::vector<Bytes>& queued) {
    LocalHDLC out;
    Bytes current;
    for (const Bytes& f : queued) {
        EXPECT_EQ(f[0], 4) << Hex(f);  // V.21 HDLC
        EXPECT_EQ(f[3], 0) << Hex(f);  // length check left to the playout
        const BYTE marker = f[4];
        if (marker & 0xC0) {
            out.closings.push_back(marker);
            out.frames.push_back(current);
            current.clear();
        } else {
            current.insert(current.end(), f.begin() + 5, f.end());
        }
    }
    return out;
}

Bytes V21IFP(const Bytes& octets, BYTE endField) {
    Bytes ifp{0xC0, 0x02, 0x80, 0x00, static_cast<BYTE>(octets.size() - 1)};
    ifp.insert(ifp.end(), octets.begin(), octets.end());
    ifp.push_back(static_cast<BYTE>(endField << 4));
    return ifp;
}

// The octets of a frame followed by an FCS written most significant bit first, as the fax
// relay holds them.
Bytes WithFCS(const Bytes& octets) {
    Bytes all = octets;
    const Bytes fcs = t38test::FCSOf(octets);
    all.insert(all.end(), fcs.begin(), fcs.end());
    return all;
}

TEST(T38Receiver, HDLCFramesGetTheirFCSBack) {
    struct Case {
        const char* name;
        Settings settings;
        BOOL tcfGood;
        Bytes received;
        BYTE endField;
        Bytes local;  // the octets the local side gets
        bool fcsGood;
        BYTE closing;
        const char* log;
    } cases[] = {
        {"MCF", {}, 0, {0xFF, 0xC8, 0x31}, 4, {0xFF, 0xC8, 0x31}, true, 0xC6, ">MCF >OK "},
        {"a bad frame goes on bad", {}, 0, {0xFF, 0xC8, 0x31}, 5, {0xFF, 0xC8, 0x31}, false, 0xC5, ">MCF >BAD "},
        {"not the last frame", {}, 0, {0xFF, 0xC0, 0x31}, 2, {0xFF, 0xC0, 0x31}, true, 0xC2, ">MCF >OK "},
        {"DIS without ECM at 9600: bit 16, V.17 and ECM go",
         {.ecm = 0, .maxRate = 9600},
         0,
         {0xFF, 0xC8, 0x01, 0x04, 0x35, 0x01, 0x20},
         4,
         {0xFF, 0xC8, 0x01, 0x00, 0x30, 0x01, 0x00},
         true,
         0xC6,
         ">DIS >OK "},
        {"DIS with ECM: only V.8 goes",
         {},
         0,
         {0xFF, 0xC8, 0x81, 0x04, 0x35, 0x01, 0x20},
         4,
         {0xFF, 0xC8, 0x81, 0x00, 0x35, 0x01, 0x20},
         true,
         0xC6,
         ">DIS >OK "},
        {"CFR after a failed local check becomes FTT",
         {.tcf = 1},
         0,
         {0xFF, 0xC8, 0xA1},
         4,
         {0xFF, 0xC8, 0xA2},
         true,
         0xC6,
         ">CFR->FTT >OK "},
        {"CFR after a good local check stays",
         {.tcf = 1},
         1,
         {0xFF, 0xC8, 0x21},
         4,
         {0xFF, 0xC8, 0x21},
         true,
         0xC6,
         ">CFR >OK "},
        {"CFR without local TCF stays", {}, 0, {0xFF, 0xC8, 0x21}, 4, {0xFF, 0xC8, 0x21}, true, 0xC6, ">CFR >OK "},
        {"PPS names the next octet",
         {},
         0,
         {0xFF, 0xC8, 0x7D, 0x74, 0x00},
         4,
         {0xFF, 0xC8, 0x7D, 0x74, 0x00},
         true,
         0xC6,
         ">PPS >EOP >OK "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Receiver r(c.settings);
        r.rx.SetTCFGood(c.tcfGood);
        EXPECT_EQ(r.IFP({0x06}), 0u);
        EXPECT_EQ(r.IFP(V21IFP(c.received, c.endField)), 0u);
        const LocalHDLC local = Local(Drain(r.rx));
        ASSERT_EQ(local.frames.size(), 1u);
        const Bytes& f = local.frames[0];
        ASSERT_EQ(f.size(), c.local.size() + 2);
        EXPECT_EQ(Hex(Bytes(f.begin(), f.end() - 2)), Hex(c.local));
        const Bytes fcs(f.end() - 2, f.end());
        EXPECT_EQ(fcs == t38test::FCSOf(c.local), c.fcsGood) << Hex(fcs);
        EXPECT_EQ(local.closings, Bytes{c.closing});
        EXPECT_EQ(r.log.text, c.log);
        EXPECT_EQ(r.rx.GetSignal(), c.endField == 2 ? 4u : 0u);  // a sig-end field ends the signal
    }

    // Octets cut over several IFPs make one frame; the frames are queued two octets at a time.
    Receiver r;
    r.IFP({0x06});
    r.IFP({0xC0, 0x01, 0x80, 0x00, 0x02, 0xFF, 0xC8, 0xC1});
    r.IFP({0xC0, 0x02, 0x80, 0x00, 0x02, 0x00, 0x44, 0x00, 0x40});
    const std::vector<Bytes> queued = Drain(r.rx);
    EXPECT_EQ(Hex(queued[0]), "04 02 03 00 00 FF C8");
    EXPECT_EQ(Hex(queued[1]), "04 02 02 00 00 C1");
    const LocalHDLC local = Local(queued);
    ASSERT_EQ(local.frames.size(), 1u);
    EXPECT_EQ(Hex(local.frames[0]), Hex(WithFCS({0xFF, 0xC8, 0xC1, 0x00, 0x44, 0x00})));

    // Malformed V.21 IFPs: a field with data of another type, a field without data of type 0.
    Receiver m;
    m.IFP({0x06});
    EXPECT_EQ(m.IFP({0xC0, 0x01, 0xE0, 0x00, 0x00, 0x11}), 1u);
    EXPECT_EQ(m.IFP({0xC0, 0x01, 0x00}), 1u);
    EXPECT_EQ(m.IFP({0xC0, 0x01, 0x70}), 1u);
    EXPECT_EQ(m.IFP({}), 1u);
}

TEST(T38Receiver, LocalTCFPlaysTrainingAndCheckAfterADCS) {
    // DCS at V.17 14400 (rate code 1): 2 silences, 6 + 45 training frames, 50 TCF frames of 54
    // zero bytes, queued when the DCS exchange ends.
    const Bytes dcs = {0xFF, 0xC8, 0xC1, 0x00, 0x44, 0x00};
    Receiver r({.tcf = 1});
    r.IFP({0x06});
    r.IFP(V21IFP(dcs, 4));
    std::vector<Bytes> queued = Drain(r.rx);
    ASSERT_EQ(queued.size(), 5u + 2 + 51 + 50);  // V.21: 3 octet pairs, FCS, closing
    queued.erase(queued.begin(), queued.begin() + 5);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(Hex(queued[i]), "00 02 00 00");
    for (int i = 2; i < 8; ++i) EXPECT_EQ(Hex(queued[i]), "0F 02 00 00");
    for (int i = 8; i < 53; ++i) EXPECT_EQ(Hex(queued[i]), "17 02 00 00");
    for (int i = 53; i < 103; ++i) EXPECT_EQ(Hex(queued[i]), "0E 02 36 00 " + Hex(Bytes(54, 0)));

    // At V.29 9600 (rate code 8): 7 training frames. An invalid rate code plays nothing, and
    // neither does a DCS without local TCF.
    struct Case {
        DWORD tcf;
        BYTE rateOctet;
        size_t frames;
    } cases[] = {{1, 0x20, 2 + 7 + 50}, {1, 0x08, 0}, {0, 0x44, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rateOctet);
        Receiver t({.tcf = c.tcf});
        t.IFP({0x06});
        t.IFP(V21IFP({0xFF, 0xC8, 0xC1, 0x00, c.rateOctet, 0x00}, 4));
        EXPECT_EQ(Drain(t.rx).size() - 5, c.frames);
    }
    // A bad FCS cancels the training.
    Receiver b({.tcf = 1});
    b.IFP({0x06});
    b.IFP(V21IFP(dcs, 5));
    EXPECT_EQ(Drain(b.rx).size(), 5u);
}

Bytes NonECM(BYTE dataType, BYTE fieldType, const Bytes& data) {
    Bytes ifp{static_cast<BYTE>(0xC0 | dataType << 1), 0x01};
    if (data.empty()) {
        ifp.push_back(static_cast<BYTE>(fieldType << 4));
        return ifp;
    }
    ifp.push_back(static_cast<BYTE>((0x08 | fieldType) << 4));
    ifp.push_back(static_cast<BYTE>((data.size() - 1) >> 8));
    ifp.push_back(static_cast<BYTE>(data.size() - 1));
    ifp.insert(ifp.end(), data.begin(), data.end());
    return ifp;
}

std::vector<size_t> Sizes(const std::vector<Bytes>& frames) {
    std::vector<size_t> s;
    for (const Bytes& f : frames) s.push_back(f[2]);
    return s;
}

TEST(T38Receiver, PageDataIsCutIntoThirtyMillisecondFrames) {
    const Bytes hundred(100, 0x5A);
    // Without ECM or draining: 36-byte frames at V.29 9600, the rest kept until the end.
    Receiver r({.ecm = 0});
    r.IFP({0x0E});
    EXPECT_EQ(r.IFP(NonECM(4, 6, hundred)), 0u);
    EXPECT_EQ(Sizes(Drain(r.rx)), (std::vector<size_t>{36, 36}));
    EXPECT_EQ(r.IFP(NonECM(4, 7, {})), 0u);
    std::vector<Bytes> last = Drain(r.rx);
    ASSERT_EQ(Sizes(last), (std::vector<size_t>{28}));
    EXPECT_EQ(Hex(last[0]).substr(0, 11), "05 02 1C 00");
    EXPECT_EQ(r.rx.GetSignal(), 0u);
    EXPECT_EQ(r.log.text, ">v29-9600 ");

    // The chunk follows the rate; a no-signal or preamble indicator flushes the rest too.
    struct Case {
        BYTE dataType;
        BYTE code;
        size_t chunk;
        BYTE ender;
    } cases[] = {{1, 8, 9, 0x00},   {2, 7, 18, 0x06},  {3, 6, 27, 0x00}, {5, 11, 27, 0x06},
                 {6, 12, 36, 0x00}, {7, 13, 45, 0x00}, {8, 14, 54, 0x06}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.dataType));
        Receiver t({.ecm = 0});
        t.IFP({0x10});
        t.IFP(NonECM(c.dataType, 6, hundred));
        t.IFP({c.ender});
        const std::vector<Bytes> frames = Drain(t.rx);
        size_t total = 0;
        for (const Bytes& f : frames) {
            EXPECT_EQ(f[0], c.code);
            EXPECT_LE(f[2], c.chunk);
            total += f[2];
        }
        EXPECT_EQ(total, 100u);
        EXPECT_EQ(frames.front()[2], c.chunk);
    }

    // The last data of a page and its end in one IFP: nothing is lost.
    Receiver one({.ecm = 0});
    one.IFP({0x0E});
    Bytes both{0xC8, 0x02, 0xE0, 0x00, 0x31};
    both.insert(both.end(), 50, 0x33);
    both.push_back(0x70);
    EXPECT_EQ(one.IFP(both), 0u);
    EXPECT_EQ(Sizes(Drain(one.rx)), (std::vector<size_t>{36, 14}));

    // With ECM on (the default) or draining, a field is one frame.
    for (Settings s : {Settings{}, Settings{.ecm = 0, .drain = 1}}) {
        Receiver e(s);
        e.IFP({0x0E});
        e.IFP(NonECM(4, 6, hundred));
        const std::vector<Bytes> frames = Drain(e.rx);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(Hex(frames[0]).substr(0, 11), "05 02 64 9B");
        EXPECT_EQ(e.IFP(NonECM(4, 6, Bytes(241, 1))), 1u);
    }
}

TEST(T38Receiver, ECMFieldsBecomeRecords) {
    Receiver r;
    r.IFP({0x0E});
    // hdlc-data of 3 bytes and fcs-OK at V.29 9600.
    EXPECT_EQ(r.IFP({0xC8, 0x02, 0x80, 0x00, 0x02, 0xAA, 0xBB, 0xCC, 0x20}), 0u);
    std::vector<Bytes> frames = Drain(r.rx);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(Hex(frames[0]), "23 02 07 F8 00 03 AA BB CC 02 00");

    // Records that would pass 240 bytes start a new frame; a field over 238 bytes is refused.
    Bytes ifp{0xC8, 0x03};
    for (int i = 0; i < 3; ++i) {
        ifp.insert(ifp.end(), {0x80, 0x00, 99});
        ifp.insert(ifp.end(), 100, static_cast<BYTE>(i));
    }
    EXPECT_EQ(r.IFP(ifp), 0u);
    EXPECT_EQ(Sizes(Drain(r.rx)), (std::vector<size_t>{204, 102}));
    Bytes big{0xC8, 0x01, 0x80, 0x00, 238};
    big.insert(big.end(), 239, 1);
    EXPECT_EQ(r.IFP(big), 1u);
    EXPECT_EQ(r.rx.GetQueue().GetUsed(), 0);
}

// Frames the playout gives in calls calls with an empty queue.
int IdleFrames(CMGT38Receiver& rx, DWORD samples, int calls, std::vector<BYTE>* codes = nullptr) {
    int n = 0;
    for (int i = 0; i < calls; ++i) {
        if (rx.GetNextFrame(samples) != 0) continue;
        ++n;
        if (codes) codes->push_back(rx.GetFrame()[0]);
    }
    return n;
}

TEST(T38Receiver, IdleFramesArePaced) {
    struct Case {
        Settings settings;
        DWORD samples;
        int per60;
    } cases[] = {
        {{.ecm = 0}, 80, 20},  {{.ecm = 0}, 120, 30}, {{.ecm = 0}, 160, 40},
        {{.ecm = 0}, 240, 60}, {{.ecm = 1}, 80, 15},  {{.ecm = 1}, 120, 20},
        {{.ecm = 1}, 160, 24}, {{.ecm = 1}, 240, 30}, {{.ecm = 0, .drain = 1}, 160, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.settings.ecm) + " " + std::to_string(c.samples));
        Receiver r(c.settings);
        r.IFP({0x04});  // CED
        std::vector<BYTE> codes;
        EXPECT_EQ(IdleFrames(r.rx, c.samples, 60, &codes), c.per60);
        for (BYTE code : codes) EXPECT_EQ(code, 2);
    }

    // CNG: 17 frames of tone, 101 of silence.
    Receiver cng({.ecm = 0});
    cng.IFP({0x02});
    std::vector<BYTE> codes;
    IdleFrames(cng.rx, 240, 236, &codes);
    ASSERT_EQ(codes.size(), 236u);
    for (size_t i = 0; i < codes.size(); ++i) EXPECT_EQ(codes[i], (i % 118) < 17 ? 1 : 0) << i;

    // The V.21 preamble plays flags; a training its code; a data signal nothing.
    Receiver pre({.ecm = 0});
    pre.IFP({0x06});
    ASSERT_EQ(pre.rx.GetNextFrame(240), 0u);
    EXPECT_EQ(Hex(pre.rx.GetFrame(), 6), "03 02 02 00 80 7E");
    pre.IFP({0x1E});
    ASSERT_EQ(pre.rx.GetNextFrame(240), 0u);
    EXPECT_EQ(Hex(pre.rx.GetFrame(), 4), "17 02 00 00");
    pre.IFP({0xC8, 0x01, 0xE0, 0x00, 0x00, 0x01});
    Drain(pre.rx);
    EXPECT_EQ(IdleFrames(pre.rx, 240, 5), 0);
    // A no-signal indicator during CED keeps the tone going.
    Receiver ced({.ecm = 0});
    ced.IFP({0x04});
    ced.IFP({0x00});
    EXPECT_EQ(ced.rx.GetSignal(), 2u);
}

TEST(T38Receiver, PassThroughQueuesWholePacketsAndRewritesTheDIS) {
    Receiver r;
    // A DIS in a pass-through packet: V.8 goes; the FCS is the far gateway's business.
    const Bytes dis = UDPTL(7, V21IFP({0xFF, 0xC8, 0x01, 0x04, 0x35, 0x01, 0x20}, 4));
    const Bytes sent = dis;
    EXPECT_EQ(r.Pass(dis), 0u);
    EXPECT_EQ(dis, sent);  // the received bytes stay as they came
    std::vector<Bytes> frames = Drain(r.rx);
    ASSERT_EQ(frames.size(), 1u);
    Bytes expected = {0x00, 0x06, static_cast<BYTE>(dis.size()), static_cast<BYTE>(255 - dis.size())};
    expected.insert(expected.end(), dis.begin(), dis.end());
    expected[4 + 3 + 5 + 3] = 0x00;  // DIS octet 1 without V.8
    EXPECT_EQ(Hex(frames[0]), Hex(expected));
    EXPECT_EQ(r.log.text, ">DIS >OK ");

    // The same checks as reception before anything is read, and the size limit.
    const Bytes bad[] = {{}, {0x00, 0x01, 0x01}, {0x00, 0x01, 0x09, 0xC0, 0x01}, {0x00, 0x01, 0x81, 0x00, 0x06}};
    for (const Bytes& b : bad) EXPECT_EQ(r.Pass(b), 1u) << Hex(b);
    Bytes huge = UDPTL(8, Bytes(250, 0x02));
    EXPECT_EQ(huge.size(), 256u);
    EXPECT_EQ(r.Pass(huge), 1u);
    EXPECT_EQ(r.rx.GetQueue().GetUsed(), 0);

    // A record longer than 244 bytes plays out whole, and what follows it stays queued.
    const Bytes long246 = UDPTL(9, Bytes(240, 0x02));
    ASSERT_EQ(long246.size(), 246u);
    EXPECT_EQ(r.Pass(long246), 0u);
    EXPECT_EQ(r.Pass(UDPTL(10, {0x04})), 0u);
    ASSERT_EQ(r.rx.GetNextFrame(160), 0u);
    EXPECT_EQ(r.rx.GetFrame()[2], 246);
    EXPECT_EQ(std::memcmp(r.rx.GetFrame() + 4, long246.data(), 246), 0);
    ASSERT_EQ(r.rx.GetNextFrame(160), 0u);
    EXPECT_EQ(Hex(r.rx.GetFrame(), 8), "00 06 06 F9 00 0A 01 04");

    // That CED packet was remembered and is played while nothing else comes; with continuous
    // indicators off, or after another packet, nothing is.
    EXPECT_EQ(IdleFrames(r.rx, 160, 5), 2);
    EXPECT_EQ(Hex(r.rx.GetFrame(), 10), "00 06 06 F9 00 0A 01 04 00 00");
    r.Pass(UDPTL(11, {0x0E}));
    Drain(r.rx);
    EXPECT_EQ(IdleFrames(r.rx, 160, 5), 0);
    Receiver quiet({.continuous = 0});
    quiet.Pass(UDPTL(1, {0x06}));
    Drain(quiet.rx);
    EXPECT_EQ(IdleFrames(quiet.rx, 160, 5), 0);

    // A packet processed for relay ends pass-through.
    r.Packet(UDPTL(12, {0x04}));
    EXPECT_EQ(IdleFrames(r.rx, 160, 5), 2);  // CED idle frames at the ECM pace
    EXPECT_EQ(r.rx.GetFrame()[1], 2);
}

TEST(T38Receiver, ChangeDISStaysWithinTheIFP) {
    // The DIS octets continue past the IFP's length: nothing beyond it is read or written.
    struct Case {
        const char* name;
        Bytes ifp;
        DWORD length;
        DWORD result;
    } cases[] = {
        {"field length beyond the IFP", {0xC0, 0x01, 0x80, 0x00, 0x09, 0xFF, 0xC8, 0x01, 0x04, 0x04, 0x04}, 9, 1},
        {"header only", {0xC0, 0x01, 0x80, 0x04, 0x04, 0x04}, 3, 1},
        {"count without fields", {0xC0, 0x05, 0x04, 0x04}, 2, 0},
        {"empty", {0x04}, 0, 1},
        {"whole", {0xC0, 0x01, 0x80, 0x00, 0x03, 0xFF, 0xC8, 0x01, 0x04}, 9, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMGT38Receiver rx;
        Bytes buffer = c.ifp;
        EXPECT_EQ(rx.ChangeDIS(buffer.data(), c.length), c.result);
        for (size_t i = c.length; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], c.ifp[i]) << i;
        if (c.result == 0 && c.length == 9) {
            EXPECT_EQ(buffer[8], 0x00);
        }
    }
}

TEST(T38Receiver, AFullQueueDropsFramesAndStaysWhole) {
    Receiver r;
    r.IFP({0x0E});
    const Bytes field = NonECM(4, 6, Bytes(240, 7));
    int accepted = 0;
    while (r.rx.GetQueue().GetFree() >= 246 && accepted < 100) {
        r.IFP(field);
        ++accepted;
    }
    EXPECT_EQ(accepted, 10240 / 246);
    const int used = r.rx.GetQueue().GetUsed();
    r.IFP(field);  // no room: dropped
    EXPECT_EQ(r.rx.GetQueue().GetUsed(), used);
    EXPECT_EQ(Drain(r.rx).size(), static_cast<size_t>(accepted));

    // Restart empties the queue and learns the sequence number again.
    r.IFP(field);
    r.Packet(UDPTL(500, Marked(1)));
    r.rx.Restart();
    EXPECT_EQ(r.rx.GetQueue().GetUsed(), 0);
    EXPECT_EQ(r.Packet(UDPTL(20, Marked(20))), 0u);
    EXPECT_EQ(Marks(r.rx), (std::vector<int>{20}));
}

}  // namespace
