/*
 * Tests for the private P-HV-* SIP headers. Each header is filled from a value text with
 * ParseText, printed back with PrintOf and checked through its getters. A header never parsed or
 * set prints nothing, and each table case pairs an input with the exact line it must print, which
 * shows how blanks, separators and default ports are normalized. Further tests cover tokens and
 * pairs that pile up over several parsed lines, port checks and IPv4 packing in the source
 * address, user parameters that outlive a later value, and the setters.
 */
#include <gtest/gtest.h>

#include <string>

#include "sipmsg/sipprivatehvcodec.h"
#include "sipmsg/sipprivatehvemergencynumber.h"
#include "sipmsg/sipprivatehvgateway.h"
#include "sipmsg/sipprivatehvgid.h"
#include "sipmsg/sipprivatehvmaxsimcalls.h"
#include "sipmsg/sipprivatehvnumberofcalls.h"
#include "sipmsg/sipprivatehvsettings.h"
#include "sipmsg/sipprivatehvsourceaddress.h"
#include "sipmsg/sipprivatehvsourcertp.h"
#include "sipmsg/sipprivatehvtrunk.h"
#include "sipmsg/sipprivatehvuser.h"

#include "headertest.h"

namespace {

// In memory the first byte of the text is the lowest byte of the address.
DWORD Address(BYTE a, BYTE b, BYTE c, BYTE d) {
    // Worked example: Address(10, 0, 0, 1) is 10 | 0 << 8 | 0 << 16 | 1 << 24 = 0x0100000A, the
    // form the test compares with m_dwIP.
    return static_cast<DWORD>(a) | (static_cast<DWORD>(b) << 8) | (static_cast<DWORD>(c) << 16) |
           (static_cast<DWORD>(d) << 24);
}

}  // namespace

// Headers that are only constructed must print an empty string, so together they add nothing to a
// message.
TEST(SIPPrivateHVHeaders, NothingIsWrittenWhileUnset) {
    SIPPrivateHVGateway gateway;
    SIPPrivateHVCodec codec;
    SIPPrivateHVNumberOfCalls calls;
    SIPPrivateHVEmergencyNumber emergency;
    SIPPrivateHVSourceAddress source;
    SIPPrivateHVUser user;
    SIPPrivateHVMaxSimCalls maxSim;
    SIPPrivateHVTrunk trunk;
    SIPPrivateHVSourceRTP sourceRtp;
    SIPPrivateHVGID gid;
    SIPPrivateHVSettings settings;
    // Joining every print into one string makes any single header that writes text fail the check.
    std::string all = PrintOf(gateway) + PrintOf(codec) + PrintOf(calls) + PrintOf(emergency) + PrintOf(source) +
                      PrintOf(user) + PrintOf(maxSim) + PrintOf(trunk) + PrintOf(sourceRtp) + PrintOf(gid) +
                      PrintOf(settings);
    EXPECT_EQ(all, "");
    // Before any value is read the port is 0, MRCPE is 0 and the max-sim-calls getter reports -1.
    EXPECT_EQ(source.GetPort(), 0);
    EXPECT_EQ(user.GetMRCPE(), 0);
    EXPECT_EQ(maxSim.GetValue(), -1);
}

