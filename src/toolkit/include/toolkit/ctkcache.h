// String-keyed chained hash table of reference-counted objects.
//
// The bucket count is fixed at construction and the table never resizes; there is no removal of
// a single key, only RemoveAll. Keys are compared byte for byte (case-sensitive). The cache holds
// one reference to every stored object and hands out new references from Lookup.
#pragma once

#include <string>

#include "platform/criticalsection.h"
#include "platform/wintypes.h"
#include "toolkit/smartobject.h"

template <class T>
class CTKCache : public CSmartObject {
public:
    // A bucket count of 15 or less becomes 128. With locked TRUE every operation runs under the
    // cache's own recursive lock; with FALSE the cache has no lock and its owner serialises it.
    CTKCache(int bucketCount, BOOL locked) : m_nBuckets(bucketCount <= 15 ? 128 : bucketCount), m_bLocked(locked) {
        m_pBuckets = new CTKCacheItem*[static_cast<std::size_t>(m_nBuckets)]();
    }

    ~CTKCache() override {
        RemoveAll();
        delete[] m_pBuckets;
    }

    CTKCache(const CTKCache&) = delete;
    CTKCache& operator=(const CTKCache&) = delete;

    // A new key gets a new item at the head of its bucket's chain; a key already present keeps
    // its item and takes the new value (the old one is released). key must not be NULL.
    void Add(const char* key, CSmartPtr<T> value) {
        CLockUnlock lock(LockPtr());
        int bucket = 0;
        CTKCacheItem* item = FindItem(key, bucket);
        if (!item) {
            item = new CTKCacheItem;
            item->m_strKey = key;
            item->m_pNext = m_pBuckets[bucket];
            m_pBuckets[bucket] = item;
        }
        item->m_pValue = value;
    }

    // TRUE and a new reference in out when the key is present; FALSE with out untouched otherwise.
    BOOL Lookup(const char* key, CSmartPtr<T>& out) {
        CLockUnlock lock(LockPtr());
        int bucket = 0;
        CTKCacheItem* item = FindItem(key, bucket);
        if (!item) return FALSE;
        out = item->m_pValue;
        return TRUE;
    }

    // Deletes every item (each value released); the bucket array stays and can be filled again.
    void RemoveAll() {
        CLockUnlock lock(LockPtr());
        for (int i = 0; i < m_nBuckets; ++i) {
            CTKCacheItem* item = m_pBuckets[i];
            m_pBuckets[i] = nullptr;
            while (item) {
                CTKCacheItem* next = item->m_pNext;
                delete item;
                item = next;
            }
        }
    }

    // Bucket of a key: the sum of its bytes, each taken as 0 to 255, modulo the bucket count.
    int Hash(const char* key) const {
        DWORD sum = 0;
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(key); *p; ++p) sum += *p;
        return static_cast<int>(sum % static_cast<DWORD>(m_nBuckets));
    }

private:
    struct CTKCacheItem {
        std::string m_strKey;
        CSmartPtr<T> m_pValue;
        CTKCacheItem* m_pNext = nullptr;
    };

    CRITICAL_SECTION* LockPtr() { return m_bLocked ? &m_lock : nullptr; }

    CTKCacheItem* FindItem(const char* key, int& bucket) const {
        bucket = Hash(key);
        for (CTKCacheItem* item = m_pBuckets[bucket]; item; item = item->m_pNext)
            if (item->m_strKey == key) return item;
        return nullptr;
    }

    CRITICAL_SECTION m_lock;
    CTKCacheItem** m_pBuckets = nullptr;
    int m_nBuckets;
    BOOL m_bLocked;
};
