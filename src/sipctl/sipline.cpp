// SIPLine: the record, its transaction and dialog lists, the dispatch of a received message to a
// dialog (with the split of a forked INVITE into sibling dialogs), the event relay and the
// housekeeping entry points of the manager's threads.
#include "sipctl/sipline.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "sipctl/sipdialog.h"
#include "sipctl/sipmanager.h"
#include "sipctl/sipreport.h"
#include "sipctl/siptransaction.h"
#include "sipmsg/sipdef.h"
#include "sipmsg/siplog.h"
#include "toolkit/registry.h"

using namespace sipctl;

namespace {
long long Identity(const void* p) { return static_cast<long long>(reinterpret_cast<intptr_t>(p)); }
}  // namespace

SIPLine::SIPLine() {
    CCriticalSectionLock lock(&m_csLine);
    m_Settings.Read(kModController, nullptr, TRUE);
    BOOL log = FALSE;
    GetBOOLFromRegistry(kModController, "EnableTransactionLog", &log, FALSE, TRUE);
    m_bTransactionLog = log;
    Reset();
}

SIPLine::~SIPLine() {
    m_STUNClient.Stop();  // its thread ends before anything of the line goes
    CCriticalSectionLock lock(&m_csLine);
    DeleteAllDialogs();
    for (SIPDialog* d : m_Remnants) delete d;
    m_Remnants.clear();
    for (SIPDialog* d : m_RetiredDialogs) delete d;
    m_RetiredDialogs.clear();
    while (m_pTransactions) {
        SIPTransaction* next = m_pTransactions->m_pNext;
        delete m_pTransactions;
        m_pTransactions = next;
    }
    m_nTransactions = 0;
}

void SIPLine::SetEventCallback(SIPEventCallback fn, void* user) {
    CCriticalSectionLock lock(&m_csLine);
    m_pEventCallback = fn;
    m_pEventUser = user;
}

int SIPLine::Reset() {
    CCriticalSectionLock lock(&m_csLine);
    m_pCurrentDialog = nullptr;
    m_bForked = FALSE;
    m_bConnected = FALSE;
    DeleteAllDialogs();
    m_bIncoming = FALSE;
    m_wLastDialog = 0;
    return 0;
}

int SIPLine::Release() {
    CCriticalSectionLock lock(&m_csLine);
    // A placed call whose exchange with the peer is still open keeps its dialog, its
    // transactions and its entry until it has ended there (siplineremnants.cpp).
    KeepOpenExchanges();
    ClearTransactions();
    if (m_pManager) {
        // Sibling dialogs of a forked call share their Call-ID and tag, and so their one entry:
        // each key is removed once, and none that a kept dialog still uses.
        std::vector<eString> removed;
        for (const SIPDialog* d : m_Remnants) removed.push_back(eString(d->GetCallID()) + d->GetLocalTagText());
        auto remove = [&](const eString& key) {
            for (const eString& k : removed)
                if (k == key) return;
            m_pManager->RemoveCallID(key);
            removed.push_back(key);
        };
        for (SIPDialog* d = m_pDialogs; d; d = d->m_pNext) {
            const eString key(d->GetCallID());
            if (m_bIncoming) {
                remove(key);
                if (*d->GetLocalTagText()) remove(key + d->GetLocalTagText());
            } else {
                remove(key + d->GetLocalTagText());
            }
        }
    }
    Reset();
    return m_pManager ? m_pManager->FreeLine(m_wLine) : 0;
}

// ---- Transactions ------------------------------------------------------------------------------

