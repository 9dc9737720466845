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
struct SNMPStatistics;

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
    RedirectingNumberList* GetRedirections() { return &m_oRedirecting; }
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

    // ---- Call operations (cslinecalls.cpp) ----------------------------------------------------
    // Readies the line for a new call: the call-state reset, the trunk's settings, the call's
    // texts and parties, and the local media from the coder list (or the line controller's).
    // Codes 102/103/105 and 111/112/113 of the list set the call's flags and are not offered.
    int PrepareCall(CallingNumber* calling, CalledNumber* called, RedirectingNumberList* redirections,
                    const char* ignoredText, BOOL outgoing, const char* callerName, int oli, const char* trunk,
                    CCoderList* coders, const char* dialPlan, BYTE telephoneEventType, const char* privateUser,
                    const char* privateInfo, const char* chargeInfo, const char* phoneModel,
                    const char* callServiceCode, BOOL srtp);
    // Sends the prepared call's INVITE: 0, or the SIP call controller's error, in which case the
    // call counts as ended in error and the SIP line is handed back so that it can be used again.
    int MakeCall(BOOL keepSessionTimer);
    // Ends the call from this side (always 0). Dialog 0 is the call: the first clearing marks it
    // cleared by this side and counts its end, every clearing switches the data channel off.
    int ClearCall(BYTE cause, int ignored1, int ignored2, WORD dialog, int status);
    // Ends the media session and hands the SIP line back (SIPLine::Release's result).
    int ReleaseLine();
    // The RTP watchdog's clearing of a call whose media stopped: the SIP line's own operation.
    int ClearCallOnRTPTimeout(DWORD elapsedMs);
    // The in-dialog MORVEL request with text as its text/plain body.
    int SendMorvel(const char* text, WORD dialog);
    // Refuses an offered call with a cause.
    int RejectCall(BYTE cause, WORD dialog);

    // ---- Answering an offered call (cslineanswer.cpp) -------------------------------------------
    // Each chooses the coder first when none was chosen (the first of the peer's coders that the
    // local list holds, which then becomes the only local coder) and starts the media session
    // once a coder is chosen; then the SIP answer goes out with the local media. The SIP call
    // controller's result is returned (1: no such dialog).
    // 100 with the local SDP.
    int AcceptCall(WORD dialog);
    // 183 with early media when early media to SIP is on, else 180 without SDP; counts the call
    // alerted when the answer went out. value is the SIP call controller's.
    int CallProgressing(BYTE value, WORD dialog);
    // 180, with early media when early media to SIP is on.
    int CallAlerting(WORD dialog);
    // The 200 that connects the call; the RTP watchdog counts from here, and the call counts as
    // answered.
    int ConnectCall(int ignored1, int ignored2, WORD dialog, const char* phoneModel, const char* serviceCode);

    // ---- Media changes from this side (cslineanswer.cpp) ----------------------------------------
    // Offers coders to the peer in a re-INVITE or UPDATE (mode: the SIP call controller's method).
    // A running session switches at once to the first of the coders; coder (unless 255) becomes
    // the selected one; savedCoders are kept for the peer's answer (SIP_EV_MEDIA_CHANGED). 1
    // without a call in progress.
    int SendReinvite(const CCoderList* coders, WORD dialog, int coder, int mode, const CCoderList* savedCoders,
                     const char* text, BOOL useLocalTelephoneEvent, int value);
    // An end-to-end offer of the coders, kept apart from the line's own media.
    int SendE2EReinvite(const CCoderList* coders, WORD dialog, int mode, BOOL useLocalTelephoneEvent, int value);
    // Answers the peer's end-to-end offer kept by SIP_EV_E2E_REINVITE: refused with any status
    // but 200; with applyToLine the line's media change to the coders chosen from it.
    int AnswerE2EReinvite(int status, const CCoderList* coders, BOOL* coderChanged, BOOL applyToLine, WORD dialog,
                          BOOL useLocalTelephoneEvent, int direction);
    // Answers a paging phone's hold with a call-park value: the selected coder and the park result
    // text. 0 and nothing sent otherwise.
    int AcceptParkedHold(const char* text);
    int AcceptTransfer(WORD dialog);
    int NotifyCallTransfer(BYTE cause);
    int SendRefer(const char* target, int value, const char* serviceCode, const char* referredBy);
    int SendSubscribe(const char* event);
    int SendDTMF(char digit, WORD dialog);
    // Answers a delayed offer's SDP in the ACK with the given coders.
    int AnswerE2EOfferInAck(const CCoderList* coders, BOOL* coderChanged, WORD dialog, BOOL useLocalTelephoneEvent,
                            int value);
    BOOL IsForceConnect();
    int NoOperation(int) { return 0; }

    // ---- Media and coder choice (cslinemedia.cpp) ---------------------------------------------
    // The first coder of list1 that list2 holds becomes the selected coder (0); a list of exactly
    // [254] selects 254. 1 when there is none: reported unless a list is exactly [255].
    int SelectCoder(const RTPInfo* list1, const RTPInfo* list2);
    // As SelectCoder into out, leaving the selection alone and reporting nothing.
    int FindCommonCoder(const RTPInfo* first, const RTPInfo* second, int* out);
    BOOL IsCoderInList(const RTPInfo* media, int coder);
    // media's coders become preferred's followed by media's former ones preferred lacks.
    int MergeCoders(RTPInfo* media, const RTPInfo* preferred);
    // Appends extra's coders that media lacks; with mark each is followed by 111.
    int AddCoders(RTPInfo* media, const RTPInfo* extra, BOOL mark);
    int AppendCoder(RTPInfo* media, int coder);
    void MoveCoderToFront(RTPInfo* media, int coder);
    void SetLocalCoderList(const CCoderList& list);
    void SetSingleCoder(int coder, WORD dialog);
    void SetCodecChangeCoders(const CCoderList& list);
    // Starts the line's media session towards the peer's media, or changes the running one
    // (continueSession). 0, or 1 when the media gateway refused it.
    int StartDataSession(BOOL continueSession);
    int ClearDataSession();
    int EnableDataChannel(int channel);
    int DisableDataChannel(BOOL clearSession);
    int ModifyDataChannel(CSmartPtr<CDataHandler> handler, BOOL enable, int channel);
    void SetT38Allowed(BOOL allow);
    void SetFaxBypassAllowed(BOOL allow);
    void SetE2ECNAllowed(BOOL allow);
    void SetE2ECNNoSDPAllowed(BOOL allow);

    // ---- Digits ---------------------------------------------------------------------------
    // A received digit into the line's ring: 0 stored, 1 the ring is full (255 digits).
    int PushDigit(BYTE digit);
    // By digit mode: 1 push, 0 push under the SIP line lock, else 2 (dropped).
    int PutDigit(int digit);
    // The oldest digit: 0, or 1 when the ring is empty.
    int PopDigit(char* out);
    int PeekDigit(char* out);

