// Process-wide register log: one comma-separated line per record in numbered text files,
// replaced in a ring and rotated by size. Instances are handles.
#pragma once

#include "platform/wintypes.h"
#include "toolkit/smartobject.h"

class CRegisterLog : public CSmartObject {
public:
    CRegisterLog() = default;
    ~CRegisterLog() override = default;

    static void Init();
    static void Term();

    // baseName NULL/empty, sizeMB 0, maxFiles 0 and priority 999999 keep the stored values.
    int Open(const char* baseName, int sizeMB, unsigned int maxFiles, int enable, int priority);
    int Close();
    // ipv4 in network byte order; address NULL is written as "0.0.0.0".
    void WriteRecord(const char* name, DWORD ipv4, WORD port, const char* text, int value1, int value2,
                     const char* address);
    void FlushIfIdle();
    void CheckRotate();
    int ReadCounter();
    void WriteCounter(int number);
};
