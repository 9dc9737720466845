// SIPManager: the receive path (RecvThread's loop, datagram classification and the STUN answer),
// the dispatch of a decoded message to its line, a manager-level transaction, a new line or the
// manager's own fixed answers, the Call-ID table and the call-line allocation.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/random.h"
#include "platform/tickcount.h"
#include "platform/udpsocket.h"
#include "sipctl/sipdialog.h"
#include "sipctl/sipline.h"
#include "sipctl/sipmanager.h"
#include "sipctl/sipreport.h"
#include "sipctl/sipresolve.h"
#include "sipctl/sipsocket.h"
#include "sipctl/siptransaction.h"
#include "sipmsg/sipdef.h"
#include "sipmsg/siplog.h"
#include "sipmsg/sipmessage.h"
#include "toolkit/estringarray.h"

using namespace sipctl;

// ---- Receive loop ----------------------------------------------------------------------------

void SIPManager::RecvLoop() {
    // Datagrams are taken in batches: under load the socket holds many, and a call for each
    // would cost a system call per datagram. The receive waits for the first datagram of a
    // batch itself (the socket's receive timeout bounds the wait, so a stop is seen within
    // kRecvWaitMs), then takes what else is queued. Each buffer keeps one byte free for the
    // NUL stored after the text.
    constexpr std::size_t kBatch = 16;
    std::vector<char> storage(kBatch * RECV_BUFFER_SIZE);
    SocketDatagram datagrams[kBatch];
    for (std::size_t i = 0; i < kBatch; ++i) {
        datagrams[i].pBuffer = &storage[i * RECV_BUFFER_SIZE];
        datagrams[i].nCapacity = RECV_BUFFER_SIZE - 1;
    }
    int failures = 0;
    while (!m_bStop) {
        int n;
        int error = 0;
        {
            std::shared_lock lock(m_socketLock);
            n = SocketWaitRecvFromMany(m_hUDPSocket, datagrams, kBatch);
            if (n == SOCKET_ERROR) error = WSAGetLastError();
        }
        if (m_bStop) break;
        if (n == SOCKET_ERROR) {
            if (error == WSAEWOULDBLOCK) continue;  // the wait's time is up: look at the stop flag
            Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0,
                   "recvfrom failed: WSAGetLastError()=%d", error);
            if (++failures >= kFailuresBeforeBackoff) Sleep(kBackoffMs);
            continue;
        }
        failures = 0;
        for (int i = 0; i < n; ++i) {
            SocketDatagram& d = datagrams[i];
            if (d.bTruncated) {
                // Longer than the buffer: taken off the queue and dropped here rather than
                // decoded cut short.
                Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0,
                       "recvfrom failed: WSAGetLastError()=%d", WSAEMSGSIZE);
                continue;
            }
            HandleDatagram(static_cast<char*>(d.pBuffer), d.nLength, d.from.Address(), d.from.Port());
            if (m_bStop) break;
        }
    }
}

SIPDatagramKind SIPManager::ClassifyDatagram(const BYTE* data, int length) {
    if (length >= 2 && data[0] == 0x01 && (data[1] == 0x01 || data[1] == 0x11)) return SIP_DATAGRAM_DROP;
    if (length >= 2 && data[0] == 0x00 && data[1] == 0x01)
        return length >= STUN_HEADER_SIZE ? SIP_DATAGRAM_STUN_REQUEST : SIP_DATAGRAM_DROP;
    if (length <= 172 && length >= 1 && data[0] == 0x80) return SIP_DATAGRAM_DROP;
    if (length <= 0) return SIP_DATAGRAM_DROP;
    return SIP_DATAGRAM_SIP;
}

void SIPManager::HandleDatagram(char* buffer, int length, DWORD sourceIP, WORD sourcePort) {
    switch (ClassifyDatagram(reinterpret_cast<const BYTE*>(buffer), length)) {
    case SIP_DATAGRAM_STUN_REQUEST:
        SendSTUNResponse(reinterpret_cast<const BYTE*>(buffer), length, sourceIP, sourcePort);
        return;
    case SIP_DATAGRAM_DROP: return;
    case SIP_DATAGRAM_SIP:
        buffer[length] = '\0';
        ProcessMessage(buffer, length, sourceIP, sourcePort);
        return;
    }
}

