#include "sipmsg/sipsessionexpires.h"

#include "sipmsg/siptext.h"
#include "sipparamtext.h"

using namespace sipparamtext;

SIPSessionExpires::SIPSessionExpires() = default;

SIPSessionExpires::SIPSessionExpires(const SIPSessionExpires& other) : SIPHeader(other) { *this = other; }

SIPSessionExpires::~SIPSessionExpires() = default;

SIPSessionExpires& SIPSessionExpires::operator=(const SIPSessionExpires& other) {
    if (this == &other) return *this;
    SIPHeader::operator=(other);
    m_nSeconds = other.m_nSeconds;
    m_nRefresher = other.m_nRefresher;
    m_Params.Copy(other.m_Params);
    return *this;
}

void SIPSessionExpires::Print(char** cursor, unsigned* remaining) {
    AppendString("Session-Expires", cursor, remaining);
    AppendString(": ", cursor, remaining);
    siptext::AppendInt(m_nSeconds, cursor, remaining);
    if (m_nRefresher == 1)
        AppendString(";refresher=uac", cursor, remaining);
    else if (m_nRefresher == 2)
        AppendString(";refresher=uas", cursor, remaining);
    PrintPairs(m_Params, cursor, remaining);
    AppendString("\r\n", cursor, remaining);
}

int SIPSessionExpires::Parse(eString& value) {
    m_bPresent = 1;
    eString head;
    ReadHeadAndParams(value, head, [this](const eString& name, const eString& val) {
        if (name == "refresher")
            m_nRefresher = (val == "uac") ? 1 : (val == "uas") ? 2 : 0;
        else
            AddPair(m_Params, name, val);
    });
    m_nSeconds = head.ToInt();
    return 0;
}
