// Helpers of the media gateway tests: a data handler that plays frames and records what it is
// given, frame and RTP packet builders, and a full stream end without sockets.
#pragma once

#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "media/cmgtermination.h"
#include "media/draluxframe.h"
#include "platform/socketaddress.h"
#include "toolkit/cdatahandler.h"

namespace mgtest {

using Bytes = std::vector<BYTE>;

// Builds a frame as a 4-byte Dralux header followed by the payload; PutData below copies 4 +
// frame[2] bytes back out, so tests rely on the header keeping the payload size there.
inline Bytes Frame(BYTE byte0, BYTE type, const Bytes& payload) {
    Bytes f(4 + payload.size());
    Dralux::SetHeader(f.data(), byte0, type, static_cast<BYTE>(payload.size()));
    if (!payload.empty()) std::memcpy(f.data() + 4, payload.data(), payload.size());
    return f;
}

// n bytes counting up from first (so that frames can be told apart).
inline Bytes Counting(size_t n, BYTE first) {
    // Values wrap modulo 256: Counting(3, 254) gives 254, 255, 0.
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<BYTE>(first + i);
    return b;
}

// A G.729 frame always carries 10 payload bytes; a G.711 frame carries one byte per sample, so
// G711(80, 1) is 84 bytes in all.
inline Bytes G729(BYTE first) { return Frame(0, Dralux::kTypeG729, Counting(10, first)); }
inline Bytes G711(size_t samples, BYTE first, BYTE byte0 = 0) {
    return Frame(byte0, Dralux::kTypeG711, Counting(samples, first));
}
// The end flag sets the top bit of byte 0, so Digit(5, true) puts 0x85 there and Digit(5) puts
// 0x05.
inline Bytes Digit(BYTE code, bool end = false) {
    return Frame(static_cast<BYTE>(code | (end ? 0x80 : 0)), Dralux::kTypeDigit, {});
}

// Every field defaults to a plain header: no marker, padding, extension or CSRCs, with a fixed
// nonzero SSRC.
struct RTPHeader {
    BYTE payloadType = 0;
    bool marker = false;
    WORD sequence = 0;
    DWORD timestamp = 0;
    DWORD ssrc = 0x11223344;
    BYTE csrcCount = 0;
    bool padding = false;
    bool extension = false;
};

// Byte 0 starts from 0x80 and ORs in the flags and CSRC count, so padding with two CSRCs gives
// 0xA2; sequence, timestamp and SSRC are written big-endian. Only the header bits are set: no CSRC
// entries or extension words are added, so the payload always starts at byte 12.
inline Bytes Packet(const RTPHeader& h, const Bytes& payload) {
    Bytes p(12);
    p[0] = static_cast<BYTE>(0x80 | (h.padding ? 0x20 : 0) | (h.extension ? 0x10 : 0) | h.csrcCount);
    p[1] = static_cast<BYTE>(h.payloadType | (h.marker ? 0x80 : 0));
    p[2] = static_cast<BYTE>(h.sequence >> 8);
    p[3] = static_cast<BYTE>(h.sequence);
    for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<BYTE>(h.timestamp >> (24 - 8 * i));
    for (int i = 0; i < 4; ++i) p[8 + i] = static_cast<BYTE>(h.ssrc >> (24 - 8 * i));
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

// Lays out a 4-byte RFC 2833 event: the event code, then the end bit with the volume in the low
// bits, then a 16-bit big-endian duration; Event(1, true, 800) gives 01 8A 03 20.
inline Bytes Event(BYTE event, bool end, WORD duration, BYTE volume = 10) {
    return {event, static_cast<BYTE>((end ? 0x80 : 0) | volume), static_cast<BYTE>(duration >> 8),
            static_cast<BYTE>(duration)};
}

// The result of ParseIPv4Address is ignored, so text it does not accept leaves a at 0 unless the
// call wrote something into it.
inline DWORD Address(const char* text) {
    DWORD a = 0;
    ParseIPv4Address(text, &a);
    return a;
}

// A data handler for tests: GetData plays the frames queued for a channel, one tick's worth
// per call sequence (a frame queued with last = true ends the tick); PutData records. Guarded,
// as the media gateway may call it from several threads.
class TestHandler : public CDataHandler {
public:
    // A frame with last set ends the current tick's run of GetData calls.
    struct Out {
        Bytes frame;
        bool last = true;
        DWORD dataType = 0;
        char digit = 0;
    };

    void Queue(const Bytes& frame, bool last = true, DWORD dataType = 0, char digit = 0) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_out.push_back({frame, last, dataType, digit});
    }
    // Plays frame on every tick, forever.
    void Repeat(const Bytes& frame, int framesPerTick = 1) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_repeat = frame;
        m_repeatPerTick = framesPerTick;
    }

