// Session descriptions from peers: every line goes through the parser, then the description
// is written into the message builder's 1024-byte scratch (or, when it does not fit there,
// which must be for its length, with room to spare). The written text must read back line by
// line, write the same text again, and the second reading holds what the first one carried:
// origin, session name, connection (address, TTL, count), the audio stream (port, port count,
// payload types, telephone-event type, direction, crypto attributes) when one is written, and
// the T.38 stream. Reading our own text may add what writing adds to every description: the
// telephone-event type on the media line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzzsupport.h"
#include "sipmsg/sipsdp.h"
#include "toolkit/estringarray.h"

using namespace fuzzsupport;

namespace {

constexpr const char* kTarget = "fuzz_sdp";
constexpr unsigned kScratch = 1024;  // the message builder's scratch for the description
constexpr unsigned kRoomy = 1 << 16;

// The text of s written into room bytes; fails with what when it is not whole.
std::string Write(SIPSDP& s, unsigned room, const char* what) {
    std::string buffer(room, '\0');
    char* cursor = buffer.data();
    unsigned remaining = room;
    if (!s.Encode(&cursor, &remaining)) Fail(kTarget, what, "", "");
    buffer.resize(static_cast<std::size_t>(cursor - buffer.data()));
    return buffer;
}

// 0 when every line up to the end mark was accepted.
int ParseAll(SIPSDP& sdp, const char* text) {
    eStringArray lines;
    lines.SplitLines(eString(text));
    lines.TrimLeft();
    for (int i = 0; i < lines.GetCount(); ++i) {
        eString line(lines.GetAt(i));
        const int r = sdp.ParseLine(line);
        if (r == 2) break;
        if (r != 0) return r;
    }
    return 0;
}

bool WritesAudio(const SIPSDP& s) {
    return s.m_dwCoderCount > 1 || (s.m_dwCoderCount == 1 && s.m_dwCoders[0] != SIPSDP::T38_PAYLOAD);
}

std::string Dump(const SIPSDP& s) {
    Dumper d;
    d.Field("session", s.m_strSessionName);
    d.Field("owner", s.m_strOwnerUser.GetLength() > 0 ? static_cast<const char*>(s.m_strOwnerUser) : "-");
    d.Field("id", s.m_dwOwnerSessionID).Field("version", s.m_dwOwnerVersion).Field("origin", s.m_strOwnerAddress);
    d.Field("connection", s.m_strConnectionAddress).Field("ttl", s.m_dwConnectionTTL);
    d.Field("count", s.m_dwConnectionCount > 1 ? s.m_dwConnectionCount : 1);
    if (WritesAudio(s)) {
        d.Field("port", s.m_wAudioPort).Field("ports", s.m_dwPortCount > 1 ? s.m_dwPortCount : 1);
        std::string coders;
        for (DWORD i = 0; i < s.m_dwCoderCount && i < SIPSDP::MAX_CODERS; ++i) {
            const DWORD c = s.m_dwCoders[i];
            if (c == SIPSDP::T38_PAYLOAD || c == s.m_byRFC2833PayloadType) continue;
            coders += std::to_string(c) + " ";
        }
        d.Field("coders", coders.c_str()).Field("event", s.m_byRFC2833PayloadType).Field("direction", s.m_nDirection);
        d.Field("srtp", s.m_bSRTP);
        if (s.m_bSRTP) {
            for (DWORD i = 0; i < s.m_dwCryptoCount && i < SIPSDP::MAX_CRYPTO; ++i) {
                const SIPSDPCrypto& c = s.m_Crypto[i];
                d.Field("tag", c.m_nTag).Field("suite", c.m_nSuite);
                for (DWORD k = 0; k < c.m_dwKeyParamsCount && k < SIPSDPCrypto::MAX_KEY_PARAMS; ++k)
                    d.Field("key", c.m_KeyParams[k].m_strKey);
            }
        }
    }
    const bool t38 = s.m_bT38 && s.m_wT38Port != 0;
    d.Field("t38", t38 ? s.m_wT38Port : 0);
    return d.Text();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxDatagram) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    SIPSDP sdp;
    ParseAll(sdp, text.c_str());  // what a message decode keeps even when a later line fails
    if (sdp.m_dwCoderCount > SIPSDP::MAX_CODERS || sdp.m_dwCryptoCount > SIPSDP::MAX_CRYPTO) abort();
    if (sdp.m_bSRTP && !sdp.m_Crypto) Fail(kTarget, "SRTP flag without a crypto table", text, "");

    char buffer[kScratch + 1];
    buffer[kScratch] = 0x5A;
    char* cursor = buffer;
    unsigned remaining = kScratch;
    const BOOL whole = sdp.Encode(&cursor, &remaining);
    if (buffer[kScratch] != 0x5A || remaining == 0 || *cursor != 0) abort();
    if (std::strlen(buffer) != static_cast<size_t>(cursor - buffer)) abort();

    SIPSDP copy;
    copy = sdp;
    if (!(copy == sdp)) abort();

    // A description the scratch cannot hold is not sent at all. It must indeed be too long for
    // it, and is checked like any other with room to spare: what the writer leaves out of a long
    // description it would leave out of a short one.
    std::string written(buffer);
    unsigned room = kScratch;
    if (!whole) {
        room = kRoomy;
        written = Write(sdp, room, "with room to spare, the description does not fit");
        if (written.size() < kScratch) Fail(kTarget, "a description that fits the scratch was refused", written, "");
    }

    SIPSDP again;
    if (ParseAll(again, written.c_str()) != 0) Fail(kTarget, "written description does not read", written, "");
    const std::string second = Write(again, room, "written again, it does not fit");
    if (written != second) Fail(kTarget, "written description writes differently", written, second);
    if (Dump(again) != Dump(sdp)) FailLost(kTarget, written, Dump(sdp), Dump(again));
    return 0;
}
