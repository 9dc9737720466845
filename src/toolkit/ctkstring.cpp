/*
 * Wraps an eString in a CSmartObject-derived string: almost every operation forwards to m_str, and
 * results are built through the Adopt constructor from the eString that comes back. Copying and
 * assigning move only the text, never the base part. ReadFile and WriteFile add whole-file I/O
 * that returns 0 or an errno-style code, with a trace line for each failure.
 */
#include "toolkit/ctkstring.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>

#include "debugtrace.h"

namespace {

// Diagnostic trace for a developer: where the report comes from, then the report itself.
void Trace(int line, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Emits two trace records per call: the source file and line first, then the formatted message.
void Trace(int line, const char* format, ...) {
    DebugTrace("%s/%d\n", __FILE__, line);
    va_list args;
    va_start(args, format);
    DebugTraceV(format, args);
    va_end(args);
}

// Maps an unset errno of 0 to 1, so a failure never returns the success code.
int ErrorNumber(int e) { return e != 0 ? e : 1; }

// Zero becomes the empty string rather than "0"; for example, 42 gives "42".
eString NumberText(LONG number) {
    if (number == 0) return eString();
    return eString(static_cast<int>(number));
}

}  // namespace

CTKString::CTKString(const char* text) : m_str(text) {}

CTKString::CTKString(LONG number) : m_str(NumberText(number)) {}

// CSmartObject's copy constructor gives the copy a count of its own, starting at 0.
CTKString::CTKString(const CTKString& other) : CSmartObject(other), m_str(other.m_str) {}

// As in the copy, the base part is built fresh and not taken from other; only the text moves.
CTKString::CTKString(CTKString&& other) noexcept : CSmartObject(), m_str(std::move(other.m_str)) {}

CTKString::~CTKString() = default;

// Only the text is copied; the base part of this object, and any count it holds, stays as it was.
CTKString& CTKString::operator=(const CTKString& other) {
    if (this != &other) m_str = other.m_str;
    return *this;
}

CTKString& CTKString::operator=(CTKString&& other) noexcept {
    if (this != &other) m_str = std::move(other.m_str);
    return *this;
}

CTKString& CTKString::operator=(const char* text) {
    m_str = text;
    return *this;
}

CTKString& CTKString::operator=(LONG number) {
    m_str = NumberText(number);
    return *this;
}

CTKString& CTKString::operator+=(const char* text) {
    m_str += text;
    return *this;
}

// The Adopt constructor takes the eString result as it is, so these operators build no extra
// CTKString in between.
CTKString operator+(const CTKString& a, const CTKString& b) { return CTKString(CTKString::Adopt{}, a.m_str + b.m_str); }
CTKString operator+(const CTKString& a, const char* b) { return CTKString(CTKString::Adopt{}, a.m_str + b); }
CTKString operator+(const char* a, const CTKString& b) { return CTKString(CTKString::Adopt{}, a + b.m_str); }

CTKString CTKString::Mid(int first, int count) const { return CTKString(Adopt{}, m_str.Mid(first, count)); }
CTKString CTKString::Mid(int first) const { return CTKString(Adopt{}, m_str.Mid(first)); }
CTKString CTKString::Left(int count) const { return CTKString(Adopt{}, m_str.Left(count)); }
CTKString CTKString::Right(int count) const { return CTKString(Adopt{}, m_str.Right(count)); }
CTKString CTKString::SpanIncluding(const char* set) const { return CTKString(Adopt{}, m_str.SpanIncluding(set)); }
CTKString CTKString::SpanExcluding(const char* set) const { return CTKString(Adopt{}, m_str.SpanExcluding(set)); }

// Searched from index 0, an offset from the start is the index itself.
int CTKString::Find(char c) const { return m_str.Find(c, 0); }
int CTKString::Find(const char* sub) const { return m_str.Find(sub, 0); }
int CTKString::ReverseFind(char c) const { return m_str.ReverseFind(c); }
// Searched from 0, the offset FindOneOf returns is also the index of the first character found in
// set.
int CTKString::FindOneOf(const char* set) const { return m_str.FindOneOf(set, 0); }

int CTKString::Compare(const char* text) const { return m_str.Compare(text); }
int CTKString::CompareNoCase(const char* text) const { return m_str.CompareNoCase(text); }

bool operator==(const CTKString& a, const CTKString& b) { return a.m_str == b.m_str; }
bool operator==(const CTKString& a, const char* b) { return a.m_str == b; }
bool operator==(const char* a, const CTKString& b) { return b.m_str == a; }
bool operator!=(const CTKString& a, const CTKString& b) { return !(a == b); }
bool operator!=(const CTKString& a, const char* b) { return !(a == b); }
bool operator!=(const char* a, const CTKString& b) { return !(b == a); }
bool operator<(const CTKString& a, const CTKString& b) { return a.Compare(b) < 0; }
bool operator<(const CTKString& a, const char* b) { return a.Compare(b) < 0; }
// With the C string on the left, the comparison is made from b's side with the sign reversed.
bool operator<(const char* a, const CTKString& b) { return b.Compare(a) > 0; }
bool operator>(const CTKString& a, const CTKString& b) { return a.Compare(b) > 0; }
bool operator>(const CTKString& a, const char* b) { return a.Compare(b) > 0; }
bool operator>(const char* a, const CTKString& b) { return b.Compare(a) < 0; }
bool operator<=(const CTKString& a, const CTKString& b) { return a.Compare(b) <= 0; }
bool operator<=(const CTKString& a, const char* b) { return a.Compare(b) <= 0; }
bool operator<=(const char* a, const CTKString& b) { return b.Compare(a) >= 0; }
bool operator>=(const CTKString& a, const CTKString& b) { return a.Compare(b) >= 0; }
bool operator>=(const CTKString& a, const char* b) { return a.Compare(b) >= 0; }
bool operator>=(const char* a, const CTKString& b) { return b.Compare(a) <= 0; }

void CTKString::MakeLower() { m_str.MakeLower(); }
void CTKString::MakeUpper() { m_str.MakeUpper(); }
void CTKString::MakeReverse() { m_str.MakeReverse(); }
void CTKString::TrimLeft() { m_str.TrimLeft(); }
void CTKString::TrimRight() { m_str.TrimRight(); }

void CTKString::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    m_str.FormatV(format, args);
    va_end(args);
}