SIPTransaction* SIPLine::CreateTransaction(const char* callID, WORD line, WORD dialog, BOOL withAlertingTimeout) {
    const CSIPControllerSettings& s = m_Settings;
    SIPTransaction* t = new (std::nothrow) SIPTransaction(
        FALSE, &SIPManager::SendRelay, m_pManager, 0, m_bUserAgentHeader, line, dialog, s.m_dwInviteTimeout, 10000,
        FALSE, m_bTransactionLog, TRUE, FALSE, withAlertingTimeout ? s.m_dwAlertingTimeout : 0, nullptr, 0,
        s.m_dwTransactionTimeout, s.m_dwTransactionCleanTimeout, s.m_dwT1Timer, s.m_dwT2Timer, s.m_dwT4Timer,
        s.m_dw64T1Timer, s.m_bOnlyOneInfo, 0);
    if (!t) return nullptr;
    if (callID) t->SetCallID(callID);
    t->m_pNext = m_pTransactions;
    if (m_pTransactions) m_pTransactions->m_pPrev = t;
    m_pTransactions = t;
    ++m_nTransactions;
    if (m_bTransactionLog)
        CSIPLog().WriteTransactionState(callID ? callID : "", t, 0, "", "", 0, "SIPLine::CreateTransaction() Line=%d",
                                        m_wLine);
    return t;
}

bool SIPLine::HasTransaction(const SIPTransaction* t) const {
    for (const SIPTransaction* p = m_pTransactions; p; p = p->m_pNext)
        if (p == t) return true;
    return false;
}

void SIPLine::DeleteTransaction(SIPTransaction* transaction) {
    SIPTransaction* t = m_pTransactions;
    while (t && t != transaction) t = t->m_pNext;
    if (!t) {
        Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0,
               "Can't delete the transaction(%lld), Method=%s, CSeq=%d, TransactionList=%d, head=%lld",
               Identity(transaction), transaction ? GetMethodName(transaction->GetMethod()) : "",
               transaction ? static_cast<int>(transaction->GetCSeq()) : 0, m_nTransactions, Identity(m_pTransactions));
        return;
    }
    if (t->m_pPrev)
        t->m_pPrev->m_pNext = t->m_pNext;
    else
        m_pTransactions = t->m_pNext;
    if (t->m_pNext) t->m_pNext->m_pPrev = t->m_pPrev;
    --m_nTransactions;
    if (m_bTransactionLog)
        CSIPLog().WriteTransactionState(t->GetCallID(), t, static_cast<int>(t->GetCSeq()),
                                        GetMethodName(t->GetMethod()), GetTransactionStateName(t->GetState()), 0,
                                        "SIPLine::DeleteTransaction() Line=%d", m_wLine);
    delete t;
}

SIPTransaction* SIPLine::FindTransaction(const SIPMessage& msg, WORD line, WORD dialog, int cseqMethod, BOOL sameMethod,
                                         BOOL branchMatching) {
    for (SIPTransaction* t = m_pTransactions; t; t = t->m_pNext) {
        if (t->GetType() == SIP_TT_RELIABLE_COPY) continue;
        if (line != 0xFFFF && t->GetLine() != line) continue;
        if (dialog != 0xFFFF && t->GetDialog() != dialog) continue;
        if (t->Match(&msg, cseqMethod, sameMethod, 0, branchMatching, 0) == 0) return t;
    }
    return nullptr;
}

SIPTransaction* SIPLine::FindReliableProvisional(const SIPMessage& /*msg*/, DWORD rseq, WORD line, WORD dialog) {
    for (SIPTransaction* t = m_pTransactions; t; t = t->m_pNext) {
        if (t->GetType() != SIP_TT_RELIABLE_COPY) continue;
        if (line != 0xFFFF && t->GetLine() != line) continue;
        if (dialog != 0xFFFF && t->GetDialog() != dialog) continue;
        if (t->GetRSeq() == rseq) return t;
    }
    return nullptr;
}

void SIPLine::EndReliableProvisionals(const char* callID, WORD line, WORD dialog) {
    if (!callID || !*callID) return;
    for (SIPTransaction* t = m_pTransactions; t; t = t->m_pNext) {
        if (t->GetType() != SIP_TT_RELIABLE_COPY || std::strcmp(t->GetCallID(), callID) != 0) continue;
        if (line != 0xFFFF && t->GetLine() != line) continue;
        if (dialog != 0xFFFF && t->GetDialog() != dialog) continue;
        t->Terminate();
    }
}

