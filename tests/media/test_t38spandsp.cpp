// spandsp's T.38 core, an independent implementation, as the oracle of the IFP packets: it reads
// the IFPs this system builds, and this system reads the ones it builds, with the same
// indicators, data types, field types and data.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
// telephony.h first: the other spandsp headers use what it defines.
#include <spandsp/telephony.h>

#include <spandsp/logging.h>
#include <spandsp/t38_core.h>
}

#include "media/cmgt38receiver.h"
#include "media/cmgt38sender.h"
#include "t38testutil.h"

namespace {

using t38test::Bytes;
using t38test::Frame;
using t38test::Hex;
using t38test::V21;

// One spandsp T.38 core, speaking the field encoding of the first T.38 version. What it reads
// becomes a list of events; what it sends a list of IFPs.
class Spandsp {
public:
    Spandsp() {
        m_s = t38_core_init(nullptr, &OnIndicator, &OnData, &OnMissing, this, &OnPacket, this);
        t38_set_t38_version(m_s, 0);
    }
    ~Spandsp() { t38_core_free(m_s); }
    Spandsp(const Spandsp&) = delete;
    Spandsp& operator=(const Spandsp&) = delete;

    // Reads one IFP; false when spandsp refuses it.
    bool Read(const BYTE* ifp, DWORD length) {
        return t38_core_rx_ifp_packet(m_s, ifp, static_cast<int>(length), m_seq++) == 0;
    }

    t38_core_state_t* core() { return m_s; }
    std::vector<std::string> events;
    std::vector<Bytes> sent;

private:
    static int OnIndicator(t38_core_state_t*, void* user, int indicator) {
        static_cast<Spandsp*>(user)->events.push_back("ind " + std::to_string(indicator));
        return 0;
    }
    static int OnData(t38_core_state_t*, void* user, int dataType, int fieldType, const uint8_t* buf, int len) {
        std::string e = "data " + std::to_string(dataType) + " " + std::to_string(fieldType);
        if (len > 0) e += " " + Hex(buf, static_cast<size_t>(len));
        static_cast<Spandsp*>(user)->events.push_back(e);
        return 0;
    }
    static int OnMissing(t38_core_state_t*, void* user, int rx, int expected) {
        static_cast<Spandsp*>(user)->events.push_back("missing " + std::to_string(rx));
        return 0;
    }
    static int OnPacket(t38_core_state_t*, void* user, const uint8_t* buf, int len, int) {
        static_cast<Spandsp*>(user)->sent.emplace_back(buf, buf + len);
        return 0;
    }

    t38_core_state_t* m_s;
    uint16_t m_seq = 0;
};

Bytes WithFCS(const Bytes& octets) {
    Bytes all = octets;
    const Bytes fcs = t38test::FCSOf(octets);
    all.insert(all.end(), fcs.begin(), fcs.end());
    return all;
}

Bytes Counting(size_t n, BYTE first) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<BYTE>(first + 7 * i);
    return b;
}

