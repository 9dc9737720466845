// A queue of media frames: ten fixed slots of one frame each, with an explicit count, so that a
// queue holding ten frames is full, not empty. Used for the frames a stream end has yet to
// packetise and for the received frames waiting for the data handler. Nothing is allocated.
#pragma once

#include <cstring>

#include "media/draluxframe.h"
#include "platform/wintypes.h"

class CMGFrameQueue {
public:
    static constexpr DWORD kSlots = 10;

    void Clear() { m_dwRead = m_dwWrite = m_dwCount = 0; }
    DWORD GetCount() const { return m_dwCount; }
    bool IsEmpty() const { return m_dwCount == 0; }
    bool IsFull() const { return m_dwCount == kSlots; }

    // The slot the next frame is written into; valid while the queue is not full.
    BYTE* WriteSlot() { return m_slots[m_dwWrite]; }
    // Queues the frame written into WriteSlot(). False (nothing changes) when the queue is full.
    bool Commit() {
        if (IsFull()) return false;
        m_dwWrite = (m_dwWrite + 1) % kSlots;
        ++m_dwCount;
        return true;
    }
    // Copies a frame of at most Dralux::kMaxFrame bytes in and queues it; false when full.
    bool Push(const BYTE* frame, DWORD length) {
        if (IsFull() || length > Dralux::kMaxFrame) return false;
        std::memcpy(WriteSlot(), frame, length);
        return Commit();
    }

    // The i-th queued frame from the head (0: the head); valid for i below the count.
    BYTE* At(DWORD i) { return m_slots[(m_dwRead + i) % kSlots]; }
    const BYTE* At(DWORD i) const { return m_slots[(m_dwRead + i) % kSlots]; }
    BYTE* Head() { return At(0); }
    // Drops the head frame; nothing when empty.
    void Pop() {
        if (IsEmpty()) return;
        m_dwRead = (m_dwRead + 1) % kSlots;
        --m_dwCount;
    }
    // An empty queue starts again at its first slot, so that a stream that queues one frame
    // at a time keeps using the same, cache-warm slot. Not while the write slot holds a frame
    // still being filled.
    void Rewind() {
        if (IsEmpty()) m_dwRead = m_dwWrite = 0;
    }

private:
    // The positions ahead of the slots: with the first slot, which a stream that queues one
    // frame at a time keeps using, they share the queue's first cache lines.
    DWORD m_dwRead = 0;
    DWORD m_dwWrite = 0;
    DWORD m_dwCount = 0;
    BYTE m_slots[kSlots][Dralux::kMaxFrame];
};
