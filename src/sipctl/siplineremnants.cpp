// SIPLine: the dialogs of outgoing calls that Release keeps until the call has ended at the peer.
//
// The upper layer releases a line as soon as it hears SIP_EV_CLEARED, which comes with our
// CANCEL's answer or when a call is given up before any answer, while the INVITE may still be
// answered: a 180 that must get the CANCEL that waited for it, a 200 crossing the CANCEL that
// must be acknowledged and ended with a BYE. The dialog that knows how to do that stays, silent,
// with the transactions of its Call-ID and its Call-ID entry, until none of its INVITE, CANCEL
// or BYE exchanges is open; the line itself is free for the next call meanwhile.
#include <cstring>

#include "sipctl/sipdialog.h"
#include "sipctl/sipline.h"
#include "sipctl/sipmanager.h"
#include "sipctl/siptransaction.h"
#include "sipmsg/sipdef.h"
#include "sipmsg/siplog.h"

bool SIPLine::IsOpenCallExchange(const SIPTransaction& t) {
    if (t.GetType() != SIP_TT_CLIENT) return false;
    const int method = t.GetMethod();
    if (method != SIP_METHOD_INVITE && method != SIP_METHOD_CANCEL && method != SIP_METHOD_BYE) return false;
    const int state = t.GetState();
    return state == SIP_TS_CALLING || state == SIP_TS_CALL_TRYING || state == SIP_TS_CALL_PROCEEDING;
}

namespace {

bool HasOpenExchangeOf(const SIPTransaction* list, const char* callID) {
    for (const SIPTransaction* t = list; t; t = t->m_pNext)
        if (SIPLine::IsOpenCallExchange(*t) && std::strcmp(t->GetCallID(), callID) == 0) return true;
    return false;
}

}  // namespace

bool SIPLine::HasOpenCallExchange() {
    CCriticalSectionLock lock(&m_csLine);
    for (const SIPTransaction* t = m_pTransactions; t; t = t->m_pNext)
        if (IsOpenCallExchange(*t)) return true;
    return false;
}

bool SIPLine::IsRemnantCall(const char* callID) const {
    for (const SIPDialog* d : m_Remnants)
        if (std::strcmp(d->GetCallID(), callID) == 0) return true;
    return false;
}

SIPDialog* SIPLine::FindRemnant(const SIPMessage& msg) const {
    for (SIPDialog* d : m_Remnants)
        if (d->Compare(msg) == 0) return d;
    return nullptr;
}

SIPDialog* SIPLine::FindRemnantOf(const SIPTransaction* t) const {
    if (!t) return nullptr;
    for (SIPDialog* d : m_Remnants)
        if (d->GetNumber() == t->GetDialog() && std::strcmp(d->GetCallID(), t->GetCallID()) == 0) return d;
    return nullptr;
}

void SIPLine::KeepOpenExchanges() {
    // Only calls this side placed: an offered call's answers are the peer's to end, and the
    // transactions of its BYE go on at the manager.
    if (m_bIncoming || !m_pManager) return;
    SIPDialog* d = m_pDialogs;
    while (d) {
        SIPDialog* next = d->m_pNext;
        if (*d->GetCallID() && HasOpenExchangeOf(m_pTransactions, d->GetCallID())) {
            if (d->m_pPrev)
                d->m_pPrev->m_pNext = d->m_pNext;
            else
                m_pDialogs = d->m_pNext;
            if (d->m_pNext) d->m_pNext->m_pPrev = d->m_pPrev;
            d->m_pPrev = d->m_pNext = nullptr;
            --m_nDialogs;
            if (m_pCurrentDialog == d) m_pCurrentDialog = nullptr;
            // Its events would reach the line's next call.
            d->SetEventCallback(nullptr, nullptr);
            m_Remnants.push_back(d);
            CSIPLog().WriteEvent(d->GetCallID(), 0, "SIPLine::KeepOpenExchanges() Line=%d, Dialog=%d", m_wLine,
                                 d->GetNumber());
        }
        d = next;
    }
}

void SIPLine::EndSpentRemnants() {
    CCriticalSectionLock lock(&m_csLine);
    for (std::size_t i = 0; i < m_Remnants.size();) {
        SIPDialog* d = m_Remnants[i];
        const eString callID(d->GetCallID());
        if (HasOpenExchangeOf(m_pTransactions, callID)) {
            ++i;
            continue;
        }
        m_Remnants.erase(m_Remnants.begin() + static_cast<std::ptrdiff_t>(i));
        const eString key = callID + d->GetLocalTagText();
        CSIPLog().WriteEvent(callID, 0, "SIPLine::EndSpentRemnants() Line=%d, Dialog=%d", m_wLine, d->GetNumber());
        delete d;
        // Forked siblings share the Call-ID, its transactions and its entry: they go with the last.
        if (IsRemnantCall(callID)) continue;
        if (m_pManager) m_pManager->RemoveCallID(key);
        SIPTransaction* t = m_pTransactions;
        while (t) {
            SIPTransaction* next = t->m_pNext;
            if (std::strcmp(t->GetCallID(), callID) == 0) {
                if (t->GetType() == SIP_TT_RELIABLE_COPY || !m_pManager || t->IsSpentWithoutDialog()) {
                    DeleteTransaction(t);
                } else {
                    // Repeats of a failure answer are still acknowledged, at the manager.
                    if (t->m_pPrev)
                        t->m_pPrev->m_pNext = t->m_pNext;
                    else
                        m_pTransactions = t->m_pNext;
                    if (t->m_pNext) t->m_pNext->m_pPrev = t->m_pPrev;
                    t->m_pPrev = t->m_pNext = nullptr;
                    --m_nTransactions;
                    m_pManager->MoveTransaction(t);
                }
            }
            t = next;
        }
    }
}
