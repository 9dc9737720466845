// A line's handling of the SIP events of its SIPLine.
#include "linectl/csline.h"
#include "linectlinternal.h"
#include "sipctl/sipcontrollerexports.h"

int CSLine::HandleEvent(int event, WORD dialog) {
    switch (event) {
        case SIP_EV_CALL_OFFERED:
        case SIP_EV_TRYING:
        case SIP_EV_ALERTING:
        case SIP_EV_PROGRESSING:
        case SIP_EV_CONNECTED:
        case SIP_EV_CLEARED:
        case SIP_EV_INFO_DTMF:
        case SIP_EV_REINVITE:
        case SIP_EV_UPDATE_EARLY:
        case SIP_EV_REINVITE_DELAYED_OFFER:
        case SIP_EV_ACK_SDP:
        case SIP_EV_SOURCE_RTP_CHANGED:
        case SIP_EV_E2E_REINVITE:
        case SIP_EV_E2E_REINVITE_NOSDP:
        case 16:
        case SIP_EV_E2E_ACK_SDP:
        case SIP_EV_REFER:
        case SIP_EV_NOTIFY:
        case SIP_EV_MEDIA_CHANGED:
        case SIP_EV_E2E_REINVITE_RESULT:
        case SIP_EV_FUNCTION_CODE:
        case 44:
        case SIP_EV_MORVEL_REQUEST:
        case SIP_EV_MORVEL_RESPONSE:
            return OnEvent(event, dialog);
        default:
            LINECTL_LINE_REPORT("Unexpected state %d", event);
            return 1;
    }
}
