// Reading a whole file front to back in large pieces, for files of hundreds of megabytes that
// are read once and kept in memory in some form of the reader's own (read() into a reused
// buffer costs about what copying the bytes costs, whatever way the file was written; a
// mapping of a file written by many small appends costs several times that).
#pragma once

#include <cstddef>

#include "platform/wintypes.h"

namespace platform {

class FileReader {
public:
    enum class OpenResult {
        Opened,     // Size() bytes are to be read (a file of no bytes has Size() 0)
        NoContent,  // not a regular file (a directory, a device, a FIFO): nothing to read, Size() 0
        Failed,     // the path cannot be opened
    };

    FileReader() = default;
    ~FileReader() { Close(); }
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    // Opens path for reading (following links, never blocking on a FIFO).
    OpenResult Open(const char* path);
    void Close();
    // The file's size when it was opened: what is appended later is not read.
    size_t Size() const { return m_nSize; }
    // Reads the next bytes, at most size and never beyond Size(). Returns how many were read:
    // less than asked for only at Size(), or when the file was cut short meanwhile or cannot be
    // read (then 0 from there on; Failed() tells).
    size_t Read(void* buffer, size_t size);
    bool Failed() const { return m_bFailed; }
    // Reads size bytes at offset, wherever the next Read stands; false unless all of them
    // were read from within Size().
    bool ReadAt(size_t offset, void* buffer, size_t size);

private:
    int m_fd = -1;
    size_t m_nSize = 0;
    size_t m_nRead = 0;
    bool m_bFailed = false;
};

// Memory for a large working set that a reader fills front to back: reserved whole, backed
// by large pages where the system gives them, so that filling it costs few page faults, and
// given back whole. Pages never written cost nothing.
class LargeBuffer {
public:
    LargeBuffer() = default;
    ~LargeBuffer() { Free(); }
    LargeBuffer(const LargeBuffer&) = delete;
    LargeBuffer& operator=(const LargeBuffer&) = delete;
    // Exchanges what the two hold.
    void Swap(LargeBuffer& other) noexcept;

    // size bytes of zeros; false (and nothing held) when they cannot be reserved.
    bool Allocate(size_t size);
    void Free();
    BYTE* Data() const { return m_pData; }
    size_t Size() const { return m_nSize; }

private:
    BYTE* m_pData = nullptr;
    size_t m_nSize = 0;
    size_t m_nMapped = 0;
    void* m_pMapping = nullptr;
};

}  // namespace platform
