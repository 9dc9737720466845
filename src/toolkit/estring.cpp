/*
 * Implements eString, a counted text ending in NUL whose storage is either the small m_szInline
 * array (for texts shorter than kInline) or an array on the heap. A null m_pText means empty, and
 * m_nLength excludes the terminator; m_nCapacity is the largest length the current array can hold.
 * Assignment and appending choose the array and keep the terminator written. Searches, comparison,
 * edits in place, formatting, splitting, number parsing, hashing and file I/O all work on that one
 * buffer, and each length is kept below INT_MAX.
 */
#include "toolkit/estring.h"

#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace {

// Throws length_error at INT_MAX or above, leaving room for the terminator in an int-sized count.
int CheckedLength(std::size_t n) {
    if (n >= static_cast<std::size_t>(INT_MAX)) throw std::length_error("eString: text too long");
    return static_cast<int>(n);
}

int TextLength(const char* text) { return text ? CheckedLength(std::strlen(text)) : 0; }

// Only ASCII letters change, whatever the locale.
unsigned char LowerAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }
unsigned char UpperAscii(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c; }

// Returns -1 for any character that is not a hex digit.
int HexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// TRUE when c (not NUL) belongs to the NUL-terminated set.
bool InSet(const char* set, char c) { return c != '\0' && std::strchr(set, c) != nullptr; }

// For a decimal text that std::from_chars found out of double's range: does it overflow (TRUE)
// or underflow? Compares the position of the first significant digit plus the exponent with 0.
bool DecimalOverflows(const char* p, const char* end) {
    // For 123.4 this ends at 3 and for 0.00123 at -2, one above the power of ten of the first
    // significant digit.
    long magnitude = 0;  // decimal exponent of the first significant digit, plus one
    bool significant = false, afterPoint = false;
    for (; p < end; ++p) {
        const char c = *p;
        if (c == '.' && !afterPoint) {
            afterPoint = true;
        } else if (c >= '0' && c <= '9') {
            if (significant) {
                if (!afterPoint) ++magnitude;
            } else if (c != '0') {
                significant = true;
                if (!afterPoint) magnitude = 1;
            } else if (afterPoint) {
                --magnitude;
            }
        } else {
            break;
        }
    }
    long exponent = 0;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool negative = false;
        if (p < end && (*p == '+' || *p == '-')) negative = (*p++ == '-');
        for (; p < end && *p >= '0' && *p <= '9'; ++p) {
            // Digits beyond the cap are dropped, so a huge exponent cannot overflow long; only the
            // sign of the final sum matters.
            if (exponent < 100000000L) exponent = exponent * 10 + (*p - '0');
        }
        if (negative) exponent = -exponent;
    }
    // 1e400 gives 1 + 400 > 0, an overflow, while 1e-400 gives -399, an underflow; a sum of 0
    // means a value below 1, so it counts as an underflow.
    return magnitude + exponent > 0;
}

}  // namespace

// ---- construction and storage ----------------------------------------------------------------

eString::eString(const char* text, BOOL adopt) {
    // Adopted text is used in place, with capacity equal to its length, so any later growth moves
    // it to a new array.
    if (!text) return;
    if (adopt) {
        m_pText = const_cast<char*>(text);
        m_nLength = TextLength(text);
        m_nCapacity = m_nLength;
    } else {
        Assign(text, TextLength(text));
    }
}

void eString::AssignRange(const char* begin, const char* end) {
    Assign(begin, CheckedLength(static_cast<std::size_t>(end - begin)));
}

// Sixteen characters hold the longest int text, -2147483648, which is 11.
eString::eString(int number) {
    char buf[16];
    const auto r = std::to_chars(buf, buf + sizeof buf, number);
    Assign(buf, static_cast<int>(r.ptr - buf));
}

// A source with no array leaves the copy without one as well.
eString::eString(const eString& other) {
    if (other.m_pText) Assign(other.m_pText, other.m_nLength);
}