// Each Case pairs a value text with the exact printed line; an empty expectation means the header
// stays silent after that parse.
TEST(SIPPrivateHVHeaders, PrintBackTable) {
    const Case gateway[] = {{"modem, ARTP-T38", "P-HV-Gateway: modem, ARTP-T38\r\n"}, {"", ""}};
    CheckTable<SIPPrivateHVGateway>(gateway, std::size(gateway));
    const Case codec[] = {{" 729,711U ", "P-HV-Codec: 729,711U\r\n"}};
    CheckTable<SIPPrivateHVCodec>(codec, std::size(codec));
    // "3/250" and "3 / 250" both print with blanks around the slash, so the count and the total
    // are read as numbers and written again.
    const Case calls[] = {
        {"3 / 250", "P-HV-Number-Of-Calls: 3 / 250\r\n"},
        {"3/250", "P-HV-Number-Of-Calls: 3 / 250\r\n"},
        {"12", ""},  // without a '/' nothing is read
    };
    CheckTable<SIPPrivateHVNumberOfCalls>(calls, std::size(calls));
    const Case emergency[] = {{"911", "P-HV-Emergency-Number: 911\r\n"}};
    CheckTable<SIPPrivateHVEmergencyNumber>(emergency, std::size(emergency));
    // With no port the default 5060 is printed, blanks around the colon are dropped, a host name
    // is kept as text, and an explicit port 0 still prints as ":0".
    const Case source[] = {
        {"10.0.0.1", "P-HV-SA: 10.0.0.1:5060\r\n"},
        {"10.0.0.1 : 7000", "P-HV-SA: 10.0.0.1:7000\r\n"},
        {"10.0.0.1:65535", "P-HV-SA: 10.0.0.1:65535\r\n"},
        {"gw.example.com:0", "P-HV-SA: gw.example.com:0\r\n"},
    };
    CheckTable<SIPPrivateHVSourceAddress>(source, std::size(source));
    // Only the user part is printed; the parameters after ';' are kept for the getters but are
    // never written back.
    const Case user[] = {{"1234;ip=1.2.3.4;mrcpe=1", "P-HV-User: 1234\r\n"},
                         {"1234 ;ip=1.2.3.4", "P-HV-User: 1234\r\n"}};  // no blank before ';
    CheckTable<SIPPrivateHVUser>(user, std::size(user));
    // "abc" reads as 0 and still prints a header, unlike the untouched object whose -1 prints
    // nothing.
    const Case maxSim[] = {{"12", "P-HV-Max-Sim-Calls: 12\r\n"}, {"abc", "P-HV-Max-Sim-Calls: 0\r\n"}};
    CheckTable<SIPPrivateHVMaxSimCalls>(maxSim, std::size(maxSim));
    const Case trunk[] = {{"Trunk A", "P-HV-Trunk: Trunk A\r\n"}};
    CheckTable<SIPPrivateHVTrunk>(trunk, std::size(trunk));
    const Case sourceRtp[] = {{"2", "P-HV-Source-RTP: 2\r\n"}};
    CheckTable<SIPPrivateHVSourceRTP>(sourceRtp, std::size(sourceRtp));
    const Case gid[] = {{"g-17", "P-HV-GID: g-17\r\n"}};
    CheckTable<SIPPrivateHVGID>(gid, std::size(gid));
    const Case settings[] = {{"codec=729,711U; force-connect", "P-HV-Settings: codec=729,711U; force-connect\r\n"}};
    CheckTable<SIPPrivateHVSettings>(settings, std::size(settings));
}

