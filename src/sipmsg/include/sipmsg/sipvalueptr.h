// An object on the heap that belongs to one owner and is copied with it: a copy of the holder
// holds a copy of the object, or nothing when the original held nothing. A class keeps a part
// that most of its objects never need out of line this way and still copies member by member.
#pragma once

#include <cstddef>
#include <memory>

template <class T>
class SIPValuePtr {
public:
    SIPValuePtr() = default;
    SIPValuePtr(const SIPValuePtr& other) : m_p(other.m_p ? new T(*other.m_p) : nullptr) {}
    SIPValuePtr(SIPValuePtr&&) noexcept = default;
    // An object already held is assigned in place; one is made only when this holds none.
    SIPValuePtr& operator=(const SIPValuePtr& other) {
        if (this == &other) return *this;
        if (!other.m_p)
            m_p.reset();
        else if (m_p)
            *m_p = *other.m_p;
        else
            m_p.reset(new T(*other.m_p));
        return *this;
    }
    SIPValuePtr& operator=(SIPValuePtr&&) noexcept = default;
    ~SIPValuePtr() = default;

    T* get() const { return m_p.get(); }
    T& operator*() const { return *m_p; }
    T* operator->() const { return m_p.get(); }
    explicit operator bool() const { return m_p != nullptr; }
    // Takes ownership of p (NULL: holds nothing).
    void reset(T* p = nullptr) { m_p.reset(p); }
    friend bool operator==(const SIPValuePtr& a, std::nullptr_t) { return a.m_p == nullptr; }

private:
    std::unique_ptr<T> m_p;
};
