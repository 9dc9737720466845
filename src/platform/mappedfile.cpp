#include "platform/mappedfile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace platform {

namespace {

// The open views, as the SIGBUS handler sees them: an address range and whether it was hit.
// A slot is claimed by `used` and published by `begin`, which is set last and cleared first.
struct Slot {
    std::atomic<bool> used{false};
    std::atomic<uintptr_t> begin{0};
    std::atomic<uintptr_t> end{0};
    std::atomic<bool> damaged{false};
};
static_assert(std::atomic<uintptr_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the signal handler reads the slots");

Slot g_slots[MappedFile::kMaxViews];
struct sigaction g_previous;
uintptr_t g_pageSize = 4096;
bool g_guarded = false;

void OnBusError(int signal, siginfo_t* info, void* context) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr);
    if (info->si_code == BUS_ADRERR) {
        for (Slot& s : g_slots) {
            const uintptr_t begin = s.begin.load(std::memory_order_acquire);
            const uintptr_t end = s.end.load(std::memory_order_acquire);
            if (begin == 0 || at < begin || at >= end) continue;
            // The file ends before this page now. Zero pages in place of the rest of the view,
            // in one call, so that a view of a file cut to nothing costs one fault, not one a page.
            const uintptr_t page = at & ~(g_pageSize - 1);
            if (mmap(reinterpret_cast<void*>(page), end - page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1,
                     0) != MAP_FAILED) {
                s.damaged.store(true, std::memory_order_release);
                return;  // the access is made again and reads 0
            }
            break;
        }
    }
    // Not one of ours: whatever was there before.
    if ((g_previous.sa_flags & SA_SIGINFO) != 0 && g_previous.sa_sigaction != nullptr) {
        g_previous.sa_sigaction(signal, info, context);
        return;
    }
    if ((g_previous.sa_flags & SA_SIGINFO) == 0 && g_previous.sa_handler != SIG_DFL &&
        g_previous.sa_handler != SIG_IGN) {
        g_previous.sa_handler(signal);
        return;
    }
    ::signal(SIGBUS, SIG_DFL);
    raise(SIGBUS);
}

bool InstallGuard() {
    static std::once_flag once;
    std::call_once(once, [] {
        const long page = sysconf(_SC_PAGESIZE);
        if (page > 0) g_pageSize = static_cast<uintptr_t>(page);
        struct sigaction action {};
        action.sa_sigaction = OnBusError;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        g_guarded = sigaction(SIGBUS, &action, &g_previous) == 0;
    });
    return g_guarded;
}

}  // namespace

MappedFile::OpenResult MappedFile::Open(const char* path) {
    Close();
    if (path == nullptr || !InstallGuard()) return OpenResult::Failed;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return OpenResult::Failed;
    struct stat st {};
    OpenResult result = OpenResult::Failed;
    if (fstat(fd, &st) != 0) {
        result = OpenResult::Failed;
    } else if (!S_ISREG(st.st_mode)) {
        result = OpenResult::NoContent;
    } else if (st.st_size == 0) {
        result = OpenResult::Mapped;
    } else {
        for (int i = 0; i < kMaxViews && m_nSlot < 0; ++i) {
            bool expected = false;
            if (g_slots[i].used.compare_exchange_strong(expected, true)) m_nSlot = i;
        }
        const size_t size = static_cast<size_t>(st.st_size);
        void* p = m_nSlot < 0 ? MAP_FAILED : mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (p != MAP_FAILED) {
            m_pData = static_cast<BYTE*>(p);
            m_nSize = size;
            Slot& s = g_slots[m_nSlot];
            s.damaged.store(false, std::memory_order_relaxed);
            s.end.store(reinterpret_cast<uintptr_t>(p) + size, std::memory_order_release);
            s.begin.store(reinterpret_cast<uintptr_t>(p), std::memory_order_release);
            result = OpenResult::Mapped;
        } else if (m_nSlot >= 0) {
            g_slots[m_nSlot].used.store(false);
            m_nSlot = -1;
        }
    }
    ::close(fd);
    return result;
}

void MappedFile::Close() {
    if (m_nSlot >= 0) {
        Slot& s = g_slots[m_nSlot];
        s.begin.store(0, std::memory_order_release);
        s.end.store(0, std::memory_order_release);
    }
    if (m_pData != nullptr) munmap(m_pData, m_nSize);
    if (m_nSlot >= 0) g_slots[m_nSlot].used.store(false, std::memory_order_release);
    m_pData = nullptr;
    m_nSize = 0;
    m_nSlot = -1;
}

bool MappedFile::Damaged() const { return m_nSlot >= 0 && g_slots[m_nSlot].damaged.load(std::memory_order_acquire); }

}  // namespace platform
