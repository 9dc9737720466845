// The URI of the SIP layers: parses "sip:" and "sips:" URIs in full, reads the user part of
// "tel:", "fax:" and "modem:" URIs and the address of "mailto:" URIs, and always prints a
// "sip:" or "sips:" URI. A plain record: callers read and write the fields directly. The user
// of a "tel:", "fax:" or "modem:" URI is held as the user of that "sip:" URI: what the user
// grammar does not allow (and '?') escaped as %XX, so that it prints and reads back the same.
#pragma once

#include <string_view>
#include <utility>

#include "platform/wintypes.h"
#include "toolkit/estring.h"
#include "toolkit/estringlist.h"

// The text of a URI parameter that few URIs carry: one pointer while it is empty, so that a URI
// (and every message, dialog and transaction holding a few) stays small and cheap to make. It
// reads like an eString: "" when empty, never NULL; an empty text and no text are the same.
class SIPURLText {
public:
    SIPURLText() noexcept = default;
    SIPURLText(const SIPURLText& other) : m_pText(other.m_pText ? new eString(*other.m_pText) : nullptr) {}
    SIPURLText(SIPURLText&& other) noexcept : m_pText(std::exchange(other.m_pText, nullptr)) {}
    ~SIPURLText() { delete m_pText; }
    SIPURLText& operator=(const SIPURLText& other) {
        if (this != &other) Set(other.Text());
        return *this;
    }
    SIPURLText& operator=(SIPURLText&& other) noexcept {
        std::swap(m_pText, other.m_pText);
        return *this;
    }
    SIPURLText& operator=(const eString& text) {
        Set(text);
        return *this;
    }
    SIPURLText& operator=(eString&& text) {
        if (text.GetLength() <= 0) {
            Reset();
        } else if (m_pText) {
            *m_pText = std::move(text);
        } else {
            m_pText = new eString(std::move(text));
        }
        return *this;
    }
    SIPURLText& operator=(const char* text) {
        if (!text || !*text)
            Reset();
        else if (m_pText)
            *m_pText = text;
        else
            m_pText = new eString(text);
        return *this;
    }

    operator const char*() const { return m_pText ? static_cast<const char*>(*m_pText) : ""; }  // NOLINT
    // The text as an eString (an empty one when there is none).
    const eString& Text() const { return m_pText ? *m_pText : Empty(); }
    int GetLength() const { return m_pText ? m_pText->GetLength() : 0; }
    // Text comparison (without these a comparison with a literal would compare addresses).
    friend bool operator==(const SIPURLText& a, const char* b) { return a.Text() == (b ? b : ""); }
    friend bool operator!=(const SIPURLText& a, const char* b) { return !(a == b); }

private:
    void Set(const eString& text) {
        if (text.GetLength() <= 0)
            Reset();
        else if (m_pText)
            *m_pText = text;
        else
            m_pText = new eString(text);
    }
    void Reset() {
        delete m_pText;
        m_pText = nullptr;
    }
    static const eString& Empty() {
        static const eString empty("");
        return empty;
    }

    eString* m_pText = nullptr;
};

class SIPURL {
public:
    SIPURL() = default;
    SIPURL(const SIPURL&) = default;
    SIPURL& operator=(const SIPURL&) = default;
    SIPURL(SIPURL&&) = default;
    SIPURL& operator=(SIPURL&&) = default;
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
    eString m_strHost;
    SIPURLText m_strUserInfoParams;
    SIPURLText m_strPassword;
    SIPURLText m_strMaddr;
    SIPURLText m_strUserParam;
    SIPURLText m_strLRValue;
    SIPURLText m_strDialplan;
    SIPURLText m_strRoute;
    SIPURLText m_strProxy;
    SIPURLText m_strLastDevice;
    SIPURLText m_strTgrp;
    eStringList m_Params;
    eStringList m_Headers;
    WORD m_wPort = 5060;
    int m_nTransport = 0;
    int m_nTTL = 1;
    int m_nMethod = 0;
    BOOL m_bLR = 0;
    int m_nIsupOli = -1;
    BOOL m_bExplicitPort = 1;
    BOOL m_bHallocal = 0;
    BOOL m_bSips = 0;

private:
    int ParseOtherScheme(std::string_view text);
    int ParseSip(std::string_view rest, bool sips);  // rest: after "sip:" or "sips:"
};
