// SIPManager: the UDP socket, Send (through which every SIP text leaves), the relay that every
// transaction uses as its send callback, the manager's own answers, the STUN answer, and the
// manager-level transaction table with the timer pass of the retransmission thread.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "platform/hostname.h"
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

using namespace sipctl;

namespace {
// The target is 4,194,304 bytes; AllocateSocketBuffers halves from there, so the sizes it tries
// run 4 MB, 2 MB, 1 MB and so on down to the 4096-byte minimum.
constexpr DWORD kSocketBufferTarget = 16 * 262144;
}  // namespace

// ---- Socket ------------------------------------------------------------------------------------

int SIPManager::OpenSocket(const char* localIP) {
    // Returns 0 on success and 1 on any failure, each failure reported first; a failure after the
    // socket is opened leaves m_hUDPSocket holding the handle, and CloseSocket is what closes it.
    CSocketAddress local;
    local.SetPort(m_wUDPPort);
    // An explicit local IP must be dotted IPv4 text, and an empty string counts as none; either
    // way m_strLocalIP keeps the text that Send later logs as the local side of the socket.
    if (localIP && *localIP) {
        DWORD address = 0;
        if (!ParseDottedIPv4(localIP, &address)) {
            Report(kModController, kSevError, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0,
                   "inet_addr() failed. Requested IP address is %s", localIP);
            return 1;
        }
        local.SetAddress(address);
        m_strLocalIP = localIP;
    } else {
        DWORD address = 0;
        // This path reports nothing itself when GetThisComputersAddress fails; the caller only
        // sees 1.
        if (GetThisComputersAddress(&address) != 0) return 1;
        local.SetAddress(address);
        m_strLocalIP = DottedText(address);
    }
    m_hUDPSocket = SocketOpenUdp();
    if (m_hUDPSocket == INVALID_SOCKET) {
        Report(kModController, kSevError, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0,
               "Can't m_hUDPSocket = socket(), status=%d.", WSAGetLastError());
        return 1;
    }
    if (SocketBind(m_hUDPSocket, local) == SOCKET_ERROR) {
        Report(kModController, kSevError, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0,
               "Can't bind(m_hUDPSocket,...) status=%d.", WSAGetLastError());
        return 1;
    }
    // Port 0 let the system choose: the port actually bound is the one the lines announce.
    CSocketAddress bound;
    // If the query fails, m_wUDPPort keeps the requested value, which for a request of port 0
    // stays 0.
    if (SocketGetLocalAddress(m_hUDPSocket, &bound) == 0) m_wUDPPort = bound.Port();
    // The receive thread waits in its batch receive itself, up to kRecvWaitMs at a time so that
    // it sees a stop; sends never wait (SocketSendTo), as on a non-blocking socket.
    if (SocketSetReceiveTimeout(m_hUDPSocket, kRecvWaitMs) == SOCKET_ERROR) {
        Report(kModController, kSevError, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0,
               "Can't setsockopt(m_hUDPSocket, SO_RCVTIMEO), status=%d.", WSAGetLastError());
        return 1;
    }
    // 250 calls answered at once put a burst of small datagrams on this socket. The kernel
    // charges each datagram's whole buffer (a few times its size) to the receive buffer, so the
    // socket asks for 16 times the 256 KB such a gateway is sized for elsewhere; the kernel caps
    // it at its own maximum and the halving below settles for less.
    if (AllocateSocketBuffers(kSocketBufferTarget, 4096) != 0) {
        Report(kModController, kSevError, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0,
               "AllocateSocketBuffers(target=%d, min=%d) failed.", static_cast<int>(kSocketBufferTarget), 4096);
        return 1;
    }
    // Logs the port read back after bind, so with port 0 requested the log shows the port the
    // system picked.
    Report(kModController, kSevInfo, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0,
           "SIP User Agent started with IP address %s port %d", static_cast<const char*>(m_strLocalIP), m_wUDPPort);
    return 0;
}