void eString::Free() {
    if (IsHeap()) delete[] m_pText;
    m_pText = nullptr;
    m_nLength = 0;
    m_nCapacity = 0;
}

// Null text or a length of zero or less gives an empty string that still has an array and a
// terminator. memmove is used because text may lie inside the current array.
void eString::AssignOther(const char* text, int length) {
    if (!text || length <= 0) {
        text = "";
        length = 0;
    }
    if (m_pText && length <= m_nCapacity) {
        std::memmove(m_pText, text, static_cast<std::size_t>(length));
    } else {
        // The current array (if any) is too small; text may lie inside it, so it is freed
        // only after the copy.
        char* old = IsHeap() ? m_pText : nullptr;
        char* buf;
        int capacity;
        // An inline array is chosen only while a heap array is being replaced; an inline array
        // that is too small ends up on the heap.
        if (length < kInline && m_pText != m_szInline) {
            buf = m_szInline;
            capacity = kInline - 1;
        } else {
            buf = new char[static_cast<std::size_t>(length) + 1];
            capacity = length;
        }
        std::memcpy(buf, text, static_cast<std::size_t>(length));
        delete[] old;
        m_pText = buf;
        m_nCapacity = capacity;
    }
    m_nLength = length;
    // The terminator is written on every path, so the text is always usable as a C string.
    m_pText[length] = '\0';
}

// Makes room for length characters and keeps the current text; a new heap array gets exactly that
// capacity.
void eString::Reserve(int length) {
    if (length < 0) length = 0;
    if (m_pText && length <= m_nCapacity) return;
    if (!m_pText && length < kInline) {
        m_pText = m_szInline;
        m_nCapacity = kInline - 1;
        m_nLength = 0;
        m_szInline[0] = '\0';
        return;
    }
    // The copy includes the terminator, so the text stays valid with no extra write.
    char* buf = new char[static_cast<std::size_t>(length) + 1];
    if (m_pText)
        std::memcpy(buf, m_pText, static_cast<std::size_t>(m_nLength) + 1);
    else
        buf[0] = '\0';
    if (IsHeap()) delete[] m_pText;
    m_pText = buf;
    m_nCapacity = length;
}

void eString::Append(const char* text, int length) {
    // Ensures that total plus the terminator still fits in an int.
    if (length > INT_MAX - 1 - m_nLength) throw std::length_error("eString: text too long");
    const int total = m_nLength + length;
    if (m_pText && total <= m_nCapacity) {
        std::memmove(m_pText + m_nLength, text, static_cast<std::size_t>(length));
    } else if (!m_pText && total < kInline) {
        std::memmove(m_szInline, text, static_cast<std::size_t>(length));
        m_pText = m_szInline;
        m_nCapacity = kInline - 1;
    } else {
        // Grow geometrically so that a text built piece by piece costs few allocations.
        // text may lie inside the old array, which stays valid until the copy is done.
        long capacity = static_cast<long>(m_nCapacity) * 2;
        if (capacity < total) capacity = total;
        if (capacity < 2 * kInline) capacity = 2 * kInline;
        if (capacity > INT_MAX - 1) capacity = INT_MAX - 1;
        char* buf = new char[static_cast<std::size_t>(capacity) + 1];
        if (m_pText) std::memcpy(buf, m_pText, static_cast<std::size_t>(m_nLength));
        std::memcpy(buf + m_nLength, text, static_cast<std::size_t>(length));
        // The old array is freed only after both copies, since text may have pointed into it.
        if (IsHeap()) delete[] m_pText;
        m_pText = buf;
        m_nCapacity = static_cast<int>(capacity);
    }
    m_nLength = total;
    m_pText[total] = '\0';
}

// buf must hold length characters plus a terminator; capacity is set to length, so the next append
// reallocates.
void eString::AdoptBuffer(char* buf, int length) {
    Free();
    m_pText = buf;
    m_nLength = length;
    m_nCapacity = length;
}

