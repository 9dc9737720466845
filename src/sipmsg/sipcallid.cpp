#include "sipmsg/sipcallid.h"

#include <utility>

void SIPCallID::Set(const char* id, const char* host) {
    if (!host) {
        m_strValue = id ? id : "";
        return;
    }
    // id may be this header's own value: the new text is built aside.
    eString v(id ? id : "");
    v += "@";
    v += host;
    m_strValue = std::move(v);
}
