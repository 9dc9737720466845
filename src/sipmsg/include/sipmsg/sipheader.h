// The header base, the list of repeatable headers and the two output primitives through which
// every piece of SIP and SDP text is written.
//
// Output contract: text is written into a caller's buffer through a cursor and a remaining-room
// counter. A piece is written whole or not at all, never cut; what does not fit is skipped
// silently and later, smaller pieces may still be written. The last byte of the room is kept
// for the terminating NUL: after any call the written text is NUL-terminated at the cursor
// (as long as the room was at least 1 to begin with), and the cursor never passes the room.
//
// Header contract: Print writes the complete header line(s) (name, ": ", value, "\r\n") from
// the fields, whatever the present flag says. Parse takes the header value without its name,
// sets the present flag first, fills the fields (those the value does not mention keep their
// values) and returns 0 when the value was understood, 1 when it was malformed (fields set
// before the fault keep their new values). List elements parse only the first comma-separated
// item and remove it from the value (the value keeps the text after the comma, leading blanks
// removed, or becomes empty).
#pragma once

#include <cstring>
#include <memory>
#include <utility>

#include "platform/wintypes.h"
#include "toolkit/estring.h"

// Counts a piece left out on this thread (see GetDroppedPieceCount).
void NoteDroppedPiece();

// Appends text when its length is below the remaining room (one byte stays for the NUL), and
// terminates it. NULL appends nothing. Returns TRUE when the text was written.
// Inline: every message is written through it piece by piece, and a literal's length and copy
// then cost nothing at run time.
inline BOOL AppendString(const char* text, char** cursor, unsigned* remaining) {
    if (!text) return FALSE;
    const std::size_t n = std::strlen(text);
    if (n >= *remaining) {
        if (n > 0) NoteDroppedPiece();
        return FALSE;
    }
    std::memcpy(*cursor, text, n);
    (*cursor)[n] = '\0';
    *cursor += n;
    *remaining -= static_cast<unsigned>(n);
    return TRUE;
}

// Appends one character when it fits with its terminator (remaining room above 1) and
// terminates it. The NUL character itself needs only one byte: it is how a finished message
// is closed, and it takes the last byte of the room. Returns TRUE when written.
inline BOOL AppendChar(char c, char** cursor, unsigned* remaining) {
    if (*remaining < (c == '\0' ? 1u : 2u)) {
        NoteDroppedPiece();
        return FALSE;
    }
    (*cursor)[0] = c;
    if (c != '\0') (*cursor)[1] = '\0';
    ++*cursor;
    --*remaining;
    return TRUE;
}

// Number of pieces that AppendString and AppendChar have left out on this thread (text that
// did not fit; a NULL or empty text loses nothing). An encoder compares it before and after
// writing to know whether its output is whole.
unsigned GetDroppedPieceCount();

class SIPHeader {
public:
    SIPHeader() = default;
    SIPHeader(const SIPHeader&) = default;
    SIPHeader& operator=(const SIPHeader&) = default;
    SIPHeader(SIPHeader&&) = default;
    SIPHeader& operator=(SIPHeader&&) = default;
    virtual ~SIPHeader() = default;

    virtual void Print(char** cursor, unsigned* remaining) = 0;
    virtual int Parse(eString& value) = 0;

    int IsPresent() const { return m_bPresent; }

    BOOL m_bPresent = 0;

protected:
    // Gives target every field of value but the present flag, which stays as it was (as do the
    // links of a list element: SIPListLinks never copies them). With a new object as the
    // value, this is what a header's Clear does.
    template <class T>
    static void AssignValue(T& target, const T& value) {
        const BOOL present = target.m_bPresent;
        target = value;
        target.m_bPresent = present;
    }
};

// The links of a header that can be an element of a SIPHeaderArray: m_pNext toward the tail,
// m_pPrev toward the head. They belong to the list the element is in, never to its value: a
// copy of an element starts unlinked, and assigning a value to an element keeps its own
// links, so no copy ever points into a list it is not part of (and a list element assigned
// in place stays in its list).
template <class T>
struct SIPListLinks {
    SIPListLinks() = default;
    SIPListLinks(const SIPListLinks&) {}
    // Copies nothing, so assigning an element to itself is as harmless as any other assignment.
    SIPListLinks& operator=(const SIPListLinks&) { return *this; }  // NOLINT(bugprone-unhandled-self-assignment)

