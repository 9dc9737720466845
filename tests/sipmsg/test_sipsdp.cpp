/*
 * Tests SIPSDP, a session description that Encode writes into a caller's buffer and that ParseLine
 * reads one line at a time. Encode advances a cursor and lowers a remaining count, writing five
 * session lines, then an audio section for the payload types, then an image section for T.38.
 * ParseLine returns 0 for an accepted line, 1 for a malformed one and 2 for the empty line that
 * ends the text. Both directions share the same fields: a table of at most ten payload types, at
 * most three crypto records, the direction, ports and connection details. The tests cover size
 * limits, round trips, comparison, copying and the RFC 4317 example files.
 */
#include "sipmsg/sipsdp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "toolkit/estringarray.h"

namespace {

// Encode is given room bytes, but the buffer has 16 more, all filled with '#', so a write past the
// room shows up. Example: with room 1024 the buffer has 1040 bytes, the cursor must advance
// exactly by 1024 minus remaining, and buf[1025] must still be '#'.
std::string EncodeSDP(SIPSDP& sdp, unsigned room = 1024) {
    std::vector<char> buf(room + 16, '#');
    char* cursor = buf.data();
    unsigned remaining = room;
    EXPECT_TRUE(sdp.Encode(&cursor, &remaining));
    EXPECT_EQ(static_cast<size_t>(cursor - buf.data()), room - remaining);
    EXPECT_EQ(buf[room + 1], '#') << "wrote past the room";
    return std::string(buf.data(), cursor - buf.data());
}

// Feeds every line of a description to ParseLine until the end; returns the first non-zero
// result other than the end mark, or 0.
int ParseSDP(SIPSDP& sdp, const std::string& text) {
    eStringArray lines;
    // SplitLines breaks the text at line ends and TrimLeft drops leading blanks from each line
    // before it is parsed.
    lines.SplitLines(eString(text.c_str()));
    lines.TrimLeft();
    for (int i = 0; i < lines.GetCount(); ++i) {
        eString line(lines.GetAt(i));
        int r = sdp.ParseLine(line);
        // Result 2 comes from the empty line, so anything after it is never read, which
        // FieldsOfOneDescription relies on.
        if (r == 2) break;
        if (r != 0) return r;
    }
    return 0;
}

std::string ReadFile(const std::string& path) {
    // Binary mode passes the CRLF endings to the parser unchanged; a missing file gives an empty
    // string, which callers assert against.
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::vector<DWORD> Coders(const SIPSDP& sdp) {
    // Copies only the entries in use, so values left in unused slots take no part in the checks.
    return std::vector<DWORD>(sdp.m_dwCoders, sdp.m_dwCoders + sdp.m_dwCoderCount);
}

// Sets exactly the fields that kHead prints; the owner user and the session name come from
// Encode's defaults, "-" and "SIP Call".
SIPSDP LocalOffer() {
    SIPSDP sdp;
    sdp.m_strOwnerAddress = "10.0.0.1";
    sdp.m_strConnectionAddress = "10.0.0.1";
    sdp.m_dwOwnerSessionID = 7;
    sdp.m_dwOwnerVersion = 8;
    sdp.m_wAudioPort = 50000;
    return sdp;
}

// The five session lines that Encode writes for LocalOffer before any media section.
const char kHead[] = "v=0\r\no=- 7 8 IN IP4 10.0.0.1\r\ns=SIP Call\r\nc=IN IP4 10.0.0.1\r\nt=0 0\r\n";

}  // namespace

// The direction values give no attribute for 0, sendrecv for 1, sendonly for 2 and recvonly for 3.
// Event type 101 adds telephone-event lines and lists 101 on the media line, while the cases with
// 253 write neither. Payload 18 gets an annexb fmtp line from m_bAnnexB, an unmapped type such as
// 3 is listed with no rtpmap, and no payload types at all means no audio section.
TEST(SIPSDPEncode, WritesTheSectionsThatTheFieldsAskFor) {
    struct Case {
        const char* what;
        std::vector<DWORD> coders;
        int rfc2833;
        int direction;
        BOOL annexB;
        BOOL t38;
        const char* body;  // text after the five session lines
    };
    // clang-format off
    const Case cases[] = {
        {"no coders, no T.38: session lines only", {}, 101, 0, 0, 0, ""},
        {"G.729 and PCMU with events, sendrecv",
         {18, 0}, 101, 1, 0, 0,
         "m=audio 50000 RTP/AVP 18 0 101\r\n"
         "a=rtpmap:18 G729/8000\r\na=fmtp:18 annexb=no\r\n"
         "a=rtpmap:0 PCMU/8000\r\n"
         "a=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\n"
         "a=ptime:20\r\na=sendrecv\r\n"},
        {"annex B, no events, unknown payload type listed without mapping",
         {18, 3}, 253, 2, 1, 0,
         "m=audio 50000 RTP/AVP 18 3\r\n"
         "a=rtpmap:18 G729/8000\r\na=fmtp:18 annexb=yes\r\n"
         "a=ptime:20\r\na=sendonly\r\n"},
        {"every static mapping, recvonly then inactive",
         {0, 4, 8, 9}, 253, 3, 0, 0,
         "m=audio 50000 RTP/AVP 0 4 8 9\r\n"
         "a=rtpmap:0 PCMU/8000\r\na=rtpmap:4 G723/8000\r\na=rtpmap:8 PCMA/8000\r\na=rtpmap:9 G722/8000\r\n"
         "a=ptime:20\r\na=recvonly\r\n"},
        {"T.38 only: image section, no audio", {254}, 101, 4, 0, 1,
         "m=image 6000 udptl t38\r\na=T38FaxVersion:0\r\na=T38MaxBitRate:14400\r\n"
         "a=T38FaxMaxBuffer:1024\r\na=T38FaxMaxDatagram:122\r\n"
         "a=T38FaxRateManagement:transferredTCF\r\na=T38FaxUdpEC:t38UDPRedundancy\r\n"},
        // 254 stands for the image stream: it is no RTP payload type and is not listed.
        {"audio and T.38: image section once after audio", {8, 254}, 253, 0, 0, 1,
         "m=audio 50000 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\na=ptime:20\r\n"
         "m=image 6000 udptl t38\r\na=T38FaxVersion:0\r\na=T38MaxBitRate:14400\r\n"
         "a=T38FaxMaxBuffer:1024\r\na=T38FaxMaxDatagram:122\r\n"
         "a=T38FaxRateManagement:transferredTCF\r\na=T38FaxUdpEC:t38UDPRedundancy\r\n"},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Each case starts from a fresh LocalOffer so that fields set by one case cannot leak into
        // the next.
        SCOPED_TRACE(c.what);
        SIPSDP sdp = LocalOffer();
        sdp.SetCodecs(c.coders.data(), static_cast<unsigned>(c.coders.size()), FALSE);
        sdp.m_byRFC2833PayloadType = static_cast<BYTE>(c.rfc2833);
        sdp.m_nDirection = c.direction;
        sdp.m_bAnnexB = c.annexB;
        // The image section needs both the flag and a non-zero port, as the next test shows with
        // port 0.
        if (c.t38) {
            sdp.m_bT38 = 1;
            sdp.m_wT38Port = 6000;
        }
        EXPECT_EQ(EncodeSDP(sdp), std::string(kHead) + c.body);
    }
}

TEST(SIPSDPEncode, OriginUserDefaultsAndUnsignedSessionNumbers) {
    SIPSDP sdp = LocalOffer();
    // Both numbers are printed as unsigned decimals; 4294967295 is 2^32-1 and must not come out as
    // -1.
    sdp.m_dwOwnerSessionID = 2890844526u;  // above 2^31: must stay positive on the wire
    sdp.m_dwOwnerVersion = 4294967295u;
    std::string text = EncodeSDP(sdp);
    EXPECT_NE(text.find("o=- 2890844526 4294967295 IN IP4 10.0.0.1\r\n"), std::string::npos) << text;
    // Encode stores its default owner user into the field as well as writing it.
    EXPECT_EQ(sdp.m_strOwnerUser, "-");
    sdp.m_bLocalTCF = 1;
    sdp.m_bT38 = 1;
    sdp.m_wT38Port = 0;  // no port: no image section even with the flag
    EXPECT_EQ(EncodeSDP(sdp).find("m=image"), std::string::npos);
}

// AddCrypto takes a tag, a suite number and a key; suites 80 and 32 are written as the SHA1_80 and
// SHA1_32 names. Any record switches the transport to RTP/SAVP and puts the crypto lines before
// the rtpmap lines, and a key parameter's lifetime and MKI follow the key, each after a '|'.
TEST(SIPSDPEncode, CryptoLinesOnlyWithSRTP) {
    SIPSDP sdp = LocalOffer();
    DWORD pcmu = 0;
    sdp.SetCodecs(&pcmu, 1, FALSE);
    sdp.m_byRFC2833PayloadType = 253;
    sdp.AddCrypto(1, 80, "PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR");
    sdp.AddCrypto(2, 32, "QUJjZGVmMTIzNDU2Nzg5QUJDREUwMTIzNDU2Nzg5");
    sdp.m_Crypto[1].m_KeyParams[0].m_strLifetime = "2^20";
    sdp.m_Crypto[1].m_KeyParams[0].m_strMKI = "1:4";
    EXPECT_EQ(EncodeSDP(sdp),
              std::string(kHead) +
                  "m=audio 50000 RTP/SAVP 0\r\n"
                  "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR\r\n"
                  "a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:QUJjZGVmMTIzNDU2Nzg5QUJDREUwMTIzNDU2Nzg5|2^20|1:4\r\n"
                  "a=rtpmap:0 PCMU/8000\r\na=ptime:20\r\n");
    // The table holds three records, and suite 1 is accepted as the third.
    sdp.AddCrypto(3, 1, "k3");
    sdp.AddCrypto(4, 80, "k4");  // a fourth record is dropped
    EXPECT_EQ(sdp.m_dwCryptoCount, 3u);
    EXPECT_EQ(sdp.m_Crypto[2].m_nSuite, 1);
    // After ClearCrypto no crypto lines remain and the transport goes back to RTP/AVP.
    sdp.ClearCrypto();
    EXPECT_EQ(EncodeSDP(sdp).find("crypto"), std::string::npos);
    EXPECT_NE(EncodeSDP(sdp).find("RTP/AVP 0"), std::string::npos);
}

// Every room from 1 to the full size plus 1 is tried. Encode must stay within the room, keep at
// least one byte for the terminator, write a zero at the cursor, and report success exactly when
// the whole text fit. Because one byte is always kept, a room equal to the full length fails and
// the full length plus one succeeds.
TEST(SIPSDPEncode, PiecesThatDoNotFitAreSkippedWholeAndTextStaysTerminated) {
    SIPSDP sdp = LocalOffer();
    DWORD coders[] = {18, 0, 8};
    sdp.SetCodecs(coders, 3, FALSE);
    const std::string full = EncodeSDP(sdp);
    for (unsigned room = 1; room < full.size() + 2; ++room) {
        std::vector<char> buf(room + 8, '#');
        char* cursor = buf.data();
        unsigned remaining = room;
        BOOL whole = sdp.Encode(&cursor, &remaining);
        ASSERT_LE(static_cast<unsigned>(cursor - buf.data()), room);
        ASSERT_GE(remaining, 1u) << "the last byte is kept for the terminator";
        ASSERT_EQ(*cursor, 0) << "room " << room;
        // The first byte past the room must stay untouched.
        ASSERT_EQ(buf[room], '#') << "room " << room;
        std::string got(buf.data(), cursor - buf.data());
        ASSERT_LE(got.size(), full.size());
        ASSERT_EQ(whole != 0, got == full) << "room " << room;
    }
}

// SetCodecs keeps only the first ten of twelve entries; with TRUE as the third argument it keeps
// only the first of the five given, 18.
TEST(SIPSDPCodecs, SetCodecsLimits) {
    SIPSDP sdp;
    DWORD many[12] = {0, 8, 18, 4, 9, 3, 96, 97, 98, 99, 100, 102};
    sdp.SetCodecs(many, 12, FALSE);
    EXPECT_EQ(Coders(sdp), std::vector<DWORD>(many, many + 10));
    sdp.SetCodecs(many + 2, 5, TRUE);
    EXPECT_EQ(Coders(sdp), std::vector<DWORD>({18}));
}

// Each line is parsed into a fresh description. Unknown types such as b= and z= are accepted, a
// line needs a type letter and '=', v must be 0, o needs six fields with IP4, c needs IN IP4 and
// an address, and an audio m line needs a port, a transport and at least one format. An image line
// takes udptl or tcp with exactly t38, even with port 0, and a CR or LF inside a line makes it
// malformed.
TEST(SIPSDPParse, LineResults) {
    struct Case {
        const char* line;
        int result;
    };
    const Case cases[] = {
        {"", 2},
        {"x", 1},
        {"xy", 1},
        {"v=0", 0},
        {"v=1", 1},
        {"t=0 0", 0},
        {"b=AS:64", 0},
        {"z=anything goes", 0},
        {"o=alice 1 2 IN IP4 host", 0},
        {"o=alice 1 2 IN IP6 ::1", 1},
        {"o=alice 1 2", 1},
        {"o=alice", 1},
        {"c=IN IP6 ::1", 1},
        {"c=IN IP4", 1},
        {"c=ATM IP4 x", 1},
        {"m=audio", 1},
        {"m=audio 4000", 1},
        {"m=audio 4000 RTP/AVP", 1},
        {"m=audio 4000 UDP/TLS/RTP/SAVPF 0", 1},
        {"m=image 0 udptl t38", 0},
        {"m=image 6000 tcp t38", 0},
        {"m=image 6000 udptl t38x", 1},
        {"m=image 6000 rtp t38", 1},
        {"m=video 5000 RTP/AVP 31", 0},
        {"a=whatever", 0},
        {"o=- 1 1 IN IP4 10.0.0.1\r 10.0.0.2", 1},  // a folded line: SDP has none
        {"s=a\nb", 1},
    };
    for (const Case& c : cases) {
        SIPSDP sdp;
        eString line(c.line);
        EXPECT_EQ(sdp.ParseLine(line), c.result) << c.line;
    }
}

// Attributes count only under an audio media line: the rtpmap and sendonly before any media line
// and the sendrecv under video are ignored, and "RECVONLY" is matched without case. The image line
// adds 254 to the payload types, sets the T.38 port and becomes the last media type, while the
// audio port stays 49170 with a count of 2.
TEST(SIPSDPParse, FieldsOfOneDescription) {
    SIPSDP sdp;
    ASSERT_EQ(ParseSDP(sdp,
                       "v=0\r\n"
                       "o=carol 2890844526 2890842807 IN IP4  10.47.16.5 \r\n"
                       "s=Talk\r\n"
                       "c=IN IP4 224.2.1.1/127/3\r\n"
                       "t=0 0\r\n"
                       "a=rtpmap:99 telephone-event/8000\r\n"  // before any media line: ignored
                       "a=sendonly\r\n"
                       "m=audio 49170/2 RTP/AVP 18 0 96\r\n"
                       "a=rtpmap:96 telephone-event/8000\r\n"
                       "a=RECVONLY\r\n"
                       "m=video 51372 RTP/AVP 31\r\n"
                       "a=sendrecv\r\n"  // under video: ignored
                       "m=image 6000/1 udptl t38\r\n"
                       "a=T38FaxVersion:0\r\n"
                       "\r\n"
                       "m=audio 1 RTP/AVP 8\r\n"),  // after the end mark
              0);
    EXPECT_EQ(sdp.m_strOwnerUser, "carol");
    EXPECT_EQ(sdp.m_dwOwnerSessionID, 2890844526u);
    EXPECT_EQ(sdp.m_dwOwnerVersion, 2890842807u);
    EXPECT_EQ(sdp.m_strOwnerAddress, "10.47.16.5");
    EXPECT_EQ(sdp.m_strSessionName, "Talk");
    EXPECT_EQ(sdp.m_strConnectionAddress, "224.2.1.1");
    EXPECT_EQ(sdp.m_dwConnectionTTL, 127u);
    EXPECT_EQ(sdp.m_dwConnectionCount, 3u);
    EXPECT_EQ(sdp.m_wAudioPort, 49170);
    EXPECT_EQ(sdp.m_dwPortCount, 2u);
    EXPECT_EQ(sdp.m_strTransport, "RTP/AVP");
    EXPECT_EQ(Coders(sdp), std::vector<DWORD>({18, 0, 96, 254}));
    EXPECT_EQ(sdp.m_byRFC2833PayloadType, 96);
    EXPECT_EQ(sdp.m_bTelephoneEvent, 1);
    EXPECT_EQ(sdp.m_nDirection, SIPSDP::DIR_RECVONLY);
    EXPECT_EQ(sdp.m_wT38Port, 6000);
    EXPECT_EQ(sdp.m_bT38, 1);
    EXPECT_EQ(sdp.m_strMediaType, "image");

    SIPSDP ttl;
    // With a TTL but no count after it, the count reads as 1.
    ASSERT_EQ(ParseSDP(ttl, "c=IN IP4 224.2.1.1/127\r\n"), 0);
    EXPECT_EQ(ttl.m_dwConnectionTTL, 127u);
    EXPECT_EQ(ttl.m_dwConnectionCount, 1u);
}

// A telephone-event type is taken only inside 96..127; anything else gives 101 even though the
// field started at 253. "352" shows that there is no wrap to a byte, since 352 - 256 = 96 would
// otherwise be accepted.
TEST(SIPSDPParse, TelephoneEventPayloadTypeRange) {
    const std::pair<const char*, int> cases[] = {{"96", 96},   {"127", 127}, {"95", 101},
                                                 {"130", 101}, {"352", 101}, {"x", 101}};
    for (const auto& [pt, want] : cases) {
        SIPSDP sdp;
        sdp.m_byRFC2833PayloadType = 253;
        std::string text = std::string("m=audio 4000 RTP/AVP 0\r\na=rtpmap:") + pt + " telephone-event/8000\r\n";
        ASSERT_EQ(ParseSDP(sdp, text), 0);
        EXPECT_EQ(sdp.m_byRFC2833PayloadType, want) << pt;
    }
}

TEST(SIPSDPParse, PayloadTableNeverOverflows) {
    // Twelve payload types keep the first ten; a second line adds nothing; an image line on a
    // full table keeps the T.38 port without writing an eleventh entry.
    SIPSDP sdp;
    ASSERT_EQ(ParseSDP(sdp,
                       "m=audio 4000 RTP/AVP 0 1 2 3 4 5 6 7 8 9 10 11\r\n"
                       "m=audio 4002 RTP/AVP 12 13\r\n"
                       "m=image 6000 udptl t38\r\n"),
              0);
    EXPECT_EQ(sdp.m_dwCoderCount, 10u);
    EXPECT_EQ(Coders(sdp), std::vector<DWORD>({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(sdp.m_wT38Port, 6000);
    EXPECT_EQ(sdp.m_bT38, 1);

    // The second line adds entries only until the table holds ten: six from the first line and the
    // first four of the second.
    SIPSDP split;
    ASSERT_EQ(ParseSDP(split, "m=audio 4000 RTP/AVP 0 8 18 4 9 3\r\nm=audio 4002 RTP/AVP 96 97 98 99 100 101\r\n"), 0);
    EXPECT_EQ(Coders(split), std::vector<DWORD>({0, 8, 18, 4, 9, 3, 96, 97, 98, 99}));
}

// Suite names are matched without case, and several inline keys joined by ';' become key
// parameters of one record. Records with a short key, a key holding a blank, a key cut short by
// '|', or the NULL_CIPHER suite are passed over, while F8_128_HMAC_SHA1_80 is read as suite 1 and
// fills the third slot.
TEST(SIPSDPParse, CryptoAttributes) {
    const std::string k1 = "PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR";
    const std::string k2 = "QUJjZGVmMTIzNDU2Nzg5QUJDREUwMTIzNDU2Nzg5";
    SIPSDP sdp;
    ASSERT_EQ(ParseSDP(sdp,
                       "m=audio 4000 RTP/SAVP 0\r\n"
                       "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" +
                           k1 +
                           "|2^20|1:32\r\n"
                           "a=crypto:2 aes_cm_128_hmac_sha1_32 inline:" +
                           k2 + ";inline:" + k1 +
                           "\r\n"
                           "a=crypto:3 AES_CM_128_HMAC_SHA1_80 inline:short\r\n"  // not counted
                           "a=crypto:3 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaV R\r\n"
                           "a=crypto:3 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxa|BR\r\n"
                           "a=crypto:3 NULL_CIPHER inline:" +
                           k1 +
                           "\r\n"  // not counted
                           "a=crypto:3 F8_128_HMAC_SHA1_80 inline:" +
                           k2 +
                           "\r\n"
                           "a=crypto:4 AES_CM_128_HMAC_SHA1_80 inline:" +
                           k1 + "\r\n"),  // fourth: passed over
              0);
    // The RTP/SAVP transport on the media line sets the SRTP flag.
    EXPECT_EQ(sdp.m_bSRTP, 1);
    ASSERT_EQ(sdp.m_dwCryptoCount, 3u);
    EXPECT_EQ(sdp.m_Crypto[0].m_nTag, 1);
    EXPECT_EQ(sdp.m_Crypto[0].m_nSuite, 80);
    ASSERT_EQ(sdp.m_Crypto[0].m_dwKeyParamsCount, 1u);
    EXPECT_EQ(sdp.m_Crypto[0].m_KeyParams[0].m_strKey, k1.c_str());
    EXPECT_EQ(sdp.m_Crypto[1].m_nSuite, 32);
    ASSERT_EQ(sdp.m_Crypto[1].m_dwKeyParamsCount, 2u);
    EXPECT_EQ(sdp.m_Crypto[1].m_KeyParams[1].m_strKey, k1.c_str());
    EXPECT_EQ(sdp.m_Crypto[2].m_nTag, 3);
    EXPECT_EQ(sdp.m_Crypto[2].m_nSuite, 1);
}

// Equality ignores the owner version, annex B and crypto records, but counts the direction and the
// order of the payload types, and only the entries in use.
TEST(SIPSDPCompare, FieldsThatCountAndFieldsThatDoNot) {
    SIPSDP a = LocalOffer();
    DWORD coders[] = {18, 0};
    a.SetCodecs(coders, 2, FALSE);
    a.m_nDirection = 1;
    SIPSDP b = a;
    EXPECT_TRUE(a == b);
    b.m_dwOwnerVersion = 99;
    b.m_bAnnexB = 1;
    b.AddCrypto(1, 80, "x");
    EXPECT_TRUE(a == b);
    b.m_nDirection = 2;
    EXPECT_FALSE(a == b);
    b = a;
    DWORD swapped[] = {0, 18};
    b.SetCodecs(swapped, 2, FALSE);
    EXPECT_FALSE(a == b);
    b = a;
    // The slot lies beyond the two entries in use, so it does not affect equality.
    b.m_dwCoders[5] = 77;  // beyond the entries in use
    EXPECT_TRUE(a == b);
}

TEST(SIPSDPCopy, CopyAndResetAndRoundTrip) {
    SIPSDP a = LocalOffer();
    DWORD coders[] = {18, 8, 0};
    a.SetCodecs(coders, 3, FALSE);
    a.m_nDirection = SIPSDP::DIR_SENDRECV;
    a.AddCrypto(5, 32, "QUJjZGVmMTIzNDU2Nzg5QUJDREUwMTIzNDU2Nzg5");

    SIPSDP copy;
    copy = a;
    EXPECT_EQ(EncodeSDP(copy), EncodeSDP(a));
    // Self-assignment must leave the description whole, which the encoded text confirms.
    copy = copy;  // self-assignment keeps everything
    EXPECT_EQ(EncodeSDP(copy), EncodeSDP(a));

    // What we write reads back as the same description (the fields that only reading fills
    // are taken over first).
    SIPSDP back;
    // Parsing the encoded text gives back the media type and transport that only reading fills in,
    // and it adds 101 to the payload types because Encode lists the event type on the media line.
    ASSERT_EQ(ParseSDP(back, EncodeSDP(a)), 0);
    EXPECT_EQ(back.m_strMediaType, "audio");
    EXPECT_EQ(back.m_strTransport, "RTP/SAVP");
    // The event payload type stands on the media line, so reading lists it too.
    EXPECT_EQ(Coders(back), std::vector<DWORD>({18, 8, 0, 101}));
    EXPECT_EQ(back.m_byRFC2833PayloadType, 101);
    // Cutting the count back to three drops the 101 entry, so the payload lists match before
    // comparing.
    back.m_dwCoderCount = 3;
    a.m_strMediaType = back.m_strMediaType;
    a.m_strTransport = back.m_strTransport;
    a.m_dwPortCount = back.m_dwPortCount;
    a.m_dwConnectionCount = back.m_dwConnectionCount;
    EXPECT_TRUE(back == a);
    EXPECT_EQ(back.m_dwCryptoCount, 1u);
    EXPECT_EQ(back.m_Crypto[0].m_nSuite, 32);

    // Reset empties the session name, the payload and crypto tables and the T.38 port, and sets
    // the event type back to 101.
    a.Reset();
    EXPECT_EQ(a.m_strSessionName, "");
    EXPECT_EQ(a.m_dwCoderCount, 0u);
    EXPECT_EQ(a.m_dwCryptoCount, 0u);
    EXPECT_EQ(a.m_byRFC2833PayloadType, 101);
    EXPECT_EQ(a.m_wT38Port, 0);
}

// A received description written again lists every payload type once on its media line: the
// telephone-event type read among the entries is not added a second time.
TEST(SIPSDPRoundTrip, EachPayloadTypeListedOnce) {
    // 101 is already on the media line, so writing it again must not append it a second time.
    const std::string offer = std::string(kHead) +
                              "m=audio 50000 RTP/AVP 18 0 101\r\n"
                              "a=rtpmap:101 telephone-event/8000\r\n";
    SIPSDP received;
    ASSERT_EQ(ParseSDP(received, offer), 0);
    const std::string once = EncodeSDP(received);
    EXPECT_NE(once.find("m=audio 50000 RTP/AVP 18 0 101\r\n"), std::string::npos) << once;
    // Read and written again, the text stays as it is.
    SIPSDP again;
    ASSERT_EQ(ParseSDP(again, once), 0);
    EXPECT_EQ(EncodeSDP(again), once);
    EXPECT_EQ(Coders(again), std::vector<DWORD>({18, 0, 101}));
}

// What reading keeps of a multicast connection and a port count is written back with it.
TEST(SIPSDPRoundTrip, ConnectionTTLAndPortCountAreWrittenBack) {
    // The TTL, the address count and the port count read here must appear again on the c and m
    // lines. Because the default event type is 101, Encode adds 101 after the 0.
    const std::string offer =
        "v=0\r\no=- 7 8 IN IP4 10.0.0.1\r\ns=SIP Call\r\nc=IN IP4 224.2.1.1/127/3\r\nt=0 0\r\n"
        "m=audio 50000/2 RTP/AVP 0\r\n";
    SIPSDP received;
    ASSERT_EQ(ParseSDP(received, offer), 0);
    const std::string once = EncodeSDP(received);
    EXPECT_NE(once.find("c=IN IP4 224.2.1.1/127/3\r\n"), std::string::npos) << once;
    EXPECT_NE(once.find("m=audio 50000/2 RTP/AVP 0 101\r\n"), std::string::npos) << once;
    SIPSDP again;
    ASSERT_EQ(ParseSDP(again, once), 0);
    EXPECT_EQ(again.m_dwConnectionTTL, 127u);
    EXPECT_EQ(again.m_dwConnectionCount, 3u);
    EXPECT_EQ(again.m_dwPortCount, 2u);
    EXPECT_EQ(EncodeSDP(again), once);

    // Counts are unsigned numbers: a sign reads as no number, never as a huge count.
    SIPSDP signedCounts;
    // A minus sign reads as no number, giving 0 for the TTL and both counts.
    ASSERT_EQ(ParseSDP(signedCounts, "c=IN IP4 224.2.1.1/-1/-3\r\nm=audio 4000/-2 RTP/AVP 0\r\n"), 0);
    EXPECT_EQ(signedCounts.m_dwConnectionTTL, 0u);
    EXPECT_EQ(signedCounts.m_dwConnectionCount, 0u);
    EXPECT_EQ(signedCounts.m_dwPortCount, 0u);
}

// A media port is a 16-bit number: anything else makes the line unusable (a refused stream
// without payload types), never a wrapped port.
TEST(SIPSDPParse, MediaPortsBeyond16BitsAreNotWrapped) {
    // For a port above 65535, a sign or a non-digit, ParseLine still returns 0 but leaves the port
    // at 0 and adds no payload types. An image line with such a port leaves T.38 off.
    struct Case {
        const char* line;
        WORD port;
        size_t coders;
    };
    // clang-format off
    const Case cases[] = {
        {"m=audio 65535 RTP/AVP 0 8", 65535, 2},
        {"m=audio 70000 RTP/AVP 0 8", 0, 0},
        {"m=audio 65536/2 RTP/AVP 0", 0, 0},
        {"m=audio 99999999999 RTP/AVP 0", 0, 0},
        {"m=audio -4000 RTP/AVP 0", 0, 0},
        {"m=audio 4x00 RTP/AVP 0", 0, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        SIPSDP sdp;
        eString line(c.line);
        EXPECT_EQ(sdp.ParseLine(line), 0) << c.line;
        EXPECT_EQ(sdp.m_wAudioPort, c.port) << c.line;
        EXPECT_EQ(sdp.m_dwCoderCount, c.coders) << c.line;
    }
    for (const char* image : {"m=image 70000 udptl t38", "m=image 65536 udptl t38", "m=image x udptl t38"}) {
        SIPSDP sdp;
        eString line(image);
        EXPECT_EQ(sdp.ParseLine(line), 0) << image;
        EXPECT_EQ(sdp.m_wT38Port, 0) << image;
        EXPECT_EQ(sdp.m_bT38, 0) << image;
    }
}

// SRTP offered without a crypto line: the flag never stands in front of a NULL table, in the
// description read, in its copies, or when set through SetSRTP.
TEST(SIPSDPParse, SRTPWithoutCryptoLineIsSafeToRead) {
    // Reading RTP/SAVP with no crypto line still allocates the crypto table with zero records; a
    // copy and SetSRTP allocate one too, and assigning a plain description clears the flag.
    SIPSDP sdp;
    ASSERT_EQ(ParseSDP(sdp, std::string(kHead) + "m=audio 4000 RTP/SAVP 0\r\n"), 0);
    ASSERT_TRUE(sdp.m_bSRTP);
    ASSERT_NE(sdp.m_Crypto, nullptr);
    EXPECT_EQ(sdp.m_dwCryptoCount, 0u);
    EXPECT_EQ(sdp.m_Crypto[0].m_dwKeyParamsCount, 0u);
    SIPSDP copy;
    copy = sdp;
    ASSERT_NE(copy.m_Crypto, nullptr);
    SIPSDP built;
    built.SetSRTP();
    ASSERT_NE(built.m_Crypto, nullptr);
    SIPSDP plain;
    built = plain;  // plain RTP again: no table needed
    EXPECT_FALSE(built.m_bSRTP);
}

// The offer/answer examples of RFC 4317, through the parser.
TEST(SIPSDPReference, OfferAnswerExamples) {
    // VQ_TESTDATA points at the directory that holds the example files and a SHA256SUMS index
    // naming them.
    const std::string dir = std::string(VQ_TESTDATA) + "/rfc4317/";
    struct Case {
        const char* file;
        const char* user;
        const char* connection;
        int port;
        std::vector<DWORD> coders;
        int rfc2833;
        int direction;
    };
    // Every audio stream of a description adds its payload types; the last audio line sets
    // the port; the last direction attribute under audio wins.
    const Case cases[] = {
        {"2.1-offer.sdp", "alice", "host.atlanta.example.com", 49170, {0, 8, 97}, 101, 0},
        {"2.1-answer.sdp", "bob", "host.biloxi.example.com", 49174, {0}, 101, 0},
        {"2.2-answer.sdp", "bob", "host.biloxi.example.com", 49172, {0, 8}, 101, 0},
        {"2.4-offer.sdp", "alice", "host.atlanta.example.com", 49172, {0, 97, 98}, 98, 2},
        {"2.4-answer.sdp", "bob", "host.biloxi.example.com", 49174, {97, 98}, 98, 3},
        {"2.6-answer.sdp", "bob", "host.biloxi.example.com", 49170, {0, 97, 101}, 101, 0},
        {"3.1-answer.sdp", "bob", "placeholder.biloxi.example.com", 49172, {97}, 101, 2},
        {"4.1-second-offer.sdp", "bob", "mediaserver.biloxi.example.com", 48282, {97, 98}, 98, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::string text = ReadFile(dir + c.file);
        ASSERT_FALSE(text.empty());
        SIPSDP sdp;
        ASSERT_EQ(ParseSDP(sdp, text), 0);
        EXPECT_EQ(sdp.m_strOwnerUser, c.user);
        EXPECT_EQ(sdp.m_strConnectionAddress, c.connection);
        EXPECT_EQ(sdp.m_wAudioPort, c.port);
        EXPECT_EQ(Coders(sdp), c.coders);
        EXPECT_EQ(sdp.m_byRFC2833PayloadType, c.rfc2833);
        EXPECT_EQ(sdp.m_nDirection, c.direction);
        // The session name reads as empty for every one of these files.
        EXPECT_EQ(sdp.m_strSessionName, "");
    }

    // Every description of the RFC is accepted (IPv4, RTP/AVP only).
    std::ifstream index(dir + "SHA256SUMS");
    std::string sum, name;
    int count = 0;
    // Each line of the index gives a checksum and a file name, and every named file must parse
    // with result 0; the total must be 54.
    while (index >> sum >> name) {
        SIPSDP sdp;
        EXPECT_EQ(ParseSDP(sdp, ReadFile(dir + name)), 0) << name;
        ++count;
    }
    EXPECT_EQ(count, 54);

    // Comparison tells a changed offer from a repeated one.
    auto parsed = [&](const char* file) {
        SIPSDP sdp;
        EXPECT_EQ(ParseSDP(sdp, ReadFile(dir + file)), 0);
        return sdp;
    };
    EXPECT_TRUE(parsed("2.5-second-answer.sdp") == parsed("2.5-offer.sdp"));   // identical text
    // The files differ only in the owner version, which equality ignores.
    EXPECT_TRUE(parsed("3.2-second-answer.sdp") == parsed("3.2-offer.sdp"));   // only the version moved
    EXPECT_FALSE(parsed("2.2-second-offer.sdp") == parsed("2.2-offer.sdp"));   // PCMU only now
    EXPECT_FALSE(parsed("2.5-second-offer.sdp") == parsed("2.5-answer.sdp"));  // new media address
}
