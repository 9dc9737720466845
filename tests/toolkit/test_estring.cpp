/*
 * Tests eString, which separates "no text" from an empty text: Count returns -1 for the first and
 * 0 for the second. It covers construction from ranges and from adopted arrays, and assignment,
 * appending and Format with the string's own text as input. Searches return offsets from their
 * start position. Comparisons use unsigned bytes, with case folding only for ASCII letters. Other
 * tests cover in-place edits, percent unescaping, splitting, clamped number parsing, and hash
 * values fixed against a plain reference. Files are read and written as binary, and failures
 * return -1.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "toolkit/estring.h"

namespace {

// Copies exactly GetLength bytes, so comparing Str results also checks the stored length, which
// EXPECT_STREQ alone would not.
std::string Str(const eString& s) {
    return std::string(static_cast<const char*>(s), static_cast<std::size_t>(s.GetLength()));
}

TEST(EString, EmptyStatesAndConstruction) {
    // The default, null and "" constructions all read as "", and GetAt(0) gives '\0' for each.
    const eString def, fromNull(nullptr), fromEmpty("");
    for (const eString* s : {&def, &fromNull, &fromEmpty}) {
        EXPECT_STREQ(*s, "");
        EXPECT_EQ(s->GetLength(), 0);
        EXPECT_EQ(s->GetAt(0), '\0');
        EXPECT_EQ(*s, "");
    }
    EXPECT_EQ(def, fromEmpty);
    // "No text" and an empty text differ only in the counts.
    EXPECT_EQ(def.Count('a'), -1);
    EXPECT_EQ(def.Count("a"), -1);
    // The text "" has a text, so Count finds 0 matches instead of reporting -1.
    EXPECT_EQ(fromEmpty.Count('a'), 0);
    EXPECT_EQ(eString(def).Count('a'), -1);  // a copy of no text has no text
    EXPECT_EQ(def.Mid(0).Count('a'), 0);     // substrings always have a text

    // Unlike CTKString, the int constructor writes 0 as "0".
    EXPECT_STREQ(eString(0), "0");
    EXPECT_STREQ(eString(-12), "-12");
    EXPECT_STREQ(eString(INT_MIN), "-2147483648");

    const char* text = "abcdef";
    // The pair is a half-open range [first, last): text + 1 to text + 4 gives "bcd". A reversed
    // range or a null end gives "".
    EXPECT_STREQ(eString(text + 1, text + 4), "bcd");
    EXPECT_STREQ(eString(text + 4, text + 1), "");
    EXPECT_STREQ(eString(text, static_cast<const char*>(nullptr)), "");

    char* owned = new char[4];
    std::strcpy(owned, "xyz");
    // TRUE hands the new[] array over, so the string keeps that exact pointer.
    eString adopted(owned, TRUE);
    EXPECT_EQ(static_cast<const char*>(adopted), owned);  // no copy; freed by the string
    EXPECT_EQ(adopted.GetLength(), 3);
    // 40 more characters do not fit in 4 bytes, so the text moves to a larger block and the
    // adopted bytes must be carried over.
    adopted += "0123456789012345678901234567890123456789";  // regrows out of the adopted array
    EXPECT_EQ(Str(adopted), "xyz0123456789012345678901234567890123456789");

    eString attached("old");
    char* other = new char[3];
    std::strcpy(other, "hi");
    // Attach replaces the text with the given array.
    attached.Attach(other);
    EXPECT_STREQ(attached, "hi");
    // Attaching the buffer it already holds must leave the text as it is.
    attached.Attach(const_cast<char*>(static_cast<const char*>(attached)));  // its own text: nothing
    EXPECT_STREQ(attached, "hi");
    // Attaching nullptr leaves no text, as the -1 count shows.
    attached.Attach(nullptr);
    EXPECT_EQ(attached.Count('h'), -1);
}

TEST(EString, AssignmentAppendAndAliasing) {
    eString s("abc");
    // Each assignment reads from the string's own storage, so the source must be read before the
    // old text is replaced. The tail case shows the new text starting one byte in.
    s = s;  // NOLINT: self-assignment
    EXPECT_STREQ(s, "abc");
    s = static_cast<const char*>(s);
    EXPECT_STREQ(s, "abc");
    s = static_cast<const char*>(s) + 1;  // a tail of its own text
    EXPECT_STREQ(s, "bc");
    s = nullptr;
    EXPECT_EQ(s.Count('b'), -1);

    // Appending its own text doubles it, in the inline and in the heap storage.
    s = "ab";
    // Each pass appends the string to itself: 2, 4, ... 128 characters after six passes, 64 copies
    // of "ab".
    for (int i = 0; i < 6; ++i) s += static_cast<const char*>(s);
    EXPECT_EQ(s.GetLength(), 128);
    EXPECT_EQ(s.Count("ab"), 64);
    eString t("xy");
    t += t;
    EXPECT_STREQ(t, "xyxy");

    // Growing one character at a time across the inline and heap sizes keeps every byte.
    eString built;
    std::string expect;
    // 1000 single-character appends cross from inline to heap storage and through several
    // regrowths. The content is checked at i = 0, 97, ... 970 and at the end.
    for (int i = 0; i < 1000; ++i) {
        const char c = static_cast<char>('a' + i % 26);
        built += c;
        expect += c;
        if (i % 97 == 0) {
            ASSERT_EQ(Str(built), expect);
        }
    }
    EXPECT_EQ(Str(built), expect);

    eString n;
    // Appending nullptr leaves the string without text.
    n += nullptr;
    EXPECT_EQ(n.Count('a'), -1);  // NULL appends nothing: still no text
    n += "";
    EXPECT_EQ(n.Count('a'), 0);  // appending gives a text even when it is empty

    const eString a("SIP"), b("/2.0");
    EXPECT_STREQ(a + b, "SIP/2.0");
    EXPECT_STREQ(a + "/2.0", "SIP/2.0");
    EXPECT_STREQ("Via: " + a, "Via: SIP");
    // A null right operand adds nothing, and two empty strings join to "".
    EXPECT_STREQ(a + static_cast<const char*>(nullptr), "SIP");
    EXPECT_STREQ(eString() + eString(), "");

    // Copies and moves own their texts; a moved-from string has no text.
    eString longText("a text that is too long to be kept inside the object itself");
    // MakeUpper on the copy must not reach the original's text.
    eString copy(longText);
    copy.MakeUpper();
    EXPECT_STREQ(longText, "a text that is too long to be kept inside the object itself");
    // The source of the move is left with no text, so Count reports -1. The short string is built
    // from a temporary.
    eString moved(std::move(copy));
    EXPECT_STREQ(moved, "A TEXT THAT IS TOO LONG TO BE KEPT INSIDE THE OBJECT ITSELF");
    EXPECT_EQ(copy.Count('A'), -1);  // NOLINT(bugprone-use-after-move)
    eString shortMoved(eString("short"));
    EXPECT_STREQ(shortMoved, "short");
}

TEST(EString, ListLinks) {
    eString a("a"), b("b");
    // The next and prev links are separate from the text. The copy constructor starts with both
    // null.
    a.SetNext(&b);
    a.SetPrev(&b);
    const eString copy(a);
    EXPECT_EQ(copy.GetNext(), nullptr);
    EXPECT_EQ(copy.GetPrev(), nullptr);
    eString target("t");
    target.SetNext(&a);
    // Copy and move assignment change only the text: target keeps next = &a and prev = nullptr,
    // although a has both set to &b.
    target = a;
    target = eString("moved");
    EXPECT_EQ(target.GetNext(), &a);  // assignment keeps the target's links
    EXPECT_EQ(target.GetPrev(), nullptr);
}

TEST(EString, GetAtOutsideTheText) {
    const eString s("ab");
    // Any index outside 0..length-1 gives '\0': the length itself, negative values and INT_MAX.
    EXPECT_EQ(s.GetAt(1), 'b');
    EXPECT_EQ(s.GetAt(2), '\0');
    EXPECT_EQ(s.GetAt(-1), '\0');
    EXPECT_EQ(s.GetAt(INT_MAX), '\0');
}

TEST(EString, Substrings) {
    struct Case {
        int first, count;
        const char* mid;
    };
    const eString s("abcdef");
    // A negative first is clamped to 0 and the count kept, so (-3, 2) gives "ab". A count of 0 or
    // less, or a first at or past the end, gives "". (3, INT_MAX) gives "def", showing the count
    // is clamped to the remaining text.
    for (const Case& c : std::vector<Case>{{2, 100, "cdef"},
                                           {10, 2, ""},
                                           {-3, 2, "ab"},
                                           {0, 0, ""},
                                           {1, -5, ""},
                                           {6, 1, ""},
                                           {5, 1, "f"},
                                           {0, 6, "abcdef"},
                                           {3, INT_MAX, "def"}}) {
        EXPECT_STREQ(s.Mid(c.first, c.count), c.mid) << c.first << "," << c.count;
    }
    EXPECT_STREQ(s.Mid(2), "cdef");
    // Mid with one argument takes the rest, starting at 0 when the start is negative and giving ""
    // past the end.
    EXPECT_STREQ(s.Mid(-1), "abcdef");
    EXPECT_STREQ(s.Mid(7), "");
    EXPECT_STREQ(s.Left(-1), "");
    EXPECT_STREQ(s.Left(100), "abcdef");
    EXPECT_STREQ(s.Left(2), "ab");
    EXPECT_STREQ(s.Right(2), "ef");
    EXPECT_STREQ(s.Right(100), "abcdef");
    EXPECT_STREQ(s.Right(-2), "");
    // LeftOf gives "" when the character is missing, while SpanExcluding with no match gives the
    // whole text.
    EXPECT_STREQ(s.LeftOf('d'), "abc");
    EXPECT_STREQ(s.LeftOf('x'), "");
    EXPECT_STREQ(s.SpanIncluding("bac"), "abc");
    EXPECT_STREQ(s.SpanIncluding("x"), "");
    EXPECT_STREQ(s.SpanExcluding("ed"), "abc");
    EXPECT_STREQ(s.SpanExcluding("xyz"), "abcdef");
    EXPECT_STREQ(eString().Mid(0, 3), "");
}

TEST(EString, SearchesReturnOffsetsFromTheStart) {
    struct Case {
        const char* text;
        const char* sub;
        int start;
        int expected;
    };
    // An empty pattern matches at offset 0 when the start is inside a text, but the empty text
    // gives -1 even for "". Overlapping "aaa" finds "aa" at index 1, offset 0 from start 1.
    const std::vector<Case> subs = {
        {"hello world", "world", 3, 3},  // index 6, 3 after the start
        {"hello world", "world", 0, 6},
        {"hello world", "world", 6, 0},
        {"hello world", "world", 7, -1},
        {"hello world", "hello", 1, -1},
        {"hello world", "", 4, 0},
        {"hello world", "x", 0, -1},
        {"hello world", "d", 11, -1},  // start at the length
        {"hello world", "h", -1, -1},  // negative start
        {"", "a", 0, -1},
        {"", "", 0, -1},
        {"aaa", "aa", 1, 0},
    };
    for (const Case& c : subs) {
        EXPECT_EQ(eString(c.text).Find(c.sub, c.start), c.expected) << c.text << " / " << c.sub << " @" << c.start;
    }
    EXPECT_EQ(eString().Find("a", 0), -1);
    EXPECT_EQ(eString("abc").Find(static_cast<const char*>(nullptr), 0), -1);

    const eString s("hello world");
    // Character searches also report offsets from the start: 'o' from 5 is at index 7, giving 2.
    // '\0' is never found.
    EXPECT_EQ(s.Find('o', 5), 2);  // index 7
    EXPECT_EQ(s.Find('o', 0), 4);
    EXPECT_EQ(s.Find('x', 0), -1);
    EXPECT_EQ(s.Find('d', 10), 0);
    EXPECT_EQ(s.Find('d', 11), -1);
    EXPECT_EQ(s.Find('h', -2), -1);
    EXPECT_EQ(s.Find('\0', 0), -1);
    EXPECT_EQ(eString().Find('a', 0), -1);

    // From 2, the first of 'w' or 'r' is 'w' at 6, giving 4. An empty set finds nothing.
    EXPECT_EQ(s.FindOneOf("wr", 2), 4);  // 'w' at 6
    EXPECT_EQ(s.FindOneOf("xyz", 0), -1);
    EXPECT_EQ(s.FindOneOf("", 0), -1);
    EXPECT_EQ(s.FindOneOf("h", 11), -1);
    // ReverseFind has no start, and its result is an index from the beginning of the text.
    EXPECT_EQ(s.ReverseFind('o'), 7);
    EXPECT_EQ(s.ReverseFind('h'), 0);
    EXPECT_EQ(s.ReverseFind('x'), -1);
    EXPECT_EQ(eString().ReverseFind('x'), -1);
}

TEST(EString, Counts) {
    struct Case {
        const char* text;
        const char* sub;
        int expected;
    };
    // Matches do not overlap: after "aa" is found the search resumes past it, so "aaaa" counts 2
    // and "aaa" counts 1. An empty pattern counts 0.
    for (const Case& c : std::vector<Case>{{"ababab", "ab", 3},
                                           {"aaaa", "aa", 2},
                                           {"aaa", "aa", 1},
                                           {"abc", "x", 0},
                                           {"abc", "", 0},
                                           {"", "a", 0},
                                           {"a;b;c", ";", 2}}) {
        EXPECT_EQ(eString(c.text).Count(c.sub), c.expected) << c.text << " / " << c.sub;
    }
    // A null pattern, a '\0' character and a string without text all give -1.
    EXPECT_EQ(eString("abc").Count(static_cast<const char*>(nullptr)), -1);
    EXPECT_EQ(eString().Count('%'), -1);
    EXPECT_EQ(eString("a%b%").Count('%'), 2);
    EXPECT_EQ(eString("a%b%").Count('\0'), -1);
}

TEST(EString, Comparisons) {
    const eString sip("SIP");
    EXPECT_TRUE(sip == "SIP");
    EXPECT_TRUE("SIP" == sip);
    EXPECT_TRUE(sip == eString("SIP"));
    EXPECT_TRUE(sip != "sip");
    EXPECT_TRUE(sip != "SIPS");
    EXPECT_TRUE(sip != "SI");
    EXPECT_FALSE(sip != eString("SIP"));
    EXPECT_TRUE(eString() == eString(""));
    // The comparison orders by byte, so "SIP" against "sipx" is negative as the shorter prefix,
    // and "SIP" against "SIA" is positive because 'P' is after 'A'.
    EXPECT_EQ(sip.CompareNoCase("sip"), 0);
    EXPECT_LT(sip.CompareNoCase("sipx"), 0);
    EXPECT_GT(sip.CompareNoCase("SIA"), 0);
    EXPECT_EQ(eString().CompareNoCase(""), 0);
    // Only ASCII letters fold: bytes above 0x7F are compared as they are, whatever the locale.
    EXPECT_NE(eString("\xC4").CompareNoCase("\xE4"), 0);
    // 0xE4 is compared as 228, above 'a', not as a negative char.
    EXPECT_GT(eString("\xE4").CompareNoCase("a"), 0);  // unsigned bytes

    EXPECT_EQ(sip.Compare("SIP"), 0);
    EXPECT_LT(sip.Compare("SIQ"), 0);
    EXPECT_TRUE(eString("a") < eString("b"));
    EXPECT_TRUE(eString("a") < "ab");
    EXPECT_TRUE("b" > eString("a"));
    // 0x80 sorts above 'a' only because bytes are taken as unsigned.
    EXPECT_TRUE(eString("\x80") > "a");  // byte-wise, unsigned
    EXPECT_TRUE(eString("a") <= "a");
    EXPECT_TRUE(eString("a") >= eString("a"));
    EXPECT_FALSE("a" >= eString("b"));
}

TEST(EString, ChangesInPlace) {
    eString s("Via: SIP/2.0 \xC4\xE4");
    // As with CTKString, only ASCII letters change case; the bytes 0xC4 and 0xE4 stay as they are.
    s.MakeLower();
    EXPECT_STREQ(s, "via: sip/2.0 \xC4\xE4");
    s.MakeUpper();
    EXPECT_STREQ(s, "VIA: SIP/2.0 \xC4\xE4");
    s = "abc";
    s.MakeReverse();
    EXPECT_STREQ(s, "cba");
    s = "a.b.c";
    s.Replace('.', '-');
    EXPECT_STREQ(s, "a-b-c");
    eString none;
    none.MakeLower();
    none.MakeReverse();
    none.Replace('a', 'b');
    EXPECT_EQ(none.Count('a'), -1);

    // Every byte value is passed as a char, so on signed-char platforms values from 128 up arrive
    // negative. They must still give FALSE.
    for (int c = 0; c < 256; ++c) {
        const bool space = c == ' ' || (c >= 9 && c <= 13);
        EXPECT_EQ(eString::IsSpace(static_cast<char>(c)) != FALSE, space) << c;
    }

    struct Trim {
        const char* text;
        const char* left;
        const char* right;
    };
    // A text of only white space trims to "" from either side. 0xA0 is not white space, so it
    // stays.
    for (const Trim& t : std::vector<Trim>{{" x ", "x ", " x"},
                                           {"   ", "", ""},
                                           {"\t\r\n\v\fx\f\v\n\r\t", "x\f\v\n\r\t", "\t\r\n\v\fx"},
                                           {"x", "x", "x"},
                                           {"", "", ""},
                                           {"\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0"}}) {
        eString l(t.text), r(t.text);
        l.TrimLeft();
        r.TrimRight();
        EXPECT_EQ(Str(l), t.left) << t.text;
        EXPECT_EQ(Str(r), t.right) << t.text;
    }
    eString blank("  ");
    blank.TrimLeft();
    // blank still has a text after trimming, so Count reports 0.
    EXPECT_EQ(blank.Count('a'), 0);  // trimmed to an empty text, not to no text
}

TEST(EString, Unescape) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Only a '%' followed by two hex digits, in either case, is decoded. Anything shorter or
    // non-hex is left as written, so "%%41" keeps the first '%' and decodes the second to give
    // "%A". The test expects "%00" to stay as written.
    const std::vector<Case> cases = {
        {"a%41b", "aAb"},           {"ab%4", "ab%4"},
        {"100%", "100%"},           {"%41%", "A%"},
        {"%3c%3E", "<>"},           {"%%41", "%A"},
        {"%00x", "%00x"},  // no NUL enters the text
        {"%zz%4g%g4", "%zz%4g%g4"}, {"%FF%80", "\xFF\x80"},
        {"%2541", "%41"},  // one pass: the decoded '%' is not decoded again
        {"plain", "plain"},         {"", ""},
    };
    for (const Case& c : cases) {
        eString s(c.in);
        s.Unescape();
        EXPECT_EQ(Str(s), c.out) << c.in;
        // Unescaping shortens the text, and the stored length must follow it.
        EXPECT_EQ(static_cast<std::size_t>(s.GetLength()), std::strlen(s));
    }
    eString none;
    none.Unescape();
    EXPECT_EQ(none.Count('a'), -1);
}

TEST(EString, SplitAndExtractToken) {
    eString left, right;
    // Split cuts at the first separator and returns TRUE. Without a separator, left gets the whole
    // text and right becomes "". "," gives two empty parts and still returns TRUE.
    EXPECT_TRUE(eString("a,b,c").Split(',', left, right));
    EXPECT_STREQ(left, "a");
    EXPECT_STREQ(right, "b,c");
    EXPECT_FALSE(eString("abc").Split(',', left, right));
    EXPECT_STREQ(left, "abc");
    EXPECT_STREQ(right, "");
    EXPECT_FALSE(eString().Split(',', left, right));
    EXPECT_STREQ(left, "");
    EXPECT_TRUE(eString(",").Split(',', left, right));
    EXPECT_STREQ(left, "");
    EXPECT_STREQ(right, "");

    // An output may be the string itself.
    eString self("user@host");
    // The string itself receives the left part, so it must be read before it is overwritten.
    EXPECT_TRUE(self.Split('@', self, right));
    EXPECT_STREQ(self, "user");
    EXPECT_STREQ(right, "host");

    eString s("a;b"), token;
    // A separator moves the text before it into token and drops both it and the separator from the
    // string. Without a separator, token takes everything and the string is left with no text.
    EXPECT_TRUE(s.ExtractToken(';', token));
    EXPECT_STREQ(token, "a");
    EXPECT_STREQ(s, "b");
    EXPECT_FALSE(s.ExtractToken(';', token));
    EXPECT_STREQ(token, "b");
    EXPECT_STREQ(s, "");
    EXPECT_EQ(s.Count('a'), -1);  // emptied without text
    EXPECT_FALSE(s.ExtractToken(';', token));
    EXPECT_STREQ(token, "");

    eString trailing("x;");
    // A trailing separator leaves an empty text rather than no text, as Count shows.
    EXPECT_TRUE(trailing.ExtractToken(';', token));
    EXPECT_STREQ(token, "x");
    EXPECT_STREQ(trailing, "");
    EXPECT_EQ(trailing.Count('a'), 0);

    eString longer("INVITE sip:alice@example.com SIP/2.0");
    EXPECT_TRUE(longer.ExtractToken(' ', token));
    EXPECT_STREQ(token, "INVITE");
    EXPECT_STREQ(longer, "sip:alice@example.com SIP/2.0");
}

TEST(EString, ToIntClampsAndFollowsTheCLibrary) {
    struct Case {
        const char* text;
        int expected;
    };
    // Parsing follows the C library: leading white space and one sign, then digits up to the first
    // non-digit. Values beyond int are clamped to INT_MAX or INT_MIN. Leading zeros do not count
    // towards overflow, so the long "…012" gives 12.
    const std::vector<Case> cases = {
        {"42", 42},
        {"  \t\n42abc", 42},
        {"-7x", -7},
        {"+5", 5},
        {"", 0},
        {"abc", 0},
        {"- 3", 0},
        {"+-3", 0},
        {"\xA0"
         "5",
         0},  // 0xA0 is not white space
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"99999999999999999999999999", INT_MAX},
        {"-2147483648", INT_MIN},
        {"-2147483649", INT_MIN},
        {"-99999999999999999999999999", INT_MIN},
        {"0000000000000000000000012", 12},
        {"5060;transport=udp", 5060},
    };
    for (const Case& c : cases) EXPECT_EQ(eString(c.text).ToInt(), c.expected) << c.text;
    EXPECT_EQ(eString().ToInt(), 0);
}

TEST(EString, ToFloat) {
    struct Case {
        const char* text;
        float expected;
    };
    // Like the C library's float parsing, it stops at the first character that cannot continue a
    // number; text with no number gives 0, and underflow gives 0.
    for (const Case& c : std::vector<Case>{{"1.5", 1.5f},
                                           {" -2.25e1x", -22.5f},
                                           {"+.5", 0.5f},
                                           {"", 0.0f},
                                           {"abc", 0.0f},
                                           {"--1", 0.0f},
                                           {"1e-400", 0.0f},
                                           {"0.1", 0.1f},
                                           {"8000", 8000.0f}}) {
        EXPECT_EQ(eString(c.text).ToFloat(), c.expected) << c.text;
    }
    // Overflow, whether from an exponent or from 401 digits, gives HUGE_VALF with its sign.
    EXPECT_EQ(eString("1e39").ToFloat(), HUGE_VALF);
    EXPECT_EQ(eString("-1e400").ToFloat(), -HUGE_VALF);
    EXPECT_EQ(eString(("1" + std::string(400, '0')).c_str()).ToFloat(), HUGE_VALF);
    EXPECT_EQ(eString(("0." + std::string(400, '0') + "1").c_str()).ToFloat(), 0.0f);
    EXPECT_EQ(eString().ToFloat(), 0.0f);
}

TEST(EString, FormatNeverOverruns) {
    eString s;
    s.Format("%s/%d %c", "SIP", 2, 'x');
    EXPECT_STREQ(s, "SIP/2 x");
    // Reading through a volatile pointer keeps the null out of compile-time format checks. The
    // test expects "(null)" for a null %s.
    const char* volatile absent = nullptr;
    s.Format("%s", absent);
    EXPECT_STREQ(s, "(null)");

    // Outputs the old length estimate would have overrun, and outputs longer than any local
    // scratch array: each must equal what the C library writes.
    char expect[4096];
    // Each expected text comes from snprintf itself. 1e200 in %f is 201 digits plus ".000000".
    std::snprintf(expect, sizeof expect, "%f", 1e200);
    s.Format("%f", 1e200);
    EXPECT_STREQ(s, expect);
    std::snprintf(expect, sizeof expect, "%.300e", 1.0 / 3);
    s.Format("%.300e", 1.0 / 3);
    EXPECT_STREQ(s, expect);
    // "x" is padded to 2000 characters, and "abcdef" is cut to "ab" and padded on the right to 5,
    // for 2008 in total.
    s.Format("%2000s|%-5.2s|", "x", "abcdef");
    EXPECT_EQ(s.GetLength(), 2000 + 1 + 5 + 1);
    EXPECT_EQ(Str(s.Right(7)), "|ab   |");

    // The string's own text as an argument.
    s = "loop";
    // All three arguments point into the string's own buffer, so they must be read before Format
    // writes the result.
    s.Format("%s-%s-%s", static_cast<const char*>(s), static_cast<const char*>(s), static_cast<const char*>(s));
    EXPECT_STREQ(s, "loop-loop-loop");
    std::string big(3000, 'q');
    s = big.c_str();
    // Own text of 3000 characters as the argument, longer than the inline room.
    s.Format("<%s>", static_cast<const char*>(s));
    EXPECT_EQ(Str(s), "<" + big + ">");
    // An empty result is an empty text, not no text.
    s.Format("%s", "");
    EXPECT_EQ(s.Count('a'), 0);
}

TEST(EString, HashSpreadsCallIds) {
    // Both no text and the empty text hash to 0.
    EXPECT_EQ(eString().Hash16(), 0);
    EXPECT_EQ(eString("").Hash8(), 0);
    EXPECT_EQ(eString("a84b4c76e66710@pc33.atlanta.com").Hash16(), eString("a84b4c76e66710@pc33.atlanta.com").Hash16());
    const eString x("abc");
    // Hash8 folds the 16-bit hash by XOR of its high and low bytes.
    EXPECT_EQ(x.Hash8(), static_cast<BYTE>((x.Hash16() >> 8) ^ x.Hash16()));

    // Call-IDs that differ only in a counter must spread over the 256 buckets, and every byte
    // position must matter.
    std::vector<int> buckets(256, 0);
    // 25600 ids average 100 per bucket. The test requires all 256 buckets to be used and none to
    // reach 300, three times the average.
    const int n = 25600;
    char id[64];
    for (int i = 0; i < n; ++i) {
        // Each id has an 8-hex-digit counter and a suffix i % 7, so neighbouring ids differ in
        // only a few characters.
        std::snprintf(id, sizeof id, "%08x-%d@10.0.0.1", 0x5a5a0000 + i, i % 7);
        ++buckets[eString(id).Hash8()];
    }
    int maxBucket = 0, empty = 0;
    for (int b : buckets) {
        maxBucket = std::max(maxBucket, b);
        empty += (b == 0);
    }
    EXPECT_EQ(empty, 0);
    EXPECT_LT(maxBucket, 3 * n / 256);

    // Changing the case of any one of the 40 bytes must change Hash16.
    const std::string base(40, 'k');
    const WORD h = eString(base.c_str()).Hash16();
    for (std::size_t i = 0; i < base.size(); ++i) {
        std::string changed = base;
        changed[i] = 'K';
        EXPECT_NE(eString(changed.c_str()).Hash16(), h) << "position " << i;
    }
}

// The bucket indices are shared across the controller (tables filled by one piece of code are
// searched by another), so the values themselves are fixed: this is the function in its plain
// 16-bit form, which every faster computation must match byte for byte.
WORD ReferenceHash16(const std::string& text) {
    // An empty text hashes to 0.
    if (text.empty()) return 0;
    // The start value for h is fixed in the test; the expected hashes depend on it, so it cannot
    // change.
    unsigned h = 0xABCD;
    for (const char c : text) {
        // The new byte is XORed with h, multiplied by 167, added to h's top five bits, and cut to
        // 8 bits.
        const unsigned m = ((static_cast<unsigned char>(c) ^ h) * 167u + (h >> 11)) & 0xFFu;
        // m becomes the high byte and the old high byte moves to the low byte, so h stays within
        // 16 bits.
        h = ((m << 8) | (h >> 8)) & 0xFFFFu;
    }
    return static_cast<WORD>(h);
}

TEST(EString, IsSpaceIsTabToCarriageReturnAndSpace) {
    // Unlike the similar loop above, this one compares with TRUE itself, so any other nonzero
    // value for white space fails.
    for (int c = 0; c < 256; ++c) {
        const bool blank = c == ' ' || (c >= 9 && c <= 13);
        EXPECT_EQ(eString::IsSpace(static_cast<char>(c)) == TRUE, blank) << c;
    }
}

TEST(EString, HashValuesAreFixed) {
    std::vector<std::string> texts = {"",
                                      "a",
                                      "ab",
                                      "abc",
                                      "L0-C1-40946849f7352ba1@127.0.0.1",
                                      "L0-C1-40946849f7352ba1@127.0.0.1a3ew7r7f000001-35048-L0-2508812e161fc135"};
    // Every byte value at odd and even positions, and lengths on both sides of the inline room.
    std::string all;
    // Bytes 1 to 255, with NUL left out because the text is read up to a terminator.
    for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
    texts.push_back(all);
    // Dropping the first byte moves every value to the other position parity.
    texts.push_back(all.substr(1));
    unsigned seed = 12345;
    // Eighty texts of 1 to 80 bytes from a linear congruential generator, each byte in 1..255,
    // cover lengths on both sides of the inline room.
    for (int n = 1; n <= 80; ++n) {
        std::string t;
        for (int i = 0; i < n; ++i) {
            seed = seed * 1103515245u + 12345u;
            t += static_cast<char>(1 + (seed >> 16) % 255);
        }
        texts.push_back(t);
    }
    for (const std::string& t : texts) {
        const eString s(t.c_str());
        const WORD h = ReferenceHash16(t);
        EXPECT_EQ(s.Hash16(), h) << t;
        EXPECT_EQ(s.Hash8(), static_cast<BYTE>((h >> 8) ^ h)) << t;
        // The two-part form hashes the joined text, wherever it is cut.
        for (std::size_t cut = 0; cut <= t.size(); cut += 1 + t.size() / 7) {
            // The cut steps by 1 + size / 7, so each text is tried at several split points,
            // including 0 and for some lengths the very end.
            EXPECT_EQ(eString::Hash8(t.data(), static_cast<int>(cut), t.data() + cut, static_cast<int>(t.size() - cut)),
                      s.Hash8())
                << t << " cut at " << cut;
        }
    }
    // Two null pieces of length 0 hash as the empty text.
    EXPECT_EQ(eString::Hash8(nullptr, 0, nullptr, 0), 0);
}

class EStringFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the name keeps concurrent runs of the test binary from using the same
        // file.
        std::snprintf(m_path, sizeof m_path, "/tmp/estring_test_%d.bin", static_cast<int>(getpid()));
    }
    void TearDown() override { std::remove(m_path); }
    char m_path[128];
};

TEST_F(EStringFile, RoundTripIsBinary) {
    // Bytes 0xFF and 0x01 and the CR LF pair must survive, and == compares the whole text.
    const eString text("line1\r\nline2\n\xFF\x01 end");
    ASSERT_EQ(text.WriteFile(m_path), 0);
    eString back("previous");
    ASSERT_EQ(back.ReadFile(m_path), 0);
    EXPECT_EQ(back, text);

    ASSERT_EQ(eString().WriteFile(m_path), 0);
    ASSERT_EQ(back.ReadFile(m_path), 0);
    EXPECT_EQ(back.GetLength(), 0);

    eString kept("kept");
    // Unlike CTKString, which reports an errno value, every failure here returns -1. A failed
    // read, including a null path, keeps the old text.
    EXPECT_EQ(kept.ReadFile("/nonexistent/dir/file"), -1);
    EXPECT_STREQ(kept, "kept");
    EXPECT_EQ(kept.ReadFile("/tmp"), -1);  // a folder is no file
    EXPECT_STREQ(kept, "kept");
    EXPECT_EQ(kept.WriteFile("/nonexistent/dir/file"), -1);
    EXPECT_EQ(kept.ReadFile(nullptr), -1);
}

}  // namespace
