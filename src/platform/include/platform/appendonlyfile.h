// Files that grow by whole records, for logs that must survive a crash or a kill of the process
// at any moment: every record is appended by one write at the end of the file, a write that the
// system takes only in part is cut back, and a new file appears under its name only with its
// first content complete. The final path component is never followed when it is a symbolic link,
// so a planted link cannot redirect the writes.
//
// Thread safety: one object per thread; different objects may work on one file only when a
// single one of them appends.
#pragma once

#include <cstddef>

namespace platform {

class CAppendOnlyFile {
public:
    CAppendOnlyFile() = default;
    ~CAppendOnlyFile();  // closes
    CAppendOnlyFile(const CAppendOnlyFile&) = delete;
    CAppendOnlyFile& operator=(const CAppendOnlyFile&) = delete;

    // Opens an existing regular file for appending (a file that is open is closed first). FALSE
    // when it cannot be opened or is no regular file (a FIFO, a device, a folder), without
    // waiting on it; *missing (when given) then tells whether it does not exist.
    bool Open(const char* path, bool* missing = nullptr);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }

    // The file's size in bytes; -1 when not open or it cannot be read.
    long long Size() const;
    // Cuts the file to size bytes.
    bool Truncate(long long size);
    // Writes size bytes at the end of the file in one call. TRUE when all were written. Else the
    // file is cut back to the size it had before, so it never ends in part of the data.
    bool Append(const void* data, std::size_t size);
    // Makes what was written to the file durable on its device.
    bool SyncData();

private:
    int m_fd = -1;
};

enum class CreateWholeResult {
    Created,
    Exists,  // something is already at path; it is left as it was
    Failed,  // nothing was created
};

// Creates the regular file path holding exactly size bytes of data, made durable before the name
// appears, so that no one ever finds the file with part of its content. Never replaces what is
// already at path (a link included). The file is readable and writable by its owner only (0600).
CreateWholeResult CreateFileWhole(const char* path, const void* data, std::size_t size);

}  // namespace platform
