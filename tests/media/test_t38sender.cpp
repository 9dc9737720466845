#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/cmgt38sender.h"
#include "t38testutil.h"

namespace {

using t38test::Bytes;
using t38test::Frame;
using t38test::Hex;
using t38test::V21;

struct Settings {
    DWORD tcf = 0;
    BOOL ecm = 1;
    BOOL continuous = 1;
    BOOL noSignal = 0;
    BOOL delayHDLC = 1;
    BOOL ced = 1;
    DWORD maxRate = 14400;
};

class Sender {
public:
    explicit Sender(const Settings& s = {}, DWORD depth = 1) : tx(depth) {
        tx.SetTCF(s.tcf);
        tx.SetEnableECM(s.ecm);
        tx.SetContinuousT38Indicator(s.continuous);
        tx.SetT38NoSignal(s.noSignal);
        tx.SetT38DelayHDLC(s.delayHDLC);
        tx.SetT38CED(s.ced);
        tx.SetMaxFaxRate(s.maxRate);
        tx.SetLogCallback(&t38test::LogText::Append, &log);
        tx.Reset();
    }

    // The whole packet for a frame, "" when none is built; the new-signal flag in *sendThrice.
    std::string Packet(const Bytes& frame, BOOL* sendThrice = nullptr) {
        BOOL newSignal = 7;
        const DWORD r = tx.BuildPacket(frame.data(), static_cast<DWORD>(frame.size()), &newSignal);
        if (sendThrice) *sendThrice = newSignal;
        if (r != 0) {
            EXPECT_EQ(tx.GetPacketLength(), 0u);
            return "";
        }
        return Hex(tx.GetPacket(), tx.GetPacketLength());
    }

    // Only the primary IFP of the packet.
    std::string IFP(const Bytes& frame, BOOL* sendThrice = nullptr) {
        const std::string packet = Packet(frame, sendThrice);
        if (packet.empty()) return "";
        T38::UDPTLHead head;
        EXPECT_TRUE(T38::ReadUDPTLHead(tx.GetPacket(), tx.GetPacketLength(), &head));
        return Hex(tx.GetPacket() + head.ifp, head.ifpLength);
    }

    CMGT38Sender tx;
    t38test::LogText log;
};

// One step of a scripted exchange: a local frame, the IFP it gives ("" none), the new-signal flag.
struct Step {
    Bytes frame;
    std::string ifp;
    BOOL newSignal;
};

void Play(Sender& s, const std::vector<Step>& steps) {
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i) + ": " + Hex(steps[i].frame));
        BOOL newSignal = 0;
        EXPECT_EQ(s.IFP(steps[i].frame, &newSignal), steps[i].ifp);
        EXPECT_EQ(newSignal, steps[i].newSignal);
    }
}

Bytes Zeros(size_t n) { return Bytes(n, 0); }

// A T.30 frame's octets followed by their FCS, computed independently.
Bytes WithFCS(const Bytes& octets) {
    Bytes all = octets;
    const Bytes fcs = t38test::FCSOf(octets);
    all.insert(all.end(), fcs.begin(), fcs.end());
    return all;
}

