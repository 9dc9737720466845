/*
 * Numbered log files that persist across runs, plus the counter file that numbers them. The
 * counter file holds a single decimal number. NextCounterValue reads it, advances it, wraps it at
 * maxFiles and writes it back. LogFile tracks how many bytes were written and when the last write
 * happened, and FlushIfIdle uses that time. NumberedLogFile::Keep sets the base name, and OpenNext
 * names the new file "base.N.ext" and replaces any old file of that name.
 */
#include "sipmsg/siplogfiles.h"

#include "platform/nofollowfile.h"
#include "platform/tickcount.h"
#include "toolkit/eventlog.h"

namespace siplog {

void WriteCounterFile(const char* counterName, int number) {
    std::FILE* f = platform::OpenFileNoFollow(counterName, "w");
    if (!f) {
        std::printf("Can't write to file: %s\n", counterName);
        return;
    }
    std::fprintf(f, "%d", number);
    std::fclose(f);
    std::printf("Stored %d in file %s\n", number, counterName);
}

int NextCounterValue(const char* counterName, DWORD maxFiles) {
    std::FILE* f = platform::OpenFileNoFollow(counterName, "r");
    if (!f) {
        // A missing counter file is created holding 0, and 0 is returned.
        WriteCounterFile(counterName, 0);
        return 0;
    }
    int value = 0;
    if (std::fscanf(f, "%d", &value) != 1) {
        value = 0;
        std::printf("Can't read from file %s\n", counterName);
    }
    std::fclose(f);
    // A hand-edited negative or maximal value starts again at 0 rather than overflowing.
    int next = (value < 0 || value == 0x7FFFFFFF) ? 0 : value + 1;
    // Example: maxFiles 5 and a stored 4 give next 5, which wraps to 0, so the numbers cycle 0 to
    // 4. A maxFiles of 0 disables wrapping.
    if (maxFiles != 0 && static_cast<DWORD>(next) >= maxFiles) next = 0;
    WriteCounterFile(counterName, next);
    return next;
}

std::FILE* ReplaceAndOpen(const char* fileName) {
    std::printf("Looking for %s ... ", fileName);
    // The file is opened only to test that it exists, and the handle is closed before the entry is
    // removed.
    if (std::FILE* old = platform::OpenFileNoFollow(fileName, "r")) {
        std::fclose(old);
        platform::RemoveFileEntry(fileName);
        std::printf("deleted\n");
    } else {
        std::printf("not found\n");
    }
    return platform::OpenFileNoFollow(fileName, "ab");
}

BOOL LogFile::Open(const char* name, const char* kind, const char* faultText, BOOL replace, unsigned sizeMB) {
    std::FILE* f = replace ? ReplaceAndOpen(name) : platform::OpenFileNoFollow(name, "ab");
    if (!f) {
        WriteEventLogStub("SIPMessage", 0xC0000002, "siplog", __LINE__, nullptr, nullptr, 0, "%s %s", faultText, name);
        std::printf("Failed to open %s\n", name);
        return FALSE;
    }
    file = f;
    std::printf("Opened new %s file %s\n", kind, name);
    bytesWritten = 0;
    // A sizeMB of 0 leaves the previous sizeLimit unchanged; 10 gives 10485760 bytes.
    if (sizeMB != 0) sizeLimit = sizeMB * 1048576u;
    return TRUE;
}

void LogFile::Close() {
    if (file) std::fclose(file);
    file = nullptr;
}

void LogFile::Wrote(std::size_t bytes) {
    bytesWritten += static_cast<DWORD>(bytes);
    lastWrite = GetTickCount();
}

void LogFile::FlushIfIdle(BOOL enabled) {
    // The unsigned subtraction gives the right elapsed time even when the tick count wraps. A
    // flush happens only once 2000 ms or more have passed since the last Wrote.
    if (static_cast<DWORD>(GetTickCount() - lastWrite) > 1999 && enabled && file) std::fflush(file);
}

void NumberedLogFile::Keep(const char* base, unsigned files, int logPriority) {
    if (files != 0) maxFiles = files;
    // The value 999999 keeps the current priority, a files value of 0 keeps maxFiles, and a null
    // or empty base keeps both names.
    if (logPriority != 999999) priority = logPriority;
    if (base && *base) {
        baseName = base;
        counterName = baseName + ".counter";
    }
}

eString NumberedLogFile::FileName(int number, const char* extension) const {
    eString name;
    name.Format("%s.%d.%s", static_cast<const char*>(baseName), number, extension);
    return name;
}

BOOL NumberedLogFile::OpenNext(const char* extension, const char* kind, const char* faultText, unsigned sizeMB,
                               eString& name) {
    fileNumber = NextNumber();
    name = FileName(fileNumber, extension);
    return Open(name, kind, faultText, TRUE, sizeMB);
}

}  // namespace siplog