// Contains matches whole tokens with case, so "Modem" misses. A second parsed line adds its tokens
// to the lookup, while the print shows only the latest line.
TEST(SIPPrivateHVHeaders, GatewayTokensAndSettingsLookUp) {
    SIPPrivateHVGateway gateway;
    ASSERT_EQ(ParseText(gateway, "modem, ARTP-T38"), 0);
    EXPECT_TRUE(gateway.Contains("modem"));
    EXPECT_TRUE(gateway.Contains("ARTP-T38"));
    EXPECT_FALSE(gateway.Contains("Modem"));
    ASSERT_EQ(ParseText(gateway, "silence"), 0);  // a second line adds its tokens
    EXPECT_TRUE(gateway.Contains("modem"));
    EXPECT_TRUE(gateway.Contains("silence"));
    EXPECT_EQ(PrintOf(gateway), "P-HV-Gateway: silence\r\n");

    SIPPrivateHVSettings settings;
    ASSERT_EQ(ParseText(settings, "codec=729,711U; force-connect"), 0);
    // Starting from "stale" shows that GetValue overwrites the output on a hit and empties it on a
    // miss.
    eString value("stale");
    EXPECT_TRUE(settings.GetValue("codec", value));
    EXPECT_STREQ(static_cast<const char*>(value), "729,711U");
    EXPECT_TRUE(settings.GetValue("force-connect", value));
    // A name with no '=' is found and yields an empty value.
    EXPECT_EQ(value.GetLength(), 0);
    value = "stale";
    // Names are matched with case, and a miss still leaves the output empty rather than stale.
    EXPECT_FALSE(settings.GetValue("Codec", value));
    EXPECT_EQ(value.GetLength(), 0);

    // A second line adds pairs; the first line's pair of a name is found first.
    ASSERT_EQ(ParseText(settings, "codec=0;prack=no"), 0);
    EXPECT_TRUE(settings.GetValue("codec", value));
    EXPECT_STREQ(static_cast<const char*>(value), "729,711U");
    EXPECT_TRUE(settings.GetValue("prack", value));
    EXPECT_STREQ(static_cast<const char*>(value), "no");
    // Lookups span both lines, but printing reflects only the last line parsed.
    EXPECT_EQ(PrintOf(settings), "P-HV-Settings: codec=0;prack=no\r\n");

    // After Clear, IsPresent still reports 1, while lookups fail and nothing is printed.
    settings.Clear();
    EXPECT_EQ(settings.IsPresent(), 1);
    EXPECT_FALSE(settings.GetValue("codec", value));
    EXPECT_EQ(PrintOf(settings), "");
    // Commas stay inside a value; only ';' separates pairs, so "4,From-GW" comes back whole.
    ASSERT_EQ(ParseText(settings, "max-sim-calls=4,From-GW"), 0);
    EXPECT_TRUE(settings.GetValue("max-sim-calls", value));
    EXPECT_STREQ(static_cast<const char*>(value), "4,From-GW");
}

// For each input the parse result (0 or 1), the address text, the port and the packed IP are
// checked together. m_dwIP is 0xFFFFFFFF unless the text is a dotted IPv4 with every part at most
// 255, and a bad port leaves port 0 and the IP unpacked even when the address part is valid.
TEST(SIPPrivateHVHeaders, SourceAddressPortsAndAddresses) {
    struct SA {
        const char* value;
        int result;
        const char* address;
        WORD port;
        DWORD ip;
    };
    const SA cases[] = {
        {"10.0.0.1", 0, "10.0.0.1", 5060, Address(10, 0, 0, 1)},
        {"192.168.1.10:5070", 0, "192.168.1.10", 5070, Address(192, 168, 1, 10)},
        {"gw.example.com:5060", 0, "gw.example.com", 5060, 0xFFFFFFFF},
        {"10.0.0.256", 0, "10.0.0.256", 5060, 0xFFFFFFFF},
        // a port that is not digits, or outside 0..65535, makes the header malformed instead of
        // reading as 0 or wrapping
        {"10.0.0.1:abc", 1, "10.0.0.1", 0, 0xFFFFFFFF},
        {"10.0.0.1:", 1, "10.0.0.1", 0, 0xFFFFFFFF},
        {"10.0.0.1:65536", 1, "10.0.0.1", 0, 0xFFFFFFFF},
        {"10.0.0.1:70000", 1, "10.0.0.1", 0, 0xFFFFFFFF},
        {"10.0.0.1:99999999999999999999", 1, "10.0.0.1", 0, 0xFFFFFFFF},
        {"10.0.0.1:-1", 1, "10.0.0.1", 0, 0xFFFFFFFF},
    };
    for (const SA& c : cases) {
        SCOPED_TRACE(c.value);
        SIPPrivateHVSourceAddress h;
        EXPECT_EQ(ParseText(h, c.value), c.result);
        // IsPresent reports 1 even for the inputs that ParseText rejects.
        EXPECT_EQ(h.IsPresent(), 1);
        EXPECT_STREQ(h.GetAddress(), c.address);
        EXPECT_EQ(h.GetPort(), c.port);
        EXPECT_EQ(h.m_dwIP, c.ip);
    }

    // SetAddress formats the packed value as dotted text and leaves the port at 0, which prints as
    // ":0" instead of the 5060 that parsing supplies.
    SIPPrivateHVSourceAddress built;
    built.SetAddress(Address(172, 16, 0, 9));
    EXPECT_STREQ(built.GetAddress(), "172.16.0.9");
    EXPECT_EQ(built.m_dwIP, Address(172, 16, 0, 9));
    EXPECT_EQ(PrintOf(built), "P-HV-SA: 172.16.0.9:0\r\n");
}

