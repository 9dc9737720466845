// Process-wide RTCP data-record log: one three-line XML element per record, appended to a file
// named by the base name and the time in seconds, rotated by size. Instances are handles.
#pragma once

#include "toolkit/smartobject.h"

class CRTCPDataRecord : public CSmartObject {
public:
    CRTCPDataRecord() = default;
    ~CRTCPDataRecord() override = default;

    // Texts that are NULL or empty keep their stored values; sizeMB 0 keeps the limit.
    // Returns 0 when a file was opened, 1 when it failed (the log is then disabled).
    int Open(const char* host, const char* node, const char* inst, const char* baseName, int sizeMB);
    int Close();
    void WriteRecord(const char* source, const char* text, unsigned int timeValue);
    void CheckRotate();
};
