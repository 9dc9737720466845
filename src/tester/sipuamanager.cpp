#include "tester/sipuamanager.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "media/cmgmanager.h"
#include "platform/tickcount.h"
#include "sipctl/sipmanager.h"
#include "sipuareport.h"
#include "tester/sipuadatahandler.h"
#include "tester/sipualine.h"
#include "toolkit/registry.h"

SIPUAManager::SIPUAManager(int lines, SIPUALogCallback logCallback, void* logUser,
                           SIPMessageTraceCallback traceCallback, void* traceUser)
    : m_nLines(lines),
      m_pLogCallback(logCallback),
      m_pLogUser(logUser),
      m_pTraceCallback(traceCallback),
      m_pTraceUser(traceUser) {}

SIPUAManager::~SIPUAManager() {
    // The owner stops the user agent first; whatever still runs is ended here, before anything
    // it uses goes away.
    if (m_MediaTimer.IsRunning() || m_bEventThreadRunning) Stop();
    // The record thread calls back into this object: it ends before any member goes.
    StopRecordThread();
    DrainEvents();
    SetLineController(nullptr);
    m_pDataHandler = nullptr;
}

void SIPUAManager::SetLineController(CSmartPtr<CSManager> controller) {
    CSmartPtr<CSManager> previous;
    {
        CLockUnlock lock(&m_csLineController);
        previous = m_pLineController;
        m_pLineController = controller;
    }
    // previous is released here, outside the lock: its destructor stops nothing and may take a
    // while to free the line controller's components.
}

CSmartPtr<CSManager> SIPUAManager::GetLineController() {
    CLockUnlock lock(&m_csLineController);
    return m_pLineController;
}

BOOL SIPUAManager::IsProxyActive() {
    CSmartPtr<CSManager> controller = GetLineController();
    return controller ? controller->IsProxyActive() : FALSE;
}

void SIPUAManager::Log(const char* text) {
    if (m_pLogCallback) m_pLogCallback(text, m_pLogUser);
}

void SIPUAManager::GetServiceCredentials(eString& userName, eString& password) {
    CSmartPtr<CTKString> text;
    GetStringFromRegistry(kComponent, "ServiceUserName", text, kDefaultServiceUserName, TRUE);
    userName = text ? static_cast<const char*>(*text) : kDefaultServiceUserName;
    text = nullptr;
    GetStringFromRegistry(kComponent, "ServicePassword", text, kDefaultServicePassword, TRUE);
    password = text ? static_cast<const char*>(*text) : kDefaultServicePassword;
}

const CAudioFile& SIPUAManager::GetPromptFile(BOOL ringing, BOOL g729) const {
    if (ringing) return g729 ? m_oRingG729 : m_oRingG711;
    return g729 ? m_oMusicG729 : m_oMusicG711;
}

int SIPUAManager::LoadPrompts(const char* ringG729, const char* ringG711, const char* musicG729,
                              const char* musicG711) {
    struct {
        const char* name;
        CAudioFile* file;
    } prompts[] = {
        {ringG729, &m_oRingG729}, {ringG711, &m_oRingG711}, {musicG729, &m_oMusicG729}, {musicG711, &m_oMusicG711}};
    for (auto& p : prompts) {
        if (!p.name || !*p.name) continue;
        const std::string path = ProgramDataPath(p.name);
        if (p.file->Load(path.c_str()) != 0) {
            eString text;
            text.Format("Cannot load the prompt file %s\n", path.c_str());
            Log(text);
            return 1;
        }
    }
    return 0;
}

void SIPUAManager::JoinThread(CThread& thread, CEvent& done, const char* name) {
    if (!thread.IsJoinable()) return;
    // The thread sets its done event as its last step; the join that follows is then prompt,
    // and a plain join is one that sanitizers see.
    const DWORD waited = WaitForSingleObject(&done, kThreadJoinReportMs);
    if (waited != WAIT_OBJECT_0)
        SIPUA_REPORT("WaitForSingleObject(%s, %u) returned %d; waiting for it", name,
                     static_cast<unsigned>(kThreadJoinReportMs), static_cast<int>(waited));
    thread.Join();
}

