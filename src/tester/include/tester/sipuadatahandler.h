// The tester's media data handler: one object for all the lines of the SIP user agent, called
// by the media gateway on every media tick for each line whose data channel is on.
//
// Each line keeps a queue of frames to send. Received frames go into it, so that a line without
// a prompt sends back, frame for frame, what it receives. With a prompt file attached (ringing or
// music on hold) the line sends the prompt in a loop instead, paced to the frame time, and what
// it receives is dropped. The handler also notes the DTMF digits and the fax and modem data kinds
// that pass, and can queue DTMF digit frames.
//
// Pacing at a 20 ms tick: a G.729 prompt gives two 10 ms frames per tick, a G.711 prompt one
// 20 ms frame; at a 10 ms tick one frame of either.
//
// Threads: GetData and PutData run on the media tick; EnableChannel, DisableChannel and SetCoder
// on whichever thread switches the line's data channel; AttachPrompt and DetachPrompt on the
// event thread or the user-interface thread. Each line's queue, prompt and reader state are
// guarded by that line's own lock; the enabled flag, data mode, last digit, coder and modem
// countdown are atomics read without it. Nothing is allocated on the media tick.
//
// The handler does not own its user agent: the user agent owns the handler, and keeps it alive
// for as long as its line controller or media gateway can call it.
#pragma once

#include <atomic>
#include <memory>

#include "platform/criticalsection.h"
#include "platform/wintypes.h"
#include "toolkit/cdatahandler.h"
#include "toolkit/ctkringbuffer.h"

class CAudioFile;
class SIPUAManager;

class SIPUADataHandler : public CDataHandler {
public:
    // Bytes of each line's frame queue.
    static constexpr int kQueueSize = 1024;
    // Voice frames sent before a line asked to switch to modem mode does so, when the registry
    // value "SwitchToModemDelay" cannot be read.
    static constexpr DWORD kDefaultSwitchToModemDelay = 10;

    // Data modes of a line.
    enum : DWORD { MODE_VOICE = 0, MODE_FAX = 1, MODE_MODEM = 2 };

    // tickMs: the media tick's period, 10 or 20. The user agent is not owned; it must outlive
    // every call into the handler.
    SIPUADataHandler(int lines, int tickMs, SIPUAManager* userAgent);
    ~SIPUADataHandler() override;
    SIPUADataHandler(const SIPUADataHandler&) = delete;
    SIPUADataHandler& operator=(const SIPUADataHandler&) = delete;

    // The next frame to send on the line and its length; 0 when there is none for this tick;
    // -1 for a line number not below the number of lines. *event and *digit are always 0.
    int GetData(BYTE* buffer, DWORD line, DWORD maxLength, DWORD* event, char* digit) override;
    // One received frame; its length (payload + 4), -1 for a bad line number.
    int PutData(DWORD* scratch, const BYTE* frame, DWORD line) override;
    // 0, or 1 for a bad line number. Both empty the queue and detach any prompt.
    int EnableChannel(DWORD line) override;
    int DisableChannel(DWORD line) override;
    // Keeps the coder code of the frames the line now receives: 0, or 1 for a bad line number.
    int SetCoder(DWORD line, DWORD coder) override;
    int SetRTPType(DWORD line, DWORD type) override { return 0; }

    // Plays file on the line in a loop from its start, after delayMs (a negative delay keeps the
    // delay set before); with stopOnMedia the first received frame the line sends detaches it.
    // A NULL or empty file, or a bad line number, attaches nothing. The file must outlive its
    // attachment.
    void AttachPrompt(int line, const CAudioFile* file, int delayMs, BOOL stopOnMedia);
    void DetachPrompt(int line);

    // Asks a connected line to switch to modem mode after SwitchToModemDelay voice frames:
    // 0, or -1 for a bad line number, a line that is off or whose call is not connected.
    int SwitchToModem(DWORD line);
    // The line's data mode; 0 for a bad line number.
    DWORD GetLineMode(DWORD line);
    // Queues the digit's frames: toneMs / frameMs digit frames, one end-of-digit frame and
    // pauseMs / frameMs silence frames of the line's coder. Digits '0'-'9', '*' and '#'; any
    // other character, a bad line number or a frameMs of 0 queue nothing.
    void SendDigit(DWORD line, char digit, DWORD toneMs, DWORD pauseMs, DWORD frameMs);

    int GetNumberOfLines() const { return m_nLines; }
    DWORD GetSwitchToModemDelay() const { return m_dwSwitchToModemDelay; }

private:
    struct LineState {
        std::atomic<BOOL> bEnabled{FALSE};
        CTKRingBuffer queue{kQueueSize};
        BOOL bResetQueue = TRUE;
        CRITICAL_SECTION lock;
        std::atomic<char> cLastDigit{0};
        std::atomic<DWORD> dwDataMode{MODE_VOICE};
        std::atomic<DWORD> dwCoder{0x80};
        BOOL bDigitsQueued = FALSE;
        BOOL bAlternate = TRUE;
        DWORD dwPace = 0;
        int nPromptDelay = 0;
        int nPromptPosition = 0;
        const CAudioFile* pPrompt = nullptr;
        BOOL bStopPromptOnMedia = FALSE;
        std::atomic<DWORD> dwModemCountdown{0};
    };

    // What switching the channel on and off both do (the caller holds the line's lock): no digits,
    // voice mode, no prompt, the queue emptied before the next read.
    static void ResetLine(LineState& s);
    // The frame reader of GetData: the next frame to send, or 0.
    int NextFrame(LineState& s, BYTE* buffer, DWORD maxLength);
    // Whether the line controller has the line and its call is connected: 1 connected,
    // 0 not connected, -1 no such line (or no line controller).
    int LineConnected(DWORD line);
    bool Valid(DWORD line) const { return line < static_cast<DWORD>(m_nLines); }

    SIPUAManager* m_pUserAgent;  // not owned
    int m_nLines;
    DWORD m_dwTickMs;
    DWORD m_dwSwitchToModemDelay = kDefaultSwitchToModemDelay;
    std::unique_ptr<LineState[]> m_pLines;
};
