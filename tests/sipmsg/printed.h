// Test helper: the text a header, list or URI prints into a roomy buffer.
#pragma once

#include <string>

template <class T>
std::string Printed(T& item, unsigned room = 4096) {
    std::string buf(room, '\x7f');
    char* cursor = buf.data();
    unsigned remaining = room;
    item.Print(&cursor, &remaining);
    return std::string(buf.data(), static_cast<std::size_t>(cursor - buf.data()));
}
