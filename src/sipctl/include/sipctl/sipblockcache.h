// Memory of deleted dialogs and transactions kept for the next ones.
//
// A call makes a dialog and a few transactions (kilobytes each) and drops them when it ends.
// Given back to the heap, a run's worth of them lets the heap shrink at its end, and the next
// run's calls fault every page in again; kept here, the next objects of the class take warm
// memory at the cost of a mutex. At most Keep blocks are kept per class (the peak of objects
// that lived at once, up to that bound); more go back to the heap.
//
// A class opts in with SIP_BLOCK_CACHE_OPERATORS(Class, Keep) in its public section. Objects of
// a derived class (another size) take the heap as usual. Under AddressSanitizer a kept block is
// poisoned, so that a use after delete is still caught.
#pragma once

#include <cstddef>
#include <mutex>
#include <new>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define SIP_BLOCK_CACHE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SIP_BLOCK_CACHE_ASAN 1
#endif
#endif
#ifdef SIP_BLOCK_CACHE_ASAN
#include <sanitizer/asan_interface.h>
#define SIP_BLOCK_CACHE_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define SIP_BLOCK_CACHE_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define SIP_BLOCK_CACHE_POISON(p, n) ((void)(p), (void)(n))
#define SIP_BLOCK_CACHE_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

template <class T, std::size_t Keep>
class SIPBlockCache {
public:
    // A block of size bytes; NULL when the heap has none.
    static void* Take(std::size_t size) noexcept {
        State* s = size == sizeof(T) ? Get() : nullptr;
        if (s) {
            std::lock_guard<std::mutex> lock(s->mutex);
            if (!s->blocks.empty()) {
                void* block = s->blocks.back();
                s->blocks.pop_back();
                SIP_BLOCK_CACHE_UNPOISON(block, sizeof(T));
                return block;
            }
        }
        return ::operator new(size, std::nothrow);
    }
    static void Give(void* block, std::size_t size) noexcept {
        if (!block) return;
        State* s = size == sizeof(T) ? Get() : nullptr;
        if (s) {
            std::lock_guard<std::mutex> lock(s->mutex);
            if (s->blocks.size() < s->blocks.capacity()) {
                SIP_BLOCK_CACHE_POISON(block, sizeof(T));
                s->blocks.push_back(block);
                return;
            }
        }
        ::operator delete(block);
    }
    // Blocks kept now.
    static std::size_t Kept() noexcept {
        State* s = Get();
        if (!s) return 0;
        std::lock_guard<std::mutex> lock(s->mutex);
        return s->blocks.size();
    }

private:
    // The kept blocks live as long as the process: they are still reachable at its exit. NULL
    // when even the state could not be made: then nothing is kept.
    struct State {
        State() {
            try {
                blocks.reserve(Keep);
            } catch (...) {
                // No room for the list: nothing is kept.
            }
        }
        std::mutex mutex;
        std::vector<void*> blocks;  // never grows past the room reserved at the start
    };
    static State* Get() noexcept {
        static State* const state = new (std::nothrow) State;
        return state;
    }
};

// Class-specific allocation through the cache; the nothrow form is the one the controller uses.
#define SIP_BLOCK_CACHE_OPERATORS(Class, Keep)                                                     \
    static void* operator new(std::size_t size) {                                                  \
        void* p = SIPBlockCache<Class, Keep>::Take(size);                                          \
        if (!p) throw std::bad_alloc();                                                            \
        return p;                                                                                  \
    }                                                                                              \
    static void* operator new(std::size_t size, const std::nothrow_t&) noexcept {                  \
        return SIPBlockCache<Class, Keep>::Take(size);                                             \
    }                                                                                              \
    static void operator delete(void* p, std::size_t size) noexcept {                              \
        SIPBlockCache<Class, Keep>::Give(p, size);                                                 \
    }                                                                                              \
    /* A constructor that threw: every block, kept or not, came from the global operator new. */  \
    static void operator delete(void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }
