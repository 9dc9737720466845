// The URI of the SIP layers: parses "sip:" and "sips:" URIs in full, reads the user part of
// "tel:", "fax:" and "modem:" URIs and the address of "mailto:" URIs, and always prints a
// "sip:" or "sips:" URI. A plain record: callers read and write the fields directly. The user
// of a "tel:", "fax:" or "modem:" URI is held as the user of that "sip:" URI: what the user
// grammar does not allow (and '?') escaped as %XX, so that it prints and reads back the same.
#pragma once

#include <string_view>

#include "platform/wintypes.h"
#include "toolkit/estring.h"
#include "toolkit/estringlist.h"

class SIPURL {
public:
    SIPURL() = default;
    SIPURL(const SIPURL&) = default;
    SIPURL& operator=(const SIPURL&) = default;
    virtual ~SIPURL() = default;

    // Every field back to its default, both lists emptied.
    void Clear() { *this = SIPURL(); }

    // The URI text (no header name, no line end), piece by piece through AppendString.
    void Print(char** cursor, unsigned* remaining);

    // 0 for the schemes sip, sips, tel, fax, modem and mailto (exact, lower case); 1 for any
    // other text, which changes nothing, for a port that is not digits or lies outside
    // 0..65535, and for an IPv6 host without its brackets (or with text glued after ']'). The
    // object is not cleared first: fields the text does not mention keep their values.
    int Parse(eString& value);
    // The same parse from a view of the text, which is not copied.
    int Parse(std::string_view text);

    const char* GetUser() const { return m_strUser; }
    void SetUser(const char* user) { m_strUser = user; }
    const char* GetHost() const { return m_strHost; }
    void SetHost(const char* host) { m_strHost = host; }
    WORD GetPort() const { return m_wPort; }
    void SetPort(WORD port) { m_wPort = port; }
    // A URI of a host or domain alone: the scheme's default port, not written.
    void SetDefaultPort() {
        m_wPort = m_bSips ? 5061 : 5060;
        m_bExplicitPort = 0;
    }
    const char* GetUserParam() const { return m_strUserParam; }
    void SetUserParam(const char* user) { m_strUserParam = user; }
    const char* GetMaddr() const { return m_strMaddr; }
    BOOL IsLooseRoute() const { return m_bLR; }
    void SetDialplan(const char* text) { m_strDialplan = text; }
    void SetRoute(const char* text) { m_strRoute = text; }
    void SetProxy(const char* text) { m_strProxy = text; }
    void SetTgrp(const char* text) { m_strTgrp = text; }
    void SetLastDevice(const char* text) { m_strLastDevice = text; }
    int GetIsupOli() const { return m_nIsupOli; }
    void SetIsupOli(int oli) { m_nIsupOli = oli; }
    eStringList* GetHeaders() { return &m_Headers; }
    void SetHeaders(const eStringList& headers) { m_Headers.Copy(headers); }

    eString m_strUser;
    eString m_strUserInfoParams;
    eString m_strPassword;
    eString m_strHost;
    WORD m_wPort = 5060;
    int m_nTransport = 0;
    int m_nTTL = 1;
    eString m_strMaddr;
    eString m_strUserParam;
    int m_nMethod = 0;
    BOOL m_bLR = 0;
    eString m_strLRValue;
    eString m_strDialplan;
    int m_nIsupOli = -1;
    eString m_strRoute;
    eString m_strProxy;
    eString m_strLastDevice;
    eString m_strTgrp;
    eStringList m_Params;
    eStringList m_Headers;
    BOOL m_bExplicitPort = 1;
    BOOL m_bHallocal = 0;
    BOOL m_bSips = 0;

private:
    int ParseOtherScheme(std::string_view text);
    int ParseSip(std::string_view rest, bool sips);  // rest: after "sip:" or "sips:"
};