TEST(T38Sender, IndicatorsRepeatUnderOneSequenceNumber) {
    // A long CNG: one new indicator sent three times, then one copy per frame under the same
    // number, each carrying the one before as its secondary.
    Sender s;
    BOOL thrice = 0;
    EXPECT_EQ(s.Packet(Frame(1), &thrice), "00 00 01 02 00 00");
    EXPECT_TRUE(thrice);
    EXPECT_EQ(s.Packet(Frame(1), &thrice), "00 00 01 02 00 01 01 02");
    EXPECT_FALSE(thrice);
    EXPECT_EQ(s.Packet(Frame(1)), "00 00 01 02 00 01 01 02");
    // A new signal takes the next number.
    EXPECT_EQ(s.Packet(Frame(3), &thrice), "00 01 01 06 00 01 01 02");
    EXPECT_TRUE(thrice);
    EXPECT_EQ(s.log.text, "<CNG ");

    struct Case {
        const char* name;
        Settings settings;
        BYTE code;
        const char* first;
        const char* repeat;
    } cases[] = {
        {"CNG without CED relay: only the first", {.ced = 0}, 1, "02", ""},
        {"CNG without continuous indicators", {.continuous = 0}, 1, "02", ""},
        {"CED not relayed at all", {.ced = 0}, 2, "", ""},
        {"CED relayed and repeated", {}, 2, "04", "04"},
        {"V.21 flags repeated", {}, 3, "06", "06"},
        {"V.21 flags once without continuous indicators", {.continuous = 0}, 3, "06", ""},
        {"a training code repeated", {}, 16, "0E", "0E"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sender t(c.settings);
        EXPECT_EQ(t.IFP(Frame(c.code)), c.first);
        EXPECT_EQ(t.IFP(Frame(c.code)), c.repeat);
    }
}

TEST(T38Sender, PageDataTrainingAndEndOfData) {
    // The first data frame of a burst announces the training instead of its data; the data
    // follows as t4-non-ecm-data; the no-signal frame ends it.
    Sender s({.ecm = 0});
    const Bytes data = {0x11, 0x22, 0x33};
    Play(s, {
                {Frame(0), "", 1},          // silence before: nothing to send
                {Frame(5, data), "0E", 1},  // V.29 9600 training
                {Frame(5, data), "C8 01 E0 00 02 11 22 33", 0},
                {Frame(0), "C8 01 70", 0},
            });
    EXPECT_EQ(s.log.text, "<v29-9600 ");

    // The same at V.27 ter 2400 with 100 bytes: the documented form.
    Sender t;
    Bytes hundred(100);
    for (int i = 0; i < 100; ++i) hundred[i] = static_cast<BYTE>(i);
    t.IFP(Frame(8, hundred));
    EXPECT_EQ(t.IFP(Frame(8, hundred)), "C2 01 E0 00 63 " + Hex(hundred));

    // Each training code has its indicator.
    const BYTE indicators[] = {0x0E, 0x0C, 0x0A, 0x08, 0x12, 0x16, 0x1A, 0x1E, 0x10, 0x14, 0x18, 0x1C};
    for (BYTE code = 16; code <= 27; ++code) {
        Sender u;
        EXPECT_EQ(u.IFP(Frame(code)), Hex(&indicators[code - 16], 1)) << int(code);
    }
}

TEST(T38Sender, RedundancyCarriesShortIFPsOnly) {
    Sender s;
    s.Packet(Frame(5, {1}));                                                // training 0E, seq 0
    EXPECT_EQ(s.Packet(Frame(5, Zeros(20))).substr(0, 11), "00 01 19 C8");  // seq 1, 25-byte IFP
    // The page data IFP (over 10 bytes) is not carried: the end-of-data packet has no secondary.
    EXPECT_EQ(s.Packet(Frame(0)), "00 02 03 C8 01 70 00 00");
    // The end-of-data IFP (3 bytes) is.
    EXPECT_EQ(s.Packet(Frame(3)), "00 03 01 06 00 01 03 C8 01 70");

    // Depth 0 writes an empty secondary list; depth 3 the newest first.
    Sender none({}, 0);
    none.Packet(Frame(1));
    EXPECT_EQ(none.Packet(Frame(2)), "00 01 01 04 00 00");
    Sender three({}, 3);
    three.Packet(Frame(1));
    three.Packet(Frame(2));
    three.Packet(Frame(3));
    EXPECT_EQ(three.Packet(Frame(16)), "00 03 01 0E 00 03 01 06 01 04 01 02");
    EXPECT_EQ(three.Packet(Frame(0)), "");  // nothing after a training
    EXPECT_EQ(three.Packet(Frame(17)), "00 04 01 0C 00 03 01 0E 01 06 01 04");

    // Reset starts the numbers and the history again.
    s.tx.Reset();
    EXPECT_EQ(s.Packet(Frame(2)), "00 00 01 04 00 00");
}

TEST(T38Sender, DISIsRewrittenAndFramesEndAtTheirFCS) {
    // DIS: octet 1 loses V.8 (0x04), octet 2 rate 13 becomes 12 under 9600, octet 4 loses ECM
    // (0x20) without ECM. The FCS covers the octets as received and is checked, not relayed.
    const Bytes dis = {0xFF, 0xC8, 0x01, 0x04, 0x34, 0x01, 0x20};
    Sender s({.ecm = 0, .maxRate = 9600});
    Play(s, {
                {Frame(3), "06", 1},
                {V21(0x00, WithFCS(dis)), "C0 01 80 00 06 FF C8 01 00 30 01 00", 0},
                {V21(0x80, {0x7E}), "C0 01 40", 0},  // closing flag: the two octets before are the FCS
            });
    EXPECT_EQ(s.log.text, "<DIS <OK ");

    // With ECM on and no rate limit only V.8 goes.
    Sender e;
    e.IFP(Frame(3));
    EXPECT_EQ(e.IFP(V21(0x00, WithFCS(dis))), "C0 01 80 00 06 FF C8 01 00 34 01 20");

    // A frame of address, control and FCF alone ends at the two FCS octets marked as such.
    const Bytes mcf = {0xFF, 0xC8, 0x31};
    Sender m;
    Play(m, {
                {Frame(3), "06", 1},
                {V21(0x00, mcf), "C0 01 80 00 00 FF", 0},
                {V21(0x30, t38test::FCSOf(mcf)), "C0 02 80 00 01 C8 31 40", 0},
            });
    EXPECT_EQ(m.log.text, "<MCF <OK ");

    // A wrong FCS is relayed as fcs-BAD, on a non-final frame as fcs-BAD without sig-end.
    Sender b;
    b.IFP(Frame(3));
    b.IFP(V21(0x00, {0xFF, 0xC0, 0x31}));
    EXPECT_EQ(b.IFP(V21(0x30, {0x12, 0x34})), "C0 02 80 00 01 C0 31 30");
    EXPECT_EQ(b.log.text, "<MCF <BAD ");

    // PPS names its post-message command too.
    const Bytes pps = {0xFF, 0xC8, 0x7D, 0x72, 0x00, 0x00, 0x00};
    Sender p;
    p.IFP(Frame(3));
    p.IFP(V21(0x00, WithFCS(pps)));
    p.IFP(V21(0x80, {0x7E}));
    EXPECT_EQ(p.log.text, "<PPS <MPS <OK ");
}

TEST(T38Sender, ImmediateHDLCParser) {
    const Bytes mcf = {0xFF, 0xC8, 0x31};
    Sender s({.delayHDLC = 0});
    Play(s, {
                {Frame(3), "06", 1},
                {V21(0x00, mcf), "C0 01 80 00 02 FF C8 31", 0},
                {V21(0x30, t38test::FCSOf(mcf)), "C0 01 40", 0},
            });
    // Unmarked FCS octets followed by a closing flag: they have gone out as data already, but
    // the check is still made against the FCS before them.
    Sender f({.delayHDLC = 0});
    f.IFP(Frame(3));
    f.IFP(V21(0x00, WithFCS(mcf)));
    EXPECT_EQ(f.IFP(V21(0x80, {0x7E})), "C0 01 40");
    EXPECT_EQ(f.log.text, "<MCF <OK ");
}

TEST(T38Sender, V17TrainingIsLongAfterADCSAndShortBeforeAPage) {
    // DCS at V.17 14400 (rate code 1 in octet 2).
    const Bytes dcs = {0xFF, 0xC8, 0xC1, 0x00, 0x44, 0x00};
    Sender s;
    Play(s, {
                {Frame(3), "06", 1},
                {V21(0x00, dcs), "C0 01 80 00 03 FF C8 C1 00", 0},
                {V21(0x30, t38test::FCSOf(dcs)), "C0 02 80 00 01 44 00 40", 0},
                {Frame(0), "", 1},
                {Frame(14, Zeros(54)), "1E", 1},  // TCF: the long training
                {Frame(14, Zeros(54)), "D0 01 E0 00 35 " + Hex(Zeros(54)), 0},
                {Frame(0), "D0 01 70", 0},
                {Frame(14, Zeros(54)), "1C", 1},  // the page: the short one
            });
    EXPECT_EQ(s.log.text, "<DCS <OK <v17-14400 ");
}

TEST(T38Sender, LocalTCFIsCheckedAndNotRelayed) {
    // DCS at V.29 9600 (rate code 8): neither the training nor the TCF goes out; 1536 zero
    // bytes make the check good, and the no-signal frame at its end sends no end of data.
    const Bytes dcs = {0xFF, 0xC8, 0xC1, 0x00, 0x20, 0x00};
    for (DWORD zeros : {1535u, 1536u}) {
        SCOPED_TRACE(zeros);
        Sender s({.tcf = 1, .noSignal = 0});
        s.IFP(Frame(3));
        s.IFP(V21(0x00, dcs));
        s.IFP(V21(0x30, t38test::FCSOf(dcs)));
        EXPECT_EQ(s.IFP(Frame(5, Zeros(36))), "");  // its data is dropped with the training start
        for (DWORD sent = 0; sent < zeros; sent += 36)
            EXPECT_EQ(s.IFP(Frame(5, Zeros(sent + 36 <= zeros ? 36 : zeros - sent))), "");
        EXPECT_EQ(s.tx.GetTCFGood(), zeros >= 1536 ? 1 : 0);
        EXPECT_EQ(s.IFP(Frame(0)), "");
        // The TCF state is over: the next page trains and is relayed.
        EXPECT_EQ(s.IFP(Frame(5, Zeros(10))), "0E");
        EXPECT_EQ(s.IFP(Frame(5, Zeros(10))).substr(0, 2), "C8");
    }
    // A run broken by a non-zero byte starts again.
    Sender r({.tcf = 1});
    r.IFP(Frame(3));
    r.IFP(V21(0x00, dcs));
    r.IFP(V21(0x30, t38test::FCSOf(dcs)));
    r.IFP(Frame(5, Zeros(1)));
    for (int i = 0; i < 30; ++i) r.IFP(Frame(5, Zeros(36)));
    r.IFP(Frame(5, {1}));
    for (int i = 0; i < 30; ++i) r.IFP(Frame(5, Zeros(36)));
    EXPECT_FALSE(r.tx.GetTCFGood());
}

TEST(T38Sender, NoSignalAndPreambleRules) {
    // With T38NoSignal exactly one no-signal indicator follows the end of each signal.
    Sender s({.noSignal = 1});
    Play(s, {
                {Frame(1), "02", 1},
                {Frame(0), "00", 1},
                {Frame(0), "", 1},
                {Frame(0), "", 1},
                {Frame(2), "04", 1},
                {Frame(0), "00", 1},
                {Frame(0), "", 1},
            });
    // HDLC octets without the flags before them: the preamble indicator, octets dropped.
    Sender v;
    Play(v, {
                {V21(0x00, {0xFF, 0xC8, 0x31}), "06", 1},
            });
}

TEST(T38Sender, RefusedFrames) {
    Sender s;
    s.IFP(Frame(1));
    struct Case {
        const char* name;
        Bytes frame;
    } cases[] = {
        {"not a fax frame", Frame(1, {}, 9)},
        {"code above 39", Frame(40)},
        {"code 255", Frame(255)},
        {"shorter than a header", {1, 2, 0}},
        {"payload length beyond the frame", {5, 2, 10, 245, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(s.Packet(c.frame), "");
    }
    // A refused frame keeps the signal: CNG repeats under its number still.
    EXPECT_EQ(s.Packet(Frame(1)), "00 00 01 02 00 01 01 02");
    // Modem segments and codes the relay does not carry give nothing, and become the signal.
    EXPECT_EQ(s.Packet(Frame(9)), "");
    EXPECT_EQ(s.Packet(Frame(30)), "");
    EXPECT_EQ(s.Packet(Frame(1)), "00 01 01 02 00 01 01 02");
}

TEST(T38Sender, ECMRecordsBecomeFields) {
    Sender s;
    s.IFP(Frame(35, {0, 1, 0xAA}));  // the training first (V.29 9600)
    // hdlc-data of 3 bytes, fcs-OK, hdlc-data of length 0 (a field without data), then a record
    // that runs past the payload and ends the list.
    EXPECT_EQ(s.IFP(Frame(35, {0, 3, 0xAA, 0xBB, 0xCC, 2, 0, 0, 0, 0, 9, 0x11})), "C8 03 80 00 02 AA BB CC 20");
    // A payload of records that give no field gives no IFP.
    EXPECT_EQ(s.IFP(Frame(35, {0, 9, 1})), "");
    EXPECT_EQ(s.IFP(Frame(35, {})), "");
    // Long records fill one IFP.
    Bytes many;
    for (int i = 0; i < 20; ++i) {
        many.push_back(0);
        many.push_back(10);
        for (int k = 0; k < 10; ++k) many.push_back(static_cast<BYTE>(i));
    }
    many.insert(many.end(), {0, 10, 1, 2, 3});  // runs past the payload
    const std::string ifp = s.IFP(Frame(35, many));
    EXPECT_EQ(ifp.substr(0, 5), "C8 14");  // 20 fields
    EXPECT_EQ(ifp.size(), (2 + 20 * 13) * 3 - 1);
}

}  // namespace
