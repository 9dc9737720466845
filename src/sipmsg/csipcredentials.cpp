/*
 * Prints and parses the Digest credentials part shared by two credentials header types. Parse
 * reads each parameter after the Digest scheme into the field of its name, with case ignored, and
 * keeps the unknown ones in m_Params. Print writes the fixed fields in one order, the opaque only
 * under m_bOpaque, then those extra parameters.
 */
#include "sipmsg/csipcredentials.h"

#include "sipparamtext.h"

using namespace sipparamtext;

void CSIPCredentials::Print(char** cursor, unsigned* remaining) {
    AppendString(m_pszHeaderName, cursor, remaining);
    AppendString(": Digest username=\"", cursor, remaining);
    AppendString(m_strUserName, cursor, remaining);
    AppendString("\", realm=\"", cursor, remaining);
    AppendString(m_strRealm, cursor, remaining);
    AppendString("\", nonce=\"", cursor, remaining);
    AppendString(m_strNonce, cursor, remaining);
    if (m_bOpaque) {
        AppendString("\", opaque=\"", cursor, remaining);
        AppendString(m_strOpaque, cursor, remaining);
    }
    AppendString("\", uri=\"", cursor, remaining);
    AppendString(m_strURI, cursor, remaining);
    AppendString("\", response=\"", cursor, remaining);
    AppendString(m_strResponse, cursor, remaining);
    AppendString("\", algorithm=MD5", cursor, remaining);
    PrintAuthParams(m_Params, cursor, remaining);
    AppendString("\r\n", cursor, remaining);
}

int CSIPCredentials::Parse(eString& value) {
    // Marked present even when the scheme check below fails.
    m_bPresent = 1;
    eString rest;
    if (!TakeDigestScheme(value, rest)) return 1;

    struct Known {
        const char* name;
        eString* field;
    };
    const Known known[] = {
        {"username", &m_strUserName}, {"realm", &m_strRealm}, {"nonce", &m_strNonce},
        {"opaque", &m_strOpaque},     {"uri", &m_strURI},     {"response", &m_strResponse},
    };
    eString name, text, inner;
    while (NextAuthParam(rest, name, text)) {
        const Known* match = nullptr;
        for (const Known& k : known)
            if (EqualsNoCase(name, k.name)) {
                match = &k;
                break;
            }
        if (match == nullptr) {
            // The algorithm is written by Print (MD5, the only one computed here), so it is
            // not kept a second time among the other parameters.
            if (!EqualsNoCase(name, "algorithm")) AddPair(m_Params, name, text);
        } else if (Enclosed(text, inner)) {
            *match->field = inner;
            // A quoted empty opaque sets the flag too, so Print sends opaque="" back as it was
            // received.
            if (match->field == &m_strOpaque) m_bOpaque = 1;
        }
        // an unquoted value of a known name is passed over
    }
    return 0;
}
