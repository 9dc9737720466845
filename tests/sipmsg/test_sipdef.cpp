/*
 * Checks the free functions of the SIP definitions module: blank trimming, the reason-phrase,
 * method, transport and transaction-state lookup tables, the user-agent identity strings, the
 * display-name, addr-spec and comment parsers, hex and dotted-address conversion, and toll-free
 * number detection. The identity strings come either from a domain set directly or from one read
 * out of the settings store. The parser tests fill each output with a marker value first, so a
 * case that leaves an output untouched can be told apart from one that clears it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "platform/settingsstore.h"
#include "sipmsg/sipdef.h"
#include "sipmsg/siptext.h"
#include "testsupport/tempdir.h"
#include "toolkit/registry.h"

namespace {

// The blanks the header parsers trim: tab to carriage return and space, nothing else (not NUL,
// not the bytes above 127).
TEST(SIPText, BlanksAreTabToCarriageReturnAndSpace) {
    // All 256 byte values are covered; where char is signed, the cast turns 128 to 255 into
    // negative chars, so those are checked too.
    for (int c = 0; c < 256; ++c) {
        const bool blank = c == ' ' || (c >= 9 && c <= 13);
        EXPECT_EQ(siptext::IsBlank(static_cast<char>(c)), blank) << c;
    }
    // Mixed runs of blanks go from both ends while the inner space stays, leaving "a b".
    EXPECT_EQ(siptext::Trim(" \t\x0b a b \r\n\x0c"), "a b");
    // Backspace (8) and shift-out (14) sit just outside the 9 to 13 range, so nothing is trimmed.
    EXPECT_EQ(siptext::Trim("\x08a\x0e"), "\x08a\x0e");
}

// Codes with no entry, such as 199 and 699, and codes of zero or below all give the text "Unknown"
// rather than null.
TEST(SIPDef, ReasonPhrases) {
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {100, "Trying"},
        {183, "Session Progress"},
        {200, "OK"},
        {413, "Request Entry Too Large"},
        {480, "Temporarily not available"},
        {504, "Gateway Timed-out"},
        {606, "Not Acceptable"},
        {199, "Unknown"},
        {699, "Unknown"},
        {0, "Unknown"},
        {-1, "Unknown"},
    };
    for (const auto& c : cases) EXPECT_STREQ(GetReasonPhrase(c.code), c.text) << c.code;
}

TEST(SIPDef, MethodTable) {
    EXPECT_EQ(GetMethodCode("INVITE"), 1);
    EXPECT_EQ(GetMethodCode("REGISTER_GATEWAY"), 15);
    EXPECT_EQ(GetMethodCode("MORVEL"), 18);
    EXPECT_EQ(GetMethodCode("invite"), 0);  // case counts
    EXPECT_EQ(GetMethodCode(""), 0);        // the empty entries are never matched
    EXPECT_EQ(GetMethodCode("INVITEX"), 0);
    // Round trip over codes 1 to 18: each name looked up again must give back its own code, which
    // fails if two codes share a name or if any of them has an empty name.
    for (int code = 1; code <= 18; ++code) EXPECT_EQ(GetMethodCode(GetMethodName(code)), code);
    EXPECT_STREQ(GetMethodName(16), "UPDATE");
    // Out-of-range codes, negative ones included, give the empty text rather than null.
    for (int code : {0, 19, -1, 1000}) EXPECT_STREQ(GetMethodName(code), "") << code;
}

TEST(SIPDef, TransportAndStateTables) {
    EXPECT_EQ(GetTransportCode("udp"), 0);  // udp and unknown names share code 0
    // Matching is case-sensitive, so "TCP" falls to code 0 like udp.
    EXPECT_EQ(GetTransportCode("TCP"), 0);
    EXPECT_EQ(GetTransportCode("tcp"), 1);
    EXPECT_EQ(GetTransportCode("sctp"), 2);
    EXPECT_EQ(GetTransportCode("tls"), 3);
    // The empty name matches code 4, whose name is empty, and GetTransportName gives the empty
    // text for 4 as well as past the table.
    EXPECT_EQ(GetTransportCode(""), 4);
    EXPECT_STREQ(GetTransportName(3), "tls");
    EXPECT_STREQ(GetTransportName(4), "");
    EXPECT_STREQ(GetTransportName(5), "");
    // The states run from 0 to 12, and 13 is the first code out of range.
    EXPECT_STREQ(GetTransactionStateName(0), "SIP_TS_IDLE");
    EXPECT_STREQ(GetTransactionStateName(4), "SIP_TS_RECEIVED_FINAL_ANSWER_TO_INVITE");
    EXPECT_STREQ(GetTransactionStateName(12), "SIP_TS_TERMINATED");
    EXPECT_STREQ(GetTransactionStateName(13), "");
}

TEST(SIPDef, IdentityStrings) {
    // Null and empty domains both fall back to the default name.
    for (const char* domain : {static_cast<const char*>(nullptr), ""}) {
        SetUserAgentDomain(domain);
        EXPECT_STREQ(GetSIPGatewayName(), "Halvern SIP Gateway");
        EXPECT_STREQ(GetSIPGatewayUserAgent(), "Halvern SIP Gateway 15.5.0 EC");
        EXPECT_STREQ(GetQuintumUserAgent(), "Quintum (Halvern SIP Gateway 15.5.0 EC)");
    }
    SetUserAgentDomain("Acme");  // a second call rebuilds all five
    EXPECT_STREQ(GetSIPGatewayUserAgent(), "Acme SIP Gateway 15.5.0 EC");
    EXPECT_STREQ(GetSIPProxyUserAgent(), "Acme SIP Proxy 15.5.0 EC");
    EXPECT_STREQ(GetQuintumUserAgent(), "Quintum (Acme SIP Gateway 15.5.0 EC)");
    EXPECT_STREQ(GetSIPTLSProxyUserAgent(), "Acme SIP TLS Proxy 15.5.0 EC");
}

// The domain comes from the value UserAgentDomain of the settings component "SIP".
TEST(SIPDef, IdentityDomainFromTheSettings) {
    // The settings file uses the REGEDIT4 text layout: one key section holding one quoted string
    // value.
    testsupport::TempDir dir("sipdef");
    ASSERT_TRUE(dir.Ok()) << dir.Error();
    const std::string path = dir.File("registry.reg");
    std::ofstream(path) << "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ostrand\\SIP\\CurrentVersion]\n"
                           "\"UserAgentDomain\"=\"Example\"\n";
    // The cache is cleared before each switch of file and again at the end, so values from one
    // file cannot answer for another.
    DeleteRegistryCache();
    CSettingsStore::Instance().UseFile(path);
    SetUserAgentDomainFromRegistry();
    EXPECT_STREQ(GetSIPGatewayUserAgent(), "Example SIP Gateway 15.5.0 EC");

    DeleteRegistryCache();
    // A missing file sets no value, so the domain goes back to the default instead of keeping
    // "Example".
    CSettingsStore::Instance().UseFile(dir.File("absent.reg"));
    SetUserAgentDomainFromRegistry();
    EXPECT_STREQ(GetSIPGatewayUserAgent(), "Halvern SIP Gateway 15.5.0 EC");
    DeleteRegistryCache();
}

// A quoted name keeps its backslash escapes and the space before '<'. An unquoted name is trimmed,
// and the rest starts at '<' or at the scheme. With no name the text comes back whole. An
// unterminated quote returns 1 and leaves the text as it was.
TEST(SIPDef, ParseDisplayName) {
    const struct {
        const char* in;
        int result;
        const char* name;
        BOOL quoted;
        const char* rest;
    } cases[] = {
        {"\"A \\\"B\\\" C\" <sip:x@h>", 0, "A \\\"B\\\" C", TRUE, " <sip:x@h>"},
        {"  Bob   <sip:b@h>", 0, "Bob", FALSE, "<sip:b@h>"},
        {"Bob sips:b@h;tag=1", 0, "Bob", FALSE, "sips:b@h;tag=1"},
        {"Bob sip:b@h", 0, "Bob", FALSE, "sip:b@h"},
        {"sips:b@h;x=sip:c", 0, "", FALSE, "sips:b@h;x=sip:c"},  // the earlier scheme counts
        {"Bob sips:b@h;x=sip:c", 0, "Bob", FALSE, "sips:b@h;x=sip:c"},
        {"<sip:b@h>", 0, "", FALSE, "<sip:b@h>"},
        {"sip:b@h;tag=1", 0, "", FALSE, "sip:b@h;tag=1"},
        {"tel:123", 0, "", FALSE, "tel:123"},
        {"\"open <sip:b@h>", 1, "", FALSE, "\"open <sip:b@h>"},
        {"\"\" <sip:b@h>", 0, "", TRUE, " <sip:b@h>"},
    };
    for (const auto& c : cases) {
        // The name starts as "old" and quoted as 7, neither TRUE nor FALSE, so each case shows
        // that both are written, even when the parse fails.
        eString text(c.in), name("old");
        BOOL quoted = 7;
        EXPECT_EQ(ParseDisplayName(text, name, &quoted), c.result) << c.in;
        EXPECT_STREQ(name, c.name) << c.in;
        EXPECT_EQ(quoted, c.quoted) << c.in;
        EXPECT_STREQ(text, c.rest) << c.in;
    }
}

// An unbracketed URI ends at ';', ',' or the end, with leading blanks skipped. A bracketed one
// keeps its own parameters up to '>'. An unclosed '<' returns 1 with the angle flag set and the
// text untouched.
TEST(SIPDef, ParseAddrSpec) {
    const struct {
        const char* in;
        int result;
        const char* uri;
        BOOL angle;
        const char* rest;
    } cases[] = {
        {"sip:a@h;tag=1", 0, "sip:a@h", FALSE, ";tag=1"},
        {"sip:a@h, sip:b@h", 0, "sip:a@h", FALSE, ", sip:b@h"},
        {" sip:a@h", 0, "sip:a@h", FALSE, ""},
        {"<sip:a@h;lr>;x=1", 0, "sip:a@h;lr", TRUE, ";x=1"},
        {"<sip:a@h", 1, "", TRUE, "<sip:a@h"},
    };
    for (const auto& c : cases) {
        eString text(c.in), uri("old");
        BOOL angle = 7;
        EXPECT_EQ(ParseAddrSpec(text, uri, &angle), c.result) << c.in;
        EXPECT_STREQ(uri, c.uri) << c.in;
        EXPECT_EQ(angle, c.angle) << c.in;
        EXPECT_STREQ(text, c.rest) << c.in;
    }
}

// The text starts just after an opening '(' and nested pairs are counted, so "a (b) c) rest" gives
// "a (b) c" and leaves " rest".
TEST(SIPDef, ParseComment) {
    const struct {
        const char* in;
        int result;
        const char* comment;
        const char* rest;
    } cases[] = {
        {"a (b) c) rest", 0, "a (b) c", " rest"},
        {") rest", 0, "", " rest"},
        {"a \\) b) rest", 0, "a \\) b", " rest"},  // an escaped ')' does not close
        {"(x)) y", 0, "(x)", " y"},
        {"a (b) c", 1, "keep", "a (b) c"},  // unterminated: nothing changes
        {"", 1, "keep", ""},
    };
    for (const auto& c : cases) {
        // Seeding "keep" shows that a failing parse leaves the comment unchanged as well as the
        // text.
        eString text(c.in), comment("keep");
        EXPECT_EQ(ParseComment(text, comment), c.result) << c.in;
        EXPECT_STREQ(comment, c.comment) << c.in;
        EXPECT_STREQ(text, c.rest) << c.in;
    }
}

// Two lowercase digits are written per byte, and zero bytes give an empty string.
TEST(SIPDef, HexEncodeDecode) {
    const BYTE bytes[] = {0x00, 0xAB, 0xFF};
    eString hex;
    HexEncode(hex, bytes, 3);
    EXPECT_STREQ(hex, "00abff");
    HexEncode(hex, bytes, 0);
    EXPECT_STREQ(hex, "");

    char out[3];
    // Both cases of digit are accepted, and the result is the count of bytes written: 3 for six
    // digits.
    EXPECT_EQ(HexDecode(out, reinterpret_cast<const BYTE*>("00aBfF"), 3), 3u);
    EXPECT_EQ(static_cast<BYTE>(out[0]), 0x00);
    EXPECT_EQ(static_cast<BYTE>(out[1]), 0xAB);
    EXPECT_EQ(static_cast<BYTE>(out[2]), 0xFF);
}

TEST(SIPDef, IPAddressText) {
    const BYTE bytes[4] = {192, 168, 1, 10};
    DWORD address;
    // The octets are laid out in memory in written order, so the expected value does not depend on
    // host byte order.
    std::memcpy(&address, bytes, 4);
    char buf[16];
    EXPECT_STREQ(FormatIPAddress(address, buf), "192.168.1.10");
    EXPECT_EQ(ParseIPAddress("192.168.1.10"), address);
    EXPECT_STREQ(FormatIPAddress(ParseIPAddress("10.1"), buf), "10.0.0.1");
    EXPECT_STREQ(FormatIPAddress(ParseIPAddress("0x7f.1"), buf), "127.0.0.1");
    // Failure returns 0, the same value as 0.0.0.0.
    for (const char* bad : {"", "host.example", "1.2.3.256", "1.2.3.4.5", "1..2", "09.1.1.1"})
        EXPECT_EQ(ParseIPAddress(bad), 0u) << bad;
}

// Ten digits, optionally behind 1 or +1, count only when the leading three digits are in the
// accepted set. Nine digits, other prefixes, the empty string and null all give FALSE.
TEST(SIPDef, TollFreeNumbers) {
    const struct {
        const char* number;
        BOOL tollFree;
    } cases[] = {
        {"8005551234", TRUE},  {"+18885551234", TRUE}, {"18775551234", TRUE},
        {"8225551234", TRUE},  {"800555123", FALSE},   {"8115551234", FALSE},
        {"8095551234", FALSE}, {"9005551234", FALSE},  {"8785551234", FALSE},
        {"", FALSE},           {nullptr, FALSE},
    };
    // A null number is printed as "NULL" because streaming a null char pointer is undefined.
    for (const auto& c : cases) EXPECT_EQ(IsTollFreeNumber(c.number), c.tollFree) << (c.number ? c.number : "NULL");
}

}  // namespace