TEST(T38Spandsp, ReadsTheIFPsThisSystemBuilds) {
    CMGT38Sender tx(1);
    tx.SetEnableECM(1);
    tx.SetContinuousT38Indicator(0);
    tx.SetMaxFaxRate(14400);
    tx.Reset();
    Spandsp peer;

    const Bytes dis = {0xFF, 0xC8, 0x01, 0x00, 0x74, 0x01, 0x20};
    const Bytes mcf = {0xFF, 0xC0, 0x31};
    const Bytes page = Counting(100, 3);
    const Bytes ecm1 = Counting(5, 9), ecm2 = Counting(3, 40);
    Bytes records = {0, 5};
    records.insert(records.end(), ecm1.begin(), ecm1.end());
    records.insert(records.end(), {2, 0, 0, 3});
    records.insert(records.end(), ecm2.begin(), ecm2.end());
    records.insert(records.end(), {4, 0});

    const Bytes frames[] = {
        Frame(1),                 // CNG
        Frame(2),                 // CED
        Frame(0),                 // nothing: no-signal indicators are off
        Frame(3),                 // V.21 preamble
        V21(0x00, WithFCS(dis)),  // the DIS, delayed by two octets
        V21(0x80, {0x7E}),        // its closing flag: fcs-OK-sig-end
        Frame(0),
        Frame(5, {1}),   // V.29 9600 training
        Frame(5, page),  // page data
        Frame(0),        // end of page data
        Frame(3),
        V21(0x00, mcf),
        V21(0x30, {0x00, 0x00}),  // a wrong FCS: fcs-BAD, not final
        Frame(0),
        Frame(39, {0, 1, 0}),  // V.17 14400 short training
        Frame(39, records),    // ECM fields
        Frame(0),
    };
    for (const Bytes& f : frames) {
        BOOL newSignal = 0;
        if (tx.BuildPacket(f.data(), static_cast<DWORD>(f.size()), &newSignal) != 0) continue;
        T38::UDPTLHead head;
        ASSERT_TRUE(T38::ReadUDPTLHead(tx.GetPacket(), tx.GetPacketLength(), &head));
        EXPECT_TRUE(peer.Read(tx.GetPacket() + head.ifp, head.ifpLength)) << Hex(f);
    }
    const std::vector<std::string> expected = {
        "ind 1",
        "ind 2",
        "ind 3",
        "data 0 0 " + Hex(dis),
        "data 0 4",
        "ind 7",
        "data 4 6 " + Hex(page),
        "data 4 7",
        "ind 3",
        "data 0 0 FF",
        "data 0 0 C0 31",
        "data 0 3",
        "ind 14",
        "data 8 0 " + Hex(ecm1),
        "data 8 2",
        "data 8 0 " + Hex(ecm2),
        "data 8 4",
    };
    EXPECT_EQ(peer.events, expected);

    // Every training indicator.
    for (BYTE code = 16; code <= 27; ++code) {
        CMGT38Sender t(1);
        t.Reset();
        Spandsp p;
        const Bytes f = Frame(code);
        BOOL newSignal = 0;
        ASSERT_EQ(t.BuildPacket(f.data(), static_cast<DWORD>(f.size()), &newSignal), 0u);
        T38::UDPTLHead head;
        ASSERT_TRUE(T38::ReadUDPTLHead(t.GetPacket(), t.GetPacketLength(), &head));
        ASSERT_TRUE(p.Read(t.GetPacket() + head.ifp, head.ifpLength));
        const int indicators[] = {7, 6, 5, 4, 9, 11, 13, 15, 8, 10, 12, 14};
        EXPECT_EQ(p.events, std::vector<std::string>{"ind " + std::to_string(indicators[code - 16])}) << int(code);
    }
}

