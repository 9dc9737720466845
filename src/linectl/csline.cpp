// A line of the line controller: construction, the per-call reset and the accessors.
#include "linectl/csline.h"

#include <new>

#include "linectl/csmanager.h"
#include "linectlinternal.h"
#include "platform/lasterror.h"
#include "sipctl/sipline.h"

// The manager and data handler stay held by smart pointer for the line's lifetime. When the digit
// event cannot be allocated, the constructor throws a DWORD, so the caller gets an exception
// instead of a line.
CSLine::CSLine(WORD lineNumber, CSmartPtr<CSManager> manager, CSmartPtr<CDataHandler> dataHandler)
    : m_pManager(manager), m_pDataHandler(dataHandler), m_wLineNumber(lineNumber) {
    // The per-call values start as a call-state reset leaves them.
    ResetCallState(FALSE);
    // ResetCallState does not touch the end-to-end media, so construction is the only place here
    // that resets it.
    m_oE2EMedia.Reset();
    // The nothrow form of new yields null instead of throwing std::bad_alloc. The check below then
    // turns that null into the line's own report and thrown code.
    m_hDigitBufferEvent = new (std::nothrow) CEvent(true, false);
    if (!m_hDigitBufferEvent) {
        LINECTL_LINE_REPORT("Can't CreateEvent(m_hDigitBufferEvent), status=%d.", static_cast<int>(GetLastError()));
        throw static_cast<DWORD>(0x80000001);
    }
    // These controller-wide settings are read once per line. PrepareCall later loads the call's
    // trunk into m_oSettings through GetTrunkSettings.
    m_oSettings.ReadSController("SController", nullptr, TRUE);
    m_oSettings.ReadSTD2ZORTGateway("STD2ZORTGateway", nullptr, TRUE);
    // OnCleared gives a 403 this cause when the SIP line asks for remapping. 57 is also the cause
    // ClearingCause gives a 403 without remapping.
    m_dwRemap403Cause = linectl::ReadSControllerDWORD("Remap403ClearCause", 57);
}

CSLine::~CSLine() { delete m_hDigitBufferEvent; }

CSmartPtr<CSManager> CSLine::GetManager() const { return m_pManager; }

void CSLine::OnMediaChange(WORD /*dialog*/) {}

int CSLine::OnEvent(int /*event*/, WORD /*dialog*/) { return 0; }

// The constructor runs this, and so does PrepareCall at the start of every call. Clearing
// m_dwClearedBy to CLEARED_BY_NOBODY lets the first of ClearCall and OnCleared claim the new
// call's end.
void CSLine::ResetCallState(BOOL outgoing) {
    m_bOutgoing = outgoing;
    m_bClearCause = 0;
    m_dwClearedBy = CLEARED_BY_NOBODY;
    m_bTransferInProgress = FALSE;
    m_wTransferDialog = 0xFFFF;
    m_oLocalMedia.Reset();
    m_oRemoteMedia.Reset();
    m_oCodecChangeMedia.Reset();
    m_bDataSessionStarted = FALSE;
    // kNoCoder means "nothing chosen yet", which ChooseAnswerCoder and NoCoder take as a request
    // to choose.
    m_nSelectedCoder = kNoCoder;
    m_bConnected = FALSE;
    m_cInfoDigit = 0;
    m_szDialPlan[0] = '\0';
    m_strRedirectNumber = "";
    m_strRedirectInfo = "";
    m_strPhoneModel = "";
    m_strCallServiceCode = "";
    m_strServiceCode = "";
    m_strTransferTarget = "";
    m_strTransferReplaces = "";
    m_bRequestedCoders = FALSE;
    m_bModemAllowed = FALSE;
    m_bT38Allowed = FALSE;
    m_bFaxBypassAllowed = FALSE;
    m_bFaxBypassActive = FALSE;
    m_dwSourceRTPIndex = 0;
    m_bCoderChanged = FALSE;
    m_bMoveFirstCoder = FALSE;
    m_bE2ECNAllowed = FALSE;
    m_bE2ECNNoSDPAllowed = FALSE;
    m_bE2EReinvitePending = FALSE;
    m_bSRTP = FALSE;
    m_dwCallStartTick = 0;
}

// With no SIP line bound, this gives an empty host, and GetRemoteContactPort gives port 0.
eString CSLine::GetRemoteContactHost() { return m_pSIPLine ? m_pSIPLine->GetRemoteContactHost(0) : eString(); }

WORD CSLine::GetRemoteContactPort() { return m_pSIPLine ? m_pSIPLine->GetRemoteContactPort(0) : 0; }
