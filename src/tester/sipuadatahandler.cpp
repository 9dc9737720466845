/*
 * Keeps one queue of media frames per line between the network side and the SIP user agent.
 * PutData stores received frames and moves the line's mode from voice to modem or fax as data
 * frames arrive; GetData takes one frame per read through NextFrame, which also paces queued
 * digits and mixes in an attached prompt. SendDigit fills the queue with digit and silence frames.
 * Queue, prompt and pacing fields are guarded by each line's lock; mode, coder, last digit,
 * countdown and the enabled flag are atomics read without it.
 */
#include "tester/sipuadatahandler.h"

#include "linectl/csmanager.h"
#include "media/draluxframe.h"
#include "tester/caudiofile.h"
#include "tester/sipuamanager.h"
#include "toolkit/registry.h"

namespace {

using Dralux::kCoderG711ALaw;
using Dralux::kCoderG711MuLaw;
using Dralux::kCoderG729;
using Dralux::kDigitEnd;
using Dralux::kTypeData;
using Dralux::kTypeDigit;
using Dralux::kTypeFax;
using Dralux::kTypeT38;

// The character of a digit code of a digit frame, 0 for a code that is no key here.
char DigitCharacter(BYTE code) {
    // Codes 10 to 13 are no key and give 0.
    if (code <= 9) return static_cast<char>('0' + code);
    if (code == 14) return '*';
    if (code == 15) return '#';
    return 0;
}

// The digit code of a key, -1 for a character that is not one.
int DigitCode(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c == '*') return 14;
    if (c == '#') return 15;
    return -1;
}

}  // namespace

// A negative line count gives no lines; the registry delay is taken only when the read returns 0,
// otherwise the member keeps its initial value.
SIPUADataHandler::SIPUADataHandler(int lines, int tickMs, SIPUAManager* userAgent)
    : m_pUserAgent(userAgent), m_nLines(lines > 0 ? lines : 0), m_dwTickMs(static_cast<DWORD>(tickMs)) {
    DWORD delay = kDefaultSwitchToModemDelay;
    if (GetDWORDFromRegistry("SIPUA", "SwitchToModemDelay", &delay, 0, FALSE) == 0) m_dwSwitchToModemDelay = delay;
    m_pLines.reset(new LineState[static_cast<size_t>(m_nLines)]);
}

SIPUADataHandler::~SIPUADataHandler() = default;

// 1 when the line's call is connected, 0 when not, -1 when there is no controller or line; callers
// change no mode on -1 and let the frame pass.
int SIPUADataHandler::LineConnected(DWORD line) {
    CSmartPtr<CSManager> controller = m_pUserAgent ? m_pUserAgent->GetLineController() : CSmartPtr<CSManager>();
    if (!controller) return -1;
    CSmartPtr<CSLine> l;
    if (controller->GetLine(static_cast<WORD>(line), l) != 0 || !l) return -1;
    return l->IsConnected() ? 1 : 0;
}

int SIPUADataHandler::PutData(DWORD* scratch, const BYTE* frame, DWORD line) {
    if (!Valid(line)) return -1;
    // The return is the frame's whole length, payload plus four bytes, even when the frame is
    // dropped; -1 only for a line out of range.
    const int length = frame[2] + 4;
    LineState& s = m_pLines[line];
    if (!s.bEnabled.load()) return length;

    // Received data frames change the mode whether or not the call is connected.
    const BYTE type = frame[1];
    if (type == kTypeFax || type == kTypeT38) {
        s.dwDataMode.store(MODE_FAX);
    } else if (type == kTypeData) {
        DWORD expected = MODE_VOICE;
        // A data frame only moves voice to modem; a line already in fax mode stays there.
        s.dwDataMode.compare_exchange_strong(expected, MODE_MODEM);
    }

    CLockUnlock lock(&s.lock);
    // While digits are being sent received frames are dropped; the first frame after the queue has
    // drained ends digit mode.
    if (s.bDigitsQueued && s.queue.GetUsed() > 0) return length;  // digits being sent: dropped
    if (s.queue.GetUsed() == 0) {
        s.bDigitsQueued = FALSE;
        s.bAlternate = TRUE;
    }
    s.queue.PutRecord(frame, length);  // a frame that does not fit is dropped
    return length;
}

