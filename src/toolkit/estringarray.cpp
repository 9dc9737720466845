#include "toolkit/estringarray.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "toolkit/textscan.h"

eStringArray::eStringArray(const char* text) {
    if (!text) return;
    m_text = text;
    Prepare(1)[0] = Item{0, m_text.GetLength(), -1, 0};
    m_nCount = 1;
}

eStringArray::eStringArray(eString text) : m_text(std::move(text)) {
    Prepare(1)[0] = Item{0, m_text.GetLength(), -1, 0};
    m_nCount = 1;
}

eStringArray::eStringArray(eString text, eString separator) : m_text(std::move(text)) {
    const int n = m_text.Count(separator);
    if (n <= 0) {
        m_text = eString();
        return;
    }
    Item* items = Prepare(n);
    char* buf = Buffer();
    const int sepLength = separator.GetLength();
    const int length = m_text.GetLength();
    for (int pos = 0; pos < length && m_nCount < n;) {
        const int offset = m_text.Find(separator, pos);  // counted from pos
        if (offset < 0) break;
        items[m_nCount++] = Item{pos, offset, -1, 0};
        buf[pos + offset] = '\0';
        pos += offset + sepLength;
    }
}

eStringArray::eStringArray(const eStringArray& other) : m_text(other.m_text) {
    Item* items = Prepare(other.m_nCount);
    if (other.m_nCount > 0) std::memcpy(items, other.m_pItems, sizeof(Item) * static_cast<std::size_t>(other.m_nCount));
    m_nCount = other.m_nCount;
    m_bExactLengths = other.m_bExactLengths;
}

eStringArray::eStringArray(eStringArray&& other) noexcept : m_text(std::move(other.m_text)) { TakeItems(other); }

void eStringArray::FreeItems() {
    if (m_pItems != m_inlineItems) delete[] m_pItems;
    m_pItems = m_inlineItems;
    m_nAllocated = kInlineItems;
}

void eStringArray::TakeItems(eStringArray& other) noexcept {
    FreeItems();
    if (other.m_pItems == other.m_inlineItems) {
        if (other.m_nCount > 0)
            std::memcpy(m_inlineItems, other.m_inlineItems, sizeof(Item) * static_cast<std::size_t>(other.m_nCount));
    } else {
        m_pItems = other.m_pItems;
        m_nAllocated = other.m_nAllocated;
        other.m_pItems = other.m_inlineItems;
        other.m_nAllocated = kInlineItems;
    }
    m_nCount = other.m_nCount;
    m_bExactLengths = other.m_bExactLengths;
    other.m_nCount = 0;
}

eStringArray& eStringArray::operator=(const eStringArray& other) {
    if (this == &other) return *this;
    eStringArray copy(other);
    return *this = std::move(copy);
}

eStringArray& eStringArray::operator=(eStringArray&& other) noexcept {
    if (this == &other) return *this;
    m_text = std::move(other.m_text);
    TakeItems(other);
    return *this;
}

eStringArray::~eStringArray() { FreeItems(); }

void eStringArray::Clear() {
    m_nCount = 0;
    m_bExactLengths = false;
    m_text = eString();
}

eStringArray::Item* eStringArray::Prepare(int count) {
    m_nCount = 0;
    if (count > m_nAllocated) {
        FreeItems();
        m_pItems = new Item[static_cast<std::size_t>(count)];
        m_nAllocated = count;
    }
    return m_pItems;
}

eStringArray::Item* eStringArray::Grow() {
    const int capacity = m_nAllocated * 2;
    Item* items = new Item[static_cast<std::size_t>(capacity)];
    if (m_nCount > 0) std::memcpy(items, m_pItems, sizeof(Item) * static_cast<std::size_t>(m_nCount));
    if (m_pItems != m_inlineItems) delete[] m_pItems;
    m_pItems = items;
    m_nAllocated = capacity;
    return items;
}

