// The line controller's routes from below: SIP events to the lines and trunk events to the
// application, received digits to the lines, and the line allocation that avoids lines whose
// media is still busy.
#include "linectl/csmanager.h"
#include "linectlinternal.h"
#include "sipctl/sipmanager.h"

int CSManager::OnSIPEvent(int event, WORD line, WORD dialog, const char* trunk, void* user) {
    auto* self = static_cast<CSManager*>(user);
    if (!self) return 1;
    CSmartPtr<CSManager> hold(self);
    if (event == SIP_EV_TRUNK_UP || event == SIP_EV_TRUNK_DOWN || event == SIP_EV_PROXY_STATE) {
        if (self->m_pNotificationHandler) {
            CSNotificationEvent notification;
            notification.m_nType = event - SIP_EV_TRUNK_UP;
            notification.m_strTrunk = trunk;
            self->m_pNotificationHandler->OnNotification(&notification);
        }
        return 0;
    }
    // The table is fixed between start and stop: read without its lock.
    CSmartPtr<CSLine> target;
    if (line < self->m_Lines.GetCountNoLock()) self->m_Lines.GetNoLock(line, target);
    if (target == nullptr) {
        LINECTL_MANAGER_REPORT("Invalid line number %d", static_cast<int>(line));
        return 1;
    }
    return target->HandleEvent(event, dialog);
}

void CSManager::PutDigit(WORD line, BYTE digit, void* user) {
    auto* self = static_cast<CSManager*>(user);
    if (!self) return;
    CSmartPtr<CSManager> hold(self);
    CSmartPtr<CSLine> target;
    if (line < self->m_Lines.GetCountNoLock()) self->m_Lines.GetNoLock(line, target);
    if (target != nullptr && target->GetDigitMode() == 1) target->PushDigit(digit);
}

int CSManager::AllocateLine(void* user, WORD index, BOOL reuse, WORD* outLine, WORD first, WORD last) {
    auto* self = static_cast<CSManager*>(user);
    if (!self) return 1;
    // The activity words are bit masks; only whether a line's word is 0 counts.
    const int* busy = self->m_pMediaGateway != nullptr
                          ? reinterpret_cast<const int*>(self->m_pMediaGateway->GetLineActivity())
                          : nullptr;
    return self->m_pSIPManager->AllocateLine(index, reuse, outLine, first, last, busy);
}