int SIPUADataHandler::NextFrame(LineState& s, BYTE* buffer, DWORD maxLength) {
    CLockUnlock lock(&s.lock);
    // While digits are queued every other read gives nothing, so that each digit frame
    // covers the time of two.
    if (s.bDigitsQueued && !s.bAlternate) {
        s.bAlternate = TRUE;
        return 0;
    }
    s.bAlternate = FALSE;

    if (s.bResetQueue) {
        s.bResetQueue = FALSE;
        s.queue.Reset();
    }

    int length = 0;
    const int next = s.queue.GetRecordLength();
    if (next > 0 && static_cast<DWORD>(next) <= maxLength && s.queue.Read(buffer, next) == next) {
        length = next;
        // With stop-on-media the first queued frame read ends the prompt for good.
        if (s.bStopPromptOnMedia) s.pPrompt = nullptr;
    } else {
        // A record that cannot be read whole would leave the queue out of step with its
        // lengths: whatever is left is dropped.
        if (next > 0) s.queue.Reset();
        s.bDigitsQueued = FALSE;
        s.bAlternate = TRUE;
    }

    if (!s.pPrompt) {
        s.dwPace = 0;
        return length;
    }
    // The delay counts down on every read, skipped ones included. With a 1-frame share reads
    // alternate: pace 0 goes to 1 and a frame may go out, pace 1 returns 0. For a 40 ms delay at
    // 20 ms ticks, read 1 leaves 20 and returns the queued frame, read 2 reaches 0 and returns
    // nothing, read 3 plays the first prompt frame.
    if (s.nPromptDelay > 0) s.nPromptDelay -= static_cast<int>(m_dwTickMs);
    const DWORD coder = s.pPrompt->GetCoder();
    DWORD framesPerTick;
    // G.729 at 20 ms ticks gets two frames per share, so two of every three reads send.
    if (coder == kCoderG729 && m_dwTickMs == 20)
        framesPerTick = 2;
    else if (coder == kCoderG729 || coder == kCoderG711MuLaw || coder == kCoderG711ALaw)
        framesPerTick = 1;
    else
        return length;  // a prompt of another coder is not played
    if (s.dwPace >= framesPerTick) {
        s.dwPace = 0;
        return 0;  // this tick's share is sent; the frame taken from the queue is dropped
    }
    ++s.dwPace;
    // A prompt frame replaces the queued frame in the buffer; a buffer smaller than
    // CAudioFile::kMaxFrame gets no prompt frame.
    if (s.nPromptDelay <= 0 && maxLength >= static_cast<DWORD>(CAudioFile::kMaxFrame))
        length = s.pPrompt->ReadFrame(s.nPromptPosition, buffer);
    return length;
}

int SIPUADataHandler::GetData(BYTE* buffer, DWORD line, DWORD maxLength, DWORD* event, char* digit) {
    if (!Valid(line)) return -1;
    LineState& s = m_pLines[line];
    if (!s.bEnabled.load()) return 0;
    *digit = 0;
    *event = 0;
    const int length = NextFrame(s, buffer, maxLength);
    if (length <= 0) return 0;

    switch (buffer[1]) {
    // Tone frames keep the last digit set; the end frame with kDigitEnd clears it.
    case kTypeDigit: s.cLastDigit.store((buffer[0] & kDigitEnd) ? 0 : DigitCharacter(buffer[0])); break;
    case kTypeFax:
    case kTypeT38:
        // A fax frame read before fax mode: connected sets fax mode, not connected drops it,
        // unknown (-1) passes it unchanged.
        if (s.dwDataMode.load() != MODE_FAX) {
            const int connected = LineConnected(line);
            if (connected == 1) s.dwDataMode.store(MODE_FAX);
            if (connected == 0) return 0;  // no fax data before the call is connected
        }
        break;
    case kTypeData: {
        const DWORD mode = s.dwDataMode.load();
        if (mode != MODE_FAX && mode != MODE_MODEM) {
            const int connected = LineConnected(line);
            if (connected == 1) s.dwDataMode.store(MODE_MODEM);
            if (connected == 0) return 0;
        }
        break;
    }
    // Voice frames count down the delay set by SwitchToModem: with a delay of 3, the third voice
    // frame read switches a connected voice line to modem.
    default:  // voice
        s.cLastDigit.store(0);
        if (DWORD left = s.dwModemCountdown.load(); left > 0) {
            s.dwModemCountdown.store(left - 1);
            const DWORD mode = s.dwDataMode.load();
            if (left == 1 && mode != MODE_FAX && mode != MODE_MODEM && LineConnected(line) == 1)
                s.dwDataMode.store(MODE_MODEM);
        }
        break;
    }
    return length;
}

// Called with the line's lock held; the queue is emptied later through bResetQueue, and the coder,
// enabled flag and prompt delay are left to the caller.
void SIPUADataHandler::ResetLine(LineState& s) {
    s.bDigitsQueued = FALSE;
    s.bAlternate = TRUE;
    s.dwDataMode.store(MODE_VOICE);
    s.dwPace = 0;
    s.nPromptPosition = 0;
    s.pPrompt = nullptr;
    s.bStopPromptOnMedia = FALSE;
    s.bResetQueue = TRUE;
}

int SIPUADataHandler::EnableChannel(DWORD line) {
    if (!Valid(line)) return 1;
    LineState& s = m_pLines[line];
    CLockUnlock lock(&s.lock);
    ResetLine(s);
    s.queue.Reset();
    s.cLastDigit.store(0);
    s.dwCoder.store(kCoderG729);
    s.bEnabled.store(TRUE);
    return 0;
}

