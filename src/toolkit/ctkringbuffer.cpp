/*
 * Stores bytes in a fixed array used as a ring, shared by raw Write/Read and by length-prefixed
 * records. m_read, m_write and m_used make up the state that every method keeps in step. CopyIn
 * and CopyOut split a transfer at the end of the array. Resize moves the unread bytes to the front
 * of a new array. A record is a two-byte big-endian length followed by its bytes, so a reader
 * calls GetRecordLength and then Read with that count.
 */
#include "toolkit/ctkringbuffer.h"

#include <cstring>
#include <new>

// A size of zero or less allocates no storage, so a buffer built that way cannot hold any byte.
CTKRingBuffer::CTKRingBuffer(int size) {
    if (size > 0) {
        m_buffer = new BYTE[static_cast<std::size_t>(size)];
        m_size = size;
    }
}

CTKRingBuffer::~CTKRingBuffer() { delete[] m_buffer; }

void CTKRingBuffer::CopyOut(int pos, void* out, int len) const {
    // The first copy runs up to the end of the array and the rest wraps to index 0; with m_size 8,
    // pos 6 and len 5, two bytes come from 6..7 and three from 0..2.
    const int first = len < m_size - pos ? len : m_size - pos;
    std::memcpy(out, m_buffer + pos, static_cast<std::size_t>(first));
    if (len > first) std::memcpy(static_cast<BYTE*>(out) + first, m_buffer, static_cast<std::size_t>(len - first));
}

void CTKRingBuffer::CopyIn(const void* data, int len) {
    const int first = len < m_size - m_write ? len : m_size - m_write;
    std::memcpy(m_buffer + m_write, data, static_cast<std::size_t>(first));
    if (len > first)
        std::memcpy(m_buffer, static_cast<const BYTE*>(data) + first, static_cast<std::size_t>(len - first));
    m_write += len;
    // One subtraction is enough to wrap, because a write never exceeds the array size; for
    // example, size 8, m_write 6 and len 5 gives 11, which becomes 3.
    if (m_write >= m_size) m_write -= m_size;
    m_used += len;
}

// Neither single-byte step checks room or content; PutRecord and GetRecordLength check before
// calling them.
void CTKRingBuffer::PutByte(BYTE b) {
    m_buffer[m_write] = b;
    if (++m_write == m_size) m_write = 0;
    ++m_used;
}

BYTE CTKRingBuffer::GetByte() {
    const BYTE b = m_buffer[m_read];
    if (++m_read == m_size) m_read = 0;
    --m_used;
    return b;
}

int CTKRingBuffer::PutRecord(const void* data, int length) {
    // A longer record would have its length cut to 16 bits and desynchronise every reader.
    if (length <= 0 || length > kMaxRecord || GetFree() < length + 2) return 0;
    // The high byte goes first, so a length of 300 is stored as 0x01 then 0x2C; the two prefix
    // bytes are why the free-space test asks for length + 2.
    PutByte(static_cast<BYTE>(length >> 8));
    PutByte(static_cast<BYTE>(length & 0xFF));
    CopyIn(data, length);
    return length;
}

// Consumes the two prefix bytes, so the caller must next read exactly the returned count to stay
// aligned with the next record.
int CTKRingBuffer::GetRecordLength() {
    if (m_used < 2) return 0;
    const int high = GetByte();
    const int low = GetByte();
    return (high << 8) | low;
}

int CTKRingBuffer::Write(const void* data, int length) {
    if (length <= 0 || GetFree() < length) return 0;
    CopyIn(data, length);
    return length;
}

int CTKRingBuffer::Read(void* out, int length) {
    if (length <= 0 || m_used < length) return 0;
    CopyOut(m_read, out, length);
    m_read += length;
    if (m_read >= m_size) m_read -= m_size;
    m_used -= length;
    return length;
}

// Copies without moving m_read or m_used, so the same bytes are returned again by a later Read.
int CTKRingBuffer::Peek(void* out, int length) const {
    if (m_used < length) return 0;
    if (length > 0) CopyOut(m_read, out, length);
    return length;
}

void CTKRingBuffer::Reset() {
    m_write = 0;
    m_read = 0;
    m_used = 0;
}

BOOL CTKRingBuffer::Resize(int newSize) {
    // Computed wide: twice a size near INT_MAX must not wrap into an accepted value.
    const long long wanted = newSize == -1 ? 2LL * m_size : newSize;
    // Shrinking below the unread bytes would have to drop data: refuse instead.
    if (wanted <= 0 || wanted > kMaxSize || wanted < m_used) return FALSE;
    const int size = static_cast<int>(wanted);
    BYTE* storage = new (std::nothrow) BYTE[static_cast<std::size_t>(size)];
    if (!storage) return FALSE;
    // Unread bytes are laid out from index 0 of the new array, which is why both indexes are
    // rebuilt below.
    if (m_used > 0) CopyOut(m_read, storage, m_used);
    delete[] m_buffer;
    m_buffer = storage;
    m_size = size;
    m_read = 0;
    // When the unread bytes fill the new array exactly, the write index wraps to 0 instead of
    // pointing one past the end.
    m_write = m_used == size ? 0 : m_used;
    return TRUE;
}
