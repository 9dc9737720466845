// eString: the value string of the SIP layers, the line controller and the application.
//
// A string owns its text and caches its length. It has two states of emptiness: "no text"
// (a default-constructed string, or one built from NULL) and an empty text; both read as ""
// and compare equal, but the counts return -1 for a string without text. Results of substring,
// trimming and appending operations always have a text.
//
// Searches that take a start position return the offset of the match counted FROM THAT START,
// not from the beginning of the text, and -1 when nothing is found or the start is not inside
// the text. Callers add the start themselves.
//
// A string also carries two list links so that a heap-allocated string can be a node of an
// eStringList without a separate node object. Construction (copies included) clears the links;
// assignment keeps the links of the target; the destructor leaves them alone.
//
// Storage: short texts live inside the object, longer ones on the heap; appending grows the
// heap array geometrically, so building a text piece by piece does not allocate per piece.
#pragma once

#include <cstdarg>

#include "platform/wintypes.h"

class eString {
public:
    // A string without text. Defined here: parsers make and drop many of them.
    eString() noexcept {}
    // NULL gives a string without text. adopt TRUE takes ownership of text, which must have
    // been allocated with new[], without copying it.
    eString(const char* text, BOOL adopt = FALSE);  // NOLINT(google-explicit-constructor)
    // The characters from begin up to, not including, end; empty unless both are non-NULL and
    // begin lies before end. Defined here for the short texts the parsers cut out by the dozen.
    eString(const char* begin, const char* end) {
        if (!begin || !end || begin >= end) return;
        const auto n = end - begin;
        if (n < kInline) {
            __builtin_memcpy(m_szInline, begin, static_cast<unsigned long>(n));
            m_szInline[n] = '\0';
            m_pText = m_szInline;
            m_nLength = static_cast<int>(n);
            m_nCapacity = kInline - 1;
            return;
        }
        AssignRange(begin, end);
    }
    // The decimal text of the number, as "%d" writes it: 0 gives "0".
    explicit eString(int number);
    eString(const eString& other);
    eString(eString&& other) noexcept { TakeFrom(other); }
    virtual ~eString() {
        if (IsHeap()) delete[] m_pText;
    }

    eString& operator=(const eString& other);
    eString& operator=(eString&& other) noexcept {
        if (this == &other) return *this;
        if (IsHeap()) delete[] m_pText;
        TakeFrom(other);
        return *this;
    }
    eString& operator=(const char* text);  // NULL: empty without text
    // Takes ownership of an array allocated with new[]; NULL empties the string.
    void Attach(char* text);

    operator const char*() const { return m_pText ? m_pText : ""; }  // NOLINT: never NULL
    int GetLength() const { return m_nLength; }
    // The character at index; NUL for a string without text or an index outside the text.
    char GetAt(int index) const;

    eString& operator+=(const char* text);  // NULL: no change; the string's own text may be given
    eString& operator+=(const eString& other);
    eString& operator+=(char c);

    // Substrings: negative values count as 0, counts are cut to what the text holds.
    eString Mid(int first, int count) const;
    eString Mid(int first) const;
    eString Left(int count) const;
    eString Right(int count) const;
    eString LeftOf(char c) const;                  // before the first c; empty when absent
    eString SpanIncluding(const char* set) const;  // leading run of characters in set
    eString SpanExcluding(const char* set) const;  // leading run of characters not in set

    // Searches: the offset FROM start, -1 when absent or start is not inside the text.
    int Find(const char* sub, int start = 0) const;
    int Find(char c, int start = 0) const;
    int FindOneOf(const char* set, int start = 0) const;
    int ReverseFind(char c) const;  // index from the beginning of the last c, -1 when absent
    // Occurrences among the text's characters; -1 for NUL or a string without text.
    int Count(char c) const;
    // Non-overlapping occurrences; -1 for a string without text or a NULL sub; 0 for "".
    int Count(const char* sub) const;

    int Compare(const char* text) const;        // strcmp semantics; NULL counts as ""
    int CompareNoCase(const char* text) const;  // ignores the case of ASCII letters only

    void MakeLower();  // ASCII letters only
    void MakeUpper();
    void MakeReverse();
    void Replace(char from, char to);
    void TrimLeft();  // removes characters 9-13 and 32
    void TrimRight();
    static BOOL IsSpace(char c) {  // TRUE for 9-13 and 32
        // Most characters are above the space: one comparison rules them out.
        const auto u = static_cast<unsigned char>(c);
        return (u <= ' ' && ((0x100003E00ULL >> u) & 1u) != 0) ? TRUE : FALSE;
    }
    // Decodes "%hh" escapes in place. "%00" and a '%' not followed by two hex digits stay as
    // they are, so no NUL can enter the text this way.
    void Unescape();

    // Replaces the text by the formatted text; the string's own text may be an argument.
    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void FormatV(const char* format, va_list args) __attribute__((format(printf, 2, 0)));