protected:
    // Steps the event handler shares (cslineevents.cpp).
    void UpdateCoders(WORD dialog, BOOL mark);
    void StartIfIdle();
    void Restart();
    void ChooseRequestedCoders(WORD dialog);
    void AppendE2EMarker(WORD dialog);
    // A copy of the local media offering the one coder (103 and 104 as 0).
    RTPInfo MediaAnswer(int coder) const;
    // The local media built from coders for this line.
    RTPInfo LocalMedia(const DWORD* coders, DWORD count, BYTE telephoneEventType, DWORD singleCoder) const;
    const char* LocalMediaAddress() const;
    // The call's end into the statistics with the media gateway's figures of the line.
    void CountCallEnd(int status, BOOL noAnswer);
    void OnOffered(WORD dialog);
    void OnCleared(WORD dialog);
    // The peer's media offers in a call (SIP_EV_REINVITE, SIP_EV_UPDATE_EARLY,
    // SIP_EV_E2E_REINVITE): 1 when the handling ended with that result, 0 when it goes on.
    BOOL OnReinvite(WORD dialog, int& result);
    BOOL OnEarlyUpdate(WORD dialog, int& result);
    BOOL OnE2EReinvite(WORD dialog, int& result);
    // The answering operations' coder choice, and the session start once a coder is chosen.
    void ChooseAnswerCoder();
    void StartAnswerSession();
    // 180 (or 183 when progressing) with early media when early media to SIP is on, else 180
    // without SDP; the call counts as alerted once it went out.
    int Alert(BOOL progressing, BYTE value, WORD dialog);
    // The local media become local and the coder is chosen from them against the peer's kept
    // end-to-end offer; a new choice restarts the session.
    void TakeE2EOffer(const RTPInfo& local, BOOL* coderChanged, WORD dialog);

    CSmartPtr<CSManager> m_pManager;
    CSmartPtr<CDataHandler> m_pDataHandler;
    SIPManager* m_pSIPManager = nullptr;  // not owned
    SIPLine* m_pSIPLine = nullptr;        // not owned; NULL until the line controller starts
    CGatewaySettings m_oSettings;         // the current call's trunk settings
    WORD m_wLineNumber;
    std::atomic<DWORD> m_dwClearedBy{CLEARED_BY_NOBODY};
    BOOL m_bTransferInProgress = FALSE;
    WORD m_wTransferDialog = 0xFFFF;
    std::atomic<DWORD> m_dwDigitMode{2};    // received digits are buffered only in mode 1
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