void CTKString::FormatV(const char* format, va_list args) { m_str.FormatV(format, args); }

// Returns 0 on success, EFBIG for a file too large for an int length, or an errno-style code (at
// least 1) for other failures. On failure the current text is left unchanged. A null path is
// opened as "", so it fails through fopen and is traced under an empty name.
int CTKString::ReadFile(const char* path) {
    if (!path) path = "";
    std::FILE* f = std::fopen(path, "r");
    if (!f) {
        const int e = errno;
        Trace(__LINE__, "Can't fopen(%s), errno=%d\n", path, e);
        return ErrorNumber(e);
    }
    // The size comes from seeking to the end and asking ftell, then rewinding before the read.
    if (std::fseek(f, 0, SEEK_END) != 0) {
        Trace(__LINE__, "Can't fseek(%s)\n", path);
        std::fclose(f);
        return 1;
    }
    const long size = std::ftell(f);
    if (size < 0) {
        Trace(__LINE__, "Can't ftell(%s)\n", path);
        std::fclose(f);
        return 1;
    }
    if (std::fseek(f, 0, SEEK_SET) != 0) {
        Trace(__LINE__, "Can't fseek(%s)\n", path);
        std::fclose(f);
        return 1;
    }
    // The length must fit an int for AdoptBuffer, with one more byte for the terminator.
    if (size >= INT_MAX) {
        Trace(__LINE__, "File %s is too large (%ld bytes)\n", path, size);
        std::fclose(f);
        return EFBIG;
    }
    // The file is opened in text mode, where fread may return fewer bytes than ftell reported; a
    // short read is therefore accepted, and the text ends at the count actually read.
    char* buf = new char[static_cast<std::size_t>(size) + 1];
    const std::size_t got = std::fread(buf, 1, static_cast<std::size_t>(size), f);
    // errno is read right after ferror, before fclose can overwrite it.
    const int readError = std::ferror(f) ? ErrorNumber(errno) : 0;
    std::fclose(f);
    if (readError != 0) {
        Trace(__LINE__, "Can't fread(%s), errno=%d\n", path, readError);
        delete[] buf;
        return readError;
    }
    if (got > static_cast<std::size_t>(size)) {
        Trace(__LINE__, "fread(%s) returned more bytes (%d) than ftell (%d)\n", path, static_cast<int>(got),
              static_cast<int>(size));
        delete[] buf;
        return 1;
    }
    buf[got] = '\0';
    // The array passes to m_str, which releases it from now on; it must not be deleted here.
    m_str.AdoptBuffer(buf, static_cast<int>(got));
    return 0;
}

// Text mode "w" truncates or creates the file, so an empty string leaves an empty file and returns
// 0.
int CTKString::WriteFile(const char* path) const {
    if (!path) path = "";
    std::FILE* f = std::fopen(path, "w");
    if (!f) {
        const int e = errno;
        Trace(__LINE__, "Can't fopen(%s), errno=%d\n", path, e);
        return ErrorNumber(e);
    }
    const int length = m_str.GetLength();
    if (length > 0 && std::fwrite(static_cast<const char*>(m_str), 1, static_cast<std::size_t>(length), f) !=
                          static_cast<std::size_t>(length)) {
        // errno is saved before fclose, which can change it.
        const int e = errno;
        std::fclose(f);
        Trace(__LINE__, "Can't fputs(%s), errno=%d\n", path, e);
        return ErrorNumber(e);
    }
    // A failing fclose counts as a write error, because buffered bytes are only written out there.
    if (std::fclose(f) != 0) {
        const int e = errno;
        Trace(__LINE__, "Can't fclose(%s), errno=%d\n", path, e);
        return ErrorNumber(e);
    }
    return 0;
}