// Expects an existing array and a length no larger than the current one; only the terminator
// moves.
void eString::Truncate(int length) {
    m_nLength = length;
    m_pText[length] = '\0';
}

eString& eString::operator=(const eString& other) {
    if (this == &other) return *this;
    if (!other.m_pText)
        Free();
    else
        Assign(other.m_pText, other.m_nLength);
    return *this;
}

eString& eString::operator=(const char* text) {
    // Assigning the string its own pointer is a no-op; a pointer into the middle of the array also
    // works, through the memmove in the assignment.
    if (text == m_pText && text) return *this;
    if (!text)
        Free();
    else
        Assign(text, TextLength(text));
    return *this;
}

void eString::Attach(char* text) {
    // Attaching the pointer already held must return before Free would release it.
    if (text == m_pText && text) return;
    Free();
    if (!text) return;
    m_pText = text;
    m_nLength = TextLength(text);
    m_nCapacity = m_nLength;
}

// Out-of-range indexes return '\0' instead of reading past the text.
char eString::GetAt(int index) const {
    if (!m_pText || index < 0 || index >= m_nLength) return '\0';
    return m_pText[index];
}

// ---- appending -------------------------------------------------------------------------------

eString& eString::operator+=(const char* text) {
    if (text) Append(text, TextLength(text));
    return *this;
}

eString& eString::operator+=(const eString& other) {
    Append(other, other.m_nLength);
    return *this;
}

eString& eString::operator+=(char c) {
    Append(&c, 1);
    return *this;
}

// The single Reserve sizes the result exactly, so neither Append reallocates.
eString eString::Concat(const char* a, int la, const char* b, int lb) {
    if (la > INT_MAX - 1 - lb) throw std::length_error("eString: text too long");
    eString r;
    r.Reserve(la + lb);
    r.Append(a, la);
    r.Append(b, lb);
    return r;
}

eString operator+(const eString& a, const eString& b) { return eString::Concat(a, a.GetLength(), b, b.GetLength()); }

eString operator+(const eString& a, const char* b) {
    // A null operand counts as empty, since TextLength(nullptr) is 0.
    return eString::Concat(a, a.GetLength(), b ? b : "", TextLength(b));
}

eString operator+(const char* a, const eString& b) {
    return eString::Concat(a ? a : "", TextLength(a), b, b.GetLength());
}

// ---- substrings ------------------------------------------------------------------------------

eString eString::Mid(int first, int count) const {
    // Bounds are clamped, not rejected: on a 5-character text, Mid(3, 10) gives 2 characters and
    // Mid(-2, 3) gives the first 3.
    if (first < 0) first = 0;
    if (count < 0) count = 0;
    if (first > m_nLength) first = m_nLength;
    if (count > m_nLength - first) count = m_nLength - first;
    eString r;
    r.Assign(static_cast<const char*>(*this) + first, count);
    return r;
}

// A negative first is counted as 0, so the result runs from the start to the end.
eString eString::Mid(int first) const { return Mid(first, m_nLength - (first < 0 ? 0 : first)); }

eString eString::Left(int count) const { return Mid(0, count); }

eString eString::Right(int count) const {
    if (count < 0) count = 0;
    if (count > m_nLength) count = m_nLength;
    // For "abcdef", Right(2) becomes Mid(4, 2), which is "ef".
    return Mid(m_nLength - count, count);
}

eString eString::LeftOf(char c) const {
    const int i = Find(c, 0);
    // With no c in the text, the result is empty, not the whole string.
    return Left(i < 0 ? 0 : i);
}

eString eString::SpanIncluding(const char* set) const {
    int n = 0;
    // A null set gives an empty span here, while SpanExcluding treats it as excluding nothing.
    if (set) {
        while (n < m_nLength && InSet(set, m_pText[n])) ++n;
    }
    return Left(n);
}

eString eString::SpanExcluding(const char* set) const {
    int n = 0;
    if (set) {
        while (n < m_nLength && !InSet(set, m_pText[n])) ++n;
    } else {
        n = m_nLength;
    }
    return Left(n);
}