    // left = before the first sep, right = after it, TRUE; without sep: left = whole text,
    // right = empty, FALSE. The string itself is unchanged (unless it is left or right).
    BOOL Split(char sep, eString& left, eString& right) const;
    // Found: token = before the first sep, the string keeps the rest, TRUE. Not found: token =
    // the whole text, the string becomes empty without text, FALSE. Empty string: token empty,
    // FALSE.
    BOOL ExtractToken(char sep, eString& token);

    // Decimal conversion as atoi: leading white space, an optional sign, the digits up to the
    // first other character; 0 when there are none. Values beyond the 32-bit range clamp to
    // INT32_MIN or INT32_MAX.
    int ToInt() const;
    // Floating conversion as atof (decimal forms, independent of the C locale), narrowed to
    // single precision; magnitudes beyond float's range give +-infinity.
    float ToFloat() const;
    WORD Hash16() const;  // depends on every byte; 0 for an empty string
    BYTE Hash8() const;   // low 8 bits of (Hash16 >> 8) ^ Hash16: a bucket index 0..255
    // Hash8 of the text first followed by second (firstLength and secondLength characters),
    // without building that text: a look-up key made of two parts hashes in place.
    static BYTE Hash8(const char* first, int firstLength, const char* second, int secondLength);

    // Whole-file read and write in binary mode: 0 on success, -1 on any failure. A failed read
    // leaves the string unchanged.
    int ReadFile(const char* path);
    int WriteFile(const char* path) const;

    // The text becomes the length characters at text (which may lie inside the string's own
    // text); the string's array is reused when it is large enough. Parsers use it to fill a
    // scratch string line after line without allocating again.
    // Inline for the usual case of a parser's scratch string (a text that fits the array).
    void Assign(const char* text, int length) {
        if (text && length > 0 && m_pText && length <= m_nCapacity) {
            __builtin_memmove(m_pText, text, static_cast<unsigned long>(length));
            m_nLength = length;
            m_pText[length] = '\0';
            return;
        }
        AssignOther(text, length);
    }
    // Room for length characters without a further allocation; the text is kept.
    void Reserve(int length);

    // List links, managed by eStringList only.
    eString* GetNext() const { return m_pNext; }
    void SetNext(eString* next) { m_pNext = next; }
    eString* GetPrev() const { return m_pPrev; }
    void SetPrev(eString* prev) { m_pPrev = prev; }

private:
    friend eString operator+(const eString& a, const eString& b);
    friend eString operator+(const eString& a, const char* b);
    friend eString operator+(const char* a, const eString& b);
    friend class CTKString;
    static eString Concat(const char* a, int la, const char* b, int lb);

    static constexpr int kInline = 24;  // bytes held inside the object, NUL included

    bool IsHeap() const { return m_pText != nullptr && m_pText != m_szInline; }
    void Free();
    void Append(const char* text, int length);             // text may lie inside the string's own text
    void AssignRange(const char* begin, const char* end);  // a long range, length checked
    void AssignOther(const char* text, int length);        // Assign when the array is missing or too small
    // Steals other's text; other ends without text.
    void TakeFrom(eString& other) noexcept {
        if (other.m_pText == other.m_szInline) {
            // The whole inline array: a fixed-size copy costs less than measuring what to copy.
            __builtin_memcpy(m_szInline, other.m_szInline, sizeof m_szInline);
            m_pText = m_szInline;
        } else {
            m_pText = other.m_pText;
        }
        m_nLength = other.m_nLength;
        m_nCapacity = other.m_nCapacity;
        other.m_pText = nullptr;
        other.m_nLength = 0;
        other.m_nCapacity = 0;
    }
    void Truncate(int length);                // keeps the first length characters
    void AdoptBuffer(char* buf, int length);  // buf from new[], NUL at buf[length]

    char* m_pText = nullptr;  // NULL: no text; else m_szInline or an array from new[]
    int m_nLength = 0;
    int m_nCapacity = 0;  // characters the current array holds, NUL excluded
    eString* m_pNext = nullptr;
    eString* m_pPrev = nullptr;
    char m_szInline[kInline];
};

eString operator+(const eString& a, const eString& b);
eString operator+(const eString& a, const char* b);
eString operator+(const char* a, const eString& b);

bool operator==(const eString& a, const eString& b);
bool operator==(const eString& a, const char* b);
bool operator==(const char* a, const eString& b);
bool operator!=(const eString& a, const eString& b);
bool operator!=(const eString& a, const char* b);
bool operator!=(const char* a, const eString& b);
bool operator<(const eString& a, const eString& b);
bool operator<(const eString& a, const char* b);
bool operator<(const char* a, const eString& b);
bool operator>(const eString& a, const eString& b);
bool operator>(const eString& a, const char* b);
bool operator>(const char* a, const eString& b);
bool operator<=(const eString& a, const eString& b);
bool operator<=(const eString& a, const char* b);
bool operator<=(const char* a, const eString& b);
bool operator>=(const eString& a, const eString& b);
bool operator>=(const eString& a, const char* b);
bool operator>=(const char* a, const eString& b);
