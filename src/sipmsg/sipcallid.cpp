#include "sipmsg/sipcallid.h"

void SIPCallID::Set(const char* id, const char* host) {
    eString v(id ? id : "");
    if (host) {
        v += "@";
        v += host;
    }
    m_strValue = v;
}
