#include "toolkit/estringlist.h"

#include <new>
#include <utility>

eStringList::eStringList(const eStringList& other) { Copy(other); }

eStringList::eStringList(eStringList&& other) noexcept
    : m_pNewest(other.m_pNewest), m_pOldest(other.m_pOldest), m_nCount(other.m_nCount), m_pCursor(other.m_pCursor) {
    other.m_pNewest = other.m_pOldest = other.m_pCursor = nullptr;
    other.m_nCount = 0;
}

eStringList& eStringList::operator=(const eStringList& other) { return Copy(other); }

eStringList& eStringList::operator=(eStringList&& other) noexcept {
    if (this == &other) return *this;
    RemoveAll();
    m_pNewest = other.m_pNewest;
    m_pOldest = other.m_pOldest;
    m_nCount = other.m_nCount;
    m_pCursor = other.m_pCursor;
    other.m_pNewest = other.m_pOldest = other.m_pCursor = nullptr;
    other.m_nCount = 0;
    return *this;
}

eStringList::~eStringList() { RemoveAll(); }

BOOL eStringList::Add(eString text) {
    eString* node = new (std::nothrow) eString(std::move(text));
    if (!node) return FALSE;
    node->SetNext(m_pNewest);
    node->SetPrev(nullptr);
    if (m_pNewest) m_pNewest->SetPrev(node);
    else m_pOldest = node;
    m_pNewest = node;
    ++m_nCount;
    return TRUE;
}

void eStringList::RemoveAll() {
    for (eString* p = m_pNewest; p;) {
        eString* older = p->GetNext();
        delete p;
        p = older;
    }
    m_pNewest = m_pOldest = m_pCursor = nullptr;
    m_nCount = 0;
}

eStringList& eStringList::Copy(const eStringList& other) {
    if (this == &other) return *this;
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
