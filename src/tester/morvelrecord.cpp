/*
 * Holds one QoS measurement already in the widths of a test-log record: the constructor packs
 * line, direction and payload type into the key with MakeTestLogKey and keeps only the low 16 bits
 * of each WORD field. ToTestLogRecord hands the values to the log writer unchanged, and
 * FormatQosBody renders the same values as CRLF-ended name=value lines.
 */
#include "tester/morvelrecord.h"

#include <cstdio>

MorvelRecord::MorvelRecord(int line, BOOL remote, int payloadType, DWORD time, LONG rpc, DWORD rtd, DWORD minj,
                           DWORD maxj, DWORD avgj, DWORD minjbs, DWORD maxjbs, DWORD avgjbs, LONG loss, DWORD conl,
                           DWORD dup, DWORD ooo)
    : m_wKey(MakeTestLogKey(line, remote != FALSE, payloadType)),
      m_dwTime(time),
      m_nRpc(rpc),
      m_wRtd(static_cast<WORD>(rtd)),
      m_wMinJ(static_cast<WORD>(minj)),
      m_wMaxJ(static_cast<WORD>(maxj)),
      m_wAvgJ(static_cast<WORD>(avgj)),
      m_wMinJbs(static_cast<WORD>(minjbs)),
      m_wMaxJbs(static_cast<WORD>(maxjbs)),
      m_wAvgJbs(static_cast<WORD>(avgjbs)),
      m_nLoss(loss),
      m_wConl(static_cast<WORD>(conl)),
      m_wDup(static_cast<WORD>(dup)),
      m_wOoo(static_cast<WORD>(ooo)) {}

// The sum is taken in 64 bits and clamped to the DWORD range: a time of 10 shifted by -30 becomes
// 0 rather than wrapping to 4294967276.
void MorvelRecord::ShiftTime(LONGLONG seconds) {
    LONGLONG t = GetTime() + seconds;
    if (t < 0) t = 0;
    if (t > 0xFFFFFFFFll) t = 0xFFFFFFFFll;
    m_dwTime = static_cast<DWORD>(t);
}

TestLogRecord MorvelRecord::ToTestLogRecord() const {
    TestLogRecord r;
    r.key = m_wKey;
    r.time = m_dwTime;
    // rpc and loss are signed here; the cast keeps their bits, so -1 is stored as 0xFFFFFFFF.
    r.rpc = static_cast<DWORD>(m_nRpc);
    r.rtd = m_wRtd;
    r.minj = m_wMinJ;
    r.maxj = m_wMaxJ;
    r.avgj = m_wAvgJ;
    r.minjbs = m_wMinJbs;
    r.maxjbs = m_wMaxJbs;
    r.avgjbs = m_wAvgJbs;
    r.loss = static_cast<DWORD>(m_nLoss);
    r.conl = m_wConl;
    r.dup = m_wDup;
    r.ooo = m_wOoo;
    return r;
}

int FormatQosBody(const MorvelRecord& r, char* out, int size) {
    if (out == nullptr || size <= 0) return -1;
    const int n = std::snprintf(
        out, static_cast<size_t>(size),
        "type=QOS\r\nline=%d\r\ncodec=%d\r\ntime=%u\r\nrpc=%d\r\nrtd=%d\r\nminj=%d\r\nmaxj=%d\r\navgj=%d\r\n"
        "minjbs=%d\r\nmaxjbs=%d\r\navgjbs=%d\r\nloss=%d\r\nconl=%d\r\ndup=%d\r\nooo=%d\r\n",
        r.GetLine(), r.GetCodec(), static_cast<unsigned>(r.m_dwTime), static_cast<int>(r.m_nRpc), r.m_wRtd, r.m_wMinJ,
        r.m_wMaxJ, r.m_wAvgJ, r.m_wMinJbs, r.m_wMaxJbs, r.m_wAvgJbs, static_cast<int>(r.m_nLoss), r.m_wConl, r.m_wDup,
        r.m_wOoo);
    // snprintf returns the length it wanted, so n equal to size or more means the text was cut;
    // the emptied buffer keeps a partial body from being used. The result counts no NUL.
    if (n < 0 || n >= size) {
        out[0] = '\0';
        return -1;
    }
    return n;
}