// ---- searches --------------------------------------------------------------------------------

int eString::Find(const char* sub, int start) const {
    // Returns an offset from start, not an index: "abcabc".Find("c", 3) is 2, meaning index 5. A
    // start at or past the end gives -1, even for an empty sub.
    if (!sub || start < 0 || start >= m_nLength) return -1;
    const std::string_view hay(m_pText + start, static_cast<std::size_t>(m_nLength - start));
    const auto pos = hay.find(sub);
    return pos == std::string_view::npos ? -1 : static_cast<int>(pos);
}

int eString::Find(char c, int start) const {
    if (start < 0 || start >= m_nLength) return -1;
    // memchr scans the counted length, so characters after an embedded NUL are searched too.
    const void* p = std::memchr(m_pText + start, c, static_cast<std::size_t>(m_nLength - start));
    return p ? static_cast<int>(static_cast<const char*>(p) - (m_pText + start)) : -1;
}

int eString::FindOneOf(const char* set, int start) const {
    if (!set || start < 0 || start >= m_nLength) return -1;
    for (int i = start; i < m_nLength; ++i) {
        // Like Find, this returns an offset from start; the NUL character never matches a set.
        if (InSet(set, m_pText[i])) return i - start;
    }
    return -1;
}

// Unlike the forward searches, this returns an index from the start of the text.
int eString::ReverseFind(char c) const {
    for (int i = m_nLength - 1; i >= 0; --i) {
        if (m_pText[i] == c) return i;
    }
    return -1;
}

int eString::Count(char c) const {
    // -1 marks a NUL character or a missing array, while a counted empty text gives 0.
    if (c == '\0' || !m_pText) return -1;
    int n = 0;
    for (int i = 0; i < m_nLength; ++i) n += (m_pText[i] == c);
    return n;
}

int eString::Count(const char* sub) const {
    if (!m_pText || !sub) return -1;
    const std::size_t len = std::strlen(sub);
    if (len == 0) return 0;
    const std::string_view hay(m_pText, static_cast<std::size_t>(m_nLength));
    int n = 0;
    // Matches do not overlap: "aaaa" holds "aa" twice, not three times.
    for (std::size_t pos = hay.find(sub, 0, len); pos != std::string_view::npos; pos = hay.find(sub, pos + len, len))
        ++n;
    return n;
}

// ---- comparison ------------------------------------------------------------------------------

int eString::Compare(const char* text) const { return std::strcmp(*this, text ? text : ""); }

// Returns the difference of the first pair of ASCII-lowered bytes that differ; "abc" against "ABD"
// gives 'c' - 'd' = -1.
int eString::CompareNoCase(const char* text) const {
    const auto* a = reinterpret_cast<const unsigned char*>(static_cast<const char*>(*this));
    const auto* b = reinterpret_cast<const unsigned char*>(text ? text : "");
    for (;; ++a, ++b) {
        const int d = LowerAscii(*a) - LowerAscii(*b);
        if (d != 0 || *a == 0) return d;
    }
}

