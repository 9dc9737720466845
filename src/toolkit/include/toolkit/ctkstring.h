// CTKString: the toolkit's string, a reference-counted object shared through CSmartPtr (the
// registry value cache hands its values out so; a shared string is read and never changed).
//
// It behaves as eString with these differences: no list links; the number constructor takes a
// 32-bit value and gives an EMPTY string for 0 (callers that print numbers write "0" themselves);
// searches start at the beginning and return indexes counted from there; the whole-file read and
// write report failures as error numbers. A copy starts with no handles on it.
#pragma once

#include <cstdarg>

#include "platform/wintypes.h"
#include "toolkit/estring.h"
#include "toolkit/smartobject.h"

class CTKString : public CSmartObject {
public:
    CTKString(const char* text = nullptr);  // NOLINT(google-explicit-constructor): NULL gives no text
    // Decimal text of a 32-bit value; 0 gives an empty string without text.
    explicit CTKString(LONG number);
    CTKString(const CTKString& other);
    CTKString(CTKString&& other) noexcept;
    ~CTKString() override;

    CTKString& operator=(const CTKString& other);
    CTKString& operator=(CTKString&& other) noexcept;
    CTKString& operator=(const char* text);  // NULL: empty without text
    CTKString& operator=(LONG number);       // as the number constructor

    operator const char*() const { return m_str; }  // NOLINT: never NULL
    int GetLength() const { return m_str.GetLength(); }

    CTKString& operator+=(const char* text);  // NULL: no change

    CTKString Mid(int first, int count) const;
    CTKString Mid(int first) const;
    CTKString Left(int count) const;
    CTKString Right(int count) const;
    CTKString SpanIncluding(const char* set) const;
    CTKString SpanExcluding(const char* set) const;

    // Indexes from the beginning of the text, -1 when absent.
    int Find(char c) const;
    int Find(const char* sub) const;
    int ReverseFind(char c) const;
    int FindOneOf(const char* set) const;

    int Compare(const char* text) const;
    int CompareNoCase(const char* text) const;  // ASCII letters only

    void MakeLower();
    void MakeUpper();
    void MakeReverse();
    void TrimLeft();  // tab, line feed, vertical tab, form feed, carriage return, space
    void TrimRight();

    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void FormatV(const char* format, va_list args) __attribute__((format(printf, 2, 0)));

    // Whole-file read (replaces the text) and write: 0 on success, otherwise the C library's
    // error number, or 1 when there is none. A failure is also traced on standard error.
    int ReadFile(const char* path);
    int WriteFile(const char* path) const;

private:
    friend CTKString operator+(const CTKString& a, const CTKString& b);
    friend CTKString operator+(const CTKString& a, const char* b);
    friend CTKString operator+(const char* a, const CTKString& b);
    friend bool operator==(const CTKString& a, const CTKString& b);
    friend bool operator==(const CTKString& a, const char* b);
    friend bool operator==(const char* a, const CTKString& b);

    struct Adopt {};
    CTKString(Adopt, eString&& text) : m_str(static_cast<eString&&>(text)) {}

    eString m_str;
};

CTKString operator+(const CTKString& a, const CTKString& b);
CTKString operator+(const CTKString& a, const char* b);
CTKString operator+(const char* a, const CTKString& b);

bool operator==(const CTKString& a, const CTKString& b);
bool operator==(const CTKString& a, const char* b);
bool operator==(const char* a, const CTKString& b);
bool operator!=(const CTKString& a, const CTKString& b);
bool operator!=(const CTKString& a, const char* b);
bool operator!=(const char* a, const CTKString& b);
bool operator<(const CTKString& a, const CTKString& b);
bool operator<(const CTKString& a, const char* b);
bool operator<(const char* a, const CTKString& b);
bool operator>(const CTKString& a, const CTKString& b);
bool operator>(const CTKString& a, const char* b);
bool operator>(const char* a, const CTKString& b);
bool operator<=(const CTKString& a, const CTKString& b);
bool operator<=(const CTKString& a, const char* b);
bool operator<=(const char* a, const CTKString& b);
bool operator>=(const CTKString& a, const CTKString& b);
bool operator>=(const CTKString& a, const char* b);
bool operator>=(const char* a, const CTKString& b);
