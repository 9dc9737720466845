#include "sipmsg/siprouteheader.h"

#include <string_view>

#include "sipmsg/sipdef.h"
#include "sipmsg/sipnameaddr.h"
#include "sipmsg/siptext.h"

using namespace siptext;
using std::string_view;

void PrintRouteValue(const char* headerName, const eString& displayName, BOOL quoted, SIPURL& url,
                     BOOL angle, eStringList& params, const eString& comment, char** cursor,
                     unsigned* remaining) {
    AppendString(headerName, cursor, remaining);
    AppendString(": ", cursor, remaining);
    const bool restHoldsAngle = ListHolds(params, '<') || comment.Find('<') >= 0;
    PrintNameAddr(displayName, quoted, url, PrintAngle(angle, displayName, restHoldsAngle), cursor,
                  remaining);
    AppendParams(params, cursor, remaining);
    if (comment.GetLength() > 0) {
        AppendString(" (", cursor, remaining);
        AppendString(comment, cursor, remaining);
        AppendChar(')', cursor, remaining);
    }
    AppendString("\r\n", cursor, remaining);
}

int ParseRouteValue(eString& value, eString& displayName, BOOL* quoted, SIPURL& url, BOOL* angle,
                    eStringList& params, eString& comment) {
    if (ParseNameAddr(value, displayName, quoted, url, angle) != 0) return 1;

    string_view v = TrimLeft(View(value));
    char separator = '\0';
    if (!v.empty()) {
        separator = v[0];
        v.remove_prefix(1);
    }
    while (separator == ';') {
        v = TrimLeft(v);
        // The name ends at '=' or at the end of the parameter: a parameter without a value
        // does not take the next one's name.
        const std::size_t nameEnd = FindOneOf(v, "=;(,");
        const string_view name = Trim(v.substr(0, nameEnd));
        if (nameEnd == npos) v = {};
        else v.remove_prefix(v[nameEnd] == '=' ? nameEnd + 1 : nameEnd);
        v = TrimLeft(v);
        const std::size_t end = FindOneOf(v, ";(,");
        const string_view val = Trim(v.substr(0, end));
        if (end != npos) {
            separator = v[end];
            v.remove_prefix(end + 1);
        } else {
            separator = '\0';
            v = {};
        }
        params.Add(Make(name));
        params.Add(Make(val));
        if (v.empty()) break;
    }

    v = TrimLeft(v);
    if (separator == '(') {
        eString rest = Make(v);
        if (ParseComment(rest, comment) != 0) return 1;
        v = View(rest);
        const std::size_t comma = v.find(',');
        value = comma != npos ? Make(TrimLeft(v.substr(comma + 1))) : eString();
        return 0;
    }
    value = separator == ',' ? Make(TrimLeft(v)) : eString();
    return 0;
}