bool operator==(const eString& a, const eString& b) {
    // Equality compares every byte within the length, embedded NULs included, while Compare and
    // the ordering operators stop at the first NUL.
    return a.GetLength() == b.GetLength() && std::memcmp(static_cast<const char*>(a), static_cast<const char*>(b),
                                                         static_cast<std::size_t>(a.GetLength())) == 0;
}
bool operator==(const eString& a, const char* b) {
    // A null C string equals an empty eString.
    if (!b) b = "";
    const std::size_t n = std::strlen(b);
    return n == static_cast<std::size_t>(a.GetLength()) && std::memcmp(static_cast<const char*>(a), b, n) == 0;
}
bool operator==(const char* a, const eString& b) { return b == a; }
bool operator!=(const eString& a, const eString& b) { return !(a == b); }
bool operator!=(const eString& a, const char* b) { return !(a == b); }
bool operator!=(const char* a, const eString& b) { return !(b == a); }
bool operator<(const eString& a, const eString& b) { return a.Compare(b) < 0; }
bool operator<(const eString& a, const char* b) { return a.Compare(b) < 0; }
bool operator<(const char* a, const eString& b) { return b.Compare(a) > 0; }
bool operator>(const eString& a, const eString& b) { return a.Compare(b) > 0; }
bool operator>(const eString& a, const char* b) { return a.Compare(b) > 0; }
bool operator>(const char* a, const eString& b) { return b.Compare(a) < 0; }
bool operator<=(const eString& a, const eString& b) { return a.Compare(b) <= 0; }
bool operator<=(const eString& a, const char* b) { return a.Compare(b) <= 0; }
bool operator<=(const char* a, const eString& b) { return b.Compare(a) >= 0; }
bool operator>=(const eString& a, const eString& b) { return a.Compare(b) >= 0; }
bool operator>=(const eString& a, const char* b) { return a.Compare(b) >= 0; }
bool operator>=(const char* a, const eString& b) { return b.Compare(a) <= 0; }

// ---- changes in place ------------------------------------------------------------------------

void eString::MakeLower() {
    for (int i = 0; i < m_nLength; ++i)
        m_pText[i] = static_cast<char>(LowerAscii(static_cast<unsigned char>(m_pText[i])));
}

void eString::MakeUpper() {
    for (int i = 0; i < m_nLength; ++i)
        m_pText[i] = static_cast<char>(UpperAscii(static_cast<unsigned char>(m_pText[i])));
}

void eString::MakeReverse() {
    for (int i = 0, j = m_nLength - 1; i < j; ++i, --j) std::swap(m_pText[i], m_pText[j]);
}

void eString::Replace(char from, char to) {
    for (int i = 0; i < m_nLength; ++i) {
        if (m_pText[i] == from) m_pText[i] = to;
    }
}

void eString::TrimLeft() {
    // Returning early when the first character is not a space avoids a memmove for the common
    // case.
    if (!m_pText || !IsSpace(m_pText[0])) return;
    int n = 0;
    while (n < m_nLength && IsSpace(m_pText[n])) ++n;
    std::memmove(m_pText, m_pText + n, static_cast<std::size_t>(m_nLength - n));
    Truncate(m_nLength - n);
}

void eString::TrimRight() {
    if (m_nLength == 0 || !IsSpace(m_pText[m_nLength - 1])) return;
    int n = m_nLength;
    while (n > 0 && IsSpace(m_pText[n - 1])) --n;
    Truncate(n);
}

void eString::Unescape() {
    // Decodes %XX sequences in place, so "a%41b" becomes "aAb"; writing in place works because out
    // never passes i.
    if (!m_pText || !std::memchr(m_pText, '%', static_cast<std::size_t>(m_nLength))) return;
    int out = 0;
    for (int i = 0; i < m_nLength;) {
        if (m_pText[i] == '%' && i + 2 < m_nLength) {
            const int hi = HexValue(static_cast<unsigned char>(m_pText[i + 1]));
            const int lo = HexValue(static_cast<unsigned char>(m_pText[i + 2]));
            // An invalid pair such as "%4G", and "%00", is copied as it stands, so no NUL is put
            // into the text.
            if (hi >= 0 && lo >= 0 && (hi | lo) != 0) {
                m_pText[out++] = static_cast<char>(hi * 16 + lo);
                i += 3;
                continue;
            }
        }
        m_pText[out++] = m_pText[i++];
    }
    Truncate(out);
}

// ---- formatting ------------------------------------------------------------------------------

void eString::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

