// eStringList: an insertion-ordered list of strings with a cursor; the SIP headers keep their
// token lists and name/value parameter lists in it. Each element is a copy whose own list
// links chain the list: next points to the next older element, prev to the next newer one.
// The elements live in blocks of growing size that the list owns (elements are only ever
// removed all together), so that a list of a dozen short tokens costs two allocations, not
// one per element.
//
// A walk is Rewind, then Next until it returns NULL; it yields the elements in the order in
// which they were added.
#pragma once

#include "platform/wintypes.h"
#include "toolkit/estring.h"

class eStringList {
public:
    eStringList() = default;
    eStringList(const eStringList& other);  // a copy of every element, in order
    eStringList(eStringList&& other) noexcept;
    eStringList& operator=(const eStringList& other);  // as Copy
    eStringList& operator=(eStringList&& other) noexcept;
    // Defined here: the SIP messages hold a few dozen lists, most of them empty.
    virtual ~eStringList() {
        if (m_pNewest || m_pBlock) RemoveAll();
    }

    // A copy of text becomes the newest element. FALSE, with the list unchanged, only when the
    // element cannot be allocated.
    BOOL Add(eString text);
    void RemoveAll();
    // Replaces the elements by copies of other's, in the same order; the cursor ends NULL.
    // Copying a list onto itself does nothing.
    eStringList& Copy(const eStringList& other);

    int GetCount() const { return m_nCount; }
    void Rewind() { m_pCursor = m_pOldest; }
    // The cursor element's text ("" for an empty one), then the cursor moves to the next newer
    // element; NULL at the end and before the first Rewind.
    const char* Next();
    // TRUE when an element equals text exactly (case counts).
    BOOL Contains(const eString& text) const;

private:
    struct Block;

    eString* NewSlot();

    Block* m_pBlock = nullptr;  // the newest block; each links the next older one
    eString* m_pNewest = nullptr;
    eString* m_pOldest = nullptr;
    int m_nCount = 0;
    eString* m_pCursor = nullptr;
};
