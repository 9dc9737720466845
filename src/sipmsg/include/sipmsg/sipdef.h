// The fixed vocabulary of the SIP layers (identity strings, reason phrases, method, transport
// and transaction-state names) and the free text helpers that the header classes, the message
// codec and the SIP call controller share.
#pragma once

#include <string_view>

#include "platform/wintypes.h"
#include "toolkit/estring.h"

// Method codes: the index of a method in the method table.
enum SIPMethodCode {
    SIP_METHOD_NONE = 0,
    SIP_METHOD_INVITE = 1,
    SIP_METHOD_ACK = 2,
    SIP_METHOD_BYE = 3,
    SIP_METHOD_CANCEL = 4,
    SIP_METHOD_OPTIONS = 5,
    SIP_METHOD_REGISTER = 6,
    SIP_METHOD_INFO = 7,
    SIP_METHOD_COMET = 8,
    SIP_METHOD_PRACK = 9,
    SIP_METHOD_SUBSCRIBE = 10,
    SIP_METHOD_NOTIFY = 11,
    SIP_METHOD_PUBLISH = 12,
    SIP_METHOD_REFER = 13,
    SIP_METHOD_MESSAGE = 14,
    SIP_METHOD_REGISTER_GATEWAY = 15,
    SIP_METHOD_UPDATE = 16,
    SIP_METHOD_PING = 17,
    SIP_METHOD_MORVEL = 18,
};

// Transport codes of SIPURL: the index in the transport table.
enum SIPTransportCode {
    SIP_TRANSPORT_UDP = 0,
    SIP_TRANSPORT_TCP = 1,
    SIP_TRANSPORT_SCTP = 2,
    SIP_TRANSPORT_TLS = 3,
    SIP_TRANSPORT_EMPTY = 4,
};

// Identity strings: empty until SetUserAgentDomain runs, which the SIP call controller calls
// while it is constructed, before any of its threads exist. NULL or "" means "Halvern".
void SetUserAgentDomain(const char* domain);
// Reads the text value "UserAgentDomain" of the settings component "SIP" (no default) and
// hands it, or NULL when it is absent, to SetUserAgentDomain.
void SetUserAgentDomainFromRegistry();
const char* GetSIPGatewayName();
const char* GetSIPGatewayUserAgent();
const char* GetSIPProxyUserAgent();
const char* GetQuintumUserAgent();
const char* GetSIPTLSProxyUserAgent();

// Reason phrase of a status code; "Unknown" for a code the table lacks.
const char* GetReasonPhrase(int statusCode);

// 1..18 for an exact (case-sensitive) method name, else 0.
int GetMethodCode(const char* name);
// The method name of a code 0..18; "" for any other code (and for 0).
const char* GetMethodName(int code);

// 1..4 for "tcp", "sctp", "tls" and "" (exact match); 0 for anything else, "udp" included.
int GetTransportCode(const char* name);
// "udp", "tcp", "sctp", "tls" or "" for codes 0..4; "" for any other code.
const char* GetTransportName(int code);

// "SIP_TS_IDLE" .. "SIP_TS_TERMINATED" for the transaction states 0..12; "" otherwise.
const char* GetTransactionStateName(int state);

// Takes a leading display name off a name-address value. 0, or 1 for an unterminated quoted
// name. quoted tells whether the name was in double quotes (kept without them, backslashes
// kept).
int ParseDisplayName(eString& text, eString& displayName, BOOL* quoted);
// Takes the address off the front of the value: between '<' and '>' (angle TRUE), or up to the
// first ';' or ',' (angle FALSE). 0, or 1 when '<' has no '>'.
int ParseAddrSpec(eString& text, eString& uri, BOOL* angle);
// The same two steps on a view, which is left at what follows (nothing is copied but the
// display name; the address is a view into the same text).
int TakeDisplayName(std::string_view& text, eString& displayName, BOOL* quoted);
int TakeAddrSpec(std::string_view& text, std::string_view& uri, BOOL* angle);
// text holds what follows an opening '('; takes the comment up to its matching ')'. 0, or 1
// when unterminated (text and comment unchanged).
int ParseComment(eString& text, eString& comment);

// Two lower-case hexadecimal digits per byte.
void HexEncode(eString& out, const BYTE* data, unsigned length);
// Decodes count digit pairs into count bytes (either case; digits are not validated).
unsigned HexDecode(char* out, const BYTE* hexPairs, unsigned count);

// Dotted quad of an address in network byte order (lowest byte first); buffer >= 16 bytes.
char* FormatIPAddress(DWORD address, char* buffer);
// The 16 lower-case hex digits of value, leading zeros kept, NUL-terminated; buffer >= 17 bytes.
char* FormatHex16(unsigned long long value, char* buffer);
// Dotted-quad text (the classic 1 to 4 part forms, decimal, octal or hex parts) to an address
// in network byte order; 0 when the text is no address.
DWORD ParseIPAddress(const char* text);

// North-American toll-free number test: [+][1]8XX with XX one of 00 88 77 66 55 44 33 22.
BOOL IsTollFreeNumber(const char* number);