void eString::FormatV(const char* format, va_list args) {
    // A null format or a formatting error leaves an empty string.
    if (!format) {
        Assign("", 0);
        return;
    }
    // Measure and write in one pass into a local array; only a longer result is formatted a
    // second time into an array of its exact size. The old text is replaced last, so it may be
    // one of the arguments.
    char local[512];
    va_list measure;
    // args are read twice when the text is long, so the measuring pass uses a copy.
    va_copy(measure, args);
    const int n = std::vsnprintf(local, sizeof local, format, measure);
    va_end(measure);
    if (n < 0) {
        Assign("", 0);
        return;
    }
    // A 600-character result does not fit the 512-byte array and is formatted again into a
    // 601-byte heap array.
    if (static_cast<std::size_t>(n) < sizeof local) {
        Assign(local, n);
        return;
    }
    const int length = CheckedLength(static_cast<std::size_t>(n));
    char* buf = new char[static_cast<std::size_t>(length) + 1];
    std::vsnprintf(buf, static_cast<std::size_t>(length) + 1, format, args);
    AdoptBuffer(buf, length);
}

// ---- splitting -------------------------------------------------------------------------------

BOOL eString::Split(char sep, eString& left, eString& right) const {
    // Splits at the first sep only: "a=b=c" gives "a" and "b=c". Without a sep, left gets the
    // whole text, right is empty and FALSE is returned.
    const int i = Find(sep, 0);
    eString l, r;
    BOOL found = FALSE;
    if (i < 0) {
        l = *this;
        r.Assign("", 0);
    } else {
        l.Assign(m_pText, i);
        r.Assign(m_pText + i + 1, m_nLength - i - 1);
        found = TRUE;
    }
    // Results are computed before either output is written: an output may be this string.
    left = std::move(l);
    right = std::move(r);
    return found;
}

// Removes the leading token and its separator: "a,b,c" leaves token "a" and this "b,c". An empty
// text frees token, and a text without sep moves all of it into token; both return FALSE.
BOOL eString::ExtractToken(char sep, eString& token) {
    if (m_nLength == 0) {
        if (&token != this) token.Free();
        return FALSE;
    }
    const int i = Find(sep, 0);
    if (i < 0) {
        if (&token != this) token = std::move(*this);  // the string ends without text
        return FALSE;
    }
    // When token is this string, only the token is kept and the rest is dropped.
    if (&token == this) {
        Assign(m_pText, i);
        return TRUE;
    }
    token.Assign(m_pText, i);
    const int rest = m_nLength - i - 1;
    std::memmove(m_pText, m_pText + i + 1, static_cast<std::size_t>(rest));
    Truncate(rest);
    return TRUE;
}

// ---- numbers and hashing ---------------------------------------------------------------------

