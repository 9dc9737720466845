// One device notification of the gateway's device-notify service: what to notify, for which
// device and user, and the values to send. Can also be read from the plain-text request form
// (a first line "SIPGW-Request" and "key: value" lines).
#pragma once

#include "platform/wintypes.h"
#include "toolkit/estring.h"

class eStringArray;

class SIPGWNotifyAppMessage {
public:
    SIPGWNotifyAppMessage() = default;
    SIPGWNotifyAppMessage(const SIPGWNotifyAppMessage&) = default;
    SIPGWNotifyAppMessage& operator=(const SIPGWNotifyAppMessage&) = default;
    virtual ~SIPGWNotifyAppMessage() = default;

    // Shares the message encode slot; a notification has no text of its own: writes nothing.
    virtual void Encode(char** cursor, unsigned* remaining) {}

    // 0 a request was read, 1 the first line is neither form, 2 a keep-alive (nothing changed).
    int Decode(eStringArray& lines);

    DWORD m_dwTimeout = 0;
    eString m_strHost;
    eString m_strType;
    eString m_strID;
    eString m_strUser;
    eString m_strExt;
    eString m_strDeviceType;
    eString m_strLights;
    eString m_strMWI;
    eString m_strNew;
    eString m_strOld;
    eString m_strNewUrgent;
    eString m_strOldUrgent;
    eString m_strReset;
    eString m_strURL;
    eString m_strParameters;
};
