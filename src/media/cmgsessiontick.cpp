// The two halves of a line's media tick: the receive half reads the line's sockets, pulls the
// frames due in this tick and hands them to the data handler; the send half takes the data
// handler's frames of this tick and sends them, then runs the RFC 2833 sender and, when the
// line has been silent too long, keep-alive silence. Neither allocates, formats text or blocks.
#include <cstring>

#include "media/cmgmanager.h"
#include "media/cmgsession.h"
#include "media/cmgtermination.h"
#include "media/lineactivity.h"
#include "mgreport.h"
#include "platform/tickcount.h"

namespace {

constexpr const char* kSourceFile = "cmgsession";
// Bounds on one half's work, so that a data handler that never says "last frame", or a
// stream that keeps giving frames that ask for another pull, cannot hold the tick.
constexpr DWORD kMaxFramesPerSend = 32;
constexpr DWORD kMaxPullsPerReceive = 32;

// The G.729 frame sent to keep a silent line's stream alive.
constexpr BYTE kG729KeepAlive[14] = {0x00, 0x08, 0x0A, 0xF5, 0x78, 0x52, 0x80,
                                     0xA0, 0x00, 0xFA, 0xD1, 0x00, 0x00, 0x56};

}  // namespace

DWORD CMGSession::TickClock(DWORD clock) {
    if (!m_settings.m_bResetTimestamp) return clock;
    if (m_dwClockBase == 0) m_dwClockBase = clock;
    return clock - m_dwClockBase + m_settings.m_dwTimestampBase;
}

// Worker 0 of the aggregated mode serves the aggregated kinds, the other workers plain RTP;
// the tick itself (-1) serves every line.
bool CMGSession::Serves(int threadIndex, DWORD kind) {
    if (threadIndex == 0) return kind != 0;
    if (threadIndex > 0) return kind == 0;
    return true;
}

bool CMGSession::ReadFirstDatagram(DWORD slot, DWORD* activity, DWORD now) {
    CLockUnlock lock(&m_lock);
    CMGTermination* t1 = m_pT[0].get();
    // Only where the receive half would read the RTP socket and deliver what it holds.
    if (!t1 || !m_bStarted || t1->GetDirection() == 0 || t1->GetKind() != 0) return false;
    return t1->ReadFirstDatagram(slot, activity, now);
}

DWORD CMGSession::RecvData(DWORD clock, int threadIndex, DWORD* activity) {
    return RecvData(clock, threadIndex, activity, GetTickCount());
}

