// A read-only view of a whole file, mapped into memory as it is when opened, so that a large
// file is read without copying it and without holding a second copy of it in the process.
//
// The view covers the size the file has when it is opened; bytes appended later are not in it.
// A file that is cut short while it is viewed (truncated or overwritten in place by another
// program) would make a plain mapping end the process with SIGBUS at the first access beyond
// the new end. A view instead reads zeros from the first such access to its end and says so
// through Damaged(): readers check it after they have read and refuse what they read. The same
// holds for a page the system cannot read (an I/O error).
//
// The guard is a process-wide SIGBUS handler, installed with the first view; faults outside
// every view are passed to the handler that was there before (or end the process as they
// would have). At most kMaxViews views are open at once; Open fails beyond that.
#pragma once

#include <cstddef>

#include "platform/wintypes.h"

namespace platform {

class MappedFile {
public:
    static constexpr int kMaxViews = 64;

    enum class OpenResult {
        Mapped,     // Data() and Size() give the whole file (a file of no bytes has Size() 0)
        NoContent,  // not a regular file (a directory, a device): nothing to read, Size() 0
        Failed,     // the path cannot be opened, or the view cannot be made
    };

    MappedFile() = default;
    ~MappedFile() { Close(); }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // Opens path for reading (following links, never blocking on a FIFO) and maps it.
    OpenResult Open(const char* path);
    void Close();

    const BYTE* Data() const { return m_pData; }
    size_t Size() const { return m_nSize; }
    // Whether part of the view could not be read since it was opened: those bytes read as 0.
    bool Damaged() const;

private:
    BYTE* m_pData = nullptr;
    size_t m_nSize = 0;
    int m_nSlot = -1;
};

}  // namespace platform