int SIPUADataHandler::DisableChannel(DWORD line) {
    if (!Valid(line)) return 1;
    LineState& s = m_pLines[line];
    CLockUnlock lock(&s.lock);
    ResetLine(s);
    // Disabling also clears a pending prompt delay, which enabling does not.
    s.nPromptDelay = 0;
    s.bEnabled.store(FALSE);
    return 0;
}

int SIPUADataHandler::SetCoder(DWORD line, DWORD coder) {
    if (!Valid(line)) return 1;
    m_pLines[line].dwCoder.store(coder);
    return 0;
}

void SIPUADataHandler::AttachPrompt(int line, const CAudioFile* file, int delayMs, BOOL stopOnMedia) {
    // Empty files are ignored; the file is kept as a bare pointer and must stay valid while
    // attached. A negative delay keeps the delay already set.
    if (line < 0 || !Valid(static_cast<DWORD>(line)) || !file || file->GetSize() == 0) return;
    LineState& s = m_pLines[line];
    CLockUnlock lock(&s.lock);
    s.pPrompt = file;
    s.bStopPromptOnMedia = stopOnMedia;
    s.nPromptPosition = 0;
    s.dwPace = 0;
    if (delayMs >= 0) s.nPromptDelay = delayMs;
}

void SIPUADataHandler::DetachPrompt(int line) {
    if (line < 0 || !Valid(static_cast<DWORD>(line))) return;
    LineState& s = m_pLines[line];
    CLockUnlock lock(&s.lock);
    s.pPrompt = nullptr;
}

// 0 when the line is already in a data mode or the switch is scheduled; -1 when out of range,
// disabled or not connected. The delay counts voice frames read; 0 switches at once.
int SIPUADataHandler::SwitchToModem(DWORD line) {
    if (!Valid(line)) return -1;
    LineState& s = m_pLines[line];
    if (!s.bEnabled.load()) return -1;
    const DWORD mode = s.dwDataMode.load();
    if (mode == MODE_FAX || mode == MODE_MODEM) return 0;
    if (LineConnected(line) != 1) return -1;
    s.dwModemCountdown.store(m_dwSwitchToModemDelay);
    if (m_dwSwitchToModemDelay == 0) s.dwDataMode.store(MODE_MODEM);
    return 0;
}

DWORD SIPUADataHandler::GetLineMode(DWORD line) {
    if (!Valid(line)) return 0;
    return m_pLines[line].dwDataMode.load();
}

// Queues toneMs/frameMs tone frames, one end frame, then pauseMs/frameMs silence frames,
// remainders dropped: 100 ms tone, 60 ms pause and 20 ms frames give 5, 1 and 3 records. The first
// digit of a run empties the queue; later ones append.
void SIPUADataHandler::SendDigit(DWORD line, char digit, DWORD toneMs, DWORD pauseMs, DWORD frameMs) {
    const int code = DigitCode(digit);
    if (code < 0 || !Valid(line) || frameMs == 0) return;
    LineState& s = m_pLines[line];
    CLockUnlock lock(&s.lock);
    if (!s.bDigitsQueued) {
        s.bDigitsQueued = TRUE;
        s.bAlternate = TRUE;
        s.queue.Reset();
    }
    const BYTE tone[4] = {static_cast<BYTE>(code), kTypeDigit, 0, 255};
    for (DWORD i = 0; i < toneMs / frameMs; ++i) s.queue.PutRecord(tone, sizeof tone);
    const BYTE end[4] = {static_cast<BYTE>(code | kDigitEnd), kTypeDigit, 0, 255};
    s.queue.PutRecord(end, sizeof end);

    // Each silence frame holds its payload length at byte 2 and 255 minus it at byte 3, as the
    // digit frames do.
    static const BYTE kSilenceG729[6] = {0x02, 0x08, 2, 0xFD, 0x00, 0x00};
    static const BYTE kSilenceMuLaw[5] = {0x02, 0x09, 1, 0xFE, 0x40};
    static const BYTE kSilenceALaw[5] = {0x12, 0x09, 1, 0xFE, 0x40};
    const BYTE* silence = nullptr;
    int length = 0;
    switch (s.dwCoder.load()) {
    case kCoderG729:
        silence = kSilenceG729;
        length = sizeof kSilenceG729;
        break;
    case kCoderG711MuLaw:
        silence = kSilenceMuLaw;
        length = sizeof kSilenceMuLaw;
        break;
    case kCoderG711ALaw:
        silence = kSilenceALaw;
        length = sizeof kSilenceALaw;
        break;
    // Another coder gets no silence, so the pause is left out.
    default: break;
    }
    if (silence)
        for (DWORD i = 0; i < pauseMs / frameMs; ++i) s.queue.PutRecord(silence, length);
}
