#include "sipmsg/siprouteheader.h"

#include <string_view>

#include "sipmsg/sipdef.h"
#include "sipmsg/sipnameaddr.h"
#include "sipmsg/siptext.h"

using namespace siptext;
using std::string_view;

void PrintRouteValue(const char* headerName, const eString& displayName, BOOL quoted, SIPURL& url, BOOL angle,
                     eStringList& params, const eString& comment, char** cursor, unsigned* remaining) {
    AppendString(headerName, cursor, remaining);
    AppendString(": ", cursor, remaining);
    const bool restHoldsAngle = ListHolds(params, '<') || comment.Find('<') >= 0;
    // A URI without angle brackets ends at the first ';' or ','; with no parameter after it, a
    // comment would be read as part of the URI, so the URI is then written in brackets.
    const BOOL bracketed =
        PrintAngle(angle, displayName, quoted, restHoldsAngle) || (comment.GetLength() > 0 && params.GetCount() == 0);
    PrintNameAddr(displayName, quoted, url, bracketed, cursor, remaining);
    AppendParams(params, cursor, remaining);
    AppendComment(comment, cursor, remaining);
    AppendString("\r\n", cursor, remaining);
}

int ParseRouteValue(eString& value, eString& displayName, BOOL* quoted, SIPURL& url, BOOL* angle, eStringList& params,
                    eString& comment) {
    if (ParseNameAddr(value, displayName, quoted, url, angle) != 0) return 1;

    string_view v = View(value);
    char separator = TakeFirstSeparator(v);
    while (separator == ';') {
        v = TrimLeft(v);
        bool hasValue;
        const string_view name = TakeParamName(v, hasValue);
        v = TrimLeft(v);
        const string_view val = Trim(TakeUntil(v, ";(,", separator));
        AddParam(params, name, val);
        if (v.empty()) break;
    }
    return TakeCommentAndNext(v, separator, comment, value);
}
