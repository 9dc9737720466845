// The writer of the ".voip" test log: appends records to the log of the current Test Code,
// creating the file with its header when it does not exist.
//
// What a crash, a kill or a full disk leaves at any moment: a file that appears under its name
// only with its whole header, and records that are each appended by one write, cut back when
// the system took only part of one. A record cut short by a kill (the only way one can stay) is
// removed before the next record is appended, so that every later record stays in step. Data
// written is made durable about once a second (Sync), not at every record.
//
// A file that exists and is not a test log is appended to as it is: the writer never rewrites
// or deletes what it did not write.
//
// Thread safety: every operation takes the writer's own lock. Only the file work of Append and
// Sync waits on the disk; nothing else waits on the writer but a concurrent SetLogFile or
// SetTestCode.
#pragma once

#include "platform/criticalsection.h"
#include "platform/wintypes.h"
#include "testlog/testlogformat.h"
#include "toolkit/estring.h"

class CTestLogWriter {
public:
    // The header's values when the writer has to create the file.
    struct HeaderValues {
        int nG729Lines = 0;
        int nG711Lines = 0;
        int nResolution = 0;
    };

    CTestLogWriter() = default;
    CTestLogWriter(const CTestLogWriter&) = delete;
    CTestLogWriter& operator=(const CTestLogWriter&) = delete;

    // The log's path; empty switches logging off. The next record looks at the file afresh.
    void SetLogFile(const char* path);
    // The header's "Test=" value. The next record looks at the file afresh.
    void SetTestCode(const char* testCode);

    // Appends one record. TRUE when it is in the file. FALSE when logging is off, the file is
    // not a regular file or cannot be opened or written, or it must be created and the header
    // cannot be made from the Test Code (it holds a line break or is too long).
    bool Append(const TestLogRecord& record, const HeaderValues& header);

    // TRUE when records were appended since the last Sync and a second has passed since then.
    bool IsSyncDue();
    bool HasUnsyncedRecords();
    // Makes the records appended so far durable on the disk.
    void Sync();

    // Where the records of the current file begin, -1 when not known (yet); for tests.
    LONGLONG GetRecordsOffset();

private:
    // Reads the header of the file at the path: the offset of the first record, or -1 when the
    // file does not hold a test-log header.
    LONGLONG FindRecordsOffset();

    CRITICAL_SECTION m_lock;
    eString m_strPath;
    eString m_strTestCode;
    bool m_bChecked = false;         // the current file's header was looked at
    LONGLONG m_nRecordsOffset = -1;  // where its records begin, when it holds a header
    bool m_bUnsynced = false;
    DWORD m_dwLastSync = 0;  // tick count of the last Sync
};