TEST(T38Spandsp, ThisSystemReadsTheIFPsSpandspBuilds) {
    Spandsp peer;
    CMGT38Receiver rx;
    rx.SetEnableECM(0);
    rx.SetMaxFaxRate(14400);
    rx.Restart();
    auto deliver = [&] {
        for (const Bytes& ifp : peer.sent)
            EXPECT_EQ(rx.ProcessIFP(ifp.data(), static_cast<DWORD>(ifp.size())), 0u) << Hex(ifp);
        peer.sent.clear();
    };

    t38_core_send_indicator(peer.core(), T38_IND_CED);
    deliver();
    EXPECT_EQ(rx.GetSignal(), 2u);
    t38_core_send_indicator(peer.core(), T38_IND_V21_PREAMBLE);
    deliver();
    EXPECT_EQ(rx.GetSignal(), 3u);

    // A CSI and a DIS in one exchange: each frame reaches the local side with a good FCS (the
    // DIS without error correction, which this side does not offer).
    const Bytes csi = {0xFF, 0xC0, 0x02, 0x20, 0x31, 0x32};
    const Bytes dis = {0xFF, 0xC8, 0x01, 0x00, 0x74, 0x01, 0x20};
    t38_data_field_t fields[2] = {{T38_FIELD_HDLC_DATA, csi.data(), static_cast<int>(csi.size())},
                                  {T38_FIELD_HDLC_FCS_OK, nullptr, 0}};
    t38_core_send_data_multi_field(peer.core(), T38_DATA_V21, fields, 2, T38_PACKET_CATEGORY_CONTROL_DATA);
    t38_core_send_data(peer.core(), T38_DATA_V21, T38_FIELD_HDLC_DATA, dis.data(), static_cast<int>(dis.size()),
                       T38_PACKET_CATEGORY_CONTROL_DATA);
    t38_core_send_data(peer.core(), T38_DATA_V21, T38_FIELD_HDLC_FCS_OK_SIG_END, nullptr, 0,
                       T38_PACKET_CATEGORY_CONTROL_DATA_END);
    deliver();
    std::vector<Bytes> local;
    Bytes current;
    for (const Bytes& f : t38test::Drain(rx)) {
        ASSERT_EQ(f[0], 4);
        if (f[4] & 0xC0) {
            local.push_back(current);
            current.clear();
        } else {
            current.insert(current.end(), f.begin() + 5, f.end());
        }
    }
    ASSERT_EQ(local.size(), 2u);
    EXPECT_EQ(Hex(local[0]), Hex(WithFCS(csi)));
    Bytes withoutECM = dis;
    withoutECM[6] = 0x00;
    EXPECT_EQ(Hex(local[1]), Hex(WithFCS(withoutECM)));
    EXPECT_EQ(rx.GetSignal(), 0u);

    // V.17 14400 page data in 30 ms frames, all of it, in order.
    t38_core_send_indicator(peer.core(), T38_IND_V17_14400_LONG_TRAINING);
    deliver();
    EXPECT_EQ(rx.GetSignal(), 23u);
    const Bytes page = Counting(300, 1);
    t38_core_send_data(peer.core(), T38_DATA_V17_14400, T38_FIELD_T4_NON_ECM_DATA, page.data(), 200,
                       T38_PACKET_CATEGORY_IMAGE_DATA);
    t38_core_send_data(peer.core(), T38_DATA_V17_14400, T38_FIELD_T4_NON_ECM_DATA, page.data() + 200, 100,
                       T38_PACKET_CATEGORY_IMAGE_DATA);
    t38_core_send_data(peer.core(), T38_DATA_V17_14400, T38_FIELD_T4_NON_ECM_SIG_END, nullptr, 0,
                       T38_PACKET_CATEGORY_IMAGE_DATA_END);
    deliver();
    Bytes played;
    for (const Bytes& f : t38test::Drain(rx)) {
        EXPECT_EQ(f[0], 14);
        EXPECT_LE(f[2], 54);
        played.insert(played.end(), f.begin() + 4, f.end());
    }
    EXPECT_EQ(Hex(played), Hex(page));

    // ECM fields at V.29 9600 become records, one frame per IFP. (spandsp's writer puts a field
    // without data in a byte of its own; when another field follows it in the same IFP, its own
    // reader, Wireshark's and this system's all read the packed encoding instead, so each IFP
    // here ends with its field without data.)
    const Bytes a = Counting(10, 2), b = Counting(5, 90);
    t38_data_field_t first[2] = {{T38_FIELD_HDLC_DATA, a.data(), 10}, {T38_FIELD_HDLC_FCS_OK, nullptr, 0}};
    t38_data_field_t second[2] = {{T38_FIELD_HDLC_DATA, b.data(), 5}, {T38_FIELD_HDLC_FCS_OK_SIG_END, nullptr, 0}};
    t38_core_send_data_multi_field(peer.core(), T38_DATA_V29_9600, first, 2, T38_PACKET_CATEGORY_IMAGE_DATA);
    t38_core_send_data_multi_field(peer.core(), T38_DATA_V29_9600, second, 2, T38_PACKET_CATEGORY_IMAGE_DATA_END);
    deliver();
    const std::vector<Bytes> frames = t38test::Drain(rx);
    ASSERT_EQ(frames.size(), 2u);
    Bytes records1 = {0, 10}, records2 = {0, 5};
    records1.insert(records1.end(), a.begin(), a.end());
    records1.insert(records1.end(), {2, 0});
    records2.insert(records2.end(), b.begin(), b.end());
    records2.insert(records2.end(), {4, 0});
    EXPECT_EQ(frames[0][0], 35);
    EXPECT_EQ(Hex(Bytes(frames[0].begin() + 4, frames[0].end())), Hex(records1));
    EXPECT_EQ(Hex(Bytes(frames[1].begin() + 4, frames[1].end())), Hex(records2));

    t38_core_send_indicator(peer.core(), T38_IND_NO_SIGNAL);
    deliver();
    EXPECT_EQ(rx.GetSignal(), 0u);
}

}  // namespace
