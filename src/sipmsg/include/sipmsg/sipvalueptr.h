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

// An object made on first use, for a part that most of its holders never need: Get makes it
// (default-constructed) when it is not there yet; Read never makes it, and reads an absent one
// as a default-constructed object (one shared, never changed object per type); Find gives it
// only when it was made. A copy of the holder holds a copy of what was made.
template <class T>
class SIPLazy {
public:
    T& Get() {
        if (!m_p) m_p.reset(new T);
        return *m_p;
    }
    const T& Read() const { return m_p ? *m_p : Empty(); }
    T* Find() const { return m_p.get(); }

private:
    static const T& Empty() {
        static const T empty;
        return empty;
    }
    SIPValuePtr<T> m_p;
};