DWORD CMGSession::RecvData(DWORD clock, int threadIndex, DWORD* activity, DWORD now) {
    CLockUnlock lock(&m_lock);
    CMGTermination* t1 = m_pT[0].get();
    if (!t1) return 0;
    const DWORD kind = t1->GetKind();
    if (!Serves(threadIndex, kind)) return 0;
    ++m_dwRecvTickCount;

    if (!m_bStarted || t1->GetDirection() == 0) {
        if (!m_bStarted && !t1->IsStarted() && (kind == 0 || kind == 5 || kind == 7)) {
            t1->RecvSockets(FALSE, activity, now);
        } else {
            if (activity) StoreLineActivity(activity, 0);
            // Nothing here is read this tick; what waits on the sockets is never delivered.
            t1->DropReadySockets();
        }
        return 0;
    }
    if (activity) SetLineActivity(activity, kind == 0 ? 1u : kind == 5 ? 2u : kind == 7 ? 4u : 0u);
    const DWORD c = TickClock(clock);
    if (kind == 0) {
        t1->RecvSockets(TRUE, activity, now);
        t1->RecvRTCP(TRUE);
    } else if (kind == 7) {
        t1->RecvRTCP(TRUE);
    } else {
        t1->DropReadySockets();
    }

    const BYTE lastType = t1->GetLastReceivedFrameType();
    const DWORD coder = t1->GetCurrentCoder();
    if (m_bChannelEnabled && coder != m_dwAnnouncedCoder) {
        m_dwAnnouncedCoder = coder;
        m_pDataHandler->SetCoder(static_cast<DWORD>(m_nChannel), coder);
    }

    // Frames due in this tick, by the codec's frame length and the tick length.
    const DWORD s = m_dwFrameSamples;
    DWORD& count = m_dwRecvTickCount;
    DWORD n = 1;
    switch (lastType) {
    case Dralux::kTypeCodec96:
        if (s == 80) {
            n = count >= 2 ? 1 : 0;
            if (count >= 3) count = 0;
        } else {
            n = s == 120 ? 1 : 2;
        }
        break;
    case Dralux::kTypeG723:
        if (s == 80) {
            n = count >= 3 ? 1 : 0;
            if (n) count = 0;
        } else if (s == 120) {
            n = count >= 2 ? 1 : 0;
            if (n) count = 0;
        } else if (s == 160) {
            n = count >= 2 ? 1 : 0;
            if (count >= 3) count = 0;
        } else {
            n = 1;
        }
        break;
    case Dralux::kTypeG729:
        if (s == 80) {
            n = 1;
        } else if (s == 120) {
            n = count >= 2 ? 2 : count == 1 ? 1 : 0;
            if (count >= 2) count = 0;
        } else if (s == 160) {
            n = t1->GetRFC2833ReceiveState() != CMGTermination::EventIdle ? 1 : 2;
        } else {
            n = 3;
        }
        if (m_settings.m_bBypassJitterControl) n *= 2;
        break;
    default: n = 1; break;
    }

    bool extraDigit = t1->GetKind() == 2 && lastType == Dralux::kTypeG711 && s == 160;
    bool firstSilence = true;
    for (BYTE*& r : m_apLastRecord) r = nullptr;
    CMGTermination* t4 = m_pT[3].get();
    CMGTermination* t6 = m_pT[5].get();
    for (DWORD pulls = 0; n > 0 && pulls < kMaxPullsPerReceive; ++pulls) {
        --n;
        BYTE* frame = nullptr;
        int length = 0;
        if (t1->GetFrame(&frame, &length, c) != 0 || length == 0) break;
        const BYTE type = frame[1];
        if (m_settings.m_bDrainBufferOnModem && type == Dralux::kTypeData) {
            ++n;
        } else if (((m_settings.m_bEnableECM && m_settings.m_bDrainBufferOnECM) || m_settings.m_bDrainT38Buffer) &&
                   type == Dralux::kTypeFax) {
            ++n;
        } else if (type == Dralux::kTypeFax && frame[0] == 4 && firstSilence) {
            firstSilence = false;
            ++n;
        } else if (type == Dralux::kTypeT38) {
            ++n;
        }
        if (extraDigit && type == Dralux::kTypeDigit) {
            extraDigit = false;
            ++n;
        }
        if (TerminationStarted(6)) t6->SendData(frame, length, c, &m_apLastRecord[5]);
        if (type == (coder >> 4) || type == Dralux::kTypeDigit || type == Dralux::kTypeFax ||
            type == Dralux::kTypeData || type == Dralux::kTypeT38) {
            if (TerminationStarted(4))
                m_dwBitsSent += static_cast<DWORD>(t4->SendData(frame, length, c, &m_apLastRecord[3]));
            if (m_bChannelEnabled) {
                DWORD scratch = 0;
                if (m_pDataHandler->PutData(&scratch, frame, static_cast<DWORD>(m_nChannel)) < 0) return 1;
            }
        }
    }
    if (TerminationStarted(6) && t6->IsEventActive()) t6->SendRFC2833RTP(c);
    return 0;
}

void CMGSession::SendKeepAliveSilence(CMGTermination* t1, DWORD clock, BYTE* frame) {
    const DWORD frameType = t1->GetCurrentCoder() >> 4;
    if (frameType == Dralux::kTypeG711) {
        // Silence in the law the call uses.
        const bool aLaw = t1->GetCurrentCoder() == Dralux::kCoderG711ALaw;
        const DWORD s = m_dwFrameSamples > Dralux::kMaxPayload ? Dralux::kMaxPayload : m_dwFrameSamples;
        Dralux::SetHeader(frame, aLaw ? 0x10 : 0x00, Dralux::kTypeG711, static_cast<BYTE>(s));
        std::memset(frame + 4, aLaw ? Dralux::kALawSilence : Dralux::kMuLawSilence, s);
        m_dwBitsSent += static_cast<DWORD>(t1->SendData(frame, static_cast<int>(s + 4), clock, &m_apLastRecord[0]));
    } else if (frameType == Dralux::kTypeG729) {
        for (DWORD done = 0; done < m_dwFrameSamples; done += 80) {
            std::memcpy(frame, kG729KeepAlive, sizeof(kG729KeepAlive));
            m_dwBitsSent += static_cast<DWORD>(
                t1->SendData(frame, static_cast<int>(sizeof(kG729KeepAlive)), clock, &m_apLastRecord[0]));
        }
    }
}

