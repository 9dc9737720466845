/*
 * Shared printing and parsing for headers built from a name-addr followed by parameters.
 * PrintNameAddrStart writes the header name and the address, and PrintParamsAndEnd writes the kept
 * parameters and the line end. ParseNameAddrStart marks the header present and leaves the text
 * after the address in value, for ParseTrailingParams or ParseListParams to read. KeepParam is the
 * sink that stores each parameter read.
 */
#include "sipmsg/sipnameaddrheader.h"

#include "sipmsg/sipnameaddr.h"
#include "sipparamtext.h"

using namespace sipparamtext;

void SIPNameAddrHeader::PrintNameAddrStart(const char* headerName, std::initializer_list<const eString*> known,
                                           char** cursor, unsigned* remaining) {
    AppendString(headerName, cursor, remaining);
    AppendString(": ", cursor, remaining);
    // The bracket choice also counts any '<' in the kept parameters or in the known fields passed
    // in.
    PrintNameAddr(m_strDisplayName, m_bQuoted, m_URL,
                  PrintAngleBefore(m_bAngle, m_strDisplayName, m_bQuoted, m_Params, known), cursor, remaining);
}

void SIPNameAddrHeader::PrintParamsAndEnd(char** cursor, unsigned* remaining) {
    PrintPairs(m_Params, cursor, remaining);
    AppendString("\r\n", cursor, remaining);
}

int SIPNameAddrHeader::ParseNameAddrStart(eString& value) {
    m_bPresent = 1;
    return ParseNameAddr(value, m_strDisplayName, &m_bQuoted, m_URL, &m_bAngle);
}

void SIPNameAddrHeader::ParseTrailingParams(eString& value) {
    value.TrimLeft();
    // A value that does not start with ';' after trimming is left unread.
    if (value.GetAt(0) != ';') return;
    value = value.Mid(1);
    ReadParams(value, [this](const eString& name, const eString& val) { KeepParam(name, val); });
}

int SIPNameAddrHeader::ParseListParams(eString& value, const ParamSink& onParam) {
    // Only a ';' as the first non-space character starts reading parameters.
    return ReadListParams(value, TakeSeparator(value), onParam);
}

void SIPNameAddrHeader::KeepParam(const eString& name, const eString& value) { AddPair(m_Params, name, value); }
