// CTestManager: one test start and run. Preparation (activity log, server, probe), the SIP user
// agent with its port walks, the validation call and answer, the test calls and what the main
// window reads while the test runs.
#include <new>

#include "platform/hostname.h"
#include "tester/ctestmanager.h"
#include "tester/localtimenow.h"
#include "tester/settingsvalidation.h"
#include "tester/sipuamanager.h"

namespace {

// Values the user agent is started with: a registration refreshed once a year, no OPTIONS or
// STUN keep-alive, and the four prompt files.
constexpr DWORD REGISTER_INTERVAL_S = 31536000;
constexpr const char* RING_G729 = "ring1.729";
constexpr const char* RING_G711 = "ring1_20ms.711";
constexpr const char* MUSIC_G729 = "musiconhold.729";
constexpr const char* MUSIC_G711 = "musiconhold_20ms.711";
// The status every test call is cleared with (the user agent clears with its own cause).
constexpr int CLEAR_STATUS = 603;

// The line number as text, used as MakeCall's first argument; the line itself goes as its last
// argument.
eString Decimal(int n) { return eString(n); }

}  // namespace

// ---- Activity log ----------------------------------------------------------------------------

void CTestManager::AddLogLine(const char* text) {
    // Every entry ends with CR LF; the log only grows until ClearLog, which PrepareTest calls
    // first.
    m_strLog += text;
    m_strLog += "\r\n";
}

// Sets multi-line text apart between >>> and <<< marker lines, with a blank line after it.
void CTestManager::AddLogBlock(const char* text) {
    m_strLog += "\r\n>>>\r\n";
    m_strLog += text;
    m_strLog += "\r\n<<<\r\n\r\n";
}

void CTestManager::ClearLog() { m_strLog = ""; }

// ---- Preparation -----------------------------------------------------------------------------

