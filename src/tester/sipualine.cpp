/*
 * Adapts a CSLine to the tester's SIP user agent: OnEvent only queues each event at the user agent
 * with a reference to this line, and HandleEvent turns the events into the call state kept in
 * m_nCallState, log lines, data-channel changes, line releases and the test server's answers
 * passed on to the user agent.
 */
#include "tester/sipualine.h"

#include <cstdarg>

#include "linectl/csmanager.h"
#include "sipctl/sipline.h"
#include "tester/sipuamanager.h"
#include "toolkit/estring.h"

SIPUALine::SIPUALine(CSmartPtr<SIPUAManager> userAgent, WORD line, CSmartPtr<CSManager> manager,
                     CSmartPtr<CDataHandler> dataHandler, DWORD debugLevel)
    : CSLine(line, manager, dataHandler), m_pUserAgent(userAgent), m_dwDebugLevel(debugLevel) {}

SIPUALine::~SIPUALine() { m_pUserAgent = nullptr; }

int SIPUALine::OnEvent(int event, WORD dialog) {
    // The event is queued with a smart pointer to this line rather than the bare pointer.
    CSmartPtr<SIPUALine> self(this);
    if (m_pUserAgent) m_pUserAgent->QueueEvent(event, dialog, self);
    return 0;
}

// printf-style; with no user agent nothing is formatted.
void SIPUALine::Log(const char* format, ...) {
    if (!m_pUserAgent) return;
    eString text;
    va_list args;
    va_start(args, format);
    text.FormatV(format, args);
    va_end(args);
    m_pUserAgent->Log(text);
}

// FALSE only makes the line idle; TRUE also shuts the data channel and releases the line.
void SIPUALine::Reset(BOOL release) {
    m_nCallState.store(SIPUAManager::CALL_IDLE);
    if (release) {
        DisableDataChannel(TRUE);
        ReleaseLine();
    }
}

void SIPUALine::SetMediaDefaults(DWORD rtcpInterval) {
    m_oSettings.m_oMediaGateway.m_dwRTCPInterval = rtcpInterval;
    m_oSettings.m_oMediaGateway.m_bEnableJitterControl = 1;
    m_oSettings.m_oMediaGateway.m_dwDeletePacketMinDelay = 0;
    m_oSettings.m_bEnableNAT = 0;
}

int SIPUALine::HandleEvent(int event, WORD dialog) {
    const WORD number = GetLineNumber();
    switch (event) {
    case SIP_EV_CALL_OFFERED:
        // An offered call starts from an idle state, gets this side's media defaults and opens the
        // data channel on its line number.
        Reset(FALSE);
        m_nCallState.store(SIPUAManager::CALL_SETTING_UP);
        SetMediaDefaults(kRTCPIntervalSamples);
        Log("Received INVITE from %s to %s\n", GetCallingNumber()->m_szDigits, GetCalledNumber()->m_szDigits);
        EnableDataChannel(number);
        return 0;
    case SIP_EV_TRYING:
        m_nCallState.store(SIPUAManager::CALL_SETTING_UP);
        Log("Received 100 Trying from %s:%d\n", static_cast<const char*>(GetRemoteContactHost()),
            GetRemoteContactPort());
        return 0;
    case SIP_EV_ALERTING:
        m_nCallState.store(SIPUAManager::CALL_SETTING_UP);
        Log("Received 180 Ringing from %s:%d, selected codec = %d\n", static_cast<const char*>(GetRemoteContactHost()),
            GetRemoteContactPort(), GetSelectedCoder());
        return 0;
    case SIP_EV_PROGRESSING:
        m_nCallState.store(SIPUAManager::CALL_SETTING_UP);
        Log("Received 183 Session Progress from %s:%d, selected codec = %d\n",
            static_cast<const char*>(GetRemoteContactHost()), GetRemoteContactPort(), GetSelectedCoder());
        return 0;
    case SIP_EV_CONNECTED:
        m_nCallState.store(SIPUAManager::CALL_ANSWERED);
        Log("Received 200 OK (answer) from %s:%d, selected codec = %d\n",
            static_cast<const char*>(GetRemoteContactHost()), GetRemoteContactPort(), GetSelectedCoder());
        // Once answered, the user agent plays a prompt on this line in the selected coder.
        if (m_pUserAgent) m_pUserAgent->PlayPrompt(number, FALSE, GetSelectedCoder());
        return 0;
    case SIP_EV_CLEARED:
        m_nCallState.store(SIPUAManager::CALL_CLEARED);
        Log("Received BYE/CANCEL from %s:%d\n", static_cast<const char*>(GetRemoteContactHost()),
            GetRemoteContactPort());
        // Far-end clearing also shuts the data channel and clears the call; clearing by this side
        // only idles and releases the line; any other value leaves the state CALL_CLEARED and the
        // line as it is.
        switch (GetClearedBy()) {
        case CLEARED_BY_FAR_END:
            DisableDataChannel(TRUE);
            ClearCall(0, 0, 0, 0, 0);
            // The line is idle before its SIP line is let go: a call placed on the freed SIP
            // line from then on sets its own state, which nothing here may overwrite.
            Reset(FALSE);
            ReleaseLine();
            break;
        case CLEARED_BY_THIS_SIDE:
            Reset(FALSE);
            ReleaseLine();
            break;
        default: break;
        }
        return 0;
    case SIP_EV_REINVITE:
        Log("Received reINVITE/UPDATE from %s:%d, selected codec = %d\n",
            static_cast<const char*>(GetRemoteContactHost()), GetRemoteContactPort(), GetSelectedCoder());
        return 0;
    // Events 11 and 12 are accepted and do nothing.
    case 11:
    case 12: return 0;
    case SIP_EV_MORVEL_RESPONSE: {
        // The test server's answer; without the dialog the body is empty and yields nothing.
        SIPLine* sipLine = GetSIPLine();
        const eString body = sipLine ? sipLine->GetMorvelBody(dialog) : eString();
        if (m_pUserAgent) m_pUserAgent->OnServerMessage(body, TRUE);
        return 0;
    }
    // Any event not handled here returns 1.
    default: return 1;
    }
}