void SIPLine::ClearTransactions() {
    SIPTransaction* t = m_pTransactions;
    m_pTransactions = nullptr;
    m_nTransactions = 0;
    SIPTransaction* kept = nullptr;  // the last one kept, in the list's order
    while (t) {
        SIPTransaction* next = t->m_pNext;
        t->m_pPrev = t->m_pNext = nullptr;
        if (IsRemnantCall(t->GetCallID())) {
            // A kept dialog's exchange goes on here.
            t->m_pPrev = kept;
            if (kept)
                kept->m_pNext = t;
            else
                m_pTransactions = t;
            kept = t;
            ++m_nTransactions;
            t = next;
            continue;
        }
        // Transactions outlive the line's call: their retransmissions and clean-up go on at the
        // manager. A reliable provisional copy has no meaning without its dialog, and a client
        // transaction whose exchange ended with its final answer (an INVITE answered 2xx, whose
        // repeats only the dialog acknowledges; any other request answered) has nothing left
        // to do but hold memory until its timer ends it.
        if (t->GetType() == SIP_TT_RELIABLE_COPY || !m_pManager || t->IsSpentWithoutDialog())
            delete t;
        else
            m_pManager->MoveTransaction(t);
        t = next;
    }
}

// ---- Dialogs -----------------------------------------------------------------------------------

WORD SIPLine::NextDialogNumber() {
    // Numbers never wrap to 0 (0 names the current dialog) and are never shared by two living
    // dialogs of the line.
    for (int tries = 0; tries < 0x10000; ++tries) {
        if (++m_wLastDialog == 0) m_wLastDialog = 1;
        bool used = false;
        for (SIPDialog* d = m_pDialogs; d && !used; d = d->m_pNext) used = d->GetNumber() == m_wLastDialog;
        for (const SIPDialog* d : m_Remnants) used = used || d->GetNumber() == m_wLastDialog;
        if (!used) return m_wLastDialog;
    }
    return 0;
}

SIPDialog* SIPLine::CreateSIPDialog() {
    CCriticalSectionLock lock(&m_csLine);
    const WORD number = NextDialogNumber();
    if (number == 0) return nullptr;
    SIPDialog* d = new (std::nothrow) SIPDialog(number, &m_Settings);
    if (!d) return nullptr;
    d->SetManager(m_pManager);
    d->SetLine(this);
    d->SetLineNumber(m_wLine);
    d->SetUserAgentFlag(m_bUserAgentHeader);
    if (m_pManager) d->SetLocalAddress(m_pManager->GetLocalIP(), m_pManager->GetSIPPort());
    d->SetEventCallback(&SIPLine::DialogEventCallback, this);
    d->m_pNext = m_pDialogs;
    if (m_pDialogs) m_pDialogs->m_pPrev = d;
    m_pDialogs = d;
    ++m_nDialogs;
    CSIPLog().WriteEvent("", 0, "SIPLine::CreateSIPDialog() Line=%d, Dialog=%lld", m_wLine, Identity(d));
    return d;
}

void SIPLine::DeleteDialog(SIPDialog* dialog) {
    CCriticalSectionLock lock(&m_csLine);
    SIPDialog* d = m_pDialogs;
    while (d && d != dialog) d = d->m_pNext;
    if (!d) {
        Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, nullptr, nullptr, 0,
               "Line %d: Can't delete the dialog(%lld)", m_wLine, Identity(dialog));
        return;
    }
    CSIPLog().WriteEvent(d->GetCallID(), 0, "SIPLine::DeleteDialog() Line=%d, Dialog=%lld", m_wLine, Identity(d));
    if (d->m_pPrev)
        d->m_pPrev->m_pNext = d->m_pNext;
    else
        m_pDialogs = d->m_pNext;
    if (d->m_pNext) d->m_pNext->m_pPrev = d->m_pPrev;
    if (m_pCurrentDialog == d) m_pCurrentDialog = nullptr;
    --m_nDialogs;
    delete d;
}

