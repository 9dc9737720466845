#include "tester/testlogwriter.h"

#include <cstdio>
#include <cstring>

#include "platform/appendonlyfile.h"
#include "platform/nofollowfile.h"
#include "platform/tickcount.h"
#include "toolkit/smartobject.h"

namespace {

// Sync at most this often: a second of records at risk on a power cut, at most one flush a
// second on the record thread.
constexpr DWORD kSyncIntervalMs = 1000;

// The header lines a reader accepts before "[End]", and the longest of them.
constexpr int kMaxHeaderLines = 1000;
constexpr int kMaxHeaderLine = 1024;

}  // namespace

void CTestLogWriter::SetLogFile(const char* path) {
    CLockUnlock lock(&m_lock);
    m_strPath = path ? path : "";
    m_bChecked = false;
    m_nRecordsOffset = -1;
}

void CTestLogWriter::SetTestCode(const char* testCode) {
    CLockUnlock lock(&m_lock);
    m_strTestCode = testCode ? testCode : "";
    m_bChecked = false;
    m_nRecordsOffset = -1;
}

LONGLONG CTestLogWriter::GetRecordsOffset() {
    CLockUnlock lock(&m_lock);
    return m_nRecordsOffset;
}

LONGLONG CTestLogWriter::FindRecordsOffset() {
    std::FILE* f = platform::OpenRegularFileForReading(m_strPath);
    if (f == nullptr) return -1;
    LONGLONG offset = -1;
    char line[kMaxHeaderLine];
    if (std::fread(line, 1, 10, f) == 10 && std::memcmp(line, TESTLOG_MARKER, 9) == 0 && line[9] == '\n') {
        TestLogHeader header;
        for (int n = 0; n < kMaxHeaderLines; ++n) {
            if (std::fgets(line, sizeof line, f) == nullptr) break;
            size_t length = std::strlen(line);
            if (length == 0 || line[length - 1] != '\n') break;  // too long, or the file ends in the header
            line[--length] = '\0';
            if (length > 0 && line[length - 1] == '\r') line[--length] = '\0';
            const TestLogHeaderLine kind = ParseTestLogHeaderLine(line, &header);
            if (kind == TestLogHeaderLine::End) {
                offset = std::ftell(f);
                break;
            }
            if (kind == TestLogHeaderLine::Damaged) break;
        }
    }
    std::fclose(f);
    return offset;
}

bool CTestLogWriter::Append(const TestLogRecord& record, const HeaderValues& values) {
    CLockUnlock lock(&m_lock);
    if (m_strPath.GetLength() == 0) return false;

    platform::CAppendOnlyFile file;
    bool missing = false;
    if (!file.Open(m_strPath, &missing)) {
        if (!missing) return false;
        // A log is created only with its header, so that it is readable from its first record.
        TestLogHeader header;
        if (m_strTestCode.GetLength() >= static_cast<int>(sizeof header.szTest)) return false;
        std::snprintf(header.szTest, sizeof header.szTest, "%s", static_cast<const char*>(m_strTestCode));
        header.nG729Lines = values.nG729Lines;
        header.nG711Lines = values.nG711Lines;
        header.nResolution = values.nResolution;
        char text[TESTLOG_TEST_CODE_SIZE + 128];
        const int length = FormatTestLogHeader(header, text, sizeof text);
        if (length < 0) return false;
        const platform::CreateWholeResult created =
            platform::CreateFileWhole(m_strPath, text, static_cast<size_t>(length));
        if (created == platform::CreateWholeResult::Failed) return false;
        if (created == platform::CreateWholeResult::Created) {
            m_bChecked = true;
            m_nRecordsOffset = length;
        }
        if (!file.Open(m_strPath)) return false;
    }
    if (!m_bChecked) {
        m_nRecordsOffset = FindRecordsOffset();
        m_bChecked = true;
    }

    const LONGLONG size = file.Size();
    if (size < 0) return false;
    if (m_nRecordsOffset >= 0 && size >= m_nRecordsOffset) {
        // A record cut short by a kill of an earlier writer is no record: cut it off, or every
        // record after it would be read out of step.
        const LONGLONG fragment = (size - m_nRecordsOffset) % TESTLOG_RECORD_SIZE;
        if (fragment != 0 && !file.Truncate(size - fragment)) return false;
    }
    BYTE bytes[TESTLOG_RECORD_SIZE];
    EncodeTestLogRecord(record, bytes);
    if (!file.Append(bytes, sizeof bytes)) return false;
    if (!m_bUnsynced) {
        m_bUnsynced = true;
        m_dwLastSync = GetTickCount();  // the second runs from the first record not yet durable
    }
    return true;
}

bool CTestLogWriter::HasUnsyncedRecords() {
    CLockUnlock lock(&m_lock);
    return m_bUnsynced;
}

bool CTestLogWriter::IsSyncDue() {
    CLockUnlock lock(&m_lock);
    return m_bUnsynced && TickElapsed(GetTickCount(), m_dwLastSync) >= kSyncIntervalMs;
}

void CTestLogWriter::Sync() {
    CLockUnlock lock(&m_lock);
    if (!m_bUnsynced) return;
    m_bUnsynced = false;
    m_dwLastSync = GetTickCount();
    platform::CAppendOnlyFile file;
    if (file.Open(m_strPath)) file.SyncData();
}
