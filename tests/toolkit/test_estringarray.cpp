#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "toolkit/estringarray.h"
#include "toolkit/estringlist.h"
#include "toolkit/textscan.h"

namespace {

// The items as C texts; every item's GetLength must agree with its C text.
std::vector<std::string> Items(const eStringArray& a) {
    std::vector<std::string> v;
    for (int i = 0; i < a.GetCount(); ++i) {
        v.emplace_back(a.GetAt(i));
        EXPECT_EQ(a.GetLength(i), static_cast<int>(v.back().size())) << "item " << i << ": " << v.back();
    }
    return v;
}

using Lines = std::vector<std::string>;

TEST(EStringArray, SplitLines) {
    struct Case {
        const char* text;
        Lines items;
    };
    const std::vector<Case> cases = {
        {"A: 1", {"A: 1"}},
        {"A: 1\r\nB: 2\r\n", {"A: 1", "B: 2"}},
        {"A\r\nB\nC\rD", {"A", "B", "C", "D"}},
        {"A\n\rB", {"A", "", "B"}},
        {"A\r\r\nB", {"A", "", "B"}},
        {"A: 1\r\n 2\r\n", {"A: 1\r\n 2"}},
        {"A: 1\n\t2\nB", {"A: 1\n\t2", "B"}},
        {"A: 1\r\n 2", {"A: 1\r\n 2"}},
        {"A\r\n ", {"A\r\n "}},
        {"A\r\n\r\nB", {"A", "", "B"}},
        {"", {""}},
        {"\r\n", {""}},
        {"\n\n", {"", ""}},
        {" lead\r\n", {" lead"}},
        {"\r\n continued", {"", " continued"}},  // an empty line is never continued
        {"A\r\n\r\n body", {"A", "", " body"}},
        {"A\r", {"A"}},
    };
    for (const Case& c : cases) {
        eStringArray a;
        a.SplitLines(c.text);
        EXPECT_EQ(Items(a), c.items) << '"' << c.text << '"';
    }
}

// Every range length around the block sizes of the scans (4, 8 and 16 bytes), a character
// looked for at every place or none, every start: the scans find what a plain byte loop finds,
// and read nothing outside the range (the buffer is exactly the range, so AddressSanitizer
// sees any read past it).
TEST(TextScan, ScansMatchAPlainLoop) {
    for (int length = 0; length <= 50; ++length) {
        for (int at = -1; at < length; ++at) {
            for (const char mark : {'\r', '\n', ';', '?', ','}) {
                std::vector<char> buffer(static_cast<std::size_t>(length));
                for (int i = 0; i < length; ++i) buffer[static_cast<std::size_t>(i)] = static_cast<char>('a' + i % 26);
                if (at >= 0) buffer[static_cast<std::size_t>(at)] = mark;
                if (at >= 0 && at + 7 < length) buffer[static_cast<std::size_t>(at) + 7] = mark == ';' ? '\n' : ';';
                const char* text = buffer.data();
                const char* end = text + length;
                for (int from = 0; from <= length; ++from) {
                    const char* lineBreak = text + from;
                    while (lineBreak < end && *lineBreak != '\r' && *lineBreak != '\n') ++lineBreak;
                    EXPECT_EQ(textscan::FindLineBreak(text + from, end), lineBreak)
                        << "length " << length << ", mark at " << at << ", from " << from;
                    const char* separator = text + from;
                    while (separator < end && *separator != ';' && *separator != '?' && *separator != ',') ++separator;
                    EXPECT_EQ(textscan::FindAny(text + from, end, ";?,"), separator)
                        << "length " << length << ", mark at " << at << ", from " << from;
                }
            }
        }
    }
}

// Lines long enough for the sixteen-byte scan (and, later, very many short ones), with every
// kind of break and folds, split as a byte-by-byte reading of the rules splits them.
TEST(EStringArray, SplitLinesOfLongLinesAgreesWithAPlainReading) {
    auto plain = [](const std::string& t) {
        Lines items;
        std::string item;
        std::size_t i = 0;
        bool open = false;
        while (i < t.size()) {
            const char c = t[i];
            if (c != '\r' && c != '\n') {
                item += c;
                open = true;
                ++i;
                continue;
            }
            std::size_t next = (c == '\r' && i + 1 < t.size() && t[i + 1] == '\n') ? i + 2 : i + 1;
            if (!item.empty() && next < t.size() && (t[next] == ' ' || t[next] == '\t')) {
                item.append(t, i, next - i);  // a fold keeps its inner break
                i = next;
                continue;
            }
            items.push_back(item);
            item.clear();
            open = false;
            i = next;
        }
        if (open || t.empty()) items.push_back(item);
        return items;
    };
    const char* breaks[] = {"\r\n", "\n", "\r", "\r\n ", "\n\t", "\r\n\r\n"};
    unsigned seed = 7;
    for (int round = 0; round < 200; ++round) {
        std::string text;
        // Later rounds: many short lines, past the room the item index starts with.
        const bool many = round >= 150;
        const int lines = many ? 40 + round : 1 + round % 9;
        for (int l = 0; l < lines; ++l) {
            seed = seed * 1103515245u + 12345u;
            const int length = static_cast<int>((seed >> 16) % (many ? 4 : 40));
            for (int i = 0; i < length; ++i) text += static_cast<char>('A' + (i + l) % 26);
            seed = seed * 1103515245u + 12345u;
            if (l + 1 < lines || (seed >> 16) % 2) text += breaks[(seed >> 8) % 6];
        }
        eStringArray a;
        a.SplitLines(eString(text.c_str()));
        EXPECT_EQ(Items(a), plain(text)) << text;
    }
}

TEST(EStringArray, SplitsASipMessageIntoHeadersBlankLineAndBody) {
    const char* msg =
        "INVITE sip:bob@biloxi.com SIP/2.0\r\n"
        "Via: SIP/2.0/UDP pc33.atlanta.com;branch=z9hG4bK776asdhds\r\n"
        "Subject: a folded\r\n"
        "\t subject\r\n"
        "Content-Length: 13\r\n"
        "\r\n"
        "v=0\r\n"
        "o=- 1 1 IN\r\n";
    eStringArray a("stale item");
    a.SplitLines(msg);
    a.TrimLeft();
    EXPECT_EQ(Items(a),
              (Lines{"INVITE sip:bob@biloxi.com SIP/2.0", "Via: SIP/2.0/UDP pc33.atlanta.com;branch=z9hG4bK776asdhds",
                     "Subject: a folded\r\n\t subject", "Content-Length: 13", "", "v=0", "o=- 1 1 IN"}));

    // Refilled with a shorter text: every old item is gone.
    a.SplitLines(eString("X\r\nY: 1  \r\n"));
    EXPECT_EQ(a.GetCount(), 2);
    a.TrimLeft();
    a.TrimRight();
    EXPECT_EQ(Items(a), (Lines{"X", "Y: 1"}));
    EXPECT_EQ(a.GetAt(-1), nullptr);
    EXPECT_EQ(a.GetAt(2), nullptr);
}

// The text after a line, as it was before the split: how a message body is read whole.
TEST(EStringArray, TextAfterALineIsTheOriginalBytes) {
    struct Case {
        const char* text;
        int index;
        const char* after;
    };
    const Case cases[] = {
        {"H: 1\r\n\r\nline 1\r\n\r\n  line 3\nline 4\rend", 1, "line 1\r\n\r\n  line 3\nline 4\rend"},
        {"H: 1\r\n\r\nfolded\r\n continued\r\n", 1, "folded\r\n continued\r\n"},
        {"H: 1\n\n\n\n", 1, "\n\n"},
        {"H: 1\r\r\nx", 1, "x"},
        {"H: 1\r\n\r\n", 1, ""},  // nothing after the empty line
        {"H: 1\r\n\r\n\r\n", 1, "\r\n"},
        {"H: 1\r\n\r\nbody", 2, ""},  // the last item
        {"H: 1\r\nB", 5, ""},
        {"H: 1\r\nB", -1, ""},
    };
    for (const Case& c : cases) {
        eStringArray a;
        a.SplitLines(c.text);
        a.TrimLeft();  // what the receive path does; the text after a line keeps its blanks
        EXPECT_EQ(std::string(a.GetTextAfter(c.index)), c.after) << '"' << c.text << "\" " << c.index;
    }
    EXPECT_EQ(std::string(eStringArray("a,b,", ",").GetTextAfter(0)), "");  // not split into lines
}

TEST(EStringArray, ItemLengthsStopAtANulInsideTheText) {
    // A received text may hold a NUL byte: its item then reads, and measures, up to it.
    const char raw[] = "  INVITE x\0tail\r\nVia: a \r\nTo: b\0c\r\n\r\n";
    eStringArray a;
    a.SplitLines(eString(raw, raw + sizeof(raw) - 1));
    a.TrimLeft();
    EXPECT_EQ(Items(a), (Lines{"INVITE x", "Via: a ", "To: b", ""}));
    a.TrimRight();
    EXPECT_EQ(Items(a), (Lines{"INVITE x", "Via: a", "To: b", ""}));
    for (int index : {-1, 4}) EXPECT_EQ(a.GetLength(index), -1) << index;

    // Refilled with a clean text, the stored lengths are used again.
    a.SplitLines(eString("X: 1\r\n\r\nbody"));
    EXPECT_EQ(Items(a), (Lines{"X: 1", "", "body"}));
    EXPECT_EQ(eStringArray().GetLength(0), -1);
}

TEST(EStringArray, ConstructorsCopiesAndSeparators) {
    EXPECT_EQ(eStringArray().GetCount(), 0);
    EXPECT_EQ(eStringArray().GetAt(0), nullptr);
    EXPECT_EQ(eStringArray(static_cast<const char*>(nullptr)).GetCount(), 0);
    EXPECT_EQ(Items(eStringArray("one")), Lines{"one"});
    EXPECT_EQ(Items(eStringArray(eString())), Lines{""});  // an empty string is still an item

    struct Case {
        const char* text;
        const char* sep;
        Lines items;
    };
    for (const Case& c : std::vector<Case>{{"a,b,", ",", {"a", "b"}},
                                           {"a,b", ",", {"a"}},
                                           {"x", ",", {}},
                                           {",,", ",", {"", ""}},
                                           {"k=>v=>", "=>", {"k", "v"}},
                                           {"abc", "", {}},
                                           {"", ",", {}}}) {
        EXPECT_EQ(Items(eStringArray(c.text, c.sep)), c.items) << c.text << " / " << c.sep;
    }

    eStringArray lines;
    lines.SplitLines("a \r\nb \r\n");
    eStringArray copy(lines);
    copy.TrimRight();
    EXPECT_EQ(Items(copy), (Lines{"a", "b"}));
    EXPECT_EQ(Items(lines), (Lines{"a ", "b "}));  // the copy owns its own text
    eStringArray assigned;
    assigned = lines;
    assigned = assigned;  // NOLINT: self-assignment
    EXPECT_EQ(Items(assigned), (Lines{"a ", "b "}));
    eStringArray moved(std::move(assigned));
    EXPECT_EQ(Items(moved), (Lines{"a ", "b "}));
    EXPECT_EQ(assigned.GetCount(), 0);  // NOLINT(bugprone-use-after-move)
}

TEST(EStringList, KeepsInsertionOrderAndCopies) {
    eStringList list;
    EXPECT_EQ(list.Next(), nullptr);  // before the first Rewind
    EXPECT_TRUE(list.Add("a"));
    EXPECT_TRUE(list.Add(eString("b")));
    EXPECT_TRUE(list.Add(eString()));
    EXPECT_TRUE(list.Add("c"));
    EXPECT_EQ(list.GetCount(), 4);
    EXPECT_EQ(list.Next(), nullptr);

    auto walk = [](eStringList& l) {
        Lines v;
        l.Rewind();
        for (const char* p = l.Next(); p; p = l.Next()) v.emplace_back(p);
        return v;
    };
    EXPECT_EQ(walk(list), (Lines{"a", "b", "", "c"}));
    EXPECT_EQ(list.Next(), nullptr);

    eStringList copy;
    copy.Add("old");
    copy.Copy(list);
    EXPECT_EQ(copy.GetCount(), 4);
    EXPECT_EQ(copy.Next(), nullptr);  // cursor NULL until rewound
    EXPECT_EQ(walk(copy), (Lines{"a", "b", "", "c"}));
    copy.Copy(copy);
    EXPECT_EQ(walk(copy), (Lines{"a", "b", "", "c"}));

    eStringList constructed(list);
    eStringList assigned;
    assigned = list;
    list.RemoveAll();
    EXPECT_EQ(list.GetCount(), 0);
    list.Rewind();
    EXPECT_EQ(list.Next(), nullptr);
    EXPECT_EQ(walk(constructed), (Lines{"a", "b", "", "c"}));
    EXPECT_EQ(walk(assigned), (Lines{"a", "b", "", "c"}));

    EXPECT_TRUE(constructed.Contains("a"));
    EXPECT_FALSE(constructed.Contains("A"));
    EXPECT_TRUE(constructed.Contains(""));
    EXPECT_FALSE(list.Contains("a"));

    eStringList moved(std::move(constructed));
    EXPECT_EQ(walk(moved), (Lines{"a", "b", "", "c"}));
    EXPECT_EQ(constructed.GetCount(), 0);  // NOLINT(bugprone-use-after-move)
}

}  // namespace
