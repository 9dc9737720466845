/*
 * The P-Charge-Info name-address header. It is written only when its URL has a user, and every
 * parameter after the name-address goes to KeepParam.
 */
#include "sipmsg/sipprivatechargeinfo.h"

void SIPPrivateChargeInfo::Print(char** cursor, unsigned* remaining) {
    if (m_URL.GetUser()[0] == '\0') return;
    PrintNameAddrStart("P-Charge-Info", {}, cursor, remaining);
    PrintParamsAndEnd(cursor, remaining);
}

int SIPPrivateChargeInfo::Parse(eString& value) {
    if (ParseNameAddrStart(value) != 0) return 1;
    return ParseListParams(value, [this](const eString& name, const eString& val) { KeepParam(name, val); });
}