void SIPLine::DeleteAllDialogs() {
    CCriticalSectionLock lock(&m_csLine);
    while (m_pDialogs) {
        SIPDialog* next = m_pDialogs->m_pNext;
        if (m_nDialogCalls > 0) {
            // A dialog call is in progress (perhaps this dialog's own): deleted when it returns.
            m_pDialogs->m_pPrev = m_pDialogs->m_pNext = nullptr;
            m_RetiredDialogs.push_back(m_pDialogs);
        } else {
            delete m_pDialogs;
        }
        m_pDialogs = next;
        --m_nDialogs;
    }
    m_nDialogs = 0;
}

SIPLine::DialogCallScope::~DialogCallScope() {
    if (--m_line.m_nDialogCalls > 0 || m_line.m_RetiredDialogs.empty()) return;
    std::vector<SIPDialog*> retired;
    retired.swap(m_line.m_RetiredDialogs);
    for (SIPDialog* d : retired) delete d;
}

SIPDialog* SIPLine::FindDialog(const SIPMessage& msg) {
    CCriticalSectionLock lock(&m_csLine);
    for (SIPDialog* d = m_pDialogs; d; d = d->m_pNext)
        if (d->Compare(msg) == 0) return d;
    return FindRemnant(msg);
}

SIPDialog* SIPLine::FindDialogByNumber(WORD number) {
    if (number == 0) return nullptr;
    CCriticalSectionLock lock(&m_csLine);
    for (SIPDialog* d = m_pDialogs; d; d = d->m_pNext)
        if (d->GetNumber() == number) return d;
    return nullptr;
}

SIPDialog* SIPLine::FindDialogByTrunk(const char* trunk) {
    if (!trunk || !*trunk) return nullptr;
    CCriticalSectionLock lock(&m_csLine);
    for (SIPDialog* d = m_pDialogs; d; d = d->m_pNext)
        if (*d->GetTrunkName() && std::strcmp(d->GetTrunkName(), trunk) == 0) return d;
    return nullptr;
}

SIPDialog* SIPLine::ChooseDialog(WORD number) { return number == 0 ? m_pCurrentDialog : FindDialogByNumber(number); }

WORD SIPLine::GetCurrentDialogNumber() {
    // Under the lock: the current dialog may be deleted by another thread at any time.
    CCriticalSectionLock lock(&m_csLine);
    return m_pCurrentDialog ? m_pCurrentDialog->GetNumber() : 0;
}

BOOL SIPLine::IsCurrentDialog(WORD number) {
    CCriticalSectionLock lock(&m_csLine);
    return m_pCurrentDialog && m_pCurrentDialog->GetNumber() == number ? TRUE : FALSE;
}

// ---- Dispatch ----------------------------------------------------------------------------------

void SIPLine::UnknownDialogReport(const SIPMessage& msg, const char* text, int length, const char* what) {
    Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, msg.GetCallID().GetValue(), text,
           length > 0 ? static_cast<DWORD>(length) : 0, "%s", what);
    Alarm(kAlarmProtocol, msg.GetCallID().GetValue(), what);
}

int SIPLine::ProcessMessage(SIPMessage& msg, const char* text, int length, DWORD sourceIP, WORD sourcePort,
                            SIPTransaction* transaction) {
    CCriticalSectionLock lock(&m_csLine);
    DialogCallScope scope(*this);
    const int rc = msg.IsResponse() ? ProcessResponse(msg, text, length, sourceIP, sourcePort, transaction)
                                    : ProcessRequest(msg, text, length, sourceIP, sourcePort);
    if (!m_Remnants.empty()) EndSpentRemnants();
    return rc;
}

