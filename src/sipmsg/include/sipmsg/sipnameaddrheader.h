// The common part of the headers whose value is a name-address followed by ';' parameters: the
// identity headers, Diversion, Remote-Party-ID, History-Info, P-Charge-Info, Referred-By and
// Refer-To. It holds the display name, the URI, the parameters a class does not know (name and
// value items in the order met) and the two format flags that make a parsed value print back
// in its own form. A class adds the parameters it knows, and prints its own header name.
#pragma once

#include <functional>
#include <initializer_list>

#include "platform/wintypes.h"
#include "sipmsg/sipheader.h"
#include "sipmsg/sipurl.h"
#include "toolkit/estring.h"
#include "toolkit/estringlist.h"

class SIPNameAddrHeader : public SIPHeader {
public:
    eString m_strDisplayName;
    SIPURL m_URL;
    eStringList m_Params;
    BOOL m_bQuoted = 1;
    BOOL m_bAngle = 1;

protected:
    // Receives each parameter of a value: its name and its value, both trimmed.
    using ParamSink = std::function<void(const eString& name, const eString& value)>;

    SIPNameAddrHeader() = default;
    SIPNameAddrHeader(BOOL quoted, BOOL angle) : m_bQuoted(quoted), m_bAngle(angle) {}
    // Copies go through the classes: no value of one header is assigned to another.
    SIPNameAddrHeader(const SIPNameAddrHeader&) = default;
    SIPNameAddrHeader& operator=(const SIPNameAddrHeader&) = default;
    SIPNameAddrHeader(SIPNameAddrHeader&&) = default;
    SIPNameAddrHeader& operator=(SIPNameAddrHeader&&) = default;

    // The header name, ": " and the name-address. The URI goes in angle brackets when m_bAngle
    // asks for them, or when a '<' in what follows it (the class's own parameters, given as
    // known, or m_Params) would read back as the start of the address.
    void PrintNameAddrStart(const char* headerName, std::initializer_list<const eString*> known, char** cursor,
                            unsigned* remaining);
    // m_Params, then the line end.
    void PrintParamsAndEnd(char** cursor, unsigned* remaining);

    // Sets the present flag and takes the display name and the address off the front of the
    // value. 0, or 1 when the display name, the address or the URI is malformed.
    int ParseNameAddrStart(eString& value);
    // What follows the name-address of a single value: when it opens with ';', every parameter
    // up to the end of the value goes to m_Params (a ',' does not end them).
    void ParseTrailingParams(eString& value);
    // What follows the name-address of one element of a comma-separated list: its parameters
    // up to the ',' that ends the element, as ReadListParams reads them; the value keeps the
    // next element. onParam takes every parameter (KeepParam keeps one the class does not
    // know). 1 for a quoted parameter value that is unclosed or empty.
    int ParseListParams(eString& value, const ParamSink& onParam);
    // Appends a parameter the class does not know to m_Params.
    void KeepParam(const eString& name, const eString& value);
};
