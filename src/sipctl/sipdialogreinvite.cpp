// SIPDialog: the senders of a mid-call change (re-INVITE, UPDATE) and of the gateway's REGISTER.
// They come with mid-call changes and registration; until then a request asked of them is
// refused and reported, and the caller's handling goes on as for a request that could not be
// sent.
#include "sipctl/sipdialog.h"
#include "sipctl/sipreport.h"
#include "sipmsg/sipdef.h"

using namespace sipctl;

int SIPDialog::SendReinvite(const SIPProxyAuthenticate* /*challenge*/, const RTPInfo* /*localMedia*/, int methodCode,
                            BOOL /*answerInAck*/, const char* /*callPark*/, int /*direction*/) {
    Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, nullptr, 0, "Line %d: %s not sent",
           m_wLine, GetMethodName(methodCode == SIP_METHOD_UPDATE ? SIP_METHOD_UPDATE : SIP_METHOD_INVITE));
    return 1;
}

int SIPDialog::Register(const char* /*proxyHost*/, WORD /*proxyPort*/, BOOL /*unregister*/,
                        const SIPWWWAuthenticate* /*challenge*/, int /*callsInUse*/, int /*callLines*/,
                        const char* /*registrationText*/, const char* /*trunk*/) {
    Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, nullptr, 0, "Line %d: REGISTER not sent",
           m_wLine);
    return 1;
}
