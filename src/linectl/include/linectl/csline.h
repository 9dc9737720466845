// A line of the line controller (CSLine) and the party records of a call.
//
// A line is bound to the SIP call controller's line of the same number and to that line's media
// session in the media gateway; it keeps everything the line controller knows about the current
// call: the parties, the negotiated media, the chosen coder, who cleared the call and why, and a
// copy of the settings of the call's trunk. The application creates the lines (a tester line
// derives from CSLine) and hands them to the line controller's table, which holds them until it
// stops.
//
// Locking: the line has no lock of its own for its call data. Its call operations hold the lock
// of its SIPLine while they run, and the SIP event handler runs under that same lock on the
// thread that raised the event. The accessors read without a lock; the values that other threads
// read that way (connected, selected coder, cleared-by) are atomics.
#pragma once

#include <atomic>

#include "platform/event.h"
#include "platform/wintypes.h"
#include "toolkit/ccoderlist.h"
#include "toolkit/cdatahandler.h"
#include "toolkit/cgatewaysettings.h"
#include "toolkit/ctkstring.h"
#include "toolkit/estring.h"
#include "toolkit/rtpinfo.h"
#include "toolkit/smartobject.h"

class CSManager;
class SIPManager;
class SIPLine;

// The calling party of a call.
struct CallingNumber {
    static constexpr int kMaxDigits = 23;

    // Type and plan as given, presentation and screening 0, then the digits up to length, at
    // most 23, or to the first NUL; length becomes the number copied. NULL, "" or a length of 0
    // give an empty number.
    void Set(const char* digits, WORD length, BYTE type, BYTE plan);

    WORD m_wLength = 0;
    BYTE m_bType = 0;
    BYTE m_bPlan = 0;
    BYTE m_bPresentation = 0;  // 1: presentation restricted (the call goes out as "anonymous")
    BYTE m_bScreening = 0;
    char m_szDigits[26] = {};
};

// The called party of a call.
struct CalledNumber {
    static constexpr int kMaxDigits = 23;

    // As CallingNumber::Set, without presentation and screening.
    void Set(const char* digits, WORD length, BYTE type, BYTE plan);

    WORD m_wLength = 0;
    BYTE m_bType = 0;
    BYTE m_bPlan = 0;
    char m_szDigits[24] = {};
};

// One redirection of a call.
struct RedirectingNumber {
    // Reasons.
    enum : BYTE { kUnknown = 0, kBusy = 1, kNoReply = 2, kUnavailable = 9, kDeflection = 10, kUnconditional = 15 };

    WORD m_wLength = 0;
    BYTE m_bType = 0;
    BYTE m_bPlan = 0;
    BYTE m_bPresentation = 0;  // 1: restricted
    BYTE m_bScreening = 0;     // 1: screened ("yes")
    BYTE m_bReason = 0;
    BYTE m_bSpare = 0;
    char m_szDigits[24] = {};
};

// The redirections of a call, at most four.
struct RedirectingNumberList {
    static constexpr DWORD kMaxEntries = 4;

    DWORD m_dwCount = 0;
    RedirectingNumber m_Entries[kMaxEntries];
};

class CSLine : public CSmartObject {
public:
    // Who ended the current call.
    enum : DWORD { CLEARED_BY_NOBODY = 0, CLEARED_BY_THIS_SIDE = 1, CLEARED_BY_FAR_END = 2 };
    // No coder chosen yet (255 counts as none too).
    static constexpr int kNoCoder = -1;

    // Reads the line's SController and STD2ZORTGateway settings (no trunk, with defaults) and
    // "Remap403ClearCause". Throws the DWORD 0x80000001 when its digit event cannot be made.
    CSLine(WORD lineNumber, CSmartPtr<CSManager> manager, CSmartPtr<CDataHandler> dataHandler);
    // Does not end the call or the media session: the owner ends them first.
    ~CSLine() override;
    CSLine(const CSLine&) = delete;
    CSLine& operator=(const CSLine&) = delete;

    // Called just before the line replaces its picture of the peer's media and restarts its data
    // session. Empty here.
    virtual void OnMediaChange(WORD dialog);
    // Called at the end of every handled SIP event; its result is the handling's result. 0 here;
    // the tester's line queues the event for its event thread.
    virtual int OnEvent(int event, WORD dialog);

    // The line's handling of a SIP event of its SIPLine, with the SIP line's lock held by the
    // SIP call controller. Unexpected codes are reported and answered with 1.
    int HandleEvent(int event, WORD dialog);

    // ---- Accessors (no lock) --------------------------------------------------------------
    WORD GetLineNumber() const { return m_wLineNumber; }
    CalledNumber* GetCalledNumber() { return &m_oCalledNumber; }
    CallingNumber* GetCallingNumber() { return &m_oCallingNumber; }
    int GetSelectedCoder() const { return m_nSelectedCoder.load(); }
    DWORD GetClearedBy() const { return m_dwClearedBy.load(); }
    BOOL IsConnected() const { return m_bConnected.load(); }
    BOOL GetStopRingbackToSIPOnAlert() const { return m_oSettings.m_bStopRingbackToSIPOnAlert; }
    // Host and port of the peer's Contact of the current dialog ("" and 0 when there is none).
    eString GetRemoteContactHost();
    WORD GetRemoteContactPort();
    CSmartPtr<CDataHandler> GetDataHandler() const { return m_pDataHandler; }
    CSmartPtr<CSManager> GetManager() const;
    SIPLine* GetSIPLine() const { return m_pSIPLine; }
    const CGatewaySettings& GetSettings() const { return m_oSettings; }
    DWORD GetRemap403Cause() const { return m_dwRemap403Cause; }
    DWORD GetDigitMode() const { return m_dwDigitMode.load(); }
    DWORD GetFramesPerPacket() const { return m_dwFramesPerPacket; }

