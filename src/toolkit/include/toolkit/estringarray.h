// eStringArray: a fixed array of texts built from one text, from a text split at a separator, or
// from a SIP message split into its logical lines. Items are read through GetAt as C texts.
//
// The array keeps one copy of the whole text with a NUL written at the end of each item, and an
// index of (offset, length) pairs, held inside the object for up to 48 items (a SIP message's
// lines) and on the heap beyond: splitting a datagram costs one allocation, not one per line.
#pragma once

#include "platform/wintypes.h"
#include "toolkit/estring.h"

class eStringArray {
public:
    eStringArray() = default;
    explicit eStringArray(const char* text);  // NULL: no items; otherwise one item
    explicit eStringArray(eString text);      // one item, even an empty one
    // The segments of text that end in separator, in order; text after the last separator is
    // not stored ("a,b," gives two items, "a,b" one). An empty separator gives no items.
    eStringArray(eString text, eString separator);
    eStringArray(const eStringArray& other);
    eStringArray(eStringArray&& other) noexcept;
    eStringArray& operator=(const eStringArray& other);
    eStringArray& operator=(eStringArray&& other) noexcept;
    virtual ~eStringArray();

    int GetCount() const { return m_nCount; }
    // The item's text ("" for an empty item); NULL when index is not in 0..count-1.
    const char* GetAt(int index) const {
        if (index < 0 || index >= m_nCount) return nullptr;
        return static_cast<const char*>(m_text) + m_pItems[index].offset;
    }
    // strlen(GetAt(index)) without measuring the text again when the array knows it; -1 when
    // index is not in 0..count-1.
    int GetLength(int index) const {
        if (index < 0 || index >= m_nCount) return -1;
        if (m_bExactLengths) return m_pItems[index].length;
        return LengthAt(index);
    }

    void TrimLeft();   // eString::TrimLeft on every item
    void TrimRight();  // eString::TrimRight on every item

    // Replaces the items by the logical lines of text. CR LF, a lone CR and a lone LF end a
    // line; a break followed by a space or a tab does not, so a folded line stays one item that
    // still holds its inner break (an empty line is never continued so). An empty line is an
    // empty item; an empty text gives one
    // empty item; a final line without a break is an item of its own.
    void SplitLines(eString text);

    // After SplitLines: the text that followed the line break of item index, to the end of the
    // split text, byte for byte as it was before the split (every break restored; TrimLeft
    // changes nothing of it, blanks TrimRight cut off stay lost). Empty for the last item, an
    // index out of range, or an array that SplitLines did not make. A message body is read
    // this way: whatever follows the empty line, whole.
    eString GetTextAfter(int index) const;

private:
    struct Item {
        int offset;
        int length;
        int end;   // SplitLines: where the item's line break was (-1: no break)
        char brk;  // SplitLines: the break character the item's terminating NUL replaced
    };

    static constexpr int kInlineItems = 48;

    void Clear();
    Item* Prepare(int count);                      // room for count items; items dropped
    Item* Grow();                                  // doubles the room, items kept
    char* Buffer();                                // the writable text; only when m_text is not empty
    int LengthAt(int index) const;                 // strlen of an item whose text may hold a NUL
    void FreeItems();                              // back to the inline room
    void TakeItems(eStringArray& other) noexcept;  // other's items (copied when inline)

    eString m_text;
    Item* m_pItems = m_inlineItems;
    int m_nCount = 0;
    int m_nAllocated = kInlineItems;
    Item m_inlineItems[kInlineItems];
    // TRUE when every item's stored length is its C length: the text held no NUL of its own.
    bool m_bExactLengths = false;
};
