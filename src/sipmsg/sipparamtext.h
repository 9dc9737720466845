// Text helpers shared by the header classes of this layer (internal; not installed).
//
// The header values are read with a few recurring moves: trim, split off a piece at a
// character, read ';'-separated "name[=value]" parameters, print a parameter list back.
#pragma once

#include <functional>

#include "platform/wintypes.h"
#include "sipmsg/sipheader.h"
#include "toolkit/estring.h"
#include "toolkit/estringlist.h"

namespace sipparamtext {

// Removes blanks (characters 9 to 13 and 32) at both ends.
inline void Trim(eString& s) {
    s.TrimLeft();
    s.TrimRight();
}

// piece = the text before the first c, rest = what follows that c; TRUE. Without a c:
// piece = the whole rest, rest becomes empty; FALSE.
BOOL SplitOff(eString& rest, char c, eString& piece);

// Splits a "name=value" item at its first '='; without one the whole item is the name and
// the value is empty. Both are trimmed.
void SplitNameValue(const eString& item, eString& name, eString& value);

// Reads ';'-separated parameters from rest until it is empty: each item is cut at ';' first
// and only then at '=', so a parameter without a value never takes the next one's name.
// onParam(name, value) receives both trimmed.
template <class F>
void ReadParams(eString& rest, F onParam) {
    eString item, name, value;
    while (rest.GetLength() > 0) {
        SplitOff(rest, ';', item);
        SplitNameValue(item, name, value);
        onParam(name, value);
    }
}

// A value made of a head and ';' parameters: blanks off the front, the text before the first
// ';' becomes head (trimmed), and the parameters after it, if any, are read as ReadParams does
// (blanks off their front first).
template <class F>
void ReadHeadAndParams(eString& value, eString& head, F onParam) {
    value.TrimLeft();
    const BOOL more = SplitOff(value, ';', head);
    Trim(head);
    if (!more) return;
    value.TrimLeft();
    ReadParams(value, onParam);
}

// ';' items read as ReadParams reads them (blanks off the front first), where a first item
// without a value is the main value: its name becomes lead. onParam receives every other item.
template <class F>
void ReadLeadAndParams(eString& value, eString& lead, F onParam) {
    value.TrimLeft();
    BOOL first = TRUE;
    ReadParams(value, [&](const eString& name, const eString& val) {
        if (first && val.GetLength() == 0)
            lead = name;
        else
            onParam(name, val);
        first = FALSE;
    });
}

// Token-list values (Require, Supported, Accept...): the trimmed value becomes whole; an
// empty value empties the list, any other is cut at each ',' and every piece (empty ones
// included, trimmed when trimPieces is set) is appended after the items already held.
void ParseTokenList(eString& value, eString& whole, eStringList& list, BOOL trimPieces);

// Appends a name and its value to a parameter list; an empty parameter (no name, no value) is
// not kept.
void AddPair(eStringList& list, const eString& name, const eString& value);

// Walks a list of alternating name and value items; an odd last name gets an empty value.
template <class F>
void ForEachPair(eStringList& list, F f) {
    list.Rewind();
    for (;;) {
        const char* name = list.Next();
        if (name == nullptr) break;
        const char* value = list.Next();
        f(name, value != nullptr ? value : "");
    }
}

// Writes each pair as ';', name, '=' and value; a pair whose value is empty as ';' and the
// name alone (a parameter's value is never empty in SIP's grammar, so a flag such as ";ob"
// reads back as it came).
void PrintPairs(eStringList& list, char** cursor, unsigned* remaining);

// ';', name, '=' and value, only when the value is not empty.
void PrintParamIfSet(const char* prefix, const eString& value, char** cursor, unsigned* remaining);

// The header line name ": " text CRLF, only when the text is not empty.
void PrintTextHeader(const char* name, const eString& text, char** cursor, unsigned* remaining);

// first, then (when value is not empty) ';' if first was written, nameEqual ("name=") and value.
void PrintSecondParam(const eString& first, const char* nameEqual, const eString& value, char** cursor,
                      unsigned* remaining);

// A value that is a list of tokens cut at separator: the trimmed value becomes text and is used
// up; an empty value empties values, any other has each trimmed token appended to values (no
// token after a final separator).
void ParseSeparatedValues(eString& value, char separator, eString& text, eStringList& values);

// The display name when it is not empty: quoted and followed by a blank, or bare and
// followed by a blank.
void PrintDisplayName(const eString& displayName, BOOL quoted, char** cursor, unsigned* remaining);

// A strict dotted quad in network byte order; 0xFFFFFFFF when the text is not one.
DWORD DottedQuadToAddress(const char* text);

// Name-address values (identity, redirection and transfer headers).
using ParamSink = std::function<void(const eString& name, const eString& value)>;

// Parameters of one element of a comma-separated list value, starting with the separator
// that followed the name-address (0 for none). While it is ';': a name (ending at '=', or at
// ';' or ',' for a parameter without a value), then a value that is either a quoted string
// (kept with its quotes; the text after the closing quote up to ';' or ',' is dropped) or
// the text up to '"', ';' or ','. Afterwards text holds the next list element when the last
// separator was ',' and is empty otherwise. 1 for a quoted value that is unclosed or empty.
int ReadListParams(eString& text, char separator, const ParamSink& onParam);

// After a name-address: leading blanks off, then the first character is taken as the
// separator (0 when nothing is left).
char TakeSeparator(eString& text);

// Authentication values (challenges and credentials).
// Takes the scheme off the front of the value ("Digest", any case, followed by a space) and
// leaves the parameter text in rest. FALSE for any other scheme or a scheme alone.
BOOL TakeDigestScheme(const eString& value, eString& rest);

// Cuts the next comma-separated parameter off rest, honouring quoted strings: a comma inside
// double quotes, or a quote escaped by a backslash inside them, does not end the parameter.
// Empty parameters are skipped, and so is one whose quoted string does not close (it would
// run to the end of the value). FALSE when rest holds no further parameter.
BOOL NextAuthParam(eString& rest, eString& name, eString& value);

// The other parameters of a challenge or credentials, after the fixed ones: ", " name and,
// when it has one, '=' and the value as received (quotes kept).
void PrintAuthParams(eStringList& params, char** cursor, unsigned* remaining);

// TRUE when the value is one quoted string: it opens with a double quote and its first
// unescaped double quote after that is its last character. inner is then the text between
// them, escapes kept, so that writing it back between quotes gives the same quoted string.
BOOL Unquote(const eString& value, eString& inner);

// TRUE when an authentication parameter's value is quoted: its first and last characters are
// both double quotes. inner is then the text between them as received (escapes and any quote
// inside kept), which written back between quotes gives the same value. A realm or nonce with
// a quote inside is still the peer's realm or nonce: the answer must carry it as it came.
BOOL Enclosed(const eString& value, eString& inner);

// Case-insensitive equality of a text with a literal.
inline BOOL EqualsNoCase(const eString& s, const char* literal) { return s.CompareNoCase(literal) == 0; }

}  // namespace sipparamtext