// ---- Dispatch ----------------------------------------------------------------------------------

void SIPManager::Trace(const char* text, int isResponse, int method, int direction) {
    if (SIPMessageTraceCallback fn = m_pTraceCallback) fn(text, isResponse, method, direction, m_pTraceUser);
}

bool SIPManager::IsAnswerableMalformedRequest(const SIPMessage& message) {
    if (message.IsResponse() || message.GetMethod() == SIP_METHOD_ACK) return false;
    return message.GetVias().GetCount() > 0 && message.GetFrom().IsPresent() && message.GetTo().IsPresent() &&
           message.GetCallID().IsPresent() && *message.GetCallID().GetValue() != '\0' && message.GetCSeq().IsPresent();
}

int SIPManager::DecodeMessage(const char* text, SIPMessage& message) {
    eStringArray lines;
    lines.SplitLines(eString(text));
    lines.TrimLeft();
    if (message.Decode(lines, TRUE, FALSE) == 0) return 0;
    // A session description this side cannot read (an IPv6 connection address, say) does not
    // make the message unknown: a 2xx must still be acknowledged and its call ended or kept
    // without media, an offer refused. The message is taken without its SDP, which then counts
    // as unusable.
    if (message.GetContentType().GetType() != SIPMessage::BODY_SDP) return 1;
    message = SIPMessage(FALSE, 0, 0);
    eStringArray again;
    again.SplitLines(eString(text));
    again.TrimLeft();
    if (message.Decode(again, FALSE, FALSE) != 0) return 1;
    return message.GetContentType().GetType() == SIPMessage::BODY_SDP ? 0 : 1;
}

