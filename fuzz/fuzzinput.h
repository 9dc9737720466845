// The reader of a fuzz target's input: bytes, 16- and 32-bit little-endian numbers and runs of
// bytes, all 0 once the input is used up.
#pragma once

#include <cstddef>
#include <cstdint>

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : m_p(data), m_end(data + size) {}
    bool Empty() const { return m_p >= m_end; }
    uint8_t Byte() { return m_p < m_end ? *m_p++ : 0; }
    uint16_t Word() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
    uint32_t Dword() { return Word() | (static_cast<uint32_t>(Word()) << 16); }
    // Copies up to n bytes to out; the number copied.
    size_t Take(uint8_t* out, size_t n) {
        size_t i = 0;
        for (; i < n && m_p < m_end; ++i) out[i] = *m_p++;
        return i;
    }

private:
    const uint8_t* m_p;
    const uint8_t* m_end;
};
