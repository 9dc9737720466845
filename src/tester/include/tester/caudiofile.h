// One prompt file held in memory: media frames back to back, each a 4-byte header (subtype,
// frame type, payload length n, 255 - n) and n payload bytes, played in a loop by the tester's
// data handler.
//
// A file is checked whole when it is loaded: it must hold at least one frame, end exactly at a
// frame's end, and every frame must carry 1 to kMaxPayload payload bytes with a header whose
// check byte matches its length. A file that fails is refused and the object is left empty, so
// that reading never runs past the data or yields a frame of no length.
//
// The prompt files are produced at build time into the program's data folder
// (ProgramDataPath); the user agent opens them from there.
//
// Thread safety: Load only while no reader runs (the user agent loads before its media tick
// starts); ReadFrame and the getters from any number of threads at once.
#pragma once

#include <memory>
#include <string>

#include "platform/wintypes.h"

class CAudioFile {
public:
    // Largest payload of a prompt frame: the frame's whole length must fit the 8-bit length
    // arithmetic of the frame reader (4 + 251 = 255).
    static constexpr int kMaxPayload = 251;
    static constexpr int kMaxFrame = 4 + kMaxPayload;
    // Largest file accepted: far beyond any prompt (an hour of 20 ms G.711 frames is under
    // 30 MB), and within the 32-bit size.
    static constexpr long kMaxFileSize = 64L * 1024 * 1024;

    CAudioFile() = default;
    virtual ~CAudioFile() = default;
    CAudioFile(const CAudioFile&) = delete;
    CAudioFile& operator=(const CAudioFile&) = delete;

    // Reads and checks the whole file: 0 when it was loaded (replacing what an earlier load held),
    // 1 when it cannot be opened or read or is no valid prompt file; the object is then empty and
    // a report names the file and the fault. A file that cannot be opened also prints
    // "load failed\n" to the standard output.
    int Load(const char* name);

    // Copies the frame at position into out (at least kMaxFrame bytes), advances position past it
    // and returns its length; a position outside the frames starts the file again. 0 when the
    // object is empty.
    int ReadFrame(int& position, BYTE* out) const;

    // The coder code of the file's first frame (frame type x 16 + the subtype byte's high
    // nibble: 0x80 G.729, 0x90 G.711 mu-law), 0xFFFFFFFF while empty.
    DWORD GetCoder() const { return m_dwCoder; }
    int GetSize() const { return m_nSize; }

    // Empties the object.
    void Clear();

    // Why a byte image is no valid prompt file, or NULL when it is one.
    static const char* Check(const BYTE* data, long size);

private:
    int m_nSize = 0;
    std::unique_ptr<BYTE[]> m_pData;
    DWORD m_dwCoder = 0xFFFFFFFF;
};

// The path of a file of the program's data folder, where the build puts the prompt files. A name
// that holds a '/' is a path of its own and is given back as it is.
std::string ProgramDataPath(const char* name);
