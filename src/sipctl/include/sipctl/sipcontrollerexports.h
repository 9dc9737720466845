// What the SIP call controller exports to the layers above it: the event codes raised through
// the lines' and the manager's event callbacks, the callback types, and the PRI-to-SIP cause
// tables that map an ISDN clearing cause to the SIP status that refuses an offered call.
#pragma once

#include "platform/wintypes.h"

class SIPMessage;
class SIPGWNotifyAppMessage;
class CSIPControllerSettings;

// Event codes. A dialog raises them through its line (line and dialog numbers set); the manager
// raises the trunk events 18 to 20 with line 0xFFFF and dialog 0. Codes 11, 12, 16, 24 and 28 to 44
// are never raised.
enum SIPEventCode {
    SIP_EV_CALL_OFFERED = 0,
    SIP_EV_TRYING = 1,
    SIP_EV_ALERTING = 2,
    SIP_EV_PROGRESSING = 3,
    SIP_EV_CONNECTED = 4,
    SIP_EV_CLEARED = 5,
    SIP_EV_INFO_DTMF = 6,
    SIP_EV_REINVITE = 7,
    SIP_EV_UPDATE_EARLY = 8,
    SIP_EV_REINVITE_DELAYED_OFFER = 9,
    SIP_EV_ACK_SDP = 10,
    SIP_EV_SOURCE_RTP_CHANGED = 13,
    SIP_EV_E2E_REINVITE = 14,
    SIP_EV_E2E_REINVITE_NOSDP = 15,
    // Never raised here; a line handles it as "nothing to do" for callers that raise it.
    SIP_EV_RESERVED_16 = 16,
    SIP_EV_E2E_ACK_SDP = 17,
    SIP_EV_TRUNK_UP = 18,
    SIP_EV_TRUNK_DOWN = 19,
    SIP_EV_PROXY_STATE = 20,
    SIP_EV_OPTIONS_RESULT = 21,
    SIP_EV_REFER = 22,
    SIP_EV_NOTIFY = 23,
    SIP_EV_MEDIA_CHANGED = 25,
    SIP_EV_E2E_REINVITE_RESULT = 26,
    SIP_EV_FUNCTION_CODE = 27,
    // Never raised here: the SRTP keys of a dialog, which a line hands to the media gateway.
    SIP_EV_SRTP_KEYS = 44,
    SIP_EV_MORVEL_REQUEST = 45,
    SIP_EV_MORVEL_RESPONSE = 46,
};

// Every dialog event and trunk event: fn(event, line, dialog, trunk name, user). The result is
// handed back to whoever raised the event.
using SIPEventCallback = int (*)(int event, WORD line, WORD dialog, const char* trunk, void* user);

// Called when an incoming INVITE seizes a line, so that the upper layer can load the named
// trunk's settings into the line's block. user is the user pointer of the manager's event callback.
using SIPLineSetupCallback = void (*)(const char* trunkName, CSIPControllerSettings* lineSettings, void* user);

// Line allocation by the upper layer for incoming INVITEs: 0 when *outLine was given a line.
using SIPAllocateLineCallback = int (*)(void* user, WORD index, BOOL reuse, WORD* outLine, WORD first, WORD last);

// Every SIP text sent (direction 1) or received (direction 0). For a received message that
// decoded, isResponse and method describe it (method: the request's method code, or the CSeq
// method of a response); otherwise both are 0.
using SIPMessageTraceCallback = void (*)(const char* text, int isResponse, int method, int direction, void* user);

// Sees every received request before it is routed; non-zero consumes it.
using SIPRequestFilterCallback = int (*)(SIPMessage* request, DWORD sourceIP, WORD sourcePort, void* user);

// The outcome of a device notification: a response of the device, or one made up locally
// (202 while the device is silent, 408 when the request timed out).
using SIPNotifyResultCallback = void (*)(SIPMessage* response, SIPGWNotifyAppMessage* request, void* user);

// One PRI-to-SIP cause table: the SIP status for each ISDN cause 0..127 and a default for any
// other cause. A table starts with the built-in assignment; Load applies a configured table on top.
class PRIToSIPTable {
public:
    enum { CAUSES = 128 };

    PRIToSIPTable();
    virtual ~PRIToSIPTable() = default;
    PRIToSIPTable(const PRIToSIPTable&) = default;
    PRIToSIPTable& operator=(const PRIToSIPTable&) = default;

    // Reads "PRIToSIPTable<n>" of component "SIPController": the ','-separated fields of its first
    // string, each "name=status" where name is "default" or a cause number. "default" sets the
    // default and every cause (so entries before it are overwritten). Entries whose status is not
    // a number from 300 to 699, or whose cause is not a number from 0 to 127, are skipped and
    // reported. A value that cannot be read is reported and the table keeps what it had.
    void Load(int n);

    // The status for a cause; a cause above 127 gives the default.
    int Lookup(DWORD cause) const;
    int GetDefault() const { return m_nDefault; }

private:
    int m_nDefault;
    int m_nStatus[CAUSES];
};