    // ---- Setters ----------------------------------------------------------------------------
    // Bound by the line controller's start.
    void SetSIPManager(SIPManager* manager) { m_pSIPManager = manager; }
    void SetSIPLine(SIPLine* line) { m_pSIPLine = line; }
    void SetFramesPerPacket(int frames) { m_dwFramesPerPacket = static_cast<DWORD>(frames); }
    int SetDigitMode(int mode) {
        m_dwDigitMode = static_cast<DWORD>(mode);
        return 0;
    }
    int ResetDigitMode() { return SetDigitMode(2); }
    int SetServiceCode(const char* text) {
        m_strServiceCode = text;
        return 0;
    }

    // The state of a new call, placed (outgoing) or offered: every per-call value back to its
    // start (no coder, not connected, nobody cleared, default media records, empty texts).
    void ResetCallState(BOOL outgoing);

    // ---- Used by the line controller -----------------------------------------------------------
    // The RTP watchdog's clearing of a call whose media stopped: the SIP line's own operation.
    int ClearCallOnRTPTimeout(DWORD elapsedMs);
    // A received digit into the line's ring: 0 stored, 1 the ring is full (255 digits).
    int PushDigit(BYTE digit);

protected:
    CSmartPtr<CSManager> m_pManager;
    CSmartPtr<CDataHandler> m_pDataHandler;
    SIPManager* m_pSIPManager = nullptr;  // not owned
    SIPLine* m_pSIPLine = nullptr;        // not owned; NULL until the line controller starts
    CGatewaySettings m_oSettings;         // the current call's trunk settings
    WORD m_wLineNumber;
    std::atomic<DWORD> m_dwClearedBy{CLEARED_BY_NOBODY};
    BOOL m_bTransferInProgress = FALSE;
    WORD m_wTransferDialog = 0xFFFF;
    std::atomic<DWORD> m_dwDigitMode{2};  // received digits are buffered only in mode 1
    CEvent* m_hDigitBufferEvent = nullptr;  // manual reset; signalled while digits are held
    BYTE m_abDigitBuffer[256] = {};
    DWORD m_dwDigitRead = 0;
    DWORD m_dwDigitWrite = 0;
    CalledNumber m_oCalledNumber;
    CallingNumber m_oCallingNumber;
    RedirectingNumberList m_oRedirecting;
    // Trunk of the current call, empty for the default trunk. It keeps 31 characters: a longer
    // trunk name finds no statistics row of its own, and with several trunks its calls count on
    // the All-Trunks rows only.
    char m_szTrunkName[32] = {};
    BOOL m_bOutgoing = FALSE;
    CTKString m_strCallerName;
    int m_nOLI = 0;
    BYTE m_bClearCause = 0;  // Q.850 cause of the last clearing by the far end
    char m_szDialPlan[11] = {};
    BOOL m_bModemAllowed = FALSE;
    BOOL m_bT38Allowed = FALSE;
    BOOL m_bFaxBypassAllowed = FALSE;
    BOOL m_bFaxBypassActive = FALSE;
    CTKString m_strPrivateUser;
    CTKString m_strPrivateInfo;
    CTKString m_strRedirectNumber;
    CTKString m_strRedirectInfo;
    CTKString m_strChargeInfo;
    CTKString m_strPhoneModel;
    CTKString m_strCallServiceCode;
    BOOL m_bCoderChanged = FALSE;
    BOOL m_bMoveFirstCoder = FALSE;
    BOOL m_bE2ECNAllowed = FALSE;
    BOOL m_bE2ECNNoSDPAllowed = FALSE;
    CTKString m_strServiceCode;
    RTPInfo m_oLocalMedia;
    RTPInfo m_oRemoteMedia;
    BOOL m_bDataSessionStarted = FALSE;
    std::atomic<int> m_nSelectedCoder{kNoCoder};
    RTPInfo m_oCodecChangeMedia;
    CCoderList m_oReinviteCoders;
    RTPInfo m_oE2EMedia;
    DWORD m_dwFramesPerPacket = 1;
    std::atomic<BOOL> m_bConnected{FALSE};
    char m_cInfoDigit = 0;
    CTKString m_strTransferTarget;
    CTKString m_strTransferReplaces;
    BOOL m_bRequestedCoders = FALSE;
    DWORD m_dwSourceRTPIndex = 0;
    DWORD m_dwRemap403Cause = 57;
    DWORD m_dwCallStartTick = 0;
    BOOL m_bE2EReinvitePending = FALSE;
    BOOL m_bSRTP = FALSE;
};
