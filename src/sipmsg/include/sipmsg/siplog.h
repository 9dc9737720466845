// Handle on the process-wide XML SIP log: numbered files of one XML element per line,
// replaced in a ring and rotated by size. Every component constructs a CSIPLog on the stack
// where it wants to write; all state is process-wide. While the log is closed, a record write
// returns before formatting anything.
#pragma once

#include "platform/wintypes.h"
#include "toolkit/estring.h"
#include "toolkit/smartobject.h"

class CSIPLog : public CSmartObject {
public:
    CSIPLog();
    ~CSIPLog() override;

    // baseName NULL/empty, sizeMB 0, maxFiles 0 and priority 999999 keep the stored values.
    // Returns 0 when a file was opened, 1 when it failed (the log is then disabled).
    int Open(const char* baseName, unsigned sizeMB, unsigned maxFiles, BOOL enable, int priority);
    int Close();
    void CheckRotate();
    void Reopen();
    void DeleteAll();
    void FlushIfIdle();
    int ReadCounter();
    void WriteCounter(int index);
    static void GetTimeStamp(char* buffer);  // at least 24 characters

    void WriteMessage(const char* callId, int level, BOOL sent, const char* ipAddress, int port, const char* socketText,
                      const char* format, ...) __attribute__((format(printf, 8, 9)));
    void WriteEvent(const char* callId, int level, const char* format, ...) __attribute__((format(printf, 4, 5)));
    void WriteTransactionState(const char* callId, const void* transaction, int cseq, const char* method,
                               const char* state, int level, const char* format, ...)
        __attribute__((format(printf, 8, 9)));
    void WriteReport(const char* callId, int level, const char* source, DWORD eventId, const char* fileName, int line,
                     const char* server, const void* data, DWORD dataLength, const char* format, ...)
        __attribute__((format(printf, 11, 12)));
    void WriteQOS(const char* callId, int level, const char* ipAddress, int port, const char* ani, const char* dnis,
                  const char* format, ...) __attribute__((format(printf, 8, 9)));
    void WriteRTCP(const char* callId, int level, const char* ipAddress, int port, const char* ani, const char* dnis,
                   const char* format, ...) __attribute__((format(printf, 8, 9)));
    void WriteT38(const char* callId, int level, const char* ipAddress, int port, const char* ani, const char* dnis,
                  const char* format, ...) __attribute__((format(printf, 8, 9)));

    // Alarm hooks of the SIP layers: only the category is kept, nothing is sent.
    int SetTrapInfo(const char* source, const char* alarmServers, const char* alarmCategory);
    void StartTraps() {}
    void StopTraps() {}
    void SendTrap(const char*, int, int, int, const char*, const char*, int, const char*, int, const char*, ...) {}

    int Term();

    // True while records are written (the test every record write makes first).
    static bool IsEnabled();

    // "IP:port" of the SIP socket; added as the attribute "Socket" to most records when set.
    static eString m_strSocket;
};
