// The user agent's event queue and event thread, its operations on one line and the prompts.
#include "sipuareport.h"
#include "tester/sipuadatahandler.h"
#include "tester/sipualine.h"
#include "tester/sipuamanager.h"

void SIPUAManager::QueueEvent(int event, WORD dialog, CSmartPtr<SIPUALine> line) {
    SIPUAEvent* node = new SIPUAEvent;
    node->m_nEvent = event;
    node->m_wDialog = dialog;
    node->m_pLine = line;
    bool wasEmpty;
    {
        CLockUnlock lock(&m_csEventQueue);
        wasEmpty = m_pEventQueueHead == nullptr;
        if (m_pEventQueueTail)
            m_pEventQueueTail->m_pNext = node;
        else
            m_pEventQueueHead = node;
        m_pEventQueueTail = node;
    }
    // The thread empties the queue before it waits again, so one signal per empty-to-busy step
    // is enough.
    if (wasEmpty) m_hNewEventEvent.Set();
}

int SIPUAManager::DequeueEvent(int* event, WORD* dialog, CSmartPtr<SIPUALine>& line) {
    SIPUAEvent* node;
    {
        CLockUnlock lock(&m_csEventQueue);
        node = m_pEventQueueHead;
        if (!node) return 1;
        m_pEventQueueHead = node->m_pNext;
        if (!m_pEventQueueHead) m_pEventQueueTail = nullptr;
    }
    *event = node->m_nEvent;
    *dialog = node->m_wDialog;
    line = node->m_pLine;
    delete node;
    return 0;
}

void SIPUAManager::DrainEvents() {
    // Every queued event holds its line, and every line its user agent: the queue is emptied
    // whole, or those references would keep the user agent alive.
    SIPUAEvent* node;
    {
        CLockUnlock lock(&m_csEventQueue);
        node = m_pEventQueueHead;
        m_pEventQueueHead = m_pEventQueueTail = nullptr;
    }
    while (node) {
        SIPUAEvent* next = node->m_pNext;
        delete node;
        node = next;
    }
}

void SIPUAManager::EventThread(void* userAgent) { static_cast<SIPUAManager*>(userAgent)->RunEventThread(); }

void SIPUAManager::RunEventThread() {
    CEvent* events[] = {&m_hEventThreadTerminateEvent, &m_hNewEventEvent};
    for (;;) {
        // Read before the queue is taken: when a stop was asked for, every event queued before
        // it is in the batch taken now, and the thread ends after handling it. Events that keep
        // arriving cannot hold it longer.
        const bool stopping = m_bEventThreadStopping.load();
        SIPUAEvent* node;
        {
            CLockUnlock lock(&m_csEventQueue);
            node = m_pEventQueueHead;
            m_pEventQueueHead = m_pEventQueueTail = nullptr;
        }
        const bool handled = node != nullptr;
        while (node) {
            if (node->m_pLine) node->m_pLine->HandleEvent(node->m_nEvent, node->m_wDialog);
            SIPUAEvent* next = node->m_pNext;
            delete node;
            node = next;
        }
        if (stopping) break;
        if (!handled) WaitForMultipleObjects(2, events, kEventWaitMs);
    }
    m_hEventThreadDone.Set();
}

void SIPUAManager::StopEventThread() {
    if (!m_bEventThreadRunning) return;
    m_bEventThreadStopping.store(true);
    m_hEventThreadTerminateEvent.Set();
    JoinThread(m_EventThread, m_hEventThreadDone, "m_hEventThread");
    m_bEventThreadRunning = FALSE;
}

CSmartPtr<SIPUALine> SIPUAManager::FindLine(int line) {
    if (line < 0 || line > 0xFFFF) return nullptr;
    CSmartPtr<CSManager> controller = GetLineController();
    if (!controller) return nullptr;
    CSmartPtr<CSLine> l;
    if (controller->GetLine(static_cast<WORD>(line), l) != 0 || !l) return nullptr;
    // Every line of the user agent's line controller is a tester line: Start adds no other.
    return static_cast<SIPUALine*>(l.Get());
}