BOOL CTestManager::PrepareTest(const char* testCode) {
    // Each preparation starts a fresh log, so the log covers one test.
    ClearLog();
    std::tm local;
    LONG now = 0;
    LocalTimeNow(&local, &now);
    // tm_year counts from 1900 and tm_mon from 0, hence the offsets.
    AddLogFormat("Local time:  %02d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                 local.tm_hour, local.tm_min, local.tm_sec);
    LogSettings();
    // A probe still open from an earlier preparation must not answer this one.
    CloseProbeSocket();
    // A saved Server wins. Otherwise the port returns to the default and a code starting with n or
    // N picks the secondary server; for example, "n42" uses SecondaryServer.
    const eString host = ChooseServerHost(testCode);
    if (!ResolveServer(host)) {
        // No probe goes out, so the caller's first poll reports the failure.
        SetMessage("gethostbyname(%s) failed", static_cast<const char*>(host));
        return TRUE;
    }
    AddLogFormat("Server is set to: %s", static_cast<const char*>(m_strServerAddress));
    // FALSE only when no source address is found; the probe's answer is read by PollConnection.
    return ChooseInterfaceAndProbe();
}

// ---- The user agent --------------------------------------------------------------------------

BOOL CTestManager::StartSIP() {
    AddLogLine("StartSIP");
    // A running user agent is kept as it is, ports included.
    if (m_pUserAgent) return TRUE;
    auto fail = [this](const char* text) {
        SetMessage("%s", text);
        AddLogLine(m_strMessage);
        return FALSE;
    };
    try {
        // Factory exceptions turn into a message; a missing factory or a null result fails below.
        if (m_factory) m_pUserAgent = m_factory(NUMBER_OF_LINES, this);
    } catch (const std::bad_alloc&) {
        return fail("Failed to allocate SIP memory");
    } catch (...) {
        return fail("Failed to initiate SIP module.\r\n");
    }
    if (!m_factory) return fail("Failed to initiate SIP module.\r\n");
    if (!m_pUserAgent) return fail("Failed to allocate SIP memory");
    m_pUserAgent->SetNoPrompts(FALSE);

    // Ranges are checked before any walk, and NO_PORT makes the next walk start at the range's
    // first port.
    if (!IsValidSipPortRange(m_wSipStartPort, m_wSipEndPort)) {
        m_wSIPPort = NO_PORT;
        SetMessage("%s", SipPortRangeMessage(m_wSipStartPort, m_wSipEndPort).c_str());
        AddLogLine(m_strMessage);
        return FALSE;
    }
    if (!IsValidRtpPortRange(m_wRtpStartPort, m_wRtpEndPort)) {
        m_wRTPPort = NO_PORT;
        SetMessage("%s", RtpPortRangeMessage(m_wRtpStartPort, m_wRtpEndPort).c_str());
        AddLogLine(m_strMessage);
        return FALSE;
    }
    // Both walks count in 32 bits: a port past the range's end is seen as such, never wrapped
    // back into 16 bits.
    DWORD rtpPort = m_wRtpStartPort;
    // As in SendProbe, a walk that begins at the port of the last start may wrap to the range's
    // start once; a walk from the start may not.
    bool rtpWrap = false;
    if (m_wRTPPort != NO_PORT) {
        rtpPort = m_wRTPPort;
        rtpWrap = true;
    }
    DWORD sipPort = m_wSipStartPort;
    bool sipWrap = false;
    if (m_wSIPPort != NO_PORT) {
        sipPort = m_wSIPPort;
        sipWrap = true;
    }
    // The service account is the user agent's setting; the password goes to it and nowhere else.
    eString user, password;
    SIPUAManager::GetServiceCredentials(user, password);
    // Each pass starts the user agent on one port pair. Only the side the user agent refused
    // moves; the other port stays as it was.
    for (;;) {
        // Kept in the members, so after success they name the ports in use and the next walk
        // starts from them.
        m_wRTPPort = static_cast<WORD>(rtpPort);
        m_wSIPPort = static_cast<WORD>(sipPort);
        int result = 0;
        try {
            result = m_pUserAgent->Start(m_wSIPPort, m_wRTPPort, user, password, m_strSourceAddress, m_strServerAddress,
                                         REGISTER_INTERVAL_S, 0, 0, RING_G729, RING_G711, MUSIC_G729, MUSIC_G711);
        } catch (...) {
            // Dropped after an exception, so the next StartSIP asks the factory for a new user
            // agent.
            m_pUserAgent = nullptr;
            return fail("Failed to start SIP module.\r\n");
        }
        if (result == 0) {
            SetMessage("RTP=%u, SIP=%u", static_cast<unsigned>(m_wRTPPort), static_cast<unsigned>(m_wSIPPort));
            AddLogLine("Start SIP is successful");
            AddLogLine(m_strMessage);
            return TRUE;
        }
        m_pUserAgent->Stop();
        const bool portsRefused =
            result == ITestUserAgent::START_SIP_PORT_FAILED || result == ITestUserAgent::START_RTP_PORTS_FAILED;
        // Called once per refused start, when set.
        if (portsRefused && m_portWalkStep) m_portWalkStep();
        if (result == ITestUserAgent::START_SIP_PORT_FAILED) {
            if (++sipPort > m_wSipEndPort) {
                if (!sipWrap) {
                    m_wSIPPort = NO_PORT;
                    SetMessage(
                        "Failed to open SIP ports (%u to %u).\r\nSelect a free SIP port range in Advanced Settings\r\n",
                        static_cast<unsigned>(m_wSipStartPort), static_cast<unsigned>(m_wSipEndPort));
                    AddLogLine(m_strMessage);
                    return FALSE;
                }
                sipPort = m_wSipStartPort;
                sipWrap = false;
            }
        } else if (result == ITestUserAgent::START_RTP_PORTS_FAILED) {
            // RTP moves in steps of RTP_PORT_WALK_STEP and SIP moves by one. Example from the
            // start of range 50000 to 60000: 50000, then 50000 + RTP_PORT_WALK_STEP, and so on,
            // failing once the next port passes 60000.
            rtpPort += RTP_PORT_WALK_STEP;
            if (rtpPort > m_wRtpEndPort) {
                if (!rtpWrap) {
                    m_wRTPPort = NO_PORT;
                    SetMessage(
                        "Failed to open RTP ports (%u to %u).\r\nSelect a free RTP port range in Advanced Settings\r\n",
                        static_cast<unsigned>(m_wRtpStartPort), static_cast<unsigned>(m_wRtpEndPort));
                    AddLogLine(m_strMessage);
                    return FALSE;
                }
                rtpPort = m_wRtpStartPort;
                rtpWrap = false;
            }
        } else {
            // Any other start error ends the attempt without a walk.
            return fail("Failed to open SIP module.\r\n");
        }
    }
}

// Test calls are cleared before the user agent stops; TRUE even when none was running.
BOOL CTestManager::StopSIP() {
    AddLogLine("StopSIP");
    if (m_pUserAgent) {
        StopTest();
        m_pUserAgent->Stop();
        m_pUserAgent = nullptr;
    }
    return TRUE;
}

BOOL CTestManager::IsProxyActive() { return m_pUserAgent ? m_pUserAgent->IsProxyActive() : FALSE; }

// ---- Validation ------------------------------------------------------------------------------

BOOL CTestManager::MakeValidationCall(const char* testCode, int line) {
    if (!IsValidTestCode(testCode)) {
        SetMessage("Invalid Test Code");
        return FALSE;
    }
    // Kept for StartTest; the test log path stays empty until StartTest sets it.
    m_strTestCode = testCode;
    m_strTestLogPath = "";
    if (!m_pUserAgent) return FALSE;
    // The validation call writes no test log.
    m_pUserAgent->SetLogFile("");
    // Uses the same coder list "18" as the G.729 test calls; TRUE only when MakeCall returns 0.
    return m_pUserAgent->MakeCall(Decimal(line), testCode, "18", line) == 0 ? TRUE : FALSE;
}

BOOL CTestManager::SendValidation(const char* testCode) {
    if (!IsValidTestCode(testCode)) {
        SetMessage("Invalid Test Code");
        return FALSE;
    }
    m_strTestCode = testCode;
    // TRUE even when no user agent is running.
    if (m_pUserAgent) m_pUserAgent->SendValidate(testCode);
    return TRUE;
}

// Empty result and reason without a user agent. On "valid" the call counts are stored for
// StartTest, and a new next-server name is saved and turns the result into "delay" with reason
// "3". Any other non-empty result brings the user agent's reason.
eString CTestManager::GetValidationResult(eString& reason) {
    reason = "";
    if (!m_pUserAgent) return eString("");
    eString result = m_pUserAgent->GetValidationResult();
    if (result.CompareNoCase("valid") == 0) {
        m_iG729Count = m_pUserAgent->GetG729Lines();
        m_iG711Count = m_pUserAgent->GetG711Lines();
        m_iResolution = m_pUserAgent->GetResolution();
        const eString server = m_pUserAgent->GetServerName();
        if (server.GetLength() > 0 && server != m_strServer) {
            // The next server is kept only when its name can name nothing but a host.
            if (IsValidServerName(server)) {
                m_strServer = server;
                // Saved, so ChooseServerHost returns this name from now on; m_wServerPort keeps
                // its current value.
                SaveSettings();
                result = "delay";
                reason = "3";
            } else {
                AddLogLine("The server named a next server that is not a host name; it is ignored");
            }
        }
    } else if (result.GetLength() > 0) {
        reason = m_pUserAgent->GetValidationReason();
    }
    return result;
}

BOOL CTestManager::ClearLine(int line) {
    // TRUE without a user agent or when ClearCall returns 0.
    if (m_pUserAgent && m_pUserAgent->ClearCall(CLEAR_STATUS, line) != 0) return FALSE;
    return TRUE;
}

BOOL CTestManager::IsLineConnected(int line) { return m_pUserAgent ? m_pUserAgent->IsLineConnected(line) : FALSE; }

// ---- Test calls ------------------------------------------------------------------------------

BOOL CTestManager::PlaceTestCalls(int count, const char* coderList) {
    for (int i = 0; i < count; ++i) {
        const int line = m_nTestLines + 1;
        if (m_pUserAgent->MakeCall(Decimal(line), m_strTestCode, coderList, line) != 0) {
            SetMessage("Failed to place the test call on line %d", line);
            return FALSE;
        }
        // Counted only once placed, so StopTest clears just the lines that have calls.
        m_nTestLines = line;
    }
    return TRUE;
}

BOOL CTestManager::StartTest() {
    AddLogLine("StartTest");
    // Reset before the checks, so a start refused by them leaves no lines for StopTest.
    m_nTestLines = 0;
    if (!m_pUserAgent) {
        SetMessage("Failed to start the test: the SIP module is not started");
        return FALSE;
    }
    if (!IsValidTestCode(m_strTestCode)) {
        SetMessage("Invalid Test Code");
        return FALSE;
    }
    // Line 0 validates; the server's counts must fit the other lines, or the test would run
    // with fewer calls than it asked for.
    const int available = NUMBER_OF_LINES - 1;
    // Written as a difference of values already known to be non-negative, so two large counts
    // cannot overflow a sum.
    if (m_iG729Count < 0 || m_iG711Count < 0 || m_iG729Count > available - m_iG711Count) {
        SetMessage("The server asked for %d G.729 and %d G.711 test calls; at most %d can be placed", m_iG729Count,
                   m_iG711Count, available);
        return FALSE;
    }
    m_pUserAgent->SetTestCode(m_strTestCode);
    m_pUserAgent->ResetStats();
    // The code was checked just above, which lets it form a file name in the data folder.
    m_strTestLogPath = m_strDataFolder + m_strTestCode + ".voip";
    m_pUserAgent->SetLogFile(m_strTestLogPath);
    // On failure the calls already placed stay up until StopTest clears them.
    if (!PlaceTestCalls(m_iG729Count, "18")) return FALSE;
    return PlaceTestCalls(m_iG711Count, "0");
}

BOOL CTestManager::StopTest() {
    AddLogLine("StopTest");
    if (m_pUserAgent) {
        for (int line = 1; line <= m_nTestLines; ++line) m_pUserAgent->ClearCall(CLEAR_STATUS, line);
    }
    m_nTestLines = 0;
    return TRUE;
}

BOOL CTestManager::AreTestLinesConnected() {
    // FALSE with no test lines, so a test that has not started never reads as connected.
    if (m_nTestLines == 0 || !m_pUserAgent) return FALSE;
    for (int line = 1; line <= m_nTestLines; ++line) {
        if (m_pUserAgent->GetLineCallState(line) != ITestUserAgent::CALL_STATE_CONNECTED) return FALSE;
    }
    return TRUE;
}

BOOL CTestManager::GetStats(int* upRtd, int* upMaxJbs, int* upLoss, int* upAverageRtd, int* upAverageMaxJbs,
                            int* upWindowLoss, int* downRtd, int* downMaxJbs, int* downLoss, int* downAverageRtd,
                            int* downAverageMaxJbs, int* downWindowLoss) {
    // FALSE without a user agent, and the outputs are then left untouched.
    if (!m_pUserAgent) return FALSE;
    return m_pUserAgent->GetStats(upRtd, upMaxJbs, upLoss, upAverageRtd, upAverageMaxJbs, upWindowLoss, downRtd,
                                  downMaxJbs, downLoss, downAverageRtd, downAverageMaxJbs, downWindowLoss);
}

void CTestManager::GetTestState(eString& state) {
    if (m_pUserAgent) {
        m_pUserAgent->GetState(state);
    } else {
        state = "";
    }
}