int SIPLine::ProcessRequest(SIPMessage& msg, const char* text, int length, DWORD sourceIP, WORD sourcePort) {
    if (msg.GetMethod() != SIP_METHOD_INVITE || m_pCurrentDialog) {
        if (SIPDialog* d = FindDialog(msg)) return d->ProcessRequest(msg, text, length, sourceIP, sourcePort);
        UnknownDialogReport(
            msg, text, length,
            "Received a request to unknown dialog. This may happen if a call is terminated and the line "
            "is used for another call");
        return 1;
    }
    // An INVITE seizes a line without a call: the upper layer may load the INVITE's trunk
    // settings into the line first.
    if (m_pManager) m_pManager->CallLineSetupCallback(std::as_const(msg).GetTrunk().GetValue(), &m_Settings);
    SIPDialog* d = CreateSIPDialog();
    if (!d) return 1;
    m_pCurrentDialog = d;
    const int rc = d->ProcessRequest(msg, text, length, sourceIP, sourcePort);
    // A handler that released the line from inside the event has freed the dialog.
    if (m_pCurrentDialog != d) return rc;
    // The INVITE's transaction refused it before anything was raised (its automatic 100 could not
    // be sent): no call was offered, and the line it seized is free again.
    if (d->GetState() == UA_IDLE && !d->m_bClearedRaised) {
        Release();
        return 1;
    }
    const eString callID(msg.GetCallID().GetValue());
    // The keys added below are removed by Release through the dialog's Call-ID: the dialog has it
    // even when its handling ended early (its answer could not be sent).
    if (*d->GetCallID() == '\0') d->m_strCallID = callID;
    if (m_pManager) {
        m_pManager->AddCallID(callID, m_wLine);
        m_bIncoming = TRUE;
        // The dialog's tag is made now if its handling has not made it yet, so that the key
        // added here is the one Release removes.
        m_pManager->AddCallID(callID + d->GetLocalTag(), m_wLine);
    }
    return rc;
}

int SIPLine::ProcessResponse(SIPMessage& msg, const char* text, int length, DWORD sourceIP, WORD sourcePort,
                             SIPTransaction* transaction) {
    // An answer to a CANCEL names no branch of a forked call (every sibling matches it): it goes
    // to the dialog that sent the CANCEL, the one whose given-up call it ends.
    if (transaction && msg.GetCSeq().GetMethod() == SIP_METHOD_CANCEL) {
        SIPDialog* d = FindDialogByNumber(transaction->GetDialog());
        if (!d || std::strcmp(d->GetCallID(), transaction->GetCallID()) != 0) d = FindRemnantOf(transaction);
        if (d) return d->ProcessResponse(msg, text, length, sourceIP, sourcePort, transaction);
    }
    if (SIPDialog* d = FindDialog(msg)) return d->ProcessResponse(msg, text, length, sourceIP, sourcePort, transaction);
    const int status = msg.GetStatusCode();
    const int state = m_pCurrentDialog ? m_pCurrentDialog->GetState() : UA_IDLE;
    const bool forks = m_pCurrentDialog &&
                       (state == UA_CALL_ACCEPTED || state == UA_CALL_ALERTING || state == UA_CALL_PROGRESSING ||
                        state == UA_CALL_CONNECTED) &&
                       msg.GetCSeq().GetMethod() == SIP_METHOD_INVITE && status > 101 && status < 300 &&
                       *msg.GetTo().GetTag() != '\0';
    // A 2xx from another fork of a call that was already given up: the peer that answered is
    // acknowledged and sent a BYE by a sibling that takes no part in the call.
    const bool lateFork = m_pCurrentDialog &&
                          (state == UA_CANCELING_CALL || state == UA_CLEARING_CALL || state == UA_CALL_CLEARED) &&
                          msg.GetCSeq().GetMethod() == SIP_METHOD_INVITE && status >= 200 && status < 300 &&
                          *msg.GetTo().GetTag() != '\0';
    // A peer that forks without end must not be able to make the line grow without end.
    if ((forks || lateFork) && m_nDialogs < MAX_DIALOGS) {
        SIPDialog* sibling = CreateSIPDialog();
        if (!sibling) return 1;
        m_bForked = TRUE;
        sibling->CopyForFork(*m_pCurrentDialog);
        if (lateFork) sibling->MarkAbandoned();
        return sibling->ProcessResponse(msg, text, length, sourceIP, sourcePort, transaction);
    }
    UnknownDialogReport(msg, text, length, "Received a response to unknown dialog");
    return 1;
}