TEST(SIPPrivateHVHeaders, UserParameters) {
    SIPPrivateHVUser h;
    // The known parameters ip, mrcpe, device and proxy fill their getters, blanks around '=' and
    // around the value are trimmed, and an unknown one such as other is passed over.
    ASSERT_EQ(ParseText(h, "1234;ip=1.2.3.4;mrcpe=1;device = desk ;proxy=p.example.com;other=x"), 0);
    EXPECT_STREQ(h.GetUser(), "1234");
    EXPECT_STREQ(h.GetIP(), "1.2.3.4");
    EXPECT_EQ(h.GetMRCPE(), 1);
    EXPECT_STREQ(h.GetDevice(), "desk");
    EXPECT_STREQ(h.GetProxy(), "p.example.com");
    // fields the next value does not name keep their content
    ASSERT_EQ(ParseText(h, "99;mrcpe=yes"), 0);
    EXPECT_STREQ(h.GetUser(), "99");
    // A value that is not a number, like "yes", sets MRCPE to 0.
    EXPECT_EQ(h.GetMRCPE(), 0);
    EXPECT_STREQ(h.GetIP(), "1.2.3.4");
    ASSERT_EQ(ParseText(h, "7"), 0);
    EXPECT_STREQ(h.GetUser(), "7");
    // SetUser replaces only the user part, which is all that prints.
    h.SetUser("8");
    EXPECT_EQ(PrintOf(h), "P-HV-User: 8\r\n");
}

TEST(SIPPrivateHVHeaders, Setters) {
    SIPPrivateHVNumberOfCalls calls;
    calls.SetCalls(3);
    calls.SetLines(250);
    EXPECT_EQ(PrintOf(calls), "P-HV-Number-Of-Calls: 3 / 250\r\n");
    // With zero lines the Number-Of-Calls header prints nothing, although the call count is still
    // 3.
    calls.SetLines(0);
    EXPECT_EQ(PrintOf(calls), "");

    SIPPrivateHVEmergencyNumber emergency;
    emergency.SetValue("112");
    EXPECT_EQ(PrintOf(emergency), "P-HV-Emergency-Number: 112\r\n");
    // A null value clears the emergency number, so nothing is printed.
    emergency.SetValue(nullptr);
    EXPECT_EQ(PrintOf(emergency), "");

    SIPPrivateHVTrunk trunk;
    trunk.SetValue("T1");
    SIPPrivateHVSourceRTP rtp;
    rtp.SetValue("1");
    SIPPrivateHVGID gid;
    gid.SetValue("g");
    EXPECT_STREQ(trunk.GetValue(), "T1");
    EXPECT_STREQ(rtp.GetValue(), "1");
    EXPECT_STREQ(gid.GetValue(), "g");
    // Each header writes its own name, and the order of the lines is only the order of the
    // concatenation.
    EXPECT_EQ(PrintOf(trunk) + PrintOf(gid) + PrintOf(rtp), "P-HV-Trunk: T1\r\nP-HV-GID: g\r\nP-HV-Source-RTP: 1\r\n");

    SIPPrivateHVCodec codec;
    ASSERT_EQ(ParseText(codec, "G729"), 0);
    EXPECT_STREQ(codec.GetValue(), "G729");
}