// For each buffer in turn, tries sizes from target downward by halving until one set call
// succeeds, then reads back what the kernel granted. Only a failed read-back, or a granted size
// below minimum, makes the call return 1. If every set fails, the socket's default size still
// passes when it is at least minimum. With target 4194304 and minimum 4096 at most 11 sizes are
// tried, 4194304 down to 4096.
int SIPManager::AllocateSocketBuffers(DWORD target, DWORD minimum) {
    for (SocketBuffer which : {SocketBuffer::Receive, SocketBuffer::Send}) {
        // The size > 0 test ends the loop when minimum is 0, where size >= minimum always holds
        // for an unsigned value and halving would stall at 0.
        for (DWORD size = target; size >= minimum && size > 0; size >>= 1)
            if (SocketSetBufferSize(m_hUDPSocket, which, size) == 0) break;
        DWORD granted = 0;
        if (SocketGetBufferSize(m_hUDPSocket, which, &granted) == SOCKET_ERROR) {
            Report(kModController, kSevError, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0,
                   which == SocketBuffer::Receive ? "Can't getsockopt(SO_RCVBUF), status=%d."
                                                  : "Can't getsockopt(SO_SNDBUF), status=%d.",
                   WSAGetLastError());
            return 1;
        }
        // The check is on the read-back value because the kernel may cap the size that was set.
        if (granted < minimum) return 1;
    }
    return 0;
}

void SIPManager::CloseSocket() {
    // The exclusive lock waits for every Send or STUN answer holding the shared lock to leave, so
    // none is inside a send call when the handle closes; later sends find INVALID_SOCKET.
    std::unique_lock lock(m_socketLock);
    if (m_hUDPSocket != INVALID_SOCKET) SocketClose(m_hUDPSocket);
    m_hUDPSocket = INVALID_SOCKET;
}

// ---- Sending -----------------------------------------------------------------------------------

int SIPManager::Send(const char* text, const char* host, WORD port, const char* trunk) {
    // Returns 0 when the whole text went out, 1 for a resolve failure, a would-block or a short
    // send, and 5 for any other send error.
    eString destination(host ? host : "");
    WORD destinationPort = port;
    // Only a stateless manager fails over, and never for a REGISTER, which keeps its destination;
    // if the proxy is down but GetNextActiveProxy finds no other, the original destination is
    // used.
    if (m_bStateless && std::strncmp(text, "REGISTER", 8) != 0 && IsProxyDown(destination, port, trunk) == 1) {
        eString next;
        WORD nextPort = 0;
        if (GetNextActiveProxy(next, &nextPort, trunk) == 0) {
            destination = next;
            destinationPort = nextPort;
        }
    }
    // The log shows the destination after any fail-over, with the local socket written as ip:port.
    if (CSIPLog::IsEnabled()) {
        char socketText[64];
        std::snprintf(socketText, sizeof socketText, "%s:%u", static_cast<const char*>(m_strLocalIP), m_wUDPPort);
        CSIPLog().WriteMessage("", 0, TRUE, destination, destinationPort, socketText, "%s", text);
    }
    Trace(text, 0, 0, 1);
    DWORD address = 0;
    // When resolving is not allowed on this thread, the reported error is WSATRY_AGAIN rather than
    // the thread's last socket error.
    if (ResolveIPv4(destination, &address) != 0) {
        Report(kModController, kSevError, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0,
               "Can't gethostbyname(%s), WSAGetLastError()=%d", static_cast<const char*>(destination),
               IsResolverForbiddenOnThisThread() ? WSATRY_AGAIN : WSAGetLastError());
        return 1;
    }
    const std::size_t length = std::strlen(text);
    const CSocketAddress to(address, destinationPort);
    int sent;
    int error = 0;
    {
        // The shared lock lets sends from several threads run together; only CloseSocket excludes
        // them. m_dwSent is raised before the send, so it counts attempts, including ones that
        // fail.
        std::shared_lock lock(m_socketLock);
        ++m_dwSent;
        sent = SocketSendTo(m_hUDPSocket, text, length, to);
        // The error code is taken right after the failing call, before any other socket call on
        // this thread can change it.
        if (sent == SOCKET_ERROR) error = WSAGetLastError();
    }
    if (sent == SOCKET_ERROR) {
        Report(kModController, kSevError, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0,
               "Sendto failed, WSAGetLastError=%d, IPAddr=%s, port=%d", error, static_cast<const char*>(destination),
               destinationPort);
        // A would-block maps to 1, the same code as a resolve failure or short send; every other
        // send error maps to 5.
        return error == WSAEWOULDBLOCK ? 1 : 5;
    }
    if (static_cast<std::size_t>(sent) < length) {
        Report(kModController, kSevError, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0,
               "Sendto sent %d bytes expected %d bytes", sent, static_cast<int>(length));
        return 1;
    }
    return 0;
}

