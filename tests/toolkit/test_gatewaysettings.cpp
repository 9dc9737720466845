/*
 * Checks how CGatewaySettings reads its members from a settings store and writes them back as a
 * text dump. Each test loads store text through the fixture's UseStore, builds settings objects,
 * calls Read with a trunk name or none, and compares single members or dump lines. The Codes
 * helpers turn coder arrays into vectors, and Line picks one member's line out of a dump. The
 * tests pin the lookup order (trunk section, then module section, then built-in default), the
 * parsing of comma-separated coder lists, the one-time scaling of the RTCP interval, and that
 * copies are complete and independent.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "settingsstorefixture.h"
#include "toolkit/cgatewaysettings.h"

namespace {

// Copies exactly count entries, so slots past the count never reach a comparison; a count of 0
// gives an empty vector.
std::vector<DWORD> Codes(const DWORD* codes, DWORD count) { return {codes, codes + count}; }
std::vector<DWORD> Codes(const CCoderList& list) { return Codes(list.m_dwCoders, list.m_dwCoderCount); }
std::vector<DWORD> Codes(const RTPInfo& media) { return Codes(media.m_dwCoders, media.m_dwCoderCount); }

// Returns the whole file as bytes; a file that cannot be opened yields an empty string, which the
// caller checks for.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The lines of a dump that start with `name = `.
std::string Line(const eString& dump, const std::string& name) {
    std::istringstream in{std::string(dump)};
    // Returns the first matching line only; the match includes the " = " after the name, so a
    // longer member name that begins with the same text is not taken.
    for (std::string line; std::getline(in, line);)
        if (line.rfind(name + " = ", 0) == 0) return line;
    // A placeholder rather than an empty string, so a failed expectation names the member that was
    // not found.
    return "<no line for " + name + ">";
}

using GatewaySettings = SettingsStoreTest;

// The golden file holds the full dump of a default-constructed object, so comparing whole dumps
// catches any member whose default or print format changes.
TEST_F(GatewaySettings, DefaultsWithoutStoreMatchGoldenDump) {
    // No settings file at all.
    const std::string golden = ReadFile(std::string(VQ_TESTDATA) + "/gatewaysettings_defaults.txt");
    // Stops the test early when the golden file could not be read, instead of reporting a mismatch
    // against empty text.
    ASSERT_FALSE(golden.empty());

    CGatewaySettings constructed;
    EXPECT_EQ(std::string(constructed.Print()), golden);

    // Reading garbage over the values first shows that every member is really read.
    CGatewaySettings read;
    // Each member is set to a value no default uses; if Read skipped any of them, the dump after
    // Read would differ from the golden text.
    read.m_oSIPController.m_dwT1Timer = 1;
    read.m_oMediaGateway.m_dwMaxFaxRate = 1;
    read.m_dwForceRingbackDelay = 1;
    // An empty coder list and a zero-count mask cover the coder members, which Read must refill
    // from their default texts.
    read.m_AppendCoderList = CCoderList(nullptr, 0);
    read.m_CoderMask.m_dwCoderCount = 0;
    read.m_dwPrimaryCoderFromSIP = 1;
    read.Read(nullptr);
    EXPECT_EQ(std::string(read.Print()), golden);
    EXPECT_STREQ(read.m_strTrunkName, "");

    // A trunk that no component names gets the defaults as well.
    CGatewaySettings trunk;
    // A named trunk with no section anywhere stores its name, and the dump still equals the
    // unnamed one, so the trunk name does not appear in the dump.
    trunk.Read("east");
    EXPECT_STREQ(trunk.m_strTrunkName, "east");
    EXPECT_EQ(std::string(trunk.Print()), golden);
}

TEST_F(GatewaySettings, ModuleValuesAreReadAndDumpedAsStored) {
    // Values are written as type:value, dword for numbers and sz for texts, one section per
    // component.
    UseStore(
        "[MediaGateway]\n"
        "MaxFaxRate = dword:9600\n"
        "bResetTimestamp = dword:2\n"         // a flag keeps its stored value
        "TimestampBase = dword:4294967295\n"  // dumped as a signed number
        "[SIPController]\n"
        "T1Timer = dword:250\n"
        "64T1Timer = dword:16000\n"
        "EnableRemotePartyId = dword:1\n"
        "OverrideChargeInfo = sz:5551234\n"
        "[SController]\n"
        "ForceRingbackDelay = dword:1500\n"
        "RTPSourceIP = sz:10.0.0.9\n"
        "DiversionReason = sz:unconditional\n"
        "[STD2ZORTGateway]\n"
        "CoderMask = sz:18,0,8\n"
        "AppendCoderList = sz:4\n"
        "EnableNAT = dword:0\n"
        "PrimaryCoderFromSIP = dword:18\n");
    CGatewaySettings s;
    s.Read(nullptr);
    EXPECT_EQ(s.m_oMediaGateway.m_dwMaxFaxRate, 9600u);
    EXPECT_EQ(s.m_oMediaGateway.m_bResetTimestamp, 2u);
    EXPECT_EQ(s.m_oSIPController.m_dwT1Timer, 250u);
    EXPECT_EQ(s.m_oSIPController.m_dw64T1Timer, 16000u);
    EXPECT_EQ(s.m_oSIPController.m_bEnableRemotePartyID, 1u);
    EXPECT_STREQ(s.m_oSIPController.m_strOverrideChargeInfo, "5551234");
    EXPECT_EQ(s.m_dwForceRingbackDelay, 1500u);
    EXPECT_STREQ(s.m_strRTPSourceIP, "10.0.0.9");
    EXPECT_STREQ(s.m_strDiversionReason, "unconditional");
    // The mask keeps the order of its text.
    EXPECT_EQ(Codes(s.m_CoderMask), (std::vector<DWORD>{18, 0, 8}));
    EXPECT_EQ(Codes(s.m_AppendCoderList), (std::vector<DWORD>{4}));
    EXPECT_EQ(s.m_bEnableNAT, 0u);
    EXPECT_EQ(s.m_dwPrimaryCoderFromSIP, 18u);

    // The dump has one "name = value" line per member; lists are joined with ", ".
    const eString dump = s.Print();
    EXPECT_EQ(Line(dump, "m_bResetTimestamp"), "m_bResetTimestamp = 2");
    EXPECT_EQ(Line(dump, "m_dwTimestampBase"), "m_dwTimestampBase = -1");
    EXPECT_EQ(Line(dump, "m_dw64T1Timer"), "m_dw64T1Timer = 16000");
    EXPECT_EQ(Line(dump, "m_strOverrideChargeInfo"), "m_strOverrideChargeInfo = 5551234");
    EXPECT_EQ(Line(dump, "m_strRTPSourceIP"), "m_strRTPSourceIP = 10.0.0.9");
    EXPECT_EQ(Line(dump, "m_CoderMask"), "m_CoderMask = 18, 0, 8");
    EXPECT_EQ(Line(dump, "m_AppendCoderList"), "m_AppendCoderList = 4");
    EXPECT_EQ(Line(dump, "m_dwPrimaryCoderFromSIP"), "m_dwPrimaryCoderFromSIP = 18");
}

TEST_F(GatewaySettings, TrunkValuesOverrideAndFallBackToTheModule) {
    // Sections named after a component hold module values, and sections with ".trunk" appended
    // hold trunk values; each check below notes which layer wins.
    UseStore(
        "[SIPController]\n"
        "InviteTimeout = dword:12000\n"
        "T2Timer = dword:3000\n"
        "OverrideChargeInfo = sz:module\n"
        "FillChargeInfo = sz:fill\n"
        "[SIPController.east]\n"
        "T1Timer = dword:250\n"
        "T2Timer = sz:not a number\n"  // wrong type: the module value stays
        "FillChargeInfo = sz:\n"       // present but empty: becomes empty
        "[MediaGateway]\n"
        "MaxFaxRate = dword:9600\n"
        "[MediaGateway.east]\n"
        "MaxFaxRate = sz:fast\n"        // wrong type over a module value
        "CompareSIPRTPBits = sz:all\n"  // wrong type over a default
        "[SController]\n"
        "EnableChargeInfo = dword:0\n"
        "[SController.east]\n"
        "ReportT38 = dword:1\n"
        "[STD2ZORTGateway.east]\n"
        "EnableTrustedIP = dword:1\n"
        "[SIPController.]\n"  // never read: no trunk has an empty name
        "T1Timer = dword:1\n");
    // For east, each member takes the trunk value when it is stored with the right type, else the
    // module value, else the built-in default.
    CGatewaySettings east;
    east.Read("east");
    const CSIPControllerSettings& sip = east.m_oSIPController;
    EXPECT_EQ(sip.m_dwT1Timer, 250u);          // trunk value
    EXPECT_EQ(sip.m_dwInviteTimeout, 12000u);  // module value
    EXPECT_EQ(sip.m_dwT4Timer, 20000u);        // default
    // 3000 is the module value: the trunk's text-typed T2Timer is ignored, not parsed.
    EXPECT_EQ(sip.m_dwT2Timer, 3000u);
    EXPECT_STREQ(sip.m_strOverrideChargeInfo, "module");
    // An empty trunk text counts as present and replaces the module's "fill".
    EXPECT_STREQ(sip.m_strFillChargeInfo, "");
    EXPECT_EQ(east.m_oMediaGateway.m_dwMaxFaxRate, 9600u);
    // 24 is the constructor default, left in place by the wrong-typed trunk value.
    EXPECT_EQ(east.m_oMediaGateway.m_dwCompareSIPRTPBits, 24u);
    EXPECT_EQ(east.m_bEnableChargeInfo, 0u);
    EXPECT_EQ(east.m_bReportT38, 1u);
    EXPECT_EQ(east.m_bEnableTrustedIP, 1u);

    // The unnamed trunk reads the modules only, whether named by NULL or by "".
    for (const char* name : {static_cast<const char*>(nullptr), ""}) {
        CGatewaySettings module;
        module.Read(name);
        EXPECT_EQ(module.m_oSIPController.m_dwT1Timer, 500u);
        EXPECT_EQ(module.m_bReportT38, 0u);
        EXPECT_STREQ(module.m_oSIPController.m_strFillChargeInfo, "fill");
    }

    // A standalone block read for the trunk without defaults only overlays.
    CSIPControllerSettings line;
    line.m_dwInviteTimeout = 1;
    // With FALSE the block reads only the trunk's section: T1Timer comes from it, and
    // InviteTimeout keeps its 1 instead of taking the module's 12000.
    line.Read("SIPController", "east", FALSE);
    EXPECT_EQ(line.m_dwT1Timer, 250u);
    EXPECT_EQ(line.m_dwInviteTimeout, 1u);
    EXPECT_EQ(line.m_dwT2Timer, 4000u);  // wrong type, no default asked: untouched
}

TEST_F(GatewaySettings, SControllerTextsFollowTheirOwnTrunkRules) {
    // The two diversion reasons are not inherited by a trunk from the module; the other texts are.
    UseStore(
        "[SController]\n"
        "DiversionReason = sz:no-answer\n"
        "DiversionUnknownReason = sz:unknown\n"
        "RTPSourceIP = sz:10.1.1.1\n"
        "AppendG711ToANI = sz:5551000\n"
        "FaxDNumber = sz:100\n"
        "[SController.east]\n"
        "DiversionUnknownReason = sz:deflection\n"
        "FaxDNumber = sz:200\n");
    CGatewaySettings module;
    module.Read(nullptr);
    EXPECT_STREQ(module.m_strDiversionReason, "no-answer");
    EXPECT_STREQ(module.m_strDiversionUnknownReason, "unknown");

    CGatewaySettings east;
    east.Read("east");
    EXPECT_STREQ(east.m_strDiversionReason, "");  // absent in the trunk: empty, not inherited
    EXPECT_STREQ(east.m_strDiversionUnknownReason, "deflection");
    EXPECT_STREQ(east.m_strRTPSourceIP, "10.1.1.1");  // texts without default are inherited
    EXPECT_STREQ(east.m_strAppendG711ToANI, "5551000");
    // The trunk's text overrides the module's 100.
    EXPECT_STREQ(east.m_strFaxDNumber, "200");
    EXPECT_STREQ(east.m_strReportFaxExtension, "");

    // Texts without default keep what they hold, even through a read with defaults on.
    CGatewaySettings line;
    // ReportFaxExtension has no value in any section, so both reads below leave this text in
    // place.
    line.m_strReportFaxExtension = "kept";
    line.m_strDiversionReason = "old";
    // With defaults on and no trunk, DiversionReason takes the module's text over "old".
    line.ReadSController("SController", nullptr, TRUE);
    EXPECT_STREQ(line.m_strReportFaxExtension, "kept");
    EXPECT_STREQ(line.m_strDiversionReason, "no-answer");
    // west has no section: DiversionReason still becomes empty although defaults are off, while
    // RTPSourceIP keeps the module text from the read before.
    line.ReadSController("SController", "west", FALSE);
    EXPECT_STREQ(line.m_strReportFaxExtension, "kept");
    EXPECT_STREQ(line.m_strDiversionReason, "");
    EXPECT_STREQ(line.m_strRTPSourceIP, "10.1.1.1");
}

// The stored interval is multiplied into samples: 5 becomes 40000 and 2 becomes 16000, a factor of
// 8000.
TEST_F(GatewaySettings, RTCPIntervalIsScaledToSamplesOnce) {
    UseStore(
        "[MediaGateway]\n"
        "RTCPInterval = dword:5\n"
        "[MediaGateway.east]\n"
        "EnableECM = dword:0\n"
        "[MediaGateway.west]\n"
        "RTCPInterval = dword:2\n"
        "[MediaGateway.huge]\n"
        "RTCPInterval = dword:4294967295\n");
    struct Case {
        const char* trunk;
        DWORD samples;
    } cases[] = {{nullptr, 40000}, {"east", 40000}, {"west", 16000}, {"huge", 0xFFFFFFFFu}};
    for (const Case& c : cases) {
        CGatewaySettings s;
        s.Read(c.trunk);
        EXPECT_EQ(s.m_oMediaGateway.m_dwRTCPInterval, c.samples) << (c.trunk ? c.trunk : "module");
    }
    CGatewaySettings s;
    s.Read(nullptr);
    EXPECT_EQ(Line(s.Print(), "m_dwRTCPInterval"), "m_dwRTCPInterval = 40000 [samples]");

    // Reading the same block twice does not scale twice.
    CMediaGatewaySettings media;
    // The second read finds no interval in east; scaling the 40000 again would give 320000000.
    media.Read("MediaGateway", nullptr, TRUE);
    media.Read("MediaGateway", "east", FALSE);
    EXPECT_EQ(media.m_dwRTCPInterval, 40000u);
    // The newline on each side makes this a whole-line match; " [samples]" is the unit suffix the
    // dump adds.
    EXPECT_NE(std::string(media.Print()).find("\nm_dwRTCPInterval = 40000 [samples]\n"), std::string::npos);
}

TEST_F(GatewaySettings, CoderListTexts) {
    // The cases pin the parser: an empty field ends the list, so "0,,18" keeps only 0 and a
    // leading comma gives nothing; a blank-only or non-numeric field reads as 0; digits stop at
    // the first other character; "-1" wraps to the DWORD maximum; an out-of-range number saturates
    // at 0x7FFFFFFF; at most ten codes are kept.
    struct Case {
        const char* name;
        const char* text;
        std::vector<DWORD> codes;
    } cases[] = {
        {"Single", "18", {18}},
        {"Pair", "0,18", {0, 18}},
        {"FinalComma", "0,18,", {0, 18}},
        {"EmptyField", "0,,18", {0}},
        {"LeadingComma", ",0,18", {}},
        {"Blanks", " 0, 18", {0, 18}},
        {"OnlyBlanks", "   ", {0}},
        {"NotANumber", "a,8", {0, 8}},
        {"Trailing", "18abc,4", {18, 4}},
        {"Negative", "-1", {0xFFFFFFFFu}},
        {"Twelve", "1,2,3,4,5,6,7,8,9,10,11,12", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"Huge", "99999999999", {0x7FFFFFFFu}},
    };
    // Empty is written outside the table because its result depends on the default flag, checked
    // at the end.
    std::string store = "[Coders]\n";
    for (const Case& c : cases) store += std::string(c.name) + " = sz:" + c.text + "\n";
    store += "Empty = sz:\n";
    UseStore(store);

    CGatewaySettings s;
    for (const Case& c : cases) {
        CCoderList list;
        s.ReadCoderList("Coders", c.name, list, "0,18", FALSE);
        EXPECT_EQ(Codes(list), c.codes) << c.name << ": \"" << c.text << "\"";
        // The cached text is parsed again, never consumed.
        CCoderList again;
        s.ReadCoderList("Coders", c.name, again, "0,18", FALSE);
        EXPECT_EQ(Codes(again), c.codes) << c.name;
    }

    // The list starts with 4,8 to show what each following call does to earlier contents.
    const int held[] = {4, 8};
    CCoderList list(held, 2);
    s.ReadCoderList("Coders", "Absent", list, "0,18", FALSE);  // no text: unchanged
    EXPECT_EQ(Codes(list), (std::vector<DWORD>{4, 8}));
    s.ReadCoderList("Coders", "Absent", list, "0,18", TRUE);  // the default text
    EXPECT_EQ(Codes(list), (std::vector<DWORD>{0, 18}));
    s.ReadCoderList("Coders", "Empty", list, "0,18", TRUE);  // found, empty
    EXPECT_EQ(Codes(list), std::vector<DWORD>{});
}

// ReadCoderUpdate parses like ReadCoderList, then drops each code not in the object's coder mask
// and writes the rest into an RTPInfo.
TEST_F(GatewaySettings, CoderUpdateKeepsOnlyMaskedCodes) {
    UseStore(
        "[Coders]\n"
        "Update = sz:  18, 0 ,4  \n"
        "Repeated = sz:18,4,18\n"
        "Blanks = sz:   \n"
        "TrailingBlankField = sz:0,18,   \n"
        "[STD2ZORTGateway]\n"
        "CoderMask = sz:0,8\n"
        "CoderUpdate = sz:8,18,0\n"
        "[STD2ZORTGateway.east]\n"
        "CoderUpdate = sz:18,8\n"
        "[STD2ZORTGateway.west]\n"
        "CoderMask = sz:18\n");
    CGatewaySettings s;  // mask 0, 18
    // Update loses 4, which is outside the mask, and keeps the text's order; Repeated keeps both
    // 18s, so duplicates survive; Blanks gives no codes here, where a blank-only coder list gives
    // 0; a trailing blank field adds nothing.
    struct Case {
        const char* name;
        std::vector<DWORD> codes;
    } cases[] = {
        {"Update", {18, 0}},
        {"Repeated", {18, 18}},
        {"Blanks", {}},
        {"TrailingBlankField", {0, 18}},
    };
    for (const Case& c : cases) {
        // A fresh RTPInfo for each case, with an address and port the read must not change.
        RTPInfo media("1.2.3.4", 5000);
        s.ReadCoderUpdate("Coders", c.name, media, "", FALSE);
        EXPECT_EQ(Codes(media), c.codes) << c.name;
        EXPECT_STREQ(media.m_szIPAddress, "1.2.3.4");  // only the coders change
        EXPECT_EQ(media.m_wRTPPort, 5000);
    }
    const DWORD held[] = {18};
    RTPInfo media(nullptr, 0, held, 1);
    s.ReadCoderUpdate("Coders", "Absent", media, "", FALSE);
    EXPECT_EQ(Codes(media), (std::vector<DWORD>{18}));
    // With defaults on, the empty default text clears the held code.
    s.ReadCoderUpdate("Coders", "Absent", media, "", TRUE);
    EXPECT_EQ(Codes(media), std::vector<DWORD>{});

    // Read as a whole: the update list is restricted by the mask in force for the trunk, the
    // module's when the trunk has none.
    CGatewaySettings east;
    // east takes mask 0,8 from the module and update 18,8 from its own section; 18 is outside the
    // mask, which leaves 8.
    east.Read("east");
    EXPECT_EQ(Codes(east.m_CoderMask), (std::vector<DWORD>{0, 8}));
    EXPECT_EQ(Codes(east.m_RTPInfoCoderUpdate), (std::vector<DWORD>{8}));
    CGatewaySettings west;
    // west has its own mask 18, yet it expects 8,0: the module's 8,18,0 with 18 removed, so the
    // inherited update list is filtered by the module mask 0,8, not by west's.
    west.Read("west");
    EXPECT_EQ(Codes(west.m_CoderMask), (std::vector<DWORD>{18}));
    EXPECT_EQ(Codes(west.m_RTPInfoCoderUpdate),
              (std::vector<DWORD>{8, 0}));  // module's list, filtered by the module mask
    EXPECT_EQ(Line(east.Print(), "m_RTPInfoCoderUpdate"), "m_RTPInfoCoderUpdate = 8");
}

TEST_F(GatewaySettings, CopiesAreWholeAndIndependent) {
    UseStore(
        "[SIPController]\n"
        "LRN = sz:5550000\n"
        "[STD2ZORTGateway]\n"
        "CoderMask = sz:8,0,18\n"
        "CoderUpdate = sz:18\n");
    // Reading a named trunk fills the trunk name, a text, the mask and the update list, so the
    // copy has every kind of member to carry.
    CGatewaySettings source;
    source.Read("east");
    source.m_CoderMask.m_dwCoders[9] = 99;  // a slot beyond the count is copied as well

    CGatewaySettings copy;
    copy = source;
    // Equal dumps show that the printed members match; the checks after it cover the trunk name
    // and the unused slot.
    EXPECT_EQ(std::string(copy.Print()), std::string(source.Print()));
    EXPECT_STREQ(copy.m_strTrunkName, "east");
    EXPECT_EQ(copy.m_CoderMask.m_dwCoders[9], 99u);

    // Changing the source's text after the copy must not reach the copy, so the two do not share
    // text storage.
    source.m_oSIPController.m_strLRN = "changed";
    EXPECT_STREQ(copy.m_oSIPController.m_strLRN, "5550000");

    CGatewaySettings& alias = copy;
    // Self-assignment through a reference must leave every member intact, including the text and
    // the coder update.
    copy = alias;
    EXPECT_STREQ(copy.m_oSIPController.m_strLRN, "5550000");
    EXPECT_EQ(Codes(copy.m_RTPInfoCoderUpdate), (std::vector<DWORD>{18}));
}

TEST_F(GatewaySettings, DumpHoldsNoSecret) {
    // The dump of a default object is lowercased so each word is found whatever its case.
    std::string dump = std::string(CGatewaySettings().Print());
    for (char& c : dump) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* word : {"password", "passwd", "secret", "credential", "token"})
        EXPECT_EQ(dump.find(word), std::string::npos) << word;
}

}  // namespace
