// One QoS record: one line's received stream measured over a reporting period, either here (a
// local record, built from the media gateway's RTCP record of a sender report) or by the test
// server (a remote record, read from its answer to a "type=QOS" request). Records travel from
// the thread that made them to the user agent's record thread, which logs them and sends the
// local ones to the server.
//
// Times are seconds since 1 January 1970 UTC, held in the 32 bits the test log stores, read as
// unsigned (good until 2106), and computed on in signed 64 bits.
#pragma once

#include "platform/wintypes.h"
#include "testlog/testlogformat.h"
#include "toolkit/smartobject.h"

class MorvelRecord : public CSmartObject {
public:
    // An empty record: every field 0 (line 0, local, payload type 0).
    MorvelRecord() = default;
    // The key packs the line's low 8 bits, the direction and the payload type's low 7 bits; the
    // 16-bit fields keep the low 16 bits of their arguments.
    MorvelRecord(int line, BOOL remote, int payloadType, DWORD time, LONG rpc, DWORD rtd, DWORD minj, DWORD maxj,
                 DWORD avgj, DWORD minjbs, DWORD maxjbs, DWORD avgjbs, LONG loss, DWORD conl, DWORD dup, DWORD ooo);
    ~MorvelRecord() override = default;

    int GetLine() const { return m_wKey >> 8; }
    BOOL IsRemote() const { return (m_wKey & TESTLOG_KEY_REMOTE) != 0; }
    int GetCodec() const { return m_wKey & TESTLOG_KEY_CODEC_MASK; }
    LONGLONG GetTime() const { return m_dwTime; }

    // Moves the time by a number of seconds (the server's clock offset). A result outside what
    // the 32 bits hold is held at their nearest end instead of wrapping decades away.
    void ShiftTime(LONGLONG seconds);

    // The record as the test log stores it.
    TestLogRecord ToTestLogRecord() const;

    WORD m_wKey = 0;                                   // line << 8 | remote 0x80 | payload type
    DWORD m_dwTime = 0;                                // seconds since 1970 UTC
    LONG m_nRpc = 0;                                   // packets received since the call's media began
    WORD m_wRtd = 0;                                   // round-trip delay, ms
    WORD m_wMinJ = 0, m_wMaxJ = 0, m_wAvgJ = 0;        // jitter of the period, ms
    WORD m_wMinJbs = 0, m_wMaxJbs = 0, m_wAvgJbs = 0;  // jitter-buffer size of the period, ms
    LONG m_nLoss = 0;                                  // packets lost since the call's media began
    WORD m_wConl = 0;                                  // longest run of consecutive lost packets in the period
    WORD m_wDup = 0;                                   // duplicated packets in the period
    WORD m_wOoo = 0;                                   // packets out of order in the period
};

// The "type=QOS" body of a MORVEL request that carries a local record, one key a line:
// type, line, codec, time, rpc, rtd, minj, maxj, avgj, minjbs, maxjbs, avgjbs, loss, conl, dup,
// ooo. The time is written as the unsigned number it is, the other fields as signed decimals.
// Returns the body's length, or -1 when it does not fit in size bytes (out is then "").
int FormatQosBody(const MorvelRecord& record, char* out, int size);

// Room for any "type=QOS" body and its NUL.
inline constexpr int QOS_BODY_SIZE = 320;
