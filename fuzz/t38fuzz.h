// Shared by the fax relay's fuzz targets: the input read as a stream of operations, a receiver
// configured from one byte, the receiver's invariants checked, and the IFP field codec's round
// trip (what was read writes out, reads back the same and writes out the same bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../tests/media/t38invariants.h"
#include "media/cmgt38receiver.h"
#include "media/t38ifp.h"

namespace t38fuzz {

class Input {
public:
    Input(const uint8_t* data, size_t size) : m_p(data), m_end(data + size) {}
    bool Empty() const { return m_p >= m_end; }
    uint8_t Byte() { return m_p < m_end ? *m_p++ : 0; }
    // Up to n bytes (fewer at the end of the input).
    std::vector<BYTE> Bytes(size_t n) {
        const size_t k = static_cast<size_t>(m_end - m_p) < n ? static_cast<size_t>(m_end - m_p) : n;
        std::vector<BYTE> out(m_p, m_p + k);
        m_p += k;
        return out;
    }
    // A datagram as the stream end reads it: at most 1500 bytes.
    std::vector<BYTE> Datagram() {
        size_t n = Byte();
        if (n == 255) n += Byte() * 5u;
        return Bytes(n);
    }

private:
    const uint8_t* m_p;
    const uint8_t* m_end;
};

[[noreturn]] inline void Fail(const std::string& what) {
    std::fprintf(stderr, "invariant broken: %s\n", what.c_str());
    std::abort();
}

inline void Configure(CMGT38Receiver& rx, uint8_t bits) {
    static const DWORD rates[4] = {14400, 9600, 4800, 7200};
    rx.SetTCF(bits & 1);
    rx.SetEnableECM((bits >> 1) & 1);
    rx.SetDrainT38Buffer((bits >> 2) & 1);
    rx.SetContinuousT38Indicator((bits >> 3) & 1);
    rx.SetTCFGood((bits >> 4) & 1);
    rx.SetMaxFaxRate(rates[(bits >> 5) & 3]);
}

inline void Check(const CMGT38Receiver& rx) {
    const std::string error = T38ReceiverError(rx);
    if (!error.empty()) Fail(error);
}

// Plays out until the queue is empty, checking every frame.
inline void Play(CMGT38Receiver& rx, uint8_t how) {
    static const DWORD samples[4] = {80, 120, 160, 240};
    for (int i = 0; i < 1 + (how & 7); ++i) {
        if (rx.GetNextFrame(samples[(how >> 3) & 3]) == 0) {
            const std::string error = T38FrameError(rx);
            if (!error.empty()) Fail(error);
        }
        Check(rx);
    }
}

// Runs one input: a configuration byte, then operations: a datagram handed to feed (op below
// 200), a playout (below 250) or a restart, with the invariants checked after every step.
template <class Feed>
void Run(const uint8_t* data, size_t size, Feed feed) {
    Input in(data, size);
    CMGT38Receiver rx;
    Configure(rx, in.Byte());
    rx.Restart();
    while (!in.Empty()) {
        const uint8_t op = in.Byte();
        if (op < 200) {
            const std::vector<BYTE> datagram = in.Datagram();
            feed(rx, datagram);
            Check(rx);
        } else if (op < 250) {
            Play(rx, op);
        } else {
            rx.Restart();
            Check(rx);
        }
    }
}

struct FieldCopy {
    BYTE type;
    BOOL hasData;
    std::vector<BYTE> data;
    bool operator==(const FieldCopy& o) const { return type == o.type && hasData == o.hasData && data == o.data; }
};

// The fields of a data IFP, or false when it does not read to its end.
inline bool ReadFields(const BYTE* ifp, DWORD length, std::vector<FieldCopy>* fields) {
    T38::CFieldReader reader(ifp, length);
    T38::Field f;
    int k;
    while ((k = reader.Next(&f)) == 1)
        fields->push_back({f.type, f.hasData, std::vector<BYTE>(ifp + f.data, ifp + f.data + f.length)});
    return k == 0;
}

// Writes fields; false when the writer cannot hold them (128 fields or more).
inline bool WriteFields(BYTE typeByte, const std::vector<FieldCopy>& fields, std::vector<BYTE>* out) {
    std::vector<BYTE> buffer(70000);
    T38::CFieldWriter w(buffer.data(), static_cast<DWORD>(buffer.size()));
    if (!w.Begin(typeByte)) return false;
    for (const FieldCopy& f : fields) {
        const bool ok =
            f.hasData ? w.AddData(f.type, f.data.data(), static_cast<DWORD>(f.data.size())) : w.AddEmpty(f.type);
        if (!ok) return false;
    }
    out->assign(buffer.begin(), buffer.begin() + w.Length());
    return true;
}

// A data IFP that reads to its end writes out, reads back the same fields and writes out the
// same bytes again.
inline void CheckFieldRoundTrip(const BYTE* ifp, DWORD length) {
    if (length < 2 || !(ifp[0] & T38::kDataPacket)) return;
    std::vector<FieldCopy> fields;
    if (!ReadFields(ifp, length, &fields)) return;
    std::vector<BYTE> printed;
    if (!WriteFields(ifp[0], fields, &printed)) {
        if (fields.size() < 128) Fail("fields that read do not write");
        return;
    }
    std::vector<FieldCopy> again;
    if (!ReadFields(printed.data(), static_cast<DWORD>(printed.size()), &again) || !(again == fields))
        Fail("written fields do not read back the same");
    std::vector<BYTE> printedAgain;
    if (!WriteFields(printed[0], again, &printedAgain) || printedAgain != printed) Fail("writing is not stable");
}

}  // namespace t38fuzz