DWORD CMGSession::SendData(DWORD clock, int threadIndex) { return SendData(clock, threadIndex, GetTickCount()); }

DWORD CMGSession::SendData(DWORD clock, int threadIndex, DWORD now) {
    CLockUnlock lock(&m_lock);
    CMGTermination* t1 = m_pT[0].get();
    if (!m_bStarted || !t1) return 0;
    if (!Serves(threadIndex, t1->GetKind())) return 0;
    const DWORD c = TickClock(clock);
    CMGTermination* t2 = m_pT[1].get();
    CMGTermination* t3 = m_pT[2].get();
    CMGTermination* t5 = m_pT[4].get();
    for (BYTE*& r : m_apLastRecord) r = nullptr;
    const DWORD direction = t1->GetDirection();
    const bool t1Sends = direction == 0 || direction == 2 || direction == 3;
    bool sent = false;
    // The frame buffer of this half lives on the tick's stack, which stays warm from line to
    // line; a buffer in every session would be a cold one for each.
    BYTE frame[Dralux::kMaxFrame];

    for (DWORD frames = 0; frames < kMaxFramesPerSend; ++frames) {
        int length = 0;
        DWORD dataType = 0;
        char digit = 0;
        if (m_bChannelEnabled)
            length = m_pDataHandler->GetData(frame, static_cast<DWORD>(m_nChannel), sizeof(frame), &dataType, &digit);
        if (length < 0) return 1;
        if (length == 0) break;
        bool more = true;
        if (length & CDataHandler::kLastFrame) {
            length &= ~CDataHandler::kLastFrame;
            more = false;
        }
        if (!Dralux::IsWellFormed(frame, static_cast<DWORD>(length))) {
            MG_ERROR("Line %d: the data handler gave a malformed frame of %d bytes", static_cast<int>(m_wLine), length);
            if (!more) break;
            continue;
        }
        const BYTE type = frame[1];
        if (t1Sends) {
            m_dwBitsSent += static_cast<DWORD>(t1->SendData(frame, length, c, &m_apLastRecord[0]));
            sent = true;
            m_dwLastVoiceTick = type == Dralux::kTypeFax || type == Dralux::kTypeT38 ? 0 : now;
        } else if (direction == 1 && t2 && t2->IsStarted() && t2->GetDirection() == 0) {
            m_dwBitsSent += static_cast<DWORD>(t2->SendData(frame, length, c, &m_apLastRecord[1]));
        }
        if (TerminationStarted(3)) {
            m_dwBitsSent += static_cast<DWORD>(t3->SendData(frame, length, c, &m_apLastRecord[2]));
            m_apLastRecord[0] = m_apLastRecord[1] = m_apLastRecord[2] = nullptr;
        }
        if (TerminationStarted(5)) t5->SendData(frame, length, c, &m_apLastRecord[4]);
        if (m_nDataTypeState == 0) {
            if (dataType == 1) {
                m_nDataTypeState = 1;
                if (m_pManager) m_pManager->PutDigit(m_wLine, 1);
            } else if (dataType == 2) {
                m_nDataTypeState = 2;
            }
        }
        if (dataType == 3 && m_pManager) m_pManager->PutDigit(m_wLine, static_cast<BYTE>(digit));
        if (!more) break;
    }

    if (t1->IsEventActive()) {
        int bits;
        if (m_dwRTPType == 7)
            bits = t1->SendRFC2833DazuraVuvev(c);
        else if (m_dwRTPType == 4)
            bits = t1->SendRFC2833XRTP(c);
        else
            bits = t1->SendRFC2833RTP(c);
        m_dwBitsSent += static_cast<DWORD>(bits);
        sent = true;
        m_dwLastVoiceTick = now;
    }

    const DWORD timeout = t1->GetKind() == 1 || t1->GetKind() == 2 ? m_settings.m_dwPlayARTPSilenceTimeout
                                                                   : m_settings.m_dwPlayRTPSilenceTimeout;
    if (timeout > 0 && m_dwLastVoiceTick != 0 && !sent && t1Sends && TickElapsed(now, m_dwLastVoiceTick) > timeout)
        SendKeepAliveSilence(t1, c, frame);

    if (TerminationStarted(5) && t5->IsEventActive()) t5->SendRFC2833RTP(c);
    return 0;
}