// Every manager-level transaction sends through this static relay, with user carrying the
// SIPManager, as CreateManagerTransaction sets up; the unnamed arguments are ignored, and a null
// user yields 1 without sending.
int SIPManager::SendRelay(const char* text, const char* destIP, WORD destPort, const char* trunk, const char*, WORD,
                          BOOL, int, void* user) {
    return user ? static_cast<SIPManager*>(user)->Send(text, destIP, destPort, trunk) : 1;
}

int SIPManager::SendResponse(int status, SIPMessage* request, DWORD sourceIP, WORD sourcePort) {
    // A bare response of the given status; SendResponseMessage fills in everything taken from the
    // request.
    SIPMessage response(TRUE, 0, status);
    return SendResponseMessage(&response, request, sourceIP, sourcePort);
}

int SIPManager::SendResponseMessage(SIPMessage* response, SIPMessage* request, DWORD sourceIP, WORD sourcePort) {
    // CSeq, Call-ID, Via, From and To are copied from the request so the response matches its
    // transaction; the trunk is copied too, so Send's fail-over looks at the same trunk.
    response->GetCSeq() = request->GetCSeq();
    response->GetCallID() = request->GetCallID();
    response->GetVias() = request->GetVias();
    response->SetFrom(request->GetFrom());
    response->SetTo(request->GetTo());
    response->GetTrunk().SetValue(std::as_const(*request).GetTrunk().GetValue());
    if (m_bEnableUserAgentHeader) response->GetServer().SetValue(GetSIPGatewayUserAgent());
    // The Timestamp header is echoed only when the request carried a non-empty one.
    if (*request->GetTimestamp().GetValue()) response->GetTimestamp() = request->GetTimestamp();
    // Only a 405 response turns on sending its Allow header.
    if (response->GetStatusCode() == 405) response->GetAllow().SetSend(TRUE);

    char buffer[TEXT_SIZE];
    char* cursor = buffer;
    unsigned room = sizeof buffer;
    buffer[0] = '\0';
    // Encode advances cursor and shrinks room; a response that overflows TEXT_SIZE is flagged as
    // truncated and dropped rather than sent cut short.
    response->Encode(&cursor, &room);
    if (response->IsTruncated()) {
        Report(kModController, kSevError, SIPCTL_SOURCE, __LINE__, request->GetCallID().GetValue(), nullptr, 0,
               "Response %d does not fit into %d bytes and is not sent", response->GetStatusCode(),
               static_cast<int>(TEXT_SIZE));
        return 1;
    }
    eString host;
    WORD port = 0;
    const SIPVia* top = response->GetVias().GetAt(0);
    // Routing order: a known source address wins, but only when both IP and port are nonzero, so
    // the answer goes back where the request came from; otherwise the top Via's host and port;
    // with neither, the response is reported and alarmed and not sent.
    if (sourceIP != 0 && sourcePort != 0) {
        host = DottedText(sourceIP);
        port = sourcePort;
    } else if (top) {
        host = top->GetHost();
        port = top->GetPort();
    } else {
        Report(kModController, kSevError, SIPCTL_SOURCE, __LINE__, request->GetCallID().GetValue(), buffer,
               static_cast<DWORD>(std::strlen(buffer)), "Response cannot be sent without Via header");
        Alarm(kAlarmProtocol, request->GetCallID().GetValue(), "Response cannot be sent without Via header");
        return 1;
    }
    // Because a response's text never starts with REGISTER, a stateless manager may redirect it
    // through Send's proxy fail-over like any request.
    return Send(buffer, host, port, response->GetTrunk().GetValue());
}

int SIPManager::SendSTUNResponse(const BYTE* request, int length, DWORD sourceIP, WORD sourcePort) {
    // A Binding Success Response that echoes the request's transaction identifier; it carries no
    // byte that was not in the request.
    if (length < STUN_HEADER_SIZE) return 1;
    // The answer is always exactly STUN_HEADER_SIZE bytes: its first four bytes are fixed and the
    // rest are copied from the request, so bytes after the request's header are ignored.
    BYTE answer[STUN_HEADER_SIZE] = {0x01, 0x01, 0x00, 0x00};
    std::memcpy(answer + 4, request + 4, STUN_HEADER_SIZE - 4);
    const CSocketAddress to(sourceIP, sourcePort);
    // Held as a shared lock like Send's, so CloseSocket cannot close the handle during this send.
    std::shared_lock lock(m_socketLock);
    return SocketSendTo(m_hUDPSocket, answer, sizeof answer, to) == STUN_HEADER_SIZE ? 0 : 1;
}

