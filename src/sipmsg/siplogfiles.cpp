#include "sipmsg/siplogfiles.h"

#include "platform/nofollowfile.h"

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
    if (maxFiles != 0 && static_cast<DWORD>(next) >= maxFiles) next = 0;
    WriteCounterFile(counterName, next);
    return next;
}

std::FILE* ReplaceAndOpen(const char* fileName) {
    std::printf("Looking for %s ... ", fileName);
    if (std::FILE* old = platform::OpenFileNoFollow(fileName, "r")) {
        std::fclose(old);
        platform::RemoveFileEntry(fileName);
        std::printf("deleted\n");
    } else {
        std::printf("not found\n");
    }
    return platform::OpenFileNoFollow(fileName, "ab");
}

}  // namespace siplog
