/*
 * Keeps one process-wide RTCP data-record log behind a lock, in state made on first use. Open
 * stores the host, node, instance and base name, opens a file named from the base name and the
 * current seconds, and writes the XML prolog. WriteRecord appends one DR element carrying those
 * stored texts and adds the bytes written to the log's size. CheckRotate reopens through the
 * stored texts once rotation is due.
 */
#include "sipmsg/crtcpdatarecord.h"

#include <cstdio>
#include <ctime>

#include "sipmsg/siplogfiles.h"
#include "toolkit/estring.h"

namespace {

struct DataRecordState {
    CRITICAL_SECTION lock;
    bool enabled = false;
    siplog::LogFile log;
    eString host, node, inst, baseName;
};

DataRecordState& State() {
    static DataRecordState* s = new DataRecordState;
    return *s;
}

void Keep(eString& stored, const char* given) {
    // Null or empty input leaves the stored text, which is how a rotation reopen keeps the values
    // of the first Open.
    if (given && *given) stored = given;
}

}  // namespace

int CRTCPDataRecord::Open(const char* host, const char* node, const char* inst, const char* baseName, int sizeMB) {
    DataRecordState& st = State();
    CLockUnlock lock(&st.lock);
    Keep(st.host, host);
    Keep(st.node, node);
    Keep(st.inst, inst);
    Keep(st.baseName, baseName);

    // Named by the time in seconds: a file is appended to, never replaced.
    eString name;
    // Base name "dr" at 1234 seconds gives "dr1234"; a reopen within the same second names the
    // same file.
    name.Format("%s%lld", static_cast<const char*>(st.baseName), static_cast<long long>(std::time(nullptr)));
    if (!st.log.Open(name, "data record", "fopen() throw an exception trying to open log file", FALSE,
                     static_cast<unsigned>(sizeMB))) {
        st.enabled = false;
        return 1;
    }
    st.enabled = true;
    // Writing stays enabled only if the prolog line reaches the file.
    if (std::fputs("<?xml version='1.0' encoding='ISO-8859-1'?>\r\n", st.log.file) < 0) {
        st.enabled = false;
        std::printf("Failed to fprintf to %s\n", static_cast<const char*>(name));
        return 1;
    }
    return 0;
}

int CRTCPDataRecord::Close() {
    DataRecordState& st = State();
    CLockUnlock lock(&st.lock);
    st.log.Close();
    st.enabled = false;
    return 0;
}

void CRTCPDataRecord::WriteRecord(const char* source, const char* text, unsigned int timeValue) {
    DataRecordState& st = State();
    CLockUnlock lock(&st.lock);
    std::FILE* f = st.log.file;
    if (!st.enabled || !f) return;
    const int a = std::fprintf(f,
                               "<DR ctime=\"%u\" node=\"%s\" host=\"%s\" inst=\"%s\" type=\"RTCP\" from=\"%s\" "
                               "dvers=\"1\" bvers=\"1\">\r\n",
                               timeValue, static_cast<const char*>(st.node), static_cast<const char*>(st.host),
                               static_cast<const char*>(st.inst), source ? source : "");
    const int b = std::fprintf(f, "  %s\r\n", text ? text : "");
    const int c = std::fprintf(f, "</DR>\r\n");
    // A negative count from a failed fprintf is skipped, so an error never lowers the size.
    for (int n : {a, b, c})
        if (n > 0) st.log.Wrote(static_cast<size_t>(n));
    CheckRotate();
}

void CRTCPDataRecord::CheckRotate() {
    DataRecordState& st = State();
    CLockUnlock lock(&st.lock);
    if (st.log.RotateDue()) {
        Close();
        Open(nullptr, nullptr, nullptr, nullptr, 0);
    }
}