int eString::ToInt() const {
    // Skips leading spaces, takes one sign and reads digits up to the first non-digit. No digits
    // gives 0, and out-of-range values saturate: "99999999999" gives INT_MAX.
    const char* p = *this;
    while (IsSpace(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    // Accumulated as a negative number, whose range includes INT_MIN.
    long long v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 - (*p - '0');
        // Clamping one step below INT_MIN keeps a long digit run from overflowing long long and
        // still marks the value as out of range for both signs.
        if (v < static_cast<long long>(INT_MIN) - 1) v = static_cast<long long>(INT_MIN) - 1;
    }
    if (negative) return v < INT_MIN ? INT_MIN : static_cast<int>(v);
    return -v > INT_MAX ? INT_MAX : static_cast<int>(-v);
}

float eString::ToFloat() const {
    const char* p = *this;
    const char* end = p + m_nLength;
    while (p < end && IsSpace(*p)) ++p;
    bool negative = false;
    // The sign is taken here, and a second sign such as in "--5" gives 0, since the parse does not
    // accept it.
    if (p < end && (*p == '+' || *p == '-')) negative = (*p++ == '-');
    if (p == end || *p == '+' || *p == '-') return 0.0f;
    double d = 0.0;
    const auto r = std::from_chars(p, end, d, std::chars_format::general);
    if (r.ec == std::errc::invalid_argument) return 0.0f;
    // from_chars reports range errors without a value, so DecimalOverflows decides between
    // infinity and 0.
    if (r.ec == std::errc::result_out_of_range) d = DecimalOverflows(p, end) ? HUGE_VAL : 0.0;
    if (negative) d = -d;
    // A double that is finite but too large for float becomes a float infinity: "1e39" gives
    // HUGE_VALF.
    if (std::isfinite(d) && std::fabs(d) > FLT_MAX) return d > 0 ? HUGE_VALF : -HUGE_VALF;
    return static_cast<float>(d);
}

namespace {

// The running value of Hash16 is two bytes: every text byte makes a new high byte from the low
// byte, the byte itself and the top five bits of the high byte, and the old high byte moves
// down. Kept as two byte values, the step needs no 16-bit masking, and four bytes a pass save
// the moves between them. The result is the same value as the 16-bit form for every text.
struct HashState {
    unsigned lo = 0xCD;
    unsigned hi = 0xAB;
};

// One step of the hash: the new high byte from the text byte, the old low byte and the top five
// bits of the old high byte.
inline unsigned HashStep(unsigned c, unsigned lo, unsigned hi) { return ((c ^ lo) * 167u + (hi >> 3)) & 0xFFu; }

inline void HashBytes(HashState& s, const char* text, int length) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const auto* end = p + length;
    const auto* fours = p + (length & ~3);
    unsigned lo = s.lo, hi = s.hi;
    while (p != fours) {
        const unsigned a = HashStep(p[0], lo, hi);
        const unsigned b = HashStep(p[1], hi, a);
        const unsigned c = HashStep(p[2], a, b);
        const unsigned d = HashStep(p[3], b, c);
        lo = c;
        hi = d;
        p += 4;
    }
    // The last zero to three bytes take the plain one-step form.
    for (; p != end; ++p) {
        const unsigned a = HashStep(*p, lo, hi);
        lo = hi;
        hi = a;
    }
    s.lo = lo;
    s.hi = hi;
}

}  // namespace

WORD eString::Hash16() const {
    // An empty text hashes to 0, not to the starting state.
    if (m_nLength == 0) return 0;
    HashState s;
    HashBytes(s, m_pText, m_nLength);
    return static_cast<WORD>((s.hi << 8) | s.lo);
}

BYTE eString::Hash8() const { return Hash8(m_pText, m_nLength, "", 0); }

// The state carries on from first into second, so the result equals the hash of the two pieces
// joined. Lengths of zero or less count as empty, and two empty pieces give 0.
BYTE eString::Hash8(const char* first, int firstLength, const char* second, int secondLength) {
    if (firstLength <= 0) firstLength = 0;
    if (secondLength <= 0) secondLength = 0;
    if (firstLength + secondLength == 0) return 0;
    HashState s;
    HashBytes(s, first, firstLength);
    HashBytes(s, second, secondLength);
    // The two state bytes are folded into one by XOR.
    return static_cast<BYTE>(s.hi ^ s.lo);
}

// ---- files -----------------------------------------------------------------------------------

int eString::ReadFile(const char* path) {
    // Binary mode, so a short read is a failure here; each failure returns -1 and leaves the text
    // unchanged.
    if (!path) return -1;
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return -1;
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    if (size < 0 || size >= INT_MAX || std::fseek(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        return -1;
    }
    char* buf = new char[static_cast<std::size_t>(size) + 1];
    const std::size_t got = std::fread(buf, 1, static_cast<std::size_t>(size), f);
    const bool failed = std::ferror(f) != 0 || got != static_cast<std::size_t>(size);
    std::fclose(f);
    if (failed) {
        delete[] buf;
        return -1;
    }
    buf[got] = '\0';
    AdoptBuffer(buf, static_cast<int>(got));
    return 0;
}

// Writes the counted bytes in binary mode; a failing fclose also returns -1, since buffered bytes
// are written there.
int eString::WriteFile(const char* path) const {
    if (!path) return -1;
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return -1;
    bool ok = true;
    if (m_nLength > 0)
        ok = std::fwrite(m_pText, 1, static_cast<std::size_t>(m_nLength), f) == static_cast<std::size_t>(m_nLength);
    if (std::fclose(f) != 0) ok = false;
    return ok ? 0 : -1;
}