int SIPManager::ProcessMessage(char* text, int length, DWORD sourceIP, WORD sourcePort) {
    ++m_dwReceived;
    if (CSIPLog::IsEnabled()) {
        char socketText[64];
        std::snprintf(socketText, sizeof socketText, "%s:%u", static_cast<const char*>(m_strLocalIP), m_wUDPPort);
        CSIPLog().WriteMessage("", 0, FALSE, DottedText(sourceIP), sourcePort, socketText, "%s", text);
    }
    const BOOL fromProxy = IsFromProxy(sourceIP, sourcePort);
    if (m_bReceiveOnlyFromProxy && !fromProxy) return 0;

    SIPMessage message(FALSE, 0, 0);
    if (DecodeMessage(text, message) != 0) {
        Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, nullptr, text, static_cast<DWORD>(length),
               "SIP message decode failed");
        Alarm(kAlarmProtocol, nullptr, "SIP message decode failed");
        Trace(text, 0, 0, 0);
        // A malformed request is answered 400 (RFC 3261 section 8.2) when the headers read before
        // the fault are enough to address the answer: its Via, From, To, Call-ID and CSeq. Anything
        // less, a response or an ACK, is dropped; so is a request the upper layer's filter refuses.
        if (IsAnswerableMalformedRequest(message)) {
            SIPRequestFilterCallback filter = m_pRequestFilterCallback;
            if (!filter || filter(&message, sourceIP, sourcePort, m_pRequestFilterUser) == 0)
                SendResponse(400, &message, sourceIP, sourcePort);
        }
        return 1;
    }
    const BOOL isResponse = message.IsResponse();
    Trace(text, isResponse, isResponse ? message.GetCSeq().GetMethod() : message.GetMethod(), 0);

    const char* missing = nullptr;
    if (!message.GetCallID().IsPresent() || *message.GetCallID().GetValue() == '\0')
        missing = "Can't find CallID header in message";
    else if (!message.GetFrom().IsPresent())
        missing = "Can't find From header in message";
    else if (!message.GetTo().IsPresent())
        missing = "Can't find To header in message";
    else if (!message.GetCSeq().IsPresent())
        missing = "Can't find CSeq header in message";
    if (missing) {
        Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, message.GetCallID().GetValue(), text,
               static_cast<DWORD>(length), "%s", missing);
        Alarm(kAlarmProtocol, message.GetCallID().GetValue(), missing);
        return 1;
    }

    if (!isResponse) {
        if (SIPRequestFilterCallback filter = m_pRequestFilterCallback)
            if (filter(&message, sourceIP, sourcePort, m_pRequestFilterUser) != 0) return 1;
    }

    // A message cut short (RFC 3261 section 18.3): its header section does not end with the
    // empty line, or its body is shorter than its Content-Length. A request gets 400 and goes no
    // further (no line, no dialog, no transaction); a response is discarded.
    const int bodyStart = SIPMessage::FindBodyStart(text, length);
    const SIPContentLength& contentLength = message.GetContentLength();
    if (bodyStart < 0 || (contentLength.IsPresent() && length - bodyStart < contentLength.GetValue())) {
        Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, message.GetCallID().GetValue(), text,
               static_cast<DWORD>(length), "%s",
               bodyStart < 0 ? "SIP message cut short in its headers" : "SIP message body shorter than Content-Length");
        Alarm(kAlarmProtocol, message.GetCallID().GetValue(), "SIP message cut short");
        if (!isResponse && message.GetMethod() != SIP_METHOD_ACK) SendResponse(400, &message, sourceIP, sourcePort);
        return 1;
    }

    // The key: the Call-ID and the tag this side chose, looked up in its two parts.
    const eString& callID = message.GetCallID().m_strValue;
    const eString& localTag = isResponse ? message.GetFrom().m_strTag : message.GetTo().m_strTag;
    const BYTE keyBucket = eString::Hash8(callID, callID.GetLength(), localTag, localTag.GetLength());
    const WORD line = FindCallID(callID, localTag, keyBucket);
    if (line != 0xFFFF && m_pLines && line < m_nLines + PROXY_LINES) {
        SIPLine& owner = LineAt(line);
        CCriticalSectionLock lock(owner.GetLock());
        // The line may have been released between the look-up and the lock.
        if (FindCallID(callID, localTag, keyBucket) == line) {
            SIPTransaction* transaction = nullptr;
            if (RouteToTransaction(&message, text, length, sourceIP, sourcePort, &transaction, line) == 1) return 0;
            owner.ProcessMessage(message, text, length, sourceIP, sourcePort, transaction);
            return 0;
        }
    }

    SIPGWNotifyAppMessage notifyRecord;
    {
        const BYTE bucket = callID.Hash8();
        CCriticalSectionLock lock(&m_csBuckets[bucket]);
        SIPTransaction* transaction = nullptr;
        if (RouteToTransaction(&message, text, length, sourceIP, sourcePort, &transaction, 0xFFFF) == 1) return 0;
        if (isResponse && transaction) {
            const int method = message.GetCSeq().GetMethod();
            if (method != SIP_METHOD_NOTIFY && method != SIP_METHOD_OPTIONS) return 0;
            notifyRecord = std::as_const(*transaction).GetNotifyRequest();
        }
    }
    if (notifyRecord.m_strHost.GetLength() > 0) {
        if (SIPNotifyResultCallback fn = m_pNotifyResultCallback) fn(&message, &notifyRecord, m_pNotifyResultUser);
        return 0;
    }

    if (!isResponse && message.GetMethod() == SIP_METHOD_INVITE) {
        if (m_bReceiveInviteOnlyFromProxy && !fromProxy) return 0;
        WORD newLine = 0xFFFF;
        int rc;
        if (SIPAllocateLineCallback allocate = m_pAllocateLineCallback)
            rc = allocate(m_pAllocateLineUser, 0xFFFF, FALSE, &newLine, 0xFFFF, 0xFFFF);
        else
            rc = AllocateLine(0xFFFF, FALSE, &newLine, 0xFFFF, 0xFFFF, nullptr);
        if (rc != 0 || newLine >= m_nLines) {
            SendResponse(503, &message, sourceIP, sourcePort);
            return 1;
        }
        LineAt(newLine).ProcessMessage(message, text, length, sourceIP, sourcePort, nullptr);
        return 0;
    }
    if (!isResponse && message.GetMethod() == SIP_METHOD_NOTIFY &&
        std::strcmp(message.GetEvent().GetEvent(), "function-code") == 0 &&
        std::strcmp(message.GetRequestURI().GetUser(), "*59") == 0) {
        ProcessFunctionCodeNotify(&message, sourceIP, sourcePort);
        return 0;
    }
    ProcessUnmatchedMessage(&message, sourceIP, sourcePort);
    return 1;
}

