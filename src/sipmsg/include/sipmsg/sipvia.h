// One Via value: transport, sent-by host and port and the parameters of one hop. A message
// keeps its Via values in a SIPHeaderArray<SIPVia>, topmost first.
#pragma once

#include "platform/wintypes.h"
#include "sipmsg/sipheader.h"
#include "toolkit/estring.h"
#include "toolkit/estringlist.h"

class SIPVia : public SIPHeader, public SIPListLinks<SIPVia> {
public:
    void Print(char** cursor, unsigned* remaining) override;
    // Consumes one comma-separated Via value. 1 when the protocol is not "SIP/2.0", no space
    // follows the transport, a comment is not closed, a port (sent-by, rport, hvinbound) is
    // not digits or lies outside 0..65535, or an IPv6 host is written without brackets.
    int Parse(eString& value) override;

    const char* GetHost() const { return m_strHost; }
    void SetHost(const char* host) { m_strHost = host; }
    WORD GetPort() const { return m_wPort; }
    void SetPort(WORD port) { m_wPort = port; }
    const char* GetBranch() const { return m_strBranch; }
    void SetBranch(const char* branch) { m_strBranch = branch; }
    const char* GetTransport() const { return m_strTransport; }
    void SetTransport(const char* transport) { m_strTransport = transport; }
    const char* GetReceived() const { return m_strReceived; }
    void SetReceived(const char* received) { m_strReceived = received; }
    BOOL IsRPort() const { return m_nRPortMode != 0; }
    BOOL HasRPortValue() const { return m_nRPortMode == 2; }
    WORD GetRPort() const { return m_wRPort; }
    // withValue: rport with the given value; otherwise rport without a value (value kept).
    void SetRPort(BOOL withValue, WORD port) {
        if (withValue) {
            m_nRPortMode = 2;
            m_wRPort = port;
        } else {
            m_nRPortMode = 1;
        }
    }

    eString m_strHost;
    eString m_strReceived;
    eString m_strBranch;
    WORD m_wPort = 5060;
    eString m_strTransport{"UDP"};
    int m_nTTL = 1;
    eString m_strMaddr;
    BOOL m_bHidden = 0;
    eString m_strComment;
    int m_nRPortMode = 0;  // 0 none, 1 without a value, 2 with m_wRPort
    WORD m_wRPort = 0;
    eString m_strInboundAddress;  // hvinbound address; empty: no hvinbound parameter
    WORD m_wInboundPort = 0;
    eStringList m_Params;
    BOOL m_bExplicitPort = 1;
};
