// Fixed-size circular byte buffer for a raw byte stream or a stream of length-prefixed records.
//
// A record is its length as two bytes, high byte first, followed by that many bytes (1 to 65535);
// records written with PutRecord and records a caller composes with Write calls are the same
// bytes. Every operation moves all the bytes it is asked for or none, and never blocks.
//
// The buffer has no lock: its owner serialises every call.
#pragma once

#include "platform/wintypes.h"

class CTKRingBuffer {
public:
    // Largest storage Resize accepts, in bytes.
    static constexpr int kMaxSize = 0x800000;
    // Largest record the 2-byte length can describe.
    static constexpr int kMaxRecord = 0xFFFF;

    // A size of 0 or less gives a buffer without storage that accepts nothing until resized.
    explicit CTKRingBuffer(int size);
    ~CTKRingBuffer();
    CTKRingBuffer(const CTKRingBuffer&) = delete;
    CTKRingBuffer& operator=(const CTKRingBuffer&) = delete;

    // Writes the 2-byte length and the record. Returns length, or 0 (nothing written) when length
    // is 0 or less, above kMaxRecord, or the free room is below length + 2.
    int PutRecord(const void* data, int length);
    // Consumes and returns the next record's 2-byte length, or returns 0 and consumes nothing when
    // fewer than 2 bytes are unread. It does not check that the record's bytes are there: the
    // caller then reads exactly that many bytes with Read, or Resets the buffer.
    int GetRecordLength();

    // Raw bytes, no prefix. Returns length, or 0 when length is 0 or less or does not fit.
    int Write(const void* data, int length);
    // Copies out and consumes length bytes. Returns length, or 0 when length is 0 or less or
    // fewer bytes are unread.
    int Read(void* out, int length);
    // Copies length bytes from the read position without consuming them. Returns 0 when fewer
    // bytes are unread; a length of 0 or less copies nothing and is returned as it is.
    int Peek(void* out, int length) const;

    int GetUsed() const { return m_used; }
    int GetFree() const { return m_size - m_used; }
    int GetSize() const { return m_size; }

    // Forgets every unread byte; the storage stays.
    void Reset();

    // New storage of newSize bytes (-1: twice the current size) holding the unread bytes, oldest
    // first. Refused (FALSE, nothing changed) when the size is 0 or less, above kMaxSize, below
    // the unread bytes, or the storage cannot be allocated.
    BOOL Resize(int newSize);

private:
    // Copies len bytes from position pos of the storage, across its end if need be.
    void CopyOut(int pos, void* out, int len) const;
    // Copies len bytes into the storage at the write position and advances it.
    void CopyIn(const void* data, int len);
    void PutByte(BYTE b);
    BYTE GetByte();

    BYTE* m_buffer = nullptr;
    int m_size = 0;
    int m_write = 0;
    int m_read = 0;
    int m_used = 0;
};
