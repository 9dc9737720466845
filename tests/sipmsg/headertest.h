// Helpers shared by the header tests: the text a header, list or URI prints, a parse from a
// text, the items of a list, and a table of values that parse and print back.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "toolkit/estring.h"
#include "toolkit/estringlist.h"

// The text an item prints into room bytes. The buffer is filled with 0x7f first, so that what
// the item writes past its text (or fails to terminate) shows.
template <class T>
std::string PrintOf(T& item, unsigned room = 4096) {
    std::string buf(room, '\x7f');
    char* cursor = buf.data();
    unsigned remaining = room;
    item.Print(&cursor, &remaining);
    return std::string(buf.data(), static_cast<std::size_t>(cursor - buf.data()));
}

// What Parse returns for the text.
template <class H>
int ParseText(H& header, const char* text) {
    eString value(text);
    return header.Parse(value);
}

// The items of a list, each followed by '|'.
inline std::string ItemsOf(eStringList& list) {
    std::string out;
    list.Rewind();
    for (const char* item = list.Next(); item != nullptr; item = list.Next()) out += std::string(item) + "|";
    return out;
}

// A header value and the line it prints back.
struct Case {
    const char* value;
    const char* printed;
};

// Every value parses (these classes accept any text), prints back as given, and a copy prints
// the same and keeps the present flag.
template <class H>
void CheckTable(const Case* cases, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(cases[i].value);
        H h;
        EXPECT_EQ(ParseText(h, cases[i].value), 0);
        EXPECT_EQ(h.IsPresent(), 1);
        EXPECT_EQ(PrintOf(h), cases[i].printed);
        H copy;
        copy = h;
        EXPECT_EQ(PrintOf(copy), cases[i].printed);
        EXPECT_EQ(copy.IsPresent(), 1);
    }
}