    // A repeated frame takes precedence over the queue. With framesPerTick 2, the first call
    // returns the size alone and the second adds kLastFrame and resets the count. On the queue
    // path, an empty queue returns 0, and a frame longer than maxLength is still removed but
    // returns -1.
    int GetData(BYTE* buffer, DWORD channel, DWORD maxLength, DWORD* dataType, char* digit) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++getDataCalls;
        *dataType = 0;
        if (!m_repeat.empty()) {
            std::memcpy(buffer, m_repeat.data(), m_repeat.size());
            const bool last = ++m_repeatDone >= m_repeatPerTick;
            if (last) m_repeatDone = 0;
            return static_cast<int>(m_repeat.size()) | (last ? kLastFrame : 0);
        }
        if (m_out.empty()) return 0;
        Out o = m_out.front();
        m_out.pop_front();
        if (o.frame.size() > maxLength) return -1;
        std::memcpy(buffer, o.frame.data(), o.frame.size());
        *dataType = o.dataType;
        *digit = o.digit;
        return static_cast<int>(o.frame.size()) | (o.last ? kLastFrame : 0);
    }
    // The channel is ignored. The copy length comes from frame[2], and the result the test sets in
    // putDataResult is passed straight back.
    int PutData(DWORD*, const BYTE* frame, DWORD channel) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        received.emplace_back(frame, frame + 4 + frame[2]);
        return putDataResult;
    }
    int EnableChannel(DWORD channel) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++enableCalls;
        return enableResult;
    }
    int DisableChannel(DWORD channel) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++disableCalls;
        return 0;
    }
    // Coders and RTP types are appended in call order, so tests can check both the sequence of
    // calls and their values.
    int SetCoder(DWORD channel, DWORD coder) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        coders.push_back(coder);
        return 0;
    }
    int SetRTPType(DWORD channel, DWORD rtpType) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        rtpTypes.push_back(rtpType);
        return 0;
    }

    // Returns a copy taken under the lock, so a caller never iterates while another thread
    // appends.
    std::vector<Bytes> Received() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return received;
    }
    size_t ReceivedCount() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return received.size();
    }
    // Frames queued and not yet taken.
    size_t Pending() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_out.size();
    }

    std::vector<Bytes> received;
    std::vector<DWORD> coders;
    std::vector<DWORD> rtpTypes;
    int getDataCalls = 0;
    int enableCalls = 0;
    int disableCalls = 0;
    // These let a test make EnableChannel or PutData report failure.
    int enableResult = 0;
    int putDataResult = 0;

private:
    std::mutex m_mutex;
    std::deque<Out> m_out;
    Bytes m_repeat;
    int m_repeatPerTick = 1;
    int m_repeatDone = 0;
};

// The arguments of CMGTermination::Start that tests vary; the rest take plain-call values.
struct StartArgs {
    // The defaults describe a loopback session to port 40000 with 160-sample frames and telephone
    // events on payload type 101.
    DWORD rtpType = 0;
    DWORD direction = 2;
    DWORD framesPerPacket = 1;
    const char* sendTo = "127.0.0.1";
    WORD sendToPort = 40000;
    const char* recvFrom = "127.0.0.1";
    WORD recvFromPort = 40000;
    DWORD frameSamples = 160;
    DWORD coder = 0;
    BYTE rfc2833 = 101;
    BOOL silence = 1;
    BOOL insertSilence = 1;
    BOOL cont = 0;
    BOOL modem = 1;
    DWORD ssrc = 0xFFFFFFFF;
    BOOL g711DTMF = 0;
    const CMediaGatewaySettings* settings = nullptr;
    const char* trusted = nullptr;
};

// Fixed zeros fill the positions the tests never vary, and the same rfc2833 value fills both
// positions that take it.
inline DWORD Start(CMGTermination& t, const StartArgs& a) {
    return t.Start(a.rtpType, a.direction, a.framesPerPacket, a.sendTo, a.sendToPort, a.recvFrom, a.recvFromPort, 0, 0,
                   a.frameSamples, a.coder, 0, 0, 0, a.rfc2833, a.rfc2833, a.silence, a.insertSilence, a.cont, a.modem,
                   a.ssrc, a.g711DTMF, a.settings, 0, a.trusted);
}

// A full stream end without sockets: everything but the socket I/O.
inline std::unique_ptr<CMGTermination> FullTermination(WORD line = 0, DWORD jitterFrames = 10) {
    // Only the line number and the jitter buffer size in frames vary; all the other constructor
    // values stay the same for every test.
    return std::make_unique<CMGTermination>(line, TRUE, FALSE, 0, 0, 0, nullptr, 0, 0, 184, nullptr, jitterFrames);
}

// Every frame GetFrame gives for clock, as byte vectors.
inline std::vector<Bytes> Drain(CMGTermination& t, DWORD clock, int most = 20) {
    // Collects frames until GetFrame returns nonzero, or until most frames are reached, so a
    // stream end that keeps producing cannot loop forever.
    std::vector<Bytes> out;
    for (int i = 0; i < most; ++i) {
        BYTE* f = nullptr;
        int n = 0;
        if (t.GetFrame(&f, &n, clock) != 0) break;
        out.emplace_back(f, f + n);
    }
    return out;
}

}  // namespace mgtest