    T* m_pNext = nullptr;
    T* m_pPrev = nullptr;
};

// Doubly linked list of header objects that the list owns. T is a SIPHeader with the links of
// SIPListLinks<T>. Every element is held by the list from the moment it is made: a copy or a
// parse that throws (out of memory) frees what it made and leaves the list as it was.
template <class T>
class SIPHeaderArray {
public:
    SIPHeaderArray() = default;
    SIPHeaderArray(const SIPHeaderArray& other) { *this = other; }
    // A move hands the elements over; the source is left valid but unspecified.
    SIPHeaderArray(SIPHeaderArray&& other) noexcept { Swap(other); }
    SIPHeaderArray& operator=(SIPHeaderArray&& other) noexcept {
        Swap(other);
        return *this;
    }
    SIPHeaderArray& operator=(const SIPHeaderArray& other) {
        if (this == &other) return *this;
        SIPHeaderArray copy;  // built aside: a throw midway leaves this list untouched
        for (const T* p = other.m_pHead; p; p = p->m_pNext) copy.AddTail(*p);
        Swap(copy);
        return *this;
    }
    virtual ~SIPHeaderArray() { RemoveAll(); }

    int GetCount() const { return m_nCount; }

    void AddHead(const T& header) { LinkHead(new T(header)); }  // a copy starts unlinked
    // The header's texts are handed over rather than copied; the element starts unlinked.
    void AddHead(T&& header) { LinkHead(new T(std::move(header))); }

    void AddTail(const T& header) { LinkTail(new T(header)); }

    // The element at index (0 is the head); NULL when index is not below the count; a negative
    // index gives the head. The list keeps ownership.
    T* GetAt(int index) const {
        if (index >= m_nCount) return nullptr;
        T* p = m_pHead;
        for (int i = 0; i < index && p; ++i) p = p->m_pNext;
        return p;
    }

    void RemoveHead() {
        if (!m_pHead) return;
        T* next = m_pHead->m_pNext;
        delete m_pHead;
        m_pHead = next;
        if (next)
            next->m_pPrev = nullptr;
        else
            m_pTail = nullptr;
        --m_nCount;
    }

    void Reverse() {
        T* p = m_pHead;
        for (int i = 0; i < m_nCount && p; ++i) {
            T* next = p->m_pNext;
            p->m_pNext = p->m_pPrev;
            p->m_pPrev = next;
            p = next;
        }
        T* head = m_pHead;
        m_pHead = m_pTail;
        m_pTail = head;
    }

    void RemoveAll() {
        while (m_pHead) {
            T* next = m_pHead->m_pNext;
            delete m_pHead;
            m_pHead = next;
        }
        m_pTail = nullptr;
        m_nCount = 0;
    }

    // One header line per element, head first; an empty list writes nothing.
    void Print(char** cursor, unsigned* remaining) {
        T* p = m_pHead;
        for (int i = 0; i < m_nCount && p; ++i, p = p->m_pNext) p->Print(cursor, remaining);
    }

    // Appends one element per comma-separated item. On a malformed item the new element is
    // deleted and 1 returned; elements appended before it stay.
    int Parse(eString& value) {
        while (value.GetLength() > 0) {
            const int before = value.GetLength();
            std::unique_ptr<T> e(new T);
            if (e->Parse(value) != 0) return 1;
            LinkTail(e.release());
            // An element that consumed nothing would loop for ever: treat the rest as used.
            if (value.GetLength() >= before) break;
        }
        return 0;
    }

    int m_nCount = 0;
    T* m_pHead = nullptr;
    T* m_pTail = nullptr;

private:
    void Swap(SIPHeaderArray& other) {
        std::swap(m_nCount, other.m_nCount);
        std::swap(m_pHead, other.m_pHead);
        std::swap(m_pTail, other.m_pTail);
    }

    void LinkHead(T* e) {
        e->m_pNext = m_pHead;
        if (m_pHead)
            m_pHead->m_pPrev = e;
        else
            m_pTail = e;
        m_pHead = e;
        ++m_nCount;
    }

    void LinkTail(T* e) {
        e->m_pNext = nullptr;
        e->m_pPrev = m_pTail;
        if (m_pTail)
            m_pTail->m_pNext = e;
        else
            m_pHead = e;
        m_pTail = e;
        ++m_nCount;
    }
};
