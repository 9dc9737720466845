/*
 * Tests CTKString: number-to-text conversion, where zero gives an empty string, searching,
 * substrings, trimming, concatenation, case changes, comparisons and Format. It also checks that
 * copies of a string held through CSmartPtr do not share its reference count or text. File round
 * trips return an errno value on failure and leave the string unchanged. The fixture builds a
 * per-process path in SetUp and deletes the file in TearDown.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "toolkit/ctkstring.h"

namespace {

TEST(CTKString, NumbersZeroIsEmpty) {
    struct Case {
        LONG number;
        const char* text;
    };
    // The length check shows that GetLength agrees with the converted text, including the 11
    // characters of INT32_MIN.
    for (const Case& c :
         std::vector<Case>{{0, ""}, {7, "7"}, {-7, "-7"}, {INT32_MIN, "-2147483648"}, {INT32_MAX, "2147483647"}}) {
        const CTKString s(c.number);
        EXPECT_STREQ(s, c.text);
        EXPECT_EQ(s.GetLength(), static_cast<int>(std::string(c.text).size()));
    }
    CTKString s("x");
    // Assigning a LONG replaces the current text with the same conversion the constructor uses, so
    // 0 clears "x".
    s = static_cast<LONG>(0);
    EXPECT_STREQ(s, "");
    s = static_cast<LONG>(42);
    EXPECT_STREQ(s, "42");
    // A DWORD beyond the signed range keeps its 32-bit pattern, as with a 32-bit long.
    EXPECT_STREQ(CTKString(static_cast<LONG>(static_cast<DWORD>(0xFFFFFFFFu))), "-1");
}

TEST(CTKString, TextOperations) {
    // A null pointer builds an empty string of length 0.
    const CTKString empty(static_cast<const char*>(nullptr));
    EXPECT_STREQ(empty, "");
    EXPECT_EQ(empty.GetLength(), 0);

    const CTKString abc("abc");
    // Searches return a zero-based index, or -1 when nothing is found or the string is empty.
    EXPECT_EQ(abc.Find('b'), 1);
    EXPECT_EQ(abc.Find('x'), -1);
    EXPECT_EQ(abc.Find("bc"), 1);
    EXPECT_EQ(abc.Find("x"), -1);
    // ReverseFind returns the last match, index 3 of "abcabc"; FindOneOf returns the first
    // character that is in the set.
    EXPECT_EQ(CTKString("abcabc").ReverseFind('a'), 3);
    EXPECT_EQ(abc.FindOneOf("xc"), 2);
    EXPECT_EQ(empty.Find('a'), -1);

    const CTKString abcdef("abcdef");
    // Mid, Left and Right clamp out-of-range positions instead of failing: Mid(-3, 2) starts at 0
    // and keeps the count of 2, a start past the end gives "", and Left(10) gives the whole text.
    EXPECT_STREQ(abcdef.Mid(2), "cdef");
    EXPECT_STREQ(abcdef.Mid(-3, 2), "ab");
    EXPECT_STREQ(abcdef.Mid(10, 2), "");
    EXPECT_STREQ(abcdef.Left(10), "abcdef");
    EXPECT_STREQ(abcdef.Left(-1), "");
    EXPECT_STREQ(abcdef.Right(2), "ef");
    // SpanIncluding takes the leading run of characters in the set; SpanExcluding takes the
    // leading run before the first character in the set.
    EXPECT_STREQ(abcdef.SpanIncluding("ba"), "ab");
    EXPECT_STREQ(abcdef.SpanExcluding("d"), "abc");

    CTKString t(" a b ");
    t.TrimLeft();
    t.TrimRight();
    EXPECT_STREQ(t, "a b");
    // Tab, line feed, vertical tab, form feed, carriage return and space are all trimmed from both
    // ends.
    CTKString ws("\t\n\v\f\r x \t\n\v\f\r");
    ws.TrimLeft();
    ws.TrimRight();
    EXPECT_STREQ(ws, "x");

    EXPECT_STREQ(CTKString("SOFTWARE") + CTKString(""), "SOFTWARE");
    EXPECT_STREQ(CTKString("SOFTWARE\\") + "Ostrand", "SOFTWARE\\Ostrand");
    EXPECT_STREQ("SIPController" + CTKString(".trunk1"), "SIPController.trunk1");
    CTKString path("SOFTWARE");
    path += "\\";
    // Appending nullptr adds nothing. Appending the string's own text must give "SOFTWARE\\"
    // twice, even though the append changes the buffer it is reading from.
    path += nullptr;
    path += static_cast<const char*>(path);
    EXPECT_STREQ(path, "SOFTWARE\\SOFTWARE\\");

    // Only ASCII letters change case; the byte 0xC4 stays as it is.
    CTKString lower("MediaGateway\xC4");
    lower.MakeLower();
    EXPECT_STREQ(lower, "mediagateway\xC4");
    lower.MakeUpper();
    EXPECT_STREQ(lower, "MEDIAGATEWAY\xC4");
    lower = "abc";
    lower.MakeReverse();
    EXPECT_STREQ(lower, "cba");

    EXPECT_TRUE(abc == "abc");
    EXPECT_TRUE("abc" == abc);
    EXPECT_TRUE(abc == CTKString("abc"));
    EXPECT_TRUE(abc != "ABC");
    EXPECT_TRUE(empty == "");
    // Both count as equal because the LONG 0 converts to an empty string.
    EXPECT_TRUE(empty == CTKString(static_cast<LONG>(0)));
    EXPECT_EQ(abc.CompareNoCase("ABC"), 0);
    EXPECT_LT(abc.Compare("abd"), 0);
    EXPECT_TRUE(abc < "abd");
    EXPECT_TRUE("abd" > abc);
    EXPECT_TRUE(abc <= CTKString("abc"));
    EXPECT_TRUE(abc >= "ab");

    CTKString f;
    f.Format("%s=%lu", "InterruptRate", 20UL);
    EXPECT_STREQ(f, "InterruptRate=20");
}

TEST(CTKString, CopyOfASharedStringIsIndependent) {
    // Two CSmartPtr handles give the shared string a count of 2.
    CSmartPtr<CTKString> shared(new CTKString("10.0.0.1"));
    CSmartPtr<CTKString> second(shared);
    EXPECT_EQ(shared->GetRefCount(), 2);
    {
        // Copy construction and copy assignment start with a count of 0 and their own text, so
        // appending to the copy leaves the shared string and its count unchanged.
        CTKString copy(*shared);
        EXPECT_EQ(copy.GetRefCount(), 0);
        copy += ":5060";
        CTKString assigned;
        assigned = *shared;
        EXPECT_EQ(assigned.GetRefCount(), 0);
    }
    EXPECT_STREQ(*shared, "10.0.0.1");
    EXPECT_EQ(shared->GetRefCount(), 2);
}

class CTKStringFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the name keeps concurrent runs of the test binary from using the same
        // file.
        std::snprintf(m_path, sizeof m_path, "/tmp/ctkstring_test_%d.txt", static_cast<int>(getpid()));
    }
    void TearDown() override { std::remove(m_path); }
    char m_path[128];
};

TEST_F(CTKStringFile, RoundTripAndErrorNumbers) {
    const CTKString text("[VoipLog]\nline two\r\nend\n");
    // WriteFile returns 0 on success. ReadFile replaces the previous text, and the CR LF pair and
    // final newline come back unchanged.
    ASSERT_EQ(text.WriteFile(m_path), 0);
    CTKString back("previous");
    ASSERT_EQ(back.ReadFile(m_path), 0);
    EXPECT_STREQ(back, "[VoipLog]\nline two\r\nend\n");
    EXPECT_EQ(back.GetLength(), text.GetLength());

    // An empty string writes an empty file, which reads back as length 0.
    ASSERT_EQ(CTKString().WriteFile(m_path), 0);  // no text: an empty file
    ASSERT_EQ(back.ReadFile(m_path), 0);
    EXPECT_EQ(back.GetLength(), 0);

    CTKString kept("kept");
    // A missing directory gives ENOENT from both reading and writing, and a failed read keeps the
    // old text.
    EXPECT_EQ(kept.ReadFile("/nonexistent/dir/file"), ENOENT);
    EXPECT_STREQ(kept, "kept");
    EXPECT_EQ(kept.WriteFile("/nonexistent/dir/file"), ENOENT);
    EXPECT_NE(kept.ReadFile("/tmp"), 0);  // a folder is no file
    EXPECT_NE(kept.WriteFile("/tmp"), 0);
    EXPECT_STREQ(kept, "kept");
}

}  // namespace