// ---- Manager-level transactions -------------------------------------------------------------------

SIPTransaction* SIPManager::CreateManagerTransaction(BOOL userAgentHeader, DWORD t64) {
    // With nothrow the call returns nullptr when allocation fails, so callers must check it. Each
    // such transaction sends through SendRelay with this manager as its user pointer.
    return new (std::nothrow)
        SIPTransaction(FALSE, &SIPManager::SendRelay, this, 0, userAgentHeader, 0xFFFF, 0xFFFF, 9000, 10000, FALSE,
                       FALSE, TRUE, FALSE, 0, nullptr, 0, 32000, 300000, 500, 4000, 20000, t64, FALSE, 0);
}

SIPTransaction* SIPManager::FindTransaction(const SIPMessage* message, int cseqMethod, BOOL sameMethod,
                                            BOOL branchMatching) {
    // A missing or empty Call-ID matches nothing, since it selects no bucket.
    const char* callId = message->GetCallID().GetValue();
    if (!callId || !*callId) return nullptr;
    // The bucket is the 8-bit hash of the Call-ID text, the same hash MoveTransaction uses, so a
    // transaction is found in the bucket it was put in.
    const BYTE bucket = eString(callId).Hash8();
    CCriticalSectionLock lock(&m_csBuckets[bucket]);
    for (SIPTransaction* t = m_pTransactionBuckets[bucket]; t; t = t->m_pNext) {
        // Reliable copies are never returned; the first other transaction whose Match returns 0
        // is.
        if (t->GetType() == SIP_TT_RELIABLE_COPY) continue;
        if (t->Match(message, cseqMethod, sameMethod, 0, branchMatching, 0) == 0) return t;
    }
    return nullptr;
}

void SIPManager::MoveTransaction(SIPTransaction* transaction) {
    if (!transaction) return;
    // Links are cleared first because the transaction may arrive from a line's list; 0xFFFF for
    // line and dialog marks it as owned by no line, the value ReportTimedOutInvite tests for.
    transaction->m_pPrev = transaction->m_pNext = nullptr;
    transaction->SetLine(0xFFFF);
    transaction->SetDialog(0xFFFF);
    if (m_bEnableTransactionLog)
        CSIPLog().WriteTransactionState(transaction->GetCallID(), transaction, static_cast<int>(transaction->GetCSeq()),
                                        GetMethodName(transaction->GetMethod()),
                                        GetTransactionStateName(transaction->GetState()), 0,
                                        "SIPManager::MoveTransaction() Line=%d", 0xFFFF);
    const BYTE bucket = eString(transaction->GetCallID()).Hash8();
    CCriticalSectionLock lock(&m_csBuckets[bucket]);
    // Pushed at the head of its bucket under that bucket's lock, so newer transactions are matched
    // first.
    transaction->m_pNext = m_pTransactionBuckets[bucket];
    if (transaction->m_pNext) transaction->m_pNext->m_pPrev = transaction;
    m_pTransactionBuckets[bucket] = transaction;
    ++m_dwTransactions;
}

// Takes no lock itself; the timer pass calls it with the bucket's lock held. The bucket is
// searched first, so a transaction not in it is reported and left linked, and nullptr comes back,
// which DeleteTransaction then deletes to no effect.
SIPTransaction* SIPManager::UnlinkTransaction(SIPTransaction* transaction, BYTE bucket) {
    if (m_bEnableTransactionLog)
        CSIPLog().WriteTransactionState(transaction->GetCallID(), transaction, static_cast<int>(transaction->GetCSeq()),
                                        GetMethodName(transaction->GetMethod()),
                                        GetTransactionStateName(transaction->GetState()), 0,
                                        "SIPManager::DeleteTransaction() Line=%d", 0xFFFF);
    SIPTransaction* t = m_pTransactionBuckets[bucket];
    while (t && t != transaction) t = t->m_pNext;
    if (!t) {
        Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0,
               "Can't delete the transaction(%lld), Method=%s, CSeq=%d",
               static_cast<long long>(reinterpret_cast<intptr_t>(transaction)), GetMethodName(transaction->GetMethod()),
               static_cast<int>(transaction->GetCSeq()));
        return nullptr;
    }
    // A transaction with no m_pPrev is the bucket's head, so the head pointer moves to its
    // successor.
    if (t->m_pPrev)
        t->m_pPrev->m_pNext = t->m_pNext;
    else
        m_pTransactionBuckets[bucket] = t->m_pNext;
    if (t->m_pNext) t->m_pNext->m_pPrev = t->m_pPrev;
    // Links are cleared so a later MoveTransaction or list walk follows no stale pointer.
    t->m_pPrev = t->m_pNext = nullptr;
    --m_dwTransactions;
    return t;
}