int SIPManager::RouteToTransaction(SIPMessage* message, const char* text, int length, DWORD sourceIP, WORD sourcePort,
                                   SIPTransaction** out, WORD line) {
    auto find = [&](int cseqMethod) -> SIPTransaction* {
        if (line != 0xFFFF) return LineAt(line).FindTransaction(*message, 0xFFFF, 0xFFFF, cseqMethod, TRUE, TRUE);
        return FindTransaction(message, cseqMethod, TRUE, TRUE);
    };
    if (!message->IsResponse()) {
        if (message->GetMethod() == SIP_METHOD_ACK) {
            SIPTransaction* t = find(SIP_METHOD_INVITE);
            *out = t;
            if (!t) return 1;
            return t->RecvMessage(message, sourceIP, sourcePort) == 0 ? 0 : 1;
        }
        SIPTransaction* t = find(0);
        *out = t;
        if (!t) return 0;
        t->RecvMessage(message, sourceIP, sourcePort);
        return 1;
    }
    if (message->GetVias().GetCount() > 1) {
        Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, message->GetCallID().GetValue(), text,
               static_cast<DWORD>(length), "Received a response with more then one Via header");
        Alarm(kAlarmProtocol, message->GetCallID().GetValue(), "Received a response with more then one Via header");
        return 1;
    }
    SIPTransaction* t = find(0);
    *out = t;
    if (!t) {
        // An answer to an INVITE of a line's dialog still concerns the dialog once the INVITE's
        // transaction has ended: a 2xx must be acknowledged (RFC 3261 section 13.2.2.4), and a
        // call given up must still be ended at the peer. The dialog gets it without a transaction.
        if (line != 0xFFFF && message->GetCSeq().GetMethod() == SIP_METHOD_INVITE) return 0;
        Report(kModController, kSevInfo, SIPCTL_SOURCE, __LINE__, message->GetCallID().GetValue(), text,
               static_cast<DWORD>(length), "Received response %d referring to an unknown transaction",
               message->GetStatusCode());
        Alarm(kAlarmProtocol, message->GetCallID().GetValue(), "Received response referring to an unknown transaction");
        return 1;
    }
    const int state = t->GetState();
    if (t->RecvMessage(message, sourceIP, sourcePort) != 0) return 1;
    if (state == SIP_TS_COMPLETED || state == SIP_TS_TERMINATED) return 1;
    // After its 2xx an INVITE has had its answer: only repeats of a 2xx (to acknowledge again)
    // go on, never a late answer of another kind.
    if (state == SIP_TS_CONFIRMING || state == SIP_TS_RECEIVED_FINAL_ANSWER_TO_INVITE)
        return message->GetStatusCode() >= 200 && message->GetStatusCode() < 300 ? 0 : 1;
    return 0;
}

