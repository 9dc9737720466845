// MD5 message digest (RFC 1321) over a byte string, computed in one call.
#pragma once

#include "platform/wintypes.h"

class SIPMD5 {
public:
    SIPMD5();
    virtual ~SIPMD5();

    // Writes the 16-byte MD5 digest of the length bytes at data. Every call starts from a
    // fresh context, so one object serves any number of digests (one thread at a time).
    // A NULL data pointer or a negative length counts as the empty string.
    void Digest(BYTE digest[16], const char* data, int length);

private:
    void Init();
    void Update(const BYTE* data, unsigned length);
    void Final(BYTE digest[16]);
    static void Transform(DWORD state[4], const BYTE block[64]);

    DWORD m_dwState[4];
    DWORD m_dwCount[2];  // message length in bits, low word first
    BYTE m_Buffer[64];   // bytes of a block not yet transformed
    BYTE m_Padding[64];  // 0x80 followed by zeros
};