// The text is owned by m_text; items end where a NUL has been written over their break.
char* eStringArray::Buffer() { return const_cast<char*>(static_cast<const char*>(m_text)); }

int eStringArray::LengthAt(int index) const {
    return static_cast<int>(std::strlen(static_cast<const char*>(m_text) + m_pItems[index].offset));
}

void eStringArray::TrimLeft() {
    if (m_nCount == 0 || m_text.GetLength() == 0) return;
    const char* t = m_text;
    for (int i = 0; i < m_nCount; ++i) {
        Item& item = m_pItems[i];
        while (item.length > 0 && eString::IsSpace(t[item.offset])) {
            ++item.offset;
            --item.length;
        }
    }
}

void eStringArray::TrimRight() {
    if (m_nCount == 0 || m_text.GetLength() == 0) return;
    char* buf = Buffer();
    for (int i = 0; i < m_nCount; ++i) {
        Item& item = m_pItems[i];
        const int before = item.length;
        while (item.length > 0 && eString::IsSpace(buf[item.offset + item.length - 1])) --item.length;
        if (item.length != before) buf[item.offset + item.length] = '\0';
    }
}

void eStringArray::SplitLines(eString text) {
    Clear();
    m_text = std::move(text);
    const int length = m_text.GetLength();
    const char* t = m_text;
    const char* end = t + length;

    // The item index starts from a guess for SIP text (a line of about 24 characters or more)
    // and doubles when a text has more, shorter lines.
    const bool finalBreak = length > 0 && (t[length - 1] == '\r' || t[length - 1] == '\n');
    // Each item will end at the NUL written over its break, unless the text has one inside.
    const bool exact = std::memchr(t, '\0', static_cast<std::size_t>(length)) == nullptr;
    Item* items = Prepare(std::min(length / 24 + 8, kInlineItems));
    char* buf = length > 0 ? Buffer() : nullptr;
    // The count is kept in a local while the items are written (stores through items could
    // otherwise be taken to change the member), and stored back where Grow reads it and at the end.
    int count = 0;
    int allocated = m_nAllocated;
    auto add = [&](const char* from, const char* to, int breakAt, char breakChar) {
        if (count == allocated) {
            m_nCount = count;
            items = Grow();
            allocated = m_nAllocated;
        }
        items[count++] = Item{static_cast<int>(from - t), static_cast<int>(to - from), breakAt, breakChar};
    };

    const char* scan = t;
    const char* start = t;
    for (;;) {
        const char* brk = textscan::FindLineBreak(scan, end);
        if (brk == end) {  // no further break: the rest is the last line, unless it is empty
            if (!finalBreak || start < end) add(start, end, -1, 0);
            break;
        }
        scan = (*brk == '\r' && brk + 1 < end && brk[1] == '\n') ? brk + 2 : brk + 1;
        // Folded: same item. An empty line is never continued: it ends a SIP header section,
        // and the body after it may start with a blank.
        if (brk > start && scan < end && (*scan == ' ' || *scan == '\t')) continue;
        add(start, brk, static_cast<int>(brk - t), *brk);
        buf[brk - t] = '\0';
        start = scan;
    }
    m_nCount = count;
    m_bExactLengths = exact;
}

eString eStringArray::GetTextAfter(int index) const {
    if (index < 0 || index >= m_nCount - 1 || m_pItems[index].end < 0) return eString();
    const char* t = m_text;
    const int length = m_text.GetLength();
    const Item& item = m_pItems[index];
    // A CR whose LF the split left in place was one CR LF break.
    int from = item.end + 1;
    if (item.brk == '\r' && from < length && t[from] == '\n') ++from;
    if (from >= length) return eString();
    eString out(t + from, t + length);
    char* o = const_cast<char*>(static_cast<const char*>(out));
    for (int i = index + 1; i < m_nCount; ++i) {
        const Item& later = m_pItems[i];
        if (later.end >= from) o[later.end - from] = later.brk;
    }
    return out;
}