void SIPManager::ProcessUnmatchedMessage(SIPMessage* message, DWORD sourceIP, WORD sourcePort) {
    if (message->IsResponse()) {
        Report(kModController, kSevInfo, SIPCTL_SOURCE, __LINE__, message->GetCallID().GetValue(), nullptr, 0,
               "A response (%d) to %s was recieved to an unkown call/transaction", message->GetStatusCode(),
               GetMethodName(message->GetCSeq().GetMethod()));
        Alarm(kAlarmProtocol, message->GetCallID().GetValue(),
              "A response was received to an unknown call/transaction");
        return;
    }
    switch (message->GetMethod()) {
    case SIP_METHOD_INVITE:
        Report(kModController, kSevError, SIPCTL_SOURCE, __LINE__, message->GetCallID().GetValue(), nullptr, 0,
               "Invite should be handled as a new call");
        SendResponse(500, message, sourceIP, sourcePort);
        return;
    case SIP_METHOD_ACK: return;
    case SIP_METHOD_CANCEL:
        if (!m_bStateless) SendResponse(481, message, sourceIP, sourcePort);
        return;
    case SIP_METHOD_OPTIONS:
    case SIP_METHOD_PING: SendResponse(200, message, sourceIP, sourcePort); return;
    case SIP_METHOD_REGISTER:
    case SIP_METHOD_INFO:
    case SIP_METHOD_COMET:
    case SIP_METHOD_SUBSCRIBE:
    case SIP_METHOD_NOTIFY:
    case SIP_METHOD_MESSAGE: SendResponse(405, message, sourceIP, sourcePort); return;
    default: SendResponse(481, message, sourceIP, sourcePort); return;
    }
}

void SIPManager::ProcessFunctionCodeNotify(SIPMessage* message, DWORD sourceIP, WORD sourcePort) {
    const char* hvUser = std::as_const(*message).GetHVUser().GetUser();
    const char* fromUser = message->GetFrom().GetUser();
    SIPLine* match = nullptr;
    for (DWORD i = 0; i < m_nLines && !match; ++i) {
        SIPLine& line = LineAt(i);
        if (!line.IsPagingCall(0)) continue;
        const eString user = line.GetPrivateUser(0);
        const eString dnis = line.GetDNIS(0);
        if (user.GetLength() > 0 && dnis.GetLength() > 0 && user == hvUser && dnis == fromUser) match = &line;
    }
    if (!match) return;
    SIPTransaction* t = CreateManagerTransaction(TRUE, 32000);
    if (!t) return;
    t->RecvMessage(message, sourceIP, sourcePort);
    const int status = match->NotifyFunctionCode(*message, 0, 0) != 0 ? 481 : 200;
    t->SendResponse(status);
    MoveTransaction(t);
}

// ---- Call-ID table ------------------------------------------------------------------------------

WORD SIPManager::FindCallID(const eString& key) { return FindCallID(key, eString(), key.Hash8()); }

WORD SIPManager::FindCallID(const eString& callID, const eString& tag, BYTE bucket) {
    const int callIDLength = callID.GetLength(), tagLength = tag.GetLength();
    const char* id = callID;
    const char* t = tag;
    CCriticalSectionLock lock(&m_csCallID);
    for (const CLineID* e = m_pCallIDBuckets[bucket]; e; e = e->m_pNext) {
        const char* key = e->m_strKey;
        if (e->m_strKey.GetLength() == callIDLength + tagLength && std::memcmp(key, id, callIDLength) == 0 &&
            std::memcmp(key + callIDLength, t, tagLength) == 0)
            return e->m_wLine;
    }
    return 0xFFFF;
}

int SIPManager::AddCallID(const eString& key, WORD line) {
    CLineID* entry = new CLineID(key, line);
    CCriticalSectionLock lock(&m_csCallID);
    CLineID*& head = m_pCallIDBuckets[entry->m_bHash];
    entry->m_pNext = head;
    if (head) head->m_pPrev = entry;
    head = entry;
    ++m_dwCallIDEntries;
    return 0;
}

int SIPManager::RemoveCallID(const eString& key) {
    CCriticalSectionLock lock(&m_csCallID);
    CLineID*& head = m_pCallIDBuckets[key.Hash8()];
    for (CLineID* e = head; e; e = e->m_pNext) {
        if (e->m_strKey != key) continue;
        if (e->m_pPrev)
            e->m_pPrev->m_pNext = e->m_pNext;
        else
            head = e->m_pNext;
        if (e->m_pNext) e->m_pNext->m_pPrev = e->m_pPrev;
        delete e;
        --m_dwCallIDEntries;
        return 0;
    }
    Report(kModController, kSevError, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0, "Can't remove the line id %s",
           static_cast<const char*>(key));
    return 0;
}

