/*
 * Provides two reading helpers. FileReader reads a regular file up to the size it had when opened,
 * either in sequence with Read or at given offsets with ReadAt. LargeBuffer owns an anonymous
 * mapping whose data start lies on a 2 MiB boundary. Open calls Close first and Close resets every
 * field, so one reader can be reused for many files.
 */
#include "platform/readfile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

namespace platform {

FileReader::OpenResult FileReader::Open(const char* path) {
    Close();
    if (path == nullptr) return OpenResult::Failed;
    // O_NONBLOCK keeps a FIFO or device from blocking the open; such files are closed again below
    // and reported as NoContent rather than Failed.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return OpenResult::Failed;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        ::close(fd);
        return OpenResult::Failed;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return OpenResult::NoContent;
    }
    m_fd = fd;
    // The size is fixed here: Read stops at it even if the file grows, and a file that shrinks
    // makes Read fail.
    m_nSize = static_cast<size_t>(st.st_size);
    return OpenResult::Opened;
}

void FileReader::Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_nSize = m_nRead = 0;
    m_bFailed = false;
}

size_t FileReader::Read(void* buffer, size_t size) {
    BYTE* p = static_cast<BYTE*>(buffer);
    size_t done = 0;
    // Once m_bFailed is set, every later Read returns 0 until Close or Open.
    while (m_fd >= 0 && !m_bFailed && done < size && m_nRead < m_nSize) {
        size_t want = size - done;
        if (want > m_nSize - m_nRead) want = m_nSize - m_nRead;
        const ssize_t n = ::read(m_fd, p + done, want);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            m_bFailed = true;  // an error, or the end came before the size the file had
            break;
        }
        done += static_cast<size_t>(n);
        m_nRead += static_cast<size_t>(n);
    }
    return done;
}

bool FileReader::ReadAt(size_t offset, void* buffer, size_t size) {
    // Checked without overflow; offset 10 and size 20 in a 25-byte file fail because 20 > 25 - 10.
    if (m_fd < 0 || offset > m_nSize || size > m_nSize - offset) return false;
    BYTE* p = static_cast<BYTE*>(buffer);
    size_t done = 0;
    while (done < size) {
        // pread leaves the file position used by Read unchanged, so the two kinds of read can be
        // mixed.
        const ssize_t n = ::pread(m_fd, p + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

namespace {
// 2 << 20 bytes, that is 2 MiB.
constexpr size_t kLargePage = 2u << 20;
}

bool LargeBuffer::Allocate(size_t size) {
    Free();
    if (size == 0) return true;
    // One large page more, so that the buffer can start on a large-page boundary.
    const size_t mapped = size + kLargePage;
    void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return false;
    const uintptr_t begin = reinterpret_cast<uintptr_t>(p);
    // Rounds up to the next multiple of 2 MiB; a mapping at 0x7f0000100000 gives 0x7f0000200000.
    const uintptr_t aligned = (begin + kLargePage - 1) & ~(kLargePage - 1);
    // Advice only: without large pages the buffer works the same, with more page faults.
    madvise(reinterpret_cast<void*>(aligned), (size + kLargePage - 1) & ~(kLargePage - 1), MADV_HUGEPAGE);
    m_pData = reinterpret_cast<BYTE*>(aligned);
    m_nSize = size;
    // The raw mapping and its length are kept because munmap needs them, not the aligned pointer.
    m_nMapped = mapped;
    m_pMapping = p;
    return true;
}

void LargeBuffer::Swap(LargeBuffer& other) noexcept {
    std::swap(m_pData, other.m_pData);
    std::swap(m_nSize, other.m_nSize);
    std::swap(m_nMapped, other.m_nMapped);
    std::swap(m_pMapping, other.m_pMapping);
}

void LargeBuffer::Free() {
    // On an empty buffer this only resets the fields.
    if (m_pMapping != nullptr) munmap(m_pMapping, m_nMapped);
    m_pMapping = nullptr;
    m_pData = nullptr;
    m_nSize = m_nMapped = 0;
}

}  // namespace platform
