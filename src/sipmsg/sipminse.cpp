#include "sipmsg/sipminse.h"

#include "sipmsg/siptext.h"
#include "sipparamtext.h"

using namespace sipparamtext;

SIPMinSE::SIPMinSE() = default;

SIPMinSE::SIPMinSE(const SIPMinSE& other) : SIPHeader(other) { *this = other; }

SIPMinSE::~SIPMinSE() = default;

SIPMinSE& SIPMinSE::operator=(const SIPMinSE& other) {
    if (this == &other) return *this;
    SIPHeader::operator=(other);
    m_nSeconds = other.m_nSeconds;
    m_Params.Copy(other.m_Params);
    return *this;
}

void SIPMinSE::Print(char** cursor, unsigned* remaining) {
    AppendString("Min-SE", cursor, remaining);
    AppendString(": ", cursor, remaining);
    siptext::AppendInt(m_nSeconds, cursor, remaining);
    PrintPairs(m_Params, cursor, remaining);
    AppendString("\r\n", cursor, remaining);
}

int SIPMinSE::Parse(eString& value) {
    m_bPresent = 1;
    eString head;
    ReadHeadAndParams(value, head,
                      [this](const eString& name, const eString& val) { AddPair(m_Params, name, val); });
    m_nSeconds = head.ToInt();
    return 0;
}