DWORD SIPManager::GetCallIDEntryCount() {
    CCriticalSectionLock lock(&m_csCallID);
    return m_dwCallIDEntries;
}

void SIPManager::GenerateCallID(WORD line, eString& out) {
    // The random part comes from the OS-seeded generator, so that a Call-ID cannot be predicted
    // from the ones a peer has seen.
    // "L" line "-C" counter "-" seed, written by hand: one is made for every call.
    char seed[17];
    char text[64];
    CCriticalSectionLock lock(&m_csCallID);
    FormatHex16(static_cast<unsigned long long>(Random64()), seed);
    m_strCallIDSeed.Assign(seed, 16);
    ++m_dwCallIDCounter;
    char* p = text;
    *p++ = 'L';
    p = std::to_chars(p, text + 12, static_cast<unsigned>(line)).ptr;
    *p++ = '-';
    *p++ = 'C';
    p = std::to_chars(p, text + 30, static_cast<unsigned>(m_dwCallIDCounter)).ptr;
    *p++ = '-';
    std::memcpy(p, seed, 16);
    p += 16;
    out.Assign(text, static_cast<int>(p - text));
}

// ---- Call-line allocation ------------------------------------------------------------------------

int SIPManager::AllocateLine(WORD index, BOOL reuse, WORD* outLine, WORD first, WORD last, const int* busy) {
    CCriticalSectionLock lock(&m_csLine);
    if (index == 0xFFFF) {
        if (reuse) {
            Report(kModController, kSevError, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0,
                   "An unknown line can't be reused");
            return 1;
        }
        if (m_nLines == 0) return 1;  // nothing to scan (and nothing to take a modulo of)
        const DWORD n = m_nLines;
        DWORD from, count;
        if (m_bLockNextLine) {
            from = (m_wLastLine >= n - 1) ? 0 : m_wLastLine + 1u;
            count = n;
        } else {
            // Clamped to the call lines: a range beyond them names no line that exists.
            DWORD lo = first == 0xFFFF ? 0 : first;
            DWORD hi = last == 0xFFFF ? n - 1 : last;
            if (hi > n - 1) hi = n - 1;
            if (lo > hi) return 1;
            from = lo;
            count = hi - lo + 1;
        }
        for (int pass = 0; pass < (busy ? 2 : 1); ++pass) {
            for (DWORD k = 0; k < count; ++k) {
                const DWORD i = (from + k) % n;
                if (m_pLineInUse[i]) continue;
                if (pass == 0 && busy && busy[i] != 0) continue;
                m_pLineInUse[i] = 1;
                *outLine = static_cast<WORD>(i);
                m_wLastLine = static_cast<WORD>(i);
                ++m_dwLinesInUse;
                return 0;
            }
        }
        return 1;
    }
    if (index >= m_nLines) return 1;
    if (m_pLineInUse[index] && reuse) return 0;
    if (!m_pLineInUse[index] && !reuse) {
        m_pLineInUse[index] = 1;
        ++m_dwLinesInUse;
        return 0;
    }
    return 1;
}

int SIPManager::FreeLine(WORD line) {
    if (line >= m_nLines) {
        Report(kModController, kSevError, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0, "FreeLine: Line %d >= %d", line,
               static_cast<int>(m_nLines));
        return 1;
    }
    CCriticalSectionLock lock(&m_csLine);
    if (m_pLineInUse[line]) {
        m_pLineInUse[line] = 0;
        --m_dwLinesInUse;
    }
    return 0;
}

BOOL SIPManager::IsLocked(WORD line) {
    if (line >= m_nLines) {
        Report(kModController, kSevError, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0, "IsLocked: Line %d >= %d", line,
               static_cast<int>(m_nLines));
        return FALSE;
    }
    CCriticalSectionLock lock(&m_csLine);
    return m_pLineInUse[line] ? TRUE : FALSE;
}
