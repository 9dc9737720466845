// File handling shared by the SIP logs: the file of a log rotated by size, the numbering of a
// ring of files with the counter file that remembers the last number, and the replacement of a
// numbered file. Every file is opened without following a symbolic link, since the logs'
// folder may be shared. The progress and failure lines go to standard output, as the logs'
// operators expect them there. A log calls these under its own lock.
#pragma once

#include <cstddef>
#include <cstdio>

#include "platform/wintypes.h"
#include "toolkit/estring.h"

namespace siplog {

// Writes the number as decimal text (no line end), replacing the file, and prints the outcome.
void WriteCounterFile(const char* counterName, int number);

// The number after the one the counter file holds (a missing file gives 0, unreadable text
// counts as 0), wrapped to 0 at maxFiles when maxFiles is not 0; stored back before returning.
int NextCounterValue(const char* counterName, DWORD maxFiles);

// Deletes a file of that name when one exists (printing "Looking for ... deleted/not found"),
// then opens it anew for binary appending. NULL when it cannot be opened.
std::FILE* ReplaceAndOpen(const char* fileName);

// The open file of a log rotated by size, the bytes written to it, the size limit and the tick
// of the last write.
struct LogFile {
    std::FILE* file = nullptr;
    DWORD bytesWritten = 0;
    DWORD sizeLimit = 0;  // 0: no limit
    DWORD lastWrite = 0;

    // Opens name for binary appending (replace: an existing file of that name is deleted
    // first) and prints "Opened new <kind> file <name>"; the byte count starts at 0 and a sizeMB
    // other than 0 sets the size limit. When it cannot be opened: faultText and the name go to
    // the empty report entry point, "Failed to open <name>" is printed, and FALSE is returned.
    BOOL Open(const char* name, const char* kind, const char* faultText, BOOL replace, unsigned sizeMB);
    // Closes the file, if one is open.
    void Close();
    // Counts bytes written now.
    void Wrote(std::size_t bytes);
    // TRUE when a size limit is set and the bytes written have reached it.
    BOOL RotateDue() const { return sizeLimit != 0 && bytesWritten >= sizeLimit; }
    // Flushes an enabled, open file that has not been written for two seconds.
    void FlushIfIdle(BOOL enabled);
};

// A log written into a ring of numbered files "<base>.<number>.<extension>", the number kept
// in the counter file "<base>.counter".
struct NumberedLogFile : LogFile {
    eString baseName;
    eString counterName;
    DWORD maxFiles = 0;  // 0: the numbers never wrap
    int priority = 0;
    int fileNumber = 0;

    // What an Open of the log keeps: a base name that is neither NULL nor empty (and its counter
    // name), maxFiles other than 0, priority other than 999999.
    void Keep(const char* base, unsigned files, int logPriority);
    // The next number from the counter file, stored back (NextCounterValue).
    int NextNumber() { return NextCounterValue(counterName, maxFiles); }
    void StoreNumber(int number) { WriteCounterFile(counterName, number); }
    // "<base>.<number>.<extension>".
    eString FileName(int number, const char* extension) const;
    // Takes the next number and opens its file in place of an old one (LogFile::Open with
    // replace). The name opened, or tried, is left in name.
    BOOL OpenNext(const char* extension, const char* kind, const char* faultText, unsigned sizeMB, eString& name);
};

}  // namespace siplog
