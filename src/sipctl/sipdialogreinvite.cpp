// SIPDialog: the sender of the gateway's REGISTER. It comes with registration; until then a
// request asked of it is refused and reported, and the caller's handling goes on as for a
// request that could not be sent.
#include "sipctl/sipdialog.h"
#include "sipctl/sipreport.h"
#include "sipmsg/sipdef.h"

using namespace sipctl;

int SIPDialog::Register(const char* /*proxyHost*/, WORD /*proxyPort*/, BOOL /*unregister*/,
                        const SIPWWWAuthenticate* /*challenge*/, int /*callsInUse*/, int /*callLines*/,
                        const char* /*registrationText*/, const char* /*trunk*/) {
    Report(kModController, kSevWarning, SIPCTL_SOURCE, __LINE__, m_strCallID, nullptr, 0, "Line %d: REGISTER not sent",
           m_wLine);
    return 1;
}