void SIPManager::DeleteTransaction(SIPTransaction* transaction, BYTE bucket) {
    delete UnlinkTransaction(transaction, bucket);
}

void SIPManager::ReportTimedOutInvite(SIPTransaction* t, WORD line) {
    // A line of 0xFFFF marks an INVITE from the manager's table, reported without a line number.
    if (line != 0xFFFF)
        Report(kModController, kSevError, SIPCTL_SOURCE, __LINE__, t->GetCallID(), nullptr, 0,
               "Line: %d INVITE timed out using proxy %s : %d", line, t->GetDestIP(), t->GetDestPort());
    else
        Report(kModController, kSevError, SIPCTL_SOURCE, __LINE__, t->GetCallID(), nullptr, 0,
               "INVITE timed out using proxy %s : %d", t->GetDestIP(), t->GetDestPort());
    Alarm(kAlarmProtocol, t->GetCallID(), "INVITE timed out");
    // An unanswered INVITE means its proxy failed (the stateless gateway de-registers the device
    // behind it instead).
    if (m_bStateless)
        DeregisterDevice(t);
    else
        SetProxyState(t->GetDestIP(), t->GetDestPort(), FALSE, nullptr, TRUE);
}

bool SIPManager::HasOpenCallExchanges() {
    // Lines are checked first, then every bucket, each under its own lock taken one at a time, so
    // a caller holds at most one bucket lock.
    for (DWORD i = 0; m_pLines && i < m_nLines; ++i)
        if (LineAt(i).HasOpenCallExchange()) return true;
    // Transactions of released lines that went on at the manager (a BYE of an offered call).
    for (int b = 0; b < BUCKETS; ++b) {
        CCriticalSectionLock lock(&m_csBuckets[b]);
        for (const SIPTransaction* t = m_pTransactionBuckets[b]; t; t = t->m_pNext)
            if (SIPLine::IsOpenCallExchange(*t)) return true;
    }
    return false;
}

