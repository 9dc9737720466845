#include "tester/caudiofile.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "sipuareport.h"

#ifndef VQ_PROGRAM_DATA_DIR
#error "VQ_PROGRAM_DATA_DIR names the program's data folder"
#endif

namespace {

// Closes a stdio file on every path.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

std::string ProgramDataPath(const char* name) {
    const std::string n = name ? name : "";
    if (n.find('/') != std::string::npos) return n;
    return std::string(VQ_PROGRAM_DATA_DIR) + "/" + n;
}

const char* CAudioFile::Check(const BYTE* data, long size) {
    if (size < 4) return "shorter than one frame header";
    if (size > kMaxFileSize) return "too large";
    for (long at = 0; at < size;) {
        if (size - at < 4) return "ends inside a frame header";
        const int n = data[at + 2];
        if (data[at + 3] != static_cast<BYTE>(255 - n)) return "a frame header does not check";
        if (n < 1 || n > kMaxPayload) return "a frame's payload length is out of bounds";
        if (size - at - 4 < n) return "ends inside a frame";
        at += 4 + n;
    }
    return nullptr;
}

void CAudioFile::Clear() {
    m_pData.reset();
    m_nSize = 0;
    m_dwCoder = 0xFFFFFFFF;
}

int CAudioFile::Load(const char* name) {
    Clear();
    const char* shown = name ? name : "";
    FileHandle f(std::fopen(shown, "rb"));
    if (!f) {
        std::printf("load failed\n");
        SIPUA_REPORT("Prompt file %s cannot be opened", shown);
        return 1;
    }
    long size = -1;
    if (std::fseek(f.get(), 0, SEEK_END) == 0) size = std::ftell(f.get());
    if (size < 0 || std::fseek(f.get(), 0, SEEK_SET) != 0) {
        SIPUA_REPORT("Prompt file %s cannot be read", shown);
        return 1;
    }
    if (size > kMaxFileSize) {
        SIPUA_REPORT("Prompt file %s refused: too large", shown);
        return 1;
    }
    std::unique_ptr<BYTE[]> data(new (std::nothrow) BYTE[size > 0 ? size : 1]);
    if (!data) {
        SIPUA_REPORT("Prompt file %s: no memory for %ld bytes", shown, size);
        return 1;
    }
    // One byte more than the size is asked for, so that a file that grew since its size was
    // taken is seen as changed rather than read in part.
    const size_t got = size > 0 ? std::fread(data.get(), 1, static_cast<size_t>(size), f.get()) : 0;
    if (got != static_cast<size_t>(size) || std::fgetc(f.get()) != EOF) {
        SIPUA_REPORT("Prompt file %s changed or could not be read whole", shown);
        return 1;
    }
    if (const char* fault = Check(data.get(), size)) {
        SIPUA_REPORT("Prompt file %s refused: %s", shown, fault);
        return 1;
    }
    m_pData = std::move(data);
    m_nSize = static_cast<int>(size);
    m_dwCoder = static_cast<DWORD>(m_pData[1]) * 16 + (m_pData[0] >> 4);
    return 0;
}

int CAudioFile::ReadFrame(int& position, BYTE* out) const {
    if (m_nSize < 4 || !m_pData) return 0;
    // Loaded files are whole frames, so a position at the end or anywhere a caller left it
    // outside the data simply starts the file again.
    if (position < 0 || m_nSize - position < 4) position = 0;
    const int length = m_pData[position + 2] + 4;
    if (m_nSize - position < length) {
        position = 0;
        return 0;
    }
    std::memcpy(out, m_pData.get() + position, static_cast<size_t>(length));
    position += length;
    return length;
}
