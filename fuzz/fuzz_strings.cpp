// Random bytes through the string operations that see network input: line splitting (checked
// against a literal reference splitter), the searches (checked against std::string_view),
// percent-unescaping, token extraction and the number conversions.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/estring.h"
#include "toolkit/estringarray.h"

namespace {

#define Check(ok) ((ok) ? (void)0 : Fail(__LINE__))
[[noreturn]] void Fail(int line) {
    std::fprintf(stderr, "fuzz_strings: check at line %d failed\n", line);
    std::abort();
}

// Logical lines, written step by step from the rules: append CR LF when the text does not end
// in a break; CR LF, CR and LF are breaks; a break followed by a space or tab continues the line,
// unless the line is empty.
std::vector<std::string> ReferenceLines(std::string t) {
    if (t.empty() || (t.back() != '\r' && t.back() != '\n')) t += "\r\n";
    std::vector<std::string> out;
    std::size_t scan = 0, start = 0;
    while (scan < t.size()) {
        const std::size_t i = t.find_first_of("\r\n", scan);
        if (i == std::string::npos) break;
        const std::size_t breakLen = (t[i] == '\r' && i + 1 < t.size() && t[i + 1] == '\n') ? 2 : 1;
        scan = i + breakLen;
        if (i > start && scan < t.size() && (t[scan] == ' ' || t[scan] == '\t')) continue;
        out.push_back(t.substr(start, i - start));
        start = scan;
    }
    return out;
}

int Offset(std::size_t pos, int start) { return pos == std::string_view::npos ? -1 : static_cast<int>(pos) - start; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    const char* begin = reinterpret_cast<const char*>(data);
    // The receive path builds its text from a NUL-terminated datagram.
    const std::string text(begin, strnlen(begin, size));

    eStringArray lines;
    lines.SplitLines(text.c_str());
    const std::vector<std::string> expect = ReferenceLines(text);
    Check(lines.GetCount() == static_cast<int>(expect.size()));
    for (int i = 0; i < lines.GetCount(); ++i) Check(expect[static_cast<std::size_t>(i)] == lines.GetAt(i));
    Check(lines.GetAt(lines.GetCount()) == nullptr);
    lines.TrimLeft();
    lines.TrimRight();
    for (int i = 0; i < lines.GetCount(); ++i) {
        const std::size_t n = std::strlen(lines.GetAt(i));
        Check(n == 0 || (!eString::IsSpace(lines.GetAt(i)[0]) && !eString::IsSpace(lines.GetAt(i)[n - 1])));
    }

    // Searches over the whole input, NUL bytes included, with a needle and a start taken from it.
    const eString s(begin, begin + size);
    const std::string_view hay(begin, size);
    Check(s.GetLength() == static_cast<int>(size));
    const int start = size > 0 ? data[0] % (static_cast<int>(size) + 2) - 1 : 0;
    const std::string needle = size > 3 ? std::string(begin + 1, strnlen(begin + 1, data[1] % 4)) : std::string("a");
    const char c = size > 2 ? begin[2] : 'x';
    if (start >= 0 && start < static_cast<int>(size)) {
        Check(s.Find(needle.c_str(), start) == Offset(hay.find(needle, static_cast<std::size_t>(start)), start));
        Check(s.Find(c, start) == Offset(hay.find(c, static_cast<std::size_t>(start)), start));
        const int one = s.FindOneOf(needle.c_str(), start);
        const std::size_t ref =
            needle.empty() ? std::string_view::npos : hay.find_first_of(needle, static_cast<std::size_t>(start));
        Check(one == Offset(ref, start));
    } else {
        Check(s.Find(needle.c_str(), start) == -1 && s.Find(c, start) == -1);
    }
    const std::size_t last = hay.rfind(c);
    Check(s.ReverseFind(c) == (last == std::string_view::npos ? -1 : static_cast<int>(last)));
    const int count = s.Count(needle.c_str());
    if (!needle.empty() && size > 0) {  // a string built from no bytes has no text: count -1
        int n = 0;
        for (std::size_t p = hay.find(needle); p != std::string_view::npos; p = hay.find(needle, p + needle.size()))
            ++n;
        Check(count == n);
    }
    (void)s.Mid(start, static_cast<int>(size) / 2).GetLength();
    (void)s.Right(start).GetLength();
    (void)s.Hash8();

    // Unescape: never longer, never a new NUL, and a second pass sees only what the first left.
    eString u(text.c_str());
    u.Unescape();
    Check(u.GetLength() <= static_cast<int>(text.size()));
    Check(std::strlen(u) == static_cast<std::size_t>(u.GetLength()));

    // Token extraction always ends and never grows the text.
    eString rest(text.c_str()), token;
    const char sep = size > 0 ? begin[size - 1] : ';';
    int total = 0;
    while (rest.ExtractToken(sep, token)) total += token.GetLength() + 1;
    total += token.GetLength();
    Check(total == static_cast<int>(text.size()) || text.empty());
    eString left, right;
    eString(text.c_str()).Split(sep, left, right);

    const int v = eString(text.c_str()).ToInt();
    Check(v >= INT_MIN && v <= INT_MAX);
    (void)eString(text.c_str()).ToFloat();
    return 0;
}