int SIPUAManager::ClearCall(int status, int line) {
    CSmartPtr<SIPUALine> l = FindLine(line);
    if (!l) return 1;
    StopPrompt(line);
    l->SetCallState(CALL_CLEARED);
    // Cause 0: the SIP status comes from the cause table, whatever status the caller gives.
    (void)status;
    return l->ClearCall(0, 0, 0, 0, 0);
}

int SIPUAManager::AcceptCall(int line) {
    CSmartPtr<SIPUALine> l = FindLine(line);
    if (!l) return 1;
    l->SetCallState(CALL_SETTING_UP);
    return l->AcceptCall(0);
}

CSmartPtr<SIPUALine> SIPUAManager::FindLineWithCoders(const char* coderList, int line) {
    CSmartPtr<SIPUALine> l = FindLine(line);
    if (!l) return nullptr;
    CCoderList coders;
    ParseCoderList(coders, coderList);
    l->SetLocalCoderList(coders);
    return l;
}

int SIPUAManager::AlertCall(const char* coderList, int line) {
    CSmartPtr<SIPUALine> l = FindLineWithCoders(coderList, line);
    if (!l) return 1;
    l->SetCallState(CALL_SETTING_UP);
    l->CallAlerting(0);
    PlayPrompt(line, TRUE, l->GetSelectedCoder());
    return 0;
}

int SIPUAManager::ProgressCall(const char* coderList, int line) {
    CSmartPtr<SIPUALine> l = FindLineWithCoders(coderList, line);
    if (!l) return 1;
    l->SetCallState(CALL_SETTING_UP);
    l->CallProgressing(0, 0);
    PlayPrompt(line, TRUE, l->GetSelectedCoder());
    return 0;
}

int SIPUAManager::ConnectCall(const char* coderList, int line) {
    CSmartPtr<SIPUALine> l = FindLineWithCoders(coderList, line);
    if (!l) return 1;
    StopPrompt(line);
    l->SetCallState(CALL_ANSWERED);
    l->ConnectCall(-1, -1, 0, nullptr, nullptr);
    PlayPrompt(line, FALSE, l->GetSelectedCoder());
    return 0;
}

int SIPUAManager::SendReinvite(BOOL update, const char* coderList, int line) {
    CSmartPtr<SIPUALine> l = FindLine(line);
    if (!l) return 1;
    CCoderList coders;
    ParseCoderList(coders, coderList);
    const int first = coders.m_dwCoderCount > 0 ? static_cast<int>(coders.m_dwCoders[0]) : 255;
    return l->SendReinvite(&coders, 0, first, update ? 16 : 1, nullptr, nullptr, TRUE, 0);
}

void SIPUAManager::PlayPrompt(int line, BOOL ringing, int coder) {
    m_bLastPromptRinging.store(ringing ? TRUE : FALSE);
    if (m_bNoPrompts.load()) return;
    const CAudioFile* file = nullptr;
    if (coder == 18)
        file = &GetPromptFile(ringing, TRUE);
    else if (coder == 0)
        file = &GetPromptFile(ringing, FALSE);
    if (!file || !m_pDataHandler) return;
    m_pDataHandler->AttachPrompt(line, file, 0, FALSE);  // an empty file is not attached
}

void SIPUAManager::StopPrompt(int line) {
    if (m_pDataHandler) m_pDataHandler->DetachPrompt(line);
}

void SIPUAManager::ReplayPrompt(int line) {
    CSmartPtr<SIPUALine> l = FindLine(line);
    if (!l) return;
    PlayPrompt(line, m_bLastPromptRinging.load(), l->GetSelectedCoder());
}

int SIPUAManager::GetLineCallState(int line) {
    CSmartPtr<SIPUALine> l = FindLine(line);
    return l ? l->GetCallState() : CALL_IDLE;
}

BOOL SIPUAManager::IsLineConnected(int line) {
    CSmartPtr<SIPUALine> l = FindLine(line);
    return l ? l->IsConnected() : TRUE;
}