// ---- Events ------------------------------------------------------------------------------------

int SIPLine::DialogEventCallback(int event, SIPDialog* dialog, void* user) {
    return user ? static_cast<SIPLine*>(user)->RaiseEvent(event, dialog) : 0;
}

int SIPLine::RaiseEvent(int event, SIPDialog* dialog) {
    if (!dialog) return 0;
    if (m_bForked) {
        if (event == SIP_EV_CONNECTED) {
            if (m_bConnected) {
                // A later sibling of a forked call connected: the call already has its dialog.
                dialog->ClearCall(0, 0);
                return 0;
            }
            m_bConnected = TRUE;
            m_pCurrentDialog = dialog;
        }
        if (dialog != m_pCurrentDialog) return 0;
    } else if (event == SIP_EV_CONNECTED) {
        m_bConnected = TRUE;
    }
    if (!m_pEventCallback) return 0;
    return m_pEventCallback(event, m_wLine, dialog->GetNumber(), dialog->GetTrunkName(), m_pEventUser);
}

// ---- Housekeeping ------------------------------------------------------------------------------

int SIPLine::OnTransactionTimeout(SIPTransaction* t, int code) {
    CCriticalSectionLock lock(&m_csLine);
    DialogCallScope scope(*this);
    SIPDialog* d = t ? FindDialogByNumber(t->GetDialog()) : nullptr;
    if (!d) d = FindRemnantOf(t);
    if (!d) return 1;
    d->OnTransactionTimeout(t, code);
    return 0;
}

void SIPLine::CheckSessionTimers() {
    CCriticalSectionLock lock(&m_csLine);
    DialogCallScope scope(*this);
    // Each dialog is found again by number: a handler may have released the line meanwhile.
    std::vector<WORD> numbers;
    for (SIPDialog* d = m_pDialogs; d; d = d->m_pNext) numbers.push_back(d->GetNumber());
    for (WORD number : numbers)
        if (SIPDialog* d = FindDialogByNumber(number)) d->CheckSessionTimer();
}

void SIPLine::CheckGlareRetries() {
    CCriticalSectionLock lock(&m_csLine);
    DialogCallScope scope(*this);
    // One retry a pass: what it raises may release the line and its dialogs.
    for (SIPDialog* d = m_pDialogs; d; d = d->m_pNext)
        if (d->m_bGlareRetryPending) {
            d->CheckGlareRetry();
            break;
        }
}

int SIPLine::CheckMitelAlertTimeout(WORD dialog) {
    CCriticalSectionLock lock(&m_csLine);
    DialogCallScope scope(*this);
    SIPDialog* d = ChooseDialog(dialog);
    return d ? d->CheckMitelAlertTimeout() : 0;
}

void SIPLine::SetTransactionTimers(DWORD transactionTimeout, DWORD transactionCleanTimeout, DWORD t1, DWORD t2,
                                   DWORD t4, DWORD t64) {
    CCriticalSectionLock lock(&m_csLine);
    m_Settings.m_dwTransactionTimeout = transactionTimeout;
    m_Settings.m_dwTransactionCleanTimeout = transactionCleanTimeout;
    m_Settings.m_dwT1Timer = t1;
    m_Settings.m_dwT2Timer = t2;
    m_Settings.m_dwT4Timer = t4;
    m_Settings.m_dw64T1Timer = t64;
}
