// The line controller's routes from below: SIP events to the lines and trunk events to the
// application, received digits to the lines, and the line allocation that avoids lines whose
// media is still busy.
#include <cstring>
#include <vector>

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
    // Read under the table's lock: an event raised on an application thread while Stop empties
    // the table finds the line or nothing, never a slot being freed. The line is held for the
    // handling.
    CSmartPtr<CSLine> target;
    if (line < self->m_Lines.GetCount()) self->m_Lines.Get(line, target);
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
    if (self->m_pMediaGateway == nullptr)
        return self->m_pSIPManager->AllocateLine(index, reuse, outLine, first, last, nullptr);
    // The activity words are bit masks that the media tick changes meanwhile: the allocation
    // looks at a copy, taken word by word as the media gateway allows; only whether a line's
    // word is 0 counts.
    const DWORD count = self->m_pSIPManager->GetNumberOfLines();
    std::vector<int> busy(count, 0);
    for (DWORD n = 0; n < count && n <= 0xFFFF; ++n)
        busy[n] = self->m_pMediaGateway->ReadLineActivity(static_cast<WORD>(n)) != 0 ? 1 : 0;
    return self->m_pSIPManager->AllocateLine(index, reuse, outLine, first, last, busy.empty() ? nullptr : busy.data());
}

namespace {

// The length stays below the room and equals the digits stored; the text ends inside the record.
template <size_t N>
WORD CutToRoom(char (&digits)[N], WORD length) {
    const size_t kept = length < N - 1 ? length : N - 1;
    digits[kept] = '\0';
    return static_cast<WORD>(std::strlen(digits));
}

}  // namespace

int CSManager::MakeCall(CSmartPtr<CSLine>& line, BOOL reuse, DWORD /*ignored3*/, DWORD /*ignored4*/,
                        CallingNumber* calling, CalledNumber* called, const char* text, WORD first, WORD last,
                        RedirectingNumberList* redirections, const char* privateUser, const char* callerName, int oli,
                        const char* trunk, CCoderList* coders, const char* dialPlan, const char* privateInfo,
                        const char* chargeInfo, const char* phoneModel, const char* callServiceCode, BOOL srtp) {
    if (!m_pSIPManager) return static_cast<int>(kError);
    WORD index = line != nullptr ? line->GetLineNumber() : 0xFFFF;
    if (called) called->m_wLength = CutToRoom(called->m_szDigits, called->m_wLength);
    if (calling) calling->m_wLength = CutToRoom(calling->m_szDigits, calling->m_wLength);

    const int allocated = m_bLockLineAndCheckRTP
                              ? AllocateLine(this, index, reuse, &index, first, last)
                              : m_pSIPManager->AllocateLine(index, reuse, &index, first, last, nullptr);
    if (allocated != 0) return allocated;
    // From here a failure hands the line back, so that a new placement can allocate it again.
    auto fail = [&](int result) {
        if (!reuse && index < m_pSIPManager->GetNumberOfLines()) m_pSIPManager->FreeLine(index);
        return result;
    };
    if (index >= m_nNumberOfLines) {
        LINECTL_MANAGER_REPORT("Invalid line %d locked by CEArbitrationClient", static_cast<int>(index));
        return fail(static_cast<int>(kError));
    }
    if (line == nullptr) {
        if (index < m_Lines.GetCount()) m_Lines.Get(index, line);
        if (line == nullptr) return fail(1);
    }
    if (line->GetLineNumber() != index) {
        LINECTL_MANAGER_REPORT("CELineArray index %d does not match CELine number %d", static_cast<int>(index),
                               static_cast<int>(line->GetLineNumber()));
        return fail(static_cast<int>(kError));
    }
    RedirectingNumberList* list = reuse ? line->GetRedirections() : redirections;
    if (line->PrepareCall(calling, called, list, text, TRUE, callerName, oli, trunk, coders, dialPlan, 0, privateUser,
                          privateInfo, chargeInfo, phoneModel, callServiceCode, srtp) != 0)
        return fail(1);
    return 0;
}