void SIPManager::ProcessTransactionTimers() {
    DWORD proxies;
    {
        // The trunk lock is held only to read the proxy count, not across the sweep.
        CCriticalSectionLock lock(&m_csTrunk);
        proxies = m_dwProxies;
    }
    // Sweeps the lines plus the active proxies, capped at PROXY_LINES extra; with 100 lines and 3
    // proxies, indexes 0 to 102 are swept if PROXY_LINES is at least 3.
    for (DWORD i = 0; m_pLines && i < m_nLines + proxies && i < m_nLines + PROXY_LINES; ++i) {
        SIPLine& line = LineAt(i);
        CCriticalSectionLock lock(line.GetLock());
        line.CheckGlareRetries();
        // A line without transactions only ends its spent remnants and is done.
        if (line.GetTransactionCount() == 0) {
            line.EndSpentRemnants();
            continue;
        }
        if (m_bEnableMitelAlertTimeout && line.CheckMitelAlertTimeout(0) != 0) continue;
        SIPTransaction* t = line.GetTransactionList();
        // One time stamp per line, so all its transactions are judged against the same now.
        const DWORD now = GetTickCount();
        while (t) {
            // The successor is saved first because t may be deleted or moved below.
            SIPTransaction* next = t->m_pNext;
            const int code = t->ProcessTimers(now);
            if (code == SIP_TIMER_INVITE_TIMEOUT) ReportTimedOutInvite(t, static_cast<WORD>(i));
            if (code == SIP_TIMER_TIMED_OUT || code == SIP_TIMER_INVITE_TIMEOUT || code == SIP_TIMER_STUCK ||
                code == SIP_TIMER_NO_ALERTING) {
                line.OnTransactionTimeout(t, code);
                // The event this raised may have released the line, handing its transactions
                // (this one and the next) to the manager's table: this line's pass ends there.
                // A release keeps a given-up call's own transactions on the line, so either may
                // have stayed.
                if (!line.HasTransaction(t)) break;
                // If the next transaction left the line but t stayed, t is deleted here, except
                // after a no-alerting time-out, and the pass stops since next is no longer on this
                // list.
                if (next && !line.HasTransaction(next)) {
                    if (code != SIP_TIMER_NO_ALERTING) line.DeleteTransaction(t);
                    break;
                }
            }
            // A no-alerting time-out is not in this list, so that transaction stays on the line
            // after its time-out is handled.
            if (code == SIP_TIMER_FINISHED || code == SIP_TIMER_TIMED_OUT || code == SIP_TIMER_INVITE_TIMEOUT ||
                code == SIP_TIMER_STUCK)
                line.DeleteTransaction(t);
            t = next;
        }
        line.EndSpentRemnants();
    }
    // Device notifications of the kinds that answer a time-out with the event NOTIFY: sent once
    // the sweep has left the bucket (the new transaction goes to a bucket of its own).
    std::vector<SIPGWNotifyAppMessage> resend;
    // INVITEs of released lines that timed out: taken out of the table and reported once the
    // sweep has left the bucket, since the report may take a proxy line's lock (the stateless
    // de-registration) or raise a trunk event, and a line's lock comes before a bucket's (the
    // lock order in sipmanager.h).
    std::vector<std::unique_ptr<SIPTransaction>> timedOutInvites;
    for (int b = 0; b < BUCKETS; ++b) {
        CCriticalSectionLock lock(&m_csBuckets[b]);
        SIPTransaction* t = m_pTransactionBuckets[b];
        const DWORD now = GetTickCount();
        while (t) {
            SIPTransaction* next = t->m_pNext;
            // Each bucket gets its own time stamp, taken under that bucket's lock.
            const int code = t->ProcessTimers(now);
            SIPGWNotifyAppMessage* notify = t->FindNotifyRequest();
            if (notify && notify->m_strHost.GetLength() > 0) {
                SIPGWNotifyAppMessage& record = *notify;
                SIPNotifyResultCallback fn = m_pNotifyResultCallback;
                // A timed-out notification of an event kind is copied for resending after the
                // sweep; other notifications get the result callback at once with a made-up 202
                // when accepted or 408 when timed out, called while the bucket lock is held.
                if (code == SIP_TIMER_TIMED_OUT && IsNotifyEventKind(record)) {
                    if (fn) resend.push_back(record);
                } else if ((code == SIP_TIMER_NOTIFY_ACCEPTED || code == SIP_TIMER_TIMED_OUT) && fn) {
                    SIPMessage made(TRUE, SIP_METHOD_NOTIFY, code == SIP_TIMER_NOTIFY_ACCEPTED ? 202 : 408);
                    made.GetCSeq().SetMethod(SIP_METHOD_NOTIFY);
                    fn(&made, &record, m_pNotifyResultUser);
                }
            }
            // A timed-out INVITE is unlinked, not deleted; the unique_ptr deletes it when the
            // function ends, and a null entry from a failed unlink is skipped below.
            if (code == SIP_TIMER_INVITE_TIMEOUT)
                timedOutInvites.emplace_back(UnlinkTransaction(t, static_cast<BYTE>(b)));
            else if (code == SIP_TIMER_FINISHED || code == SIP_TIMER_TIMED_OUT || code == SIP_TIMER_STUCK ||
                     code == SIP_TIMER_NO_ALERTING)
                DeleteTransaction(t, static_cast<BYTE>(b));
            t = next;
        }
    }
    // Reports run after every bucket lock is released, keeping the line-before-bucket lock order.
    for (const std::unique_ptr<SIPTransaction>& t : timedOutInvites)
        if (t) ReportTimedOutInvite(t.get(), 0xFFFF);
    // Resends run last, outside every lock, since each creates a new transaction in some bucket.
    for (SIPGWNotifyAppMessage& record : resend) ResendAsNotifyEvent(&record);
}
