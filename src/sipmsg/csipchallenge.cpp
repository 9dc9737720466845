/*
 * Prints and parses the Digest challenge part shared by two challenge header types, each giving
 * its own header name. Parse splits off the Digest scheme and then reads each parameter. Known
 * quoted values are stored unquoted in their fields, and unknown ones go to m_Params, which Print
 * writes back after the fixed fields. SetNonce fills the nonce from a given text or from random
 * bytes.
 */
#include "sipmsg/csipchallenge.h"

#include "platform/osrandom.h"
#include "sipmsg/sipdef.h"
#include "sipparamtext.h"

using namespace sipparamtext;

void CSIPChallenge::Print(char** cursor, unsigned* remaining) {
    AppendString(m_pszHeaderName, cursor, remaining);
    AppendString(": Digest realm=\"", cursor, remaining);
    AppendString(m_strRealm, cursor, remaining);
    if (m_strDomain.GetLength() > 0) {
        AppendString("\", domain=\"", cursor, remaining);
        AppendString(m_strDomain, cursor, remaining);
    }
    AppendString("\", nonce=\"", cursor, remaining);
    AppendString(m_strNonce, cursor, remaining);
    AppendString("\"", cursor, remaining);
    // Opaque is written here whether or not one was read, while the credentials header writes it
    // only under m_bOpaque.
    AppendString(", opaque=\"", cursor, remaining);
    AppendString(m_strOpaque, cursor, remaining);
    AppendString("\", stale=", cursor, remaining);
    AppendString(m_bStale ? "TRUE, " : "FALSE, ", cursor, remaining);
    AppendString("algorithm=MD5", cursor, remaining);
    PrintAuthParams(m_Params, cursor, remaining);
    AppendString("\r\n", cursor, remaining);
}

int CSIPChallenge::Parse(eString& value) {
    // Set before the scheme is checked, so a value that fails still marks the header present.
    m_bPresent = 1;
    eString rest;
    if (!TakeDigestScheme(value, rest)) return 1;

    struct Known {
        const char* name;
        eString* field;
    };
    const Known known[] = {
        {"realm", &m_strRealm},
        {"domain", &m_strDomain},
        {"nonce", &m_strNonce},
        {"opaque", &m_strOpaque},
    };
    eString name, text, inner;
    while (NextAuthParam(rest, name, text)) {
        BOOL quoted = Enclosed(text, inner);
        const Known* match = nullptr;
        for (const Known& k : known) {
            if (EqualsNoCase(name, k.name)) {
                match = &k;
                break;
            }
        }
        if (match != nullptr) {
            // An unquoted value of a known name is passed over, leaving the field as it was.
            if (quoted) *match->field = inner;
            if (quoted && match->field == &m_strOpaque) m_bOpaque = 1;
        } else if (EqualsNoCase(name, "stale")) {
            // The grammar's form is the bare token, which Print writes; a quoted one is read
            // too. Any other bare word is passed over.
            if (quoted)
                m_bStale = EqualsNoCase(inner, "FALSE") ? 0 : 1;
            else if (EqualsNoCase(text, "TRUE") || EqualsNoCase(text, "FALSE"))
                m_bStale = EqualsNoCase(text, "TRUE") ? 1 : 0;
        } else if (EqualsNoCase(name, "algorithm")) {
            // An unquoted algorithm, or a quoted MD5, is accepted and not kept, since Print always
            // writes algorithm=MD5.
            if (quoted && inner != "MD5") return 1;
        } else {
            // The value goes in as received, quotes included, so Print can write it back
            // unchanged.
            AddPair(m_Params, name, text);
        }
    }
    return 0;
}

void CSIPChallenge::SetNonce(const char* nonce) {
    if (nonce != nullptr && nonce[0] != '\0') {
        m_strNonce = nonce;
        return;
    }
    BYTE random[16];
    if (!GetOSRandomBytes(random, sizeof random)) {
        m_strNonce = "";
        return;
    }
    HexEncode(m_strNonce, random, sizeof random);
}
