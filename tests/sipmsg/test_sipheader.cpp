#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "headertest.h"
#include "sipmsg/sipcontact.h"
#include "sipmsg/sipheader.h"
#include "sipmsg/siptext.h"
#include "sipmsg/sipvia.h"

namespace {

// The room a cursor has left and what was written, over a buffer pre-filled with a marker.
struct Buffer {
    explicit Buffer(unsigned size) : bytes(size + 4, '#'), cursor(bytes.data()), remaining(size) {}
    std::string Written() const { return std::string(bytes.data(), cursor - bytes.data()); }
    std::string bytes;
    char* cursor;
    unsigned remaining;
};

TEST(AppendString, KeepsTheLastByteForTheTerminator) {
    Buffer b(8);
    EXPECT_TRUE(AppendString("abcdefg", &b.cursor, &b.remaining));  // 7 characters + NUL
    EXPECT_EQ(b.Written(), "abcdefg");
    EXPECT_EQ(b.remaining, 1u);
    EXPECT_EQ(*b.cursor, '\0');
    EXPECT_EQ(b.bytes[8], '#');  // nothing past the room
    EXPECT_FALSE(AppendChar('x', &b.cursor, &b.remaining));
    EXPECT_FALSE(AppendString("x", &b.cursor, &b.remaining));
    EXPECT_TRUE(AppendString("", &b.cursor, &b.remaining));
    // Only the closing NUL of a message may take the last byte.
    EXPECT_TRUE(AppendChar('\0', &b.cursor, &b.remaining));
    EXPECT_EQ(b.remaining, 0u);
    EXPECT_FALSE(AppendChar('\0', &b.cursor, &b.remaining));
    EXPECT_FALSE(AppendString("", &b.cursor, &b.remaining));
    EXPECT_EQ(b.bytes[8], '#');
}

TEST(AppendString, APieceThatDoesNotFitIsSkippedWhole) {
    Buffer b(8);
    EXPECT_FALSE(AppendString("abcdefgh", &b.cursor, &b.remaining));  // needs 9 bytes
    EXPECT_EQ(b.remaining, 8u);
    EXPECT_EQ(b.Written(), "");
    EXPECT_EQ(b.bytes[0], '#');                                 // not even cut or terminated
    EXPECT_TRUE(AppendString("abc", &b.cursor, &b.remaining));  // a smaller piece still goes in
    EXPECT_FALSE(AppendString("defgh", &b.cursor, &b.remaining));
    EXPECT_TRUE(AppendString("defg", &b.cursor, &b.remaining));
    EXPECT_STREQ(b.bytes.c_str(), "abcdefg");
}

TEST(AppendString, NullAndEmptyPieces) {
    Buffer b(4);
    EXPECT_FALSE(AppendString(nullptr, &b.cursor, &b.remaining));
    EXPECT_EQ(b.remaining, 4u);
    EXPECT_EQ(b.bytes[0], '#');
    EXPECT_TRUE(AppendString("", &b.cursor, &b.remaining));
    EXPECT_EQ(b.remaining, 4u);
    EXPECT_EQ(b.bytes[0], '\0');  // one terminator,
    EXPECT_EQ(b.bytes[1], '#');   // not a zero-filled room

    Buffer none(0);
    EXPECT_FALSE(AppendString("", &none.cursor, &none.remaining));
    EXPECT_FALSE(AppendChar('a', &none.cursor, &none.remaining));
    EXPECT_EQ(none.bytes[0], '#');
}

TEST(AppendChar, WritesAndTerminates) {
    Buffer b(3);
    EXPECT_TRUE(AppendChar('a', &b.cursor, &b.remaining));
    EXPECT_TRUE(AppendChar('b', &b.cursor, &b.remaining));
    EXPECT_FALSE(AppendChar('c', &b.cursor, &b.remaining));
    EXPECT_STREQ(b.bytes.c_str(), "ab");
    EXPECT_EQ(b.remaining, 1u);
}

// Numbers are written as "%lld" writes them, on both sides of the small values' own path,
// and, like any piece, whole or not at all.
TEST(AppendInt, WritesTheDecimalTextOrNothing) {
    const long long values[] = {0,          7,  9,     10,         5060,         65535,     99999999, 100000000,
                                2147483647, -1, -5060, -100000000, 4294967296LL, LLONG_MAX, LLONG_MIN};
    for (const long long v : values) {
        char expected[32];
        std::snprintf(expected, sizeof expected, "%lld", v);
        Buffer b(64);
        siptext::AppendInt(v, &b.cursor, &b.remaining);
        EXPECT_EQ(b.Written(), expected) << v;
        EXPECT_EQ(*b.cursor, '\0') << v;
        EXPECT_EQ(b.remaining, 64u - std::strlen(expected)) << v;

        // Room for all digits but the terminator: nothing is written, and the drop is counted.
        Buffer tight(static_cast<unsigned>(std::strlen(expected)));
        const unsigned dropped = GetDroppedPieceCount();
        siptext::AppendInt(v, &tight.cursor, &tight.remaining);
        EXPECT_EQ(tight.Written(), "") << v;
        EXPECT_EQ(tight.bytes[0], '#') << v;
        EXPECT_EQ(GetDroppedPieceCount(), dropped + 1) << v;
    }
}

// A minimal list element: one text per comma-separated item, "bad" is malformed.
struct Item : SIPHeader, SIPListLinks<Item> {
    Item() = default;
    explicit Item(const char* t) : text(t) {}
    // Copies that fail once the budget is spent, as an allocation would: -1 never fails.
    static int s_copyBudget;
    Item(const Item& other) : SIPHeader(other), SIPListLinks<Item>(other), text(other.text) {
        if (s_copyBudget == 0) throw std::bad_alloc();
        if (s_copyBudget > 0) --s_copyBudget;
    }
    Item& operator=(const Item& other) = default;
    void Print(char** cursor, unsigned* remaining) override {
        AppendString("X: ", cursor, remaining);
        AppendString(text, cursor, remaining);
        AppendString("\r\n", cursor, remaining);
    }
    int Parse(eString& value) override {
        m_bPresent = 1;
        eString rest;
        const BOOL more = value.Split(',', text, rest);
        text.TrimRight();
        if (text == "bad") return 1;
        rest.TrimLeft();
        value = more ? rest : eString();
        return 0;
    }
    eString text;
};
int Item::s_copyBudget = -1;

std::vector<std::string> Forward(const SIPHeaderArray<Item>& a) {
    std::vector<std::string> v;
    for (Item* p = a.m_pHead; p; p = p->m_pNext) v.emplace_back(p->text);
    return v;
}
std::vector<std::string> Backward(const SIPHeaderArray<Item>& a) {
    std::vector<std::string> v;
    for (Item* p = a.m_pTail; p; p = p->m_pPrev) v.emplace_back(p->text);
    return v;
}
using Strings = std::vector<std::string>;

TEST(SIPHeaderArray, ParseAccumulatesItemsAndLines) {
    SIPHeaderArray<Item> a;
    eString line1("a, b");
    EXPECT_EQ(a.Parse(line1), 0);
    EXPECT_STREQ(line1, "");
    eString line2("c");
    EXPECT_EQ(a.Parse(line2), 0);
    EXPECT_EQ(a.GetCount(), 3);
    EXPECT_EQ(Forward(a), (Strings{"a", "b", "c"}));
    EXPECT_EQ(Backward(a), (Strings{"c", "b", "a"}));
    EXPECT_EQ(PrintOf(a), "X: a\r\nX: b\r\nX: c\r\n");
    EXPECT_TRUE(a.GetAt(0)->IsPresent());

    eString empty("");
    EXPECT_EQ(a.Parse(empty), 0);
    EXPECT_EQ(a.GetCount(), 3);
}

TEST(SIPHeaderArray, AMalformedItemStopsTheParseAndKeepsEarlierOnes) {
    SIPHeaderArray<Item> a;
    eString v("a, bad, c");
    EXPECT_EQ(a.Parse(v), 1);
    EXPECT_EQ(a.GetCount(), 1);
    EXPECT_EQ(Forward(a), (Strings{"a"}));
    EXPECT_EQ(a.m_pHead, a.m_pTail);
}

TEST(SIPHeaderArray, GetAtAddHeadAndRemoveHead) {
    SIPHeaderArray<Item> a;
    EXPECT_EQ(a.GetAt(-1), nullptr);
    a.AddHead(Item("b"));
    EXPECT_EQ(a.m_pHead, a.m_pTail);
    a.AddHead(Item("a"));
    a.AddTail(Item("c"));
    EXPECT_EQ(Forward(a), (Strings{"a", "b", "c"}));
    EXPECT_EQ(Backward(a), (Strings{"c", "b", "a"}));
    EXPECT_STREQ(a.GetAt(2)->text, "c");
    EXPECT_EQ(a.GetAt(3), nullptr);
    EXPECT_EQ(a.GetAt(-1), a.m_pHead);

    SIPHeaderArray<Item> other;
    other.AddTail(*a.GetAt(1));
    EXPECT_EQ(other.m_pHead->m_pNext, nullptr);
    EXPECT_EQ(other.m_pHead->m_pPrev, nullptr);

    a.RemoveHead();
    EXPECT_EQ(Forward(a), (Strings{"b", "c"}));
    EXPECT_EQ(a.m_pHead->m_pPrev, nullptr);
    a.RemoveHead();
    a.RemoveHead();
    EXPECT_EQ(a.GetCount(), 0);
    EXPECT_EQ(a.m_pHead, nullptr);
    EXPECT_EQ(a.m_pTail, nullptr);
    a.RemoveHead();  // empty: nothing happens
    EXPECT_EQ(a.GetCount(), 0);
}

TEST(SIPHeaderArray, ReverseKeepsBothDirectionsConsistent) {
    SIPHeaderArray<Item> a;
    a.Reverse();
    eString v("a, b, c");
    a.Parse(v);
    a.Reverse();
    EXPECT_EQ(Forward(a), (Strings{"c", "b", "a"}));
    EXPECT_EQ(Backward(a), (Strings{"a", "b", "c"}));
    a.AddTail(Item("d"));
    EXPECT_EQ(Forward(a), (Strings{"c", "b", "a", "d"}));
}

TEST(SIPHeaderArray, CopyIsDeepAndSelfAssignmentKeepsElements) {
    SIPHeaderArray<Item> a;
    eString v("a, b");
    a.Parse(v);
    SIPHeaderArray<Item> b;
    b.AddTail(Item("old"));
    b = a;
    a.m_pHead->text = "changed";
    EXPECT_EQ(Forward(b), (Strings{"a", "b"}));
    EXPECT_EQ(Backward(b), (Strings{"b", "a"}));
    SIPHeaderArray<Item>& same = b;
    b = same;
    EXPECT_EQ(Forward(b), (Strings{"a", "b"}));
    b = SIPHeaderArray<Item>();
    EXPECT_EQ(b.GetCount(), 0);
    EXPECT_EQ(b.m_pHead, nullptr);
    SIPHeaderArray<Item> c(a);
    EXPECT_EQ(Forward(c), (Strings{"changed", "b"}));
}

// The links belong to the list: a header copied out of a list points into no list, and a
// value assigned to a list element leaves the list whole. Checked on a real list element.
TEST(SIPHeaderArray, ACopyOfAnElementCarriesNoLinks) {
    SIPHeaderArray<SIPVia> vias;
    eString v("SIP/2.0/UDP a, SIP/2.0/UDP b, SIP/2.0/UDP c");
    ASSERT_EQ(vias.Parse(v), 0);
    SIPVia* middle = vias.GetAt(1);
    const SIPVia copied(*middle);
    EXPECT_EQ(copied.m_pNext, nullptr);
    EXPECT_EQ(copied.m_pPrev, nullptr);
    SIPVia assigned;
    assigned = *middle;
    EXPECT_EQ(assigned.m_pNext, nullptr);
    EXPECT_EQ(assigned.m_pPrev, nullptr);
    EXPECT_STREQ(assigned.GetHost(), "b");

    SIPVia replacement;
    replacement.SetHost("z");
    *middle = replacement;
    EXPECT_EQ(vias.GetCount(), 3);
    EXPECT_STREQ(vias.GetAt(1)->GetHost(), "z");
    EXPECT_STREQ(vias.GetAt(2)->GetHost(), "c");
    EXPECT_EQ(vias.m_pTail->m_pPrev, middle);

    SIPContact contact;
    SIPHeaderArray<SIPContact> contacts;
    contacts.AddTail(contact);
    contacts.AddTail(contact);
    contacts.m_pHead->Clear();  // clearing an element's fields keeps it in its list
    EXPECT_EQ(contacts.m_pHead->m_pNext, contacts.m_pTail);
}

// A copy that throws midway (out of memory) leaks nothing and leaves the target as it was;
// the leak check of the sanitizer build would report any element left behind.
TEST(SIPHeaderArray, ACopyThatThrowsLeavesTheListAsItWas) {
    SIPHeaderArray<Item> source;
    eString v("a, b, c");
    source.Parse(v);
    SIPHeaderArray<Item> target;
    target.AddTail(Item("old"));

    Item::s_copyBudget = 2;
    EXPECT_THROW(target = source, std::bad_alloc);
    Item::s_copyBudget = 0;
    EXPECT_THROW(target.AddTail(Item("new")), std::bad_alloc);
    EXPECT_THROW(target.AddHead(Item("new")), std::bad_alloc);
    Item::s_copyBudget = -1;
    EXPECT_EQ(Forward(target), (Strings{"old"}));
    EXPECT_EQ(Backward(target), (Strings{"old"}));
}

TEST(SIPHeaderArray, PrintDropsWholePiecesWhenFull) {
    SIPHeaderArray<Item> a;
    eString v("first, second");
    a.Parse(v);
    // "X: first\r\n" is 10 characters: room 16 takes it, then only the short pieces of the
    // second line fit.
    EXPECT_EQ(PrintOf(a, 16), "X: first\r\nX: \r\n");
}

}  // namespace