int SIPUAManager::Start(WORD sipPort, WORD rtpBasePort, const char* user, const char* password, const char* localIP,
                        const char* proxyList, DWORD registerInterval, DWORD optionsInterval, DWORD stunInterval,
                        const char* ringG729, const char* ringG711, const char* musicG729, const char* musicG711) {
    // A start whose threads were not stopped would leave them without an owner.
    if (m_bEventThreadRunning || m_MediaTimer.IsRunning()) return 1;

    SetLineController(nullptr);
    m_pDataHandler = nullptr;

    if (StartRecordThread() != 0) return 1;

    GetDWORDFromRegistry(kComponent, "DebugLevel", &m_dwDebugLevel, 0, TRUE);
    GetDWORDFromRegistry(kComponent, "PrimaryCoderToSIP", &m_dwPrimaryCoderToSIP, 0xFFFFFFFF, TRUE);

    eString address;
    if (localIP && *localIP) {
        address = localIP;
    } else {
        CSmartPtr<CTKString> text;
        if (GetStringFromRegistry(kComponent, "SIPIPAddress", text, nullptr, FALSE) == 0 && text)
            address = static_cast<const char*>(*text);
    }
    const char* ip = address.GetLength() > 0 ? static_cast<const char*>(address) : nullptr;

    GetDWORDFromRegistry(kComponent, "InterruptRate", &m_dwInterruptRate, 20, TRUE);
    GetDWORDFromRegistry(kComponent, "InterruptRateOffset", &m_dwInterruptRateOffset, 0, FALSE);
    if (m_dwInterruptRate != 10 && m_dwInterruptRate != 20) {
        SIPUA_REPORT("InterruptRate (%d) can be set to 10 or 20 msec", static_cast<int>(m_dwInterruptRate));
        return 1;
    }

    if (LoadPrompts(ringG729, ringG711, musicG729, musicG711) != 0) return 1;

    CSmartPtr<CSManager> controller;
    try {
        controller =
            new CSManager(m_nLines, /*heldObject=*/nullptr, /*callerText=*/nullptr, /*callerValue=*/0xFFFFFFFF,
                          /*instanceName=*/nullptr, /*notificationHandler=*/this, /*kept7=*/0,
                          /*localIPAddress=*/ip, /*kept9=*/1, /*noMedia=*/FALSE, /*ignored=*/0, sipPort,
                          /*sipUserName=*/user, /*sipPassword=*/password, /*userAgentHeaders=*/FALSE,
                          /*sipDebugLog=*/FALSE, /*xmlSIPLog=*/FALSE,
                          /*registerGateway=*/registerInterval != 0 ? TRUE : FALSE, proxyList);
    } catch (...) {
        return 1;
    }
    controller->SetSIPMessageTraceCallback(m_pTraceCallback, m_pTraceUser);

    m_pDataHandler = new SIPUADataHandler(m_nLines, static_cast<int>(m_dwInterruptRate), this);
    CSmartPtr<CDataHandler> handler(m_pDataHandler.Get());
    for (int n = 0; n < m_nLines; ++n) {
        CSmartPtr<SIPUALine> line(new SIPUALine(this, static_cast<WORD>(n), controller, handler, m_dwDebugLevel));
        controller->AddLine(CSmartPtr<CSLine>(line.Get()));
        if (m_dwInterruptRate == 10) line->SetFramesPerPacket(2);
    }

    GetBOOLFromRegistry(kComponent, "EnableNewTimer", &m_bEnableNewTimer, TRUE, TRUE);

    controller->DisableProxySTUNClients();
    if (CSmartPtr<CMGManager> media = controller->GetMediaGateway()) {
        media->SetEnableRTCP(TRUE);
        media->SetJitterBufferNumberFrames(100);
    }

    const DWORD started = controller->Start(static_cast<int>(m_dwInterruptRate), rtpBasePort);
    if (started != 0) {
        // Nothing has published the controller yet: no tick or thread of ours can be inside it.
        controller->Stop();
        return static_cast<int>(started);
    }
    // Every sender report a line sends becomes a QoS record of the record side.
    if (CSmartPtr<CMGManager> media = controller->GetMediaGateway())
        media->SetRTCPRecordCallback(&SIPUARecorder::OnRTCPRecord, static_cast<SIPUARecorder*>(this));
    controller->SetProxyKeepAliveSettings(0, registerInterval, optionsInterval, stunInterval, "");

    // From here on the controller runs: Stop must find it whatever fails next.
    SetLineController(controller);

    // The tick starts only now that the line controller runs, and Stop ends it before anything
    // it reads is stopped or dropped.
    if (m_MediaTimer.Start(m_dwInterruptRate, &SIPUAManager::MediaTimerProc, this, true) != 0) {
        SIPUA_REPORT("The media tick of %u ms could not be started", static_cast<unsigned>(m_dwInterruptRate));
        return 1;
    }

    m_bEventThreadRunning = FALSE;
    m_bEventThreadStopping.store(false);
    m_hEventThreadTerminateEvent.Reset();
    m_hEventThreadDone.Reset();
    m_hNewEventEvent.Reset();
    if (m_EventThread.Start(&SIPUAManager::EventThread, this) != 0) return 1;
    m_bEventThreadRunning = TRUE;

    // A REGISTER to every proxy of every trunk, so that the test server learns where to reach us.
    controller->ReregisterGateway(nullptr);

    Log("SIP User Agent STARTED\n");
    return 0;
}

