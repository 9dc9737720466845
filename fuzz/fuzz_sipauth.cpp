// Authentication headers: parse, print, parse the printed value again. A value that parses
// must print a line that parses again to the same fields (the other parameters included) and
// prints the same line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sipmsg/sipauthorization.h"
#include "sipmsg/sipproxyauthenticate.h"
#include "sipmsg/sipproxyauthorization.h"
#include "sipmsg/sipwwwauthenticate.h"

namespace {

template <class H>
std::string PrintOf(H& header) {
    static char buffer[1 << 16];
    char* cursor = buffer;
    unsigned remaining = sizeof buffer;
    header.Print(&cursor, &remaining);
    if (cursor < buffer || cursor > buffer + sizeof buffer) std::abort();
    return std::string(buffer, cursor - buffer);
}

// The value of a printed line: after the first ": ", without the final CR LF.
std::string ValueOf(const std::string& line) {
    size_t colon = line.find(": ");
    if (colon == std::string::npos || line.size() < colon + 4 || line.compare(line.size() - 2, 2, "\r\n") != 0)
        std::abort();
    return line.substr(colon + 2, line.size() - colon - 4);
}

void Same(const eString& a, const eString& b) {
    if (a != b) std::abort();
}

void SameList(eStringList& a, eStringList& b) {
    if (a.GetCount() != b.GetCount()) std::abort();
    a.Rewind();
    b.Rewind();
    for (const char* x = a.Next(); x; x = a.Next())
        if (std::strcmp(x, b.Next()) != 0) std::abort();
}

template <class H>
void Credentials(const std::string& text) {
    H first;
    eString value(text.c_str());
    if (first.Parse(value) != 0) return;
    std::string line = PrintOf(first);
    H second;
    eString again(ValueOf(line).c_str());
    if (second.Parse(again) != 0) std::abort();
    Same(first.m_strUserName, second.m_strUserName);
    Same(first.m_strRealm, second.m_strRealm);
    Same(first.m_strNonce, second.m_strNonce);
    Same(first.m_strOpaque, second.m_strOpaque);
    if (first.m_bOpaque != second.m_bOpaque) std::abort();
    Same(first.m_strURI, second.m_strURI);
    Same(first.m_strResponse, second.m_strResponse);
    SameList(first.m_Params, second.m_Params);
    if (PrintOf(second) != line) std::abort();
}

template <class H>
void Challenge(const std::string& text) {
    H first;
    eString value(text.c_str());
    if (first.Parse(value) != 0) return;
    std::string line = PrintOf(first);
    H second;
    eString again(ValueOf(line).c_str());
    if (second.Parse(again) != 0) std::abort();
    Same(first.m_strRealm, second.m_strRealm);
    Same(first.m_strDomain, second.m_strDomain);
    Same(first.m_strNonce, second.m_strNonce);
    Same(first.m_strOpaque, second.m_strOpaque);
    if (first.m_bStale != second.m_bStale) std::abort();
    SameList(first.m_Params, second.m_Params);
    if (PrintOf(second) != line) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size - 1 > 3071) return 0;  // what the SIP receive path reads of a datagram
    // The first byte picks the header; the text stops at a NUL, as a header line does.
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    text = text.c_str();
    switch (data[0] & 3) {
    case 0: Credentials<SIPAuthorization>(text); break;
    case 1: Credentials<SIPProxyAuthorization>(text); break;
    case 2: Challenge<SIPWWWAuthenticate>(text); break;
    default: Challenge<SIPProxyAuthenticate>(text); break;
    }
    return 0;
}
