/*
 * Keeps a list of strings in the order they were added, storing each element in a chain of raw
 * blocks that only grow and are freed all at once. NewSlot hands out the next unbuilt slot and
 * opens a block of 4, 8, 16, 32, then 64 slots whenever the newest block is full. Add builds the
 * string in place and links it in at the newest end. Elements link through their own pointers:
 * next leads toward older elements and prev toward newer ones. Walks from m_pOldest along prev, as
 * in Copy, Contains and Next, therefore see the strings in the order added.
 */
#include "toolkit/estringlist.h"

#include <new>
#include <utility>

// A block: this header, then room for capacity elements, of which the first used are built.
struct eStringList::Block {
    // Blocks form a singly linked chain from newest to oldest, which RemoveAll follows to free
    // them.
    Block* older;
    int capacity;
    int used;
};

namespace {
// The header's room is 16 bytes rounded up to a multiple of eString's alignment, so the slots
// after it are aligned. With alignment 8 it stays 16; with alignment 32 it becomes 32.
constexpr std::size_t kBlockHeader = (16 + alignof(eString) - 1) / alignof(eString) * alignof(eString);
constexpr int kFirstBlock = 4;
constexpr int kLargestBlock = 64;
}  // namespace

eString* eStringList::NewSlot() {
    static_assert(kBlockHeader >= sizeof(Block), "block header room");
    if (!m_pBlock || m_pBlock->used == m_pBlock->capacity) {
        const int capacity =
            m_pBlock ? (m_pBlock->capacity * 2 > kLargestBlock ? kLargestBlock : m_pBlock->capacity * 2) : kFirstBlock;
        void* raw = ::operator new(kBlockHeader + sizeof(eString) * static_cast<std::size_t>(capacity), std::nothrow);
        // When memory runs out, Add returns FALSE and leaves the list unchanged.
        if (!raw) return nullptr;
        Block* block = static_cast<Block*>(raw);
        block->older = m_pBlock;
        block->capacity = capacity;
        block->used = 0;
        m_pBlock = block;
    }
    eString* slots = reinterpret_cast<eString*>(reinterpret_cast<unsigned char*>(m_pBlock) + kBlockHeader);
    return slots + m_pBlock->used++;
}

eStringList::eStringList(const eStringList& other) { Copy(other); }

eStringList::eStringList(eStringList&& other) noexcept
    : m_pBlock(other.m_pBlock),
      m_pNewest(other.m_pNewest),
      m_pOldest(other.m_pOldest),
      m_nCount(other.m_nCount),
      m_pCursor(other.m_pCursor) {
    other.m_pBlock = nullptr;
    other.m_pNewest = other.m_pOldest = other.m_pCursor = nullptr;
    other.m_nCount = 0;
}

eStringList& eStringList::operator=(const eStringList& other) {
    if (this != &other) Copy(other);
    return *this;
}

eStringList& eStringList::operator=(eStringList&& other) noexcept {
    if (this == &other) return *this;
    RemoveAll();
    m_pBlock = other.m_pBlock;
    m_pNewest = other.m_pNewest;
    m_pOldest = other.m_pOldest;
    m_nCount = other.m_nCount;
    m_pCursor = other.m_pCursor;
    other.m_pBlock = nullptr;
    other.m_pNewest = other.m_pOldest = other.m_pCursor = nullptr;
    other.m_nCount = 0;
    return *this;
}

BOOL eStringList::Add(eString text) {
    eString* slot = NewSlot();
    if (!slot) return FALSE;
    eString* node = new (slot) eString(std::move(text));
    node->SetNext(m_pNewest);
    node->SetPrev(nullptr);
    if (m_pNewest)
        m_pNewest->SetPrev(node);
    else
        m_pOldest = node;
    m_pNewest = node;
    ++m_nCount;
    return TRUE;
}

void eStringList::RemoveAll() {
    for (eString* p = m_pNewest; p;) {
        eString* older = p->GetNext();
        // Each element was built with placement new, so it is destroyed by hand here. The raw
        // blocks are freed only afterwards, with the matching operator delete.
        p->~eString();
        p = older;
    }
    while (m_pBlock) {
        Block* older = m_pBlock->older;
        ::operator delete(static_cast<void*>(m_pBlock));
        m_pBlock = older;
    }
    m_pNewest = m_pOldest = m_pCursor = nullptr;
    m_nCount = 0;
}

eStringList& eStringList::Copy(const eStringList& other) {
    if (this == &other) return *this;
    // Most lists copied with a message are empty on both sides: a list without a block holds
    // no element, so only the walk needs to end as RemoveAll would end it.
    if (!other.m_pOldest && !m_pBlock) {
        m_pCursor = nullptr;
        return *this;
    }
    RemoveAll();
    for (const eString* p = other.m_pOldest; p; p = p->GetPrev()) Add(*p);
    return *this;
}

const char* eStringList::Next() {
    if (!m_pCursor) return nullptr;
    const char* text = *m_pCursor;
    m_pCursor = m_pCursor->GetPrev();
    return text;
}

BOOL eStringList::Contains(const eString& text) const {
    for (const eString* p = m_pOldest; p; p = p->GetPrev()) {
        if (*p == text) return TRUE;
    }
    return FALSE;
}
