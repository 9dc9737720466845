// The identity, redirection, transfer, session-timer, vendor and private headers: any text
// must parse and print without fault, list headers must consume their value, and the
// printed text stays inside its buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sipmsg/sipalertinfo.h"
#include "sipmsg/sipcallpark.h"
#include "sipmsg/sipdiversion.h"
#include "sipmsg/sipevent.h"
#include "sipmsg/sipheader.h"
#include "sipmsg/siphistoryinfo.h"
#include "sipmsg/sipiginfo.h"
#include "sipmsg/sipminse.h"
#include "sipmsg/sipprivateassertedidentity.h"
#include "sipmsg/sipprivatechargeinfo.h"
#include "sipmsg/sipprivatehvsettings.h"
#include "sipmsg/sipprivatehvsourceaddress.h"
#include "sipmsg/sipprivatehvuser.h"
#include "sipmsg/siprack.h"
#include "sipmsg/sipreferto.h"
#include "sipmsg/sipremotepartyid.h"
#include "sipmsg/siprpidprivacy.h"
#include "sipmsg/sipservicecode.h"
#include "sipmsg/sipsessionexpires.h"
#include "sipmsg/sipsubscriptionstate.h"
#include "sipmsg/sipwarning.h"

namespace {

template <class H>
void PrintIt(H& header) {
    static char buffer[1 << 15];
    char* cursor = buffer;
    unsigned remaining = sizeof buffer;
    header.Print(&cursor, &remaining);
    if (cursor < buffer || cursor > buffer + sizeof buffer || remaining > sizeof buffer) std::abort();
    // A small room must not be overrun either.
    char small[24];
    cursor = small;
    remaining = sizeof small;
    header.Print(&cursor, &remaining);
    if (cursor > small + sizeof small) std::abort();
}

template <class H>
void One(const std::string& text) {
    H header;
    eString value(text.c_str());
    header.Parse(value);
    PrintIt(header);
    H copy;
    copy = header;
    PrintIt(copy);
}

template <class T>
void List(const std::string& text) {
    SIPHeaderArray<T> list;
    eString value(text.c_str());
    list.Parse(value);
    PrintIt(list);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 8192) return 0;
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    text = text.c_str();
    switch (data[0] % 18) {
        case 0: One<SIPPrivateAssertedIdentity>(text); break;
        case 1: List<SIPRemotePartyID>(text); break;
        case 2: List<SIPRPIDPrivacy>(text); break;
        case 3: List<SIPDiversion>(text); break;
        case 4: List<SIPHistoryInfo>(text); break;
        case 5: One<SIPPrivateChargeInfo>(text); break;
        case 6: One<SIPReferTo>(text); break;
        case 7: One<SIPRAck>(text); break;
        case 8: One<SIPMinSE>(text); break;
        case 9: One<SIPSessionExpires>(text); break;
        case 10: One<SIPEvent>(text); break;
        case 11: One<SIPSubscriptionState>(text); break;
        case 12: One<SIPAlertInfo>(text); break;
        case 13: One<SIPCallPark>(text); break;
        case 14: One<SIPWarning>(text); break;
        case 15: One<SIPPrivateHVSourceAddress>(text); break;
        case 16: One<SIPPrivateHVSettings>(text); break;
        default: {
            One<SIPPrivateHVUser>(text);
            SIPServiceCode code;
            eString value(text.c_str());
            code.Parse(value);
            PrintIt(code);
            break;
        }
    }
    return 0;
}