void SIPUAManager::EndCalls() {
    CSmartPtr<CSManager> controller = GetLineController();
    // Once the line controller has stopped (a second Stop, the owner's and then the destructor's)
    // nothing is left to end, and nothing would end an exchange still open: no wait.
    SIPManager* sip = controller && controller->IsStarted() ? controller->GetSIPManager() : nullptr;
    if (!sip) return;
    for (int line = 0; line < m_nLines; ++line) {
        const int state = GetLineCallState(line);
        if (state == CALL_SETTING_UP || state == CALL_ANSWERED) ClearCall(0, line);
    }
    // The SIP side and the media run on meanwhile: the answers are taken and acknowledged, the
    // released lines' calls go on to their end at the peer.
    const DWORD started = GetTickCount();
    bool waited = false;
    while (sip->HasOpenCallExchanges()) {
        if (TickElapsed(GetTickCount(), started) >= kCallEndWaitMs) {
            SIPUA_REPORT("Calls still open at the peer after %u ms; stopping anyway",
                         static_cast<unsigned>(kCallEndWaitMs));
            return;
        }
        waited = true;
        Sleep(kCallEndPollMs);
    }
    if (waited) {
        eString text;
        text.Format("Calls ended at the peer after %u ms\n",
                    static_cast<unsigned>(TickElapsed(GetTickCount(), started)));
        Log(text);
    }
}

int SIPUAManager::Stop() {
    Log("SIP User Agent STOPPED\n");

    // Every call ends at the peer before anything of the SIP side stops: the line controller's
    // stop de-registers, which comes last.
    EndCalls();

    // Returns once a tick in progress has finished; none runs after it.
    m_MediaTimer.Stop();

    StopEventThread();

    // The record thread looks lines up in the line controller's table, which the controller's
    // stop empties: it ends first (what it still holds is logged, not sent).
    StopRecordThread();

    if (CSmartPtr<CSManager> controller = GetLineController()) controller->Stop();

    DrainEvents();
    return 0;
}

void SIPUAManager::MediaTimerProc(void* userAgent) { static_cast<SIPUAManager*>(userAgent)->OnMediaTick(); }

void SIPUAManager::OnMediaTick() {
    CSmartPtr<CSManager> controller = GetLineController();
    if (!controller) return;
    controller->RecvData();
    controller->SendData();
}

void SIPUAManager::ParseCoderList(CCoderList& list, const char* text) {
    list.m_dwCoderCount = 0;
    const char* rest = text ? text : "";
    for (;;) {
        const char* comma = std::strchr(rest, ',');
        const std::string piece = comma ? std::string(rest, comma) : std::string(rest);
        if (list.m_dwCoderCount < CCoderList::kMaxCoders)
            list.m_dwCoders[list.m_dwCoderCount++] =
                static_cast<DWORD>(static_cast<int>(std::strtol(piece.c_str(), nullptr, 10)));
        if (!comma) break;
        rest = comma + 1;
    }
}

int SIPUAManager::MakeCall(const char* callingNumber, const char* calledNumber, const char* coderList, int line) {
    CSmartPtr<SIPUALine> l = FindLine(line);
    if (!l) return 1;
    const char* calling = callingNumber ? callingNumber : "";
    const char* called = calledNumber ? calledNumber : "";
    CallingNumber callingParty;
    callingParty.Set(calling, static_cast<WORD>(std::strlen(calling)), 0, 0);
    CalledNumber calledParty;
    calledParty.Set(called, static_cast<WORD>(std::strlen(called)), 0, 0);
    CCoderList coders;
    ParseCoderList(coders, coderList);

    CSmartPtr<CSManager> controller = GetLineController();
    if (!controller) return 1;
    CSmartPtr<CSLine> target(l.Get());
    const int prepared =
        controller->MakeCall(target, FALSE, 0, static_cast<DWORD>(line), &callingParty, &calledParty, "", 0xFFFF,
                             0xFFFF, nullptr, "", calling, 0, "", &coders, "", "", "", nullptr, nullptr, FALSE);
    if (prepared != 0) return prepared;
    l->SetMediaDefaults(SIPUALine::kRTCPIntervalSamples);
    l->SetCallState(CALL_SETTING_UP);
    // The data channel is ready before the INVITE leaves: the answer, and the prompt it attaches,
    // can be handled on the SIP thread before this call returns, and enabling the channel after
    // that would drop the prompt and leave the call silent.
    l->EnableDataChannel(line);
    const int placed = l->MakeCall(TRUE);
    if (placed != 0) l->DisableDataChannel(FALSE);
    return placed;
}

int SIPUAManager::SendMorvelOnLine(int line, const char* body) {
    CSmartPtr<SIPUALine> l = FindLine(line);
    if (!l) return 1;
    return l->SendMorvel(body, 0);
}
