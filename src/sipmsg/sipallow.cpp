/*
 * Reads and writes the Allow header, whose methods are kept as text. Parse keeps the latest line
 * in m_strValue and joins the text of earlier lines into m_strEarlier with commas. Contains and
 * GetMethodCount walk both texts through EachToken.
 */
#include "sipmsg/sipallow.h"

#include <string_view>

#include "sipmsg/siptext.h"

void SIPAllow::Print(char** cursor, unsigned* remaining) {
    AppendString("Allow", cursor, remaining);
    AppendString(": ", cursor, remaining);
    if (m_strValue.GetLength() > 0) {
        AppendString(m_strValue, cursor, remaining);
    } else {
        // With no value, a fixed list of twelve methods is written.
        AppendString(
            "INVITE, ACK, CANCEL, BYE, REGISTER, OPTIONS, PRACK, SUBSCRIBE, NOTIFY, "
            "INFO, UPDATE, REFER",
            cursor, remaining);
    }
    AppendString("\r\n", cursor, remaining);
}

int SIPAllow::Parse(eString& value) {
    m_bPresent = 1;
    const std::string_view v = siptext::Trim(siptext::View(value));
    if (v.empty()) {  // an empty value empties the tokens
        m_strValue = eString("");
        m_strEarlier = eString();
        return 0;
    }
    // A further line adds its tokens after those of the lines before.
    if (m_strValue.GetLength() > 0) {
        if (m_strEarlier.GetLength() > 0) m_strEarlier += ",";
        // Example: the lines "INVITE" and then "BYE, ACK" leave m_strEarlier "INVITE" and
        // m_strValue "BYE, ACK". A third line "INFO" makes m_strEarlier "INVITE,BYE, ACK".
        m_strEarlier += m_strValue;
    }
    m_strValue = siptext::Make(v);
    return 0;
}

namespace {
// Calls f with every comma-separated piece of text, trimmed; false stops the walk.
template <class F>
bool EachToken(const eString& text, F f) {
    if (text.GetLength() <= 0) return true;
    std::string_view v = siptext::View(text);
    for (;;) {
        const std::size_t comma = v.find(',');
        if (!f(siptext::Trim(v.substr(0, comma)))) return false;
        if (comma == std::string_view::npos) return true;
        v.remove_prefix(comma + 1);
    }
}
}  // namespace

BOOL SIPAllow::Contains(const char* method) const {
    if (method == nullptr) return FALSE;
    const std::string_view wanted(method);
    auto differs = [&](std::string_view token) { return token != wanted; };
    // The lambda returns false on a match, so a false result from EachToken means the method was
    // found. Matching is exact and case-sensitive.
    return (!EachToken(m_strEarlier, differs) || !EachToken(m_strValue, differs)) ? TRUE : FALSE;
}

int SIPAllow::GetMethodCount() const {
    int count = 0;
    // The increment's result is always above zero, so the walk never stops early. Every token is
    // counted, empty ones included: "A,,B" counts 3.
    auto counted = [&](std::string_view) { return ++count > 0; };
    EachToken(m_strEarlier, counted);
    EachToken(m_strValue, counted);
    return count;
}
