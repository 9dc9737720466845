// The generator's option line.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "results/cqosgraph.h"

namespace {

// Shared by every CQosGraph object: each SetError call overwrites the text that QosGraphError
// returns.
char g_szError[CQosGraph::kPathSize + 256];

// A number as atoi reads it (blanks, sign, leading digits), in 64 bits and clamped to the
// range of T, so that no option value overflows.
template <class T>
T Number(const char* text) {
    // strtoll reads the same prefix that atoi does, so "12abc" gives 12 and text with no leading
    // digits gives 0. A value beyond long long saturates there, and the two checks below then
    // clamp it to T. For example, "99999999999" read as int becomes the int maximum.
    char* end = nullptr;
    long long v = std::strtoll(text, &end, 10);
    if (v < static_cast<long long>(std::numeric_limits<T>::min())) v = std::numeric_limits<T>::min();
    if (v > static_cast<long long>(std::numeric_limits<T>::max())) v = std::numeric_limits<T>::max();
    return static_cast<T>(v);
}

// Used for every integer option value and for each colon field, so over-long numbers clamp rather
// than wrap.
int Int(const char* text) { return Number<int>(text); }

// Splits text at ':' into at most max fields, in place.
int SplitFields(char* text, char** fields, int max) {
    // fields must hold max entries and max must be at least 1. Splitting stops at max fields, so
    // later colons stay inside the last field: "a:b:c" with max 2 gives "a" and "b:c". Empty text
    // gives one empty field, so the return value is always at least 1.
    int n = 0;
    fields[n++] = text;
    for (char* p = text; *p != '\0' && n < max; ++p) {
        if (*p == ':') {
            *p = '\0';
            fields[n++] = p + 1;
        }
    }
    return n;
}

// Indexed by series number, in parallel with kSeriesColours. The -g option matches its first field
// against these words, so the order must follow the series indices.
constexpr const char* kSeriesWords[CQosGraph::SERIES_COUNT] = {"rtd",    "minj", "maxj", "avgj",   "minjbs", "maxjbs",
                                                               "avgjbs", "loss", "conl", "double", "ooo",    "rpc"};
// Default colour of each series, as 0xRRGGBB. Reset copies these into m_nSeriesColour.
constexpr int kSeriesColours[CQosGraph::SERIES_COUNT] = {0x0000FF, 0xC71585, 0xC71585, 0xC71585, 0x006400, 0x006400,
                                                         0x006400, 0x0000FF, 0xFF0000, 0x006400, 0xC71585, 0x000000};
constexpr int kAverageColours[CQosGraph::AVG_COUNT] = {0x0000FF, 0xC71585, 0x006400, 0x0000FF,
                                                       0xFF0000, 0x006400, 0xC71585};

}  // namespace

// The message of the last SetError from any instance, kept until the next one.
const char* QosGraphError() { return g_szError; }

CQosGraph::CQosGraph() { Reset(); }

// Formats into the shared buffer, truncating at its size, then calls OnError. It always returns
// false, so a caller can return its result directly.
bool CQosGraph::SetError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(g_szError, sizeof g_szError, format, args);
    va_end(args);
    OnError();
    return false;
}

// A null text is stored as empty. A text that does not fit is cut to size - 1 characters, always
// terminated, and m_nTruncatedTexts is incremented.
void CQosGraph::CopyText(char* member, int size, const char* text) {
    if (text == nullptr) text = "";
    const size_t length = std::strlen(text);
    if (length >= static_cast<size_t>(size)) ++m_nTruncatedTexts;
    std::snprintf(member, static_cast<size_t>(size), "%s", text);
}

// member must already hold a terminated string. The text goes into the space left after it, so the
// combined length stays within size - 1.
void CQosGraph::AppendText(char* member, int size, const char* text) {
    const size_t used = std::strlen(member);
    CopyText(member + used, size - static_cast<int>(used), text);
}

void CQosGraph::SetLogPath(const char* path) { CopyText(m_szLogPath, kPathSize, path); }
void CQosGraph::SetDelayGraphPath(const char* path) { CopyText(m_szDelayGraphPath, kPathSize, path); }
void CQosGraph::SetLossGraphPath(const char* path) { CopyText(m_szLossGraphPath, kPathSize, path); }
void CQosGraph::SetTitle(const char* title) { CopyText(m_szTitle, kTextSize, title); }

// Restores every option to its default, including the colours from the two tables. ParseArgs calls
// this first, so options never carry over from an earlier call.
void CQosGraph::Reset() {
    ClearRecords();
    ClearEvents();
    m_nDroppedEvents = 0;
    m_nDisconnections = 0;
    m_nG729Lines = m_nG711Lines = 0;
    m_nPrint = 0;
    m_nAllLines = m_nAverage = 0;
    m_nLine = 1;
    m_nResolution = kResolution;
    m_nUpstream = 1;
    m_nOffsetSeconds = 0;
    m_tStart = m_tEnd = 0;
    m_szStartText[0] = m_szEndText[0] = '\0';
    m_szPrefix[0] = '\0';
    m_nPrefixUp = m_nPrefixDown = m_nPrefixDelay = m_nPrefixLoss = m_nPrefixEvents = 0;
    m_nDelayMinOption = m_nDelayMaxOption = 0;
    m_dLossAxisMin = m_dLossAxisMax = 0;
    m_nWidth = 1000;
    m_nHeight = 400;
    m_nLogDelayAxis = m_nLogLossAxis = 0;
    for (int i = 0; i < SERIES_COUNT; ++i) {
        m_nSeriesFlag[i] = 0;
        m_nSeriesColour[i] = kSeriesColours[i];
    }
    std::memcpy(m_nAverageColour, kAverageColours, sizeof m_nAverageColour);
    m_nConnectEnable = m_nConnectColour = m_nConnectGap = 0;
    m_dLossThreshold = 0;
    m_nLossColour = 0xFF0000;
    m_nLossWindow = m_nLossGap = 0;
    m_nDelayThreshold = 0, m_nDelayColour = 0xFFA500, m_nDelayEnable = m_nDelayGap = m_nDelayFourth = 0;
    m_nJitterThreshold = 0, m_nJitterColour = 0xFFFF00, m_nJitterEnable = m_nJitterGap = m_nJitterFourth = 0;
    m_nDelayGood = m_nDelayBad = 0;
    m_nDelayGoodColour = 0xB3FFB3, m_nDelayBadColour = 0xFFB3B3, m_nDelayAverageColour = 0xFFFFB3;
    m_nLossGood = m_nLossBad = 0;
    m_nLossGoodColour = 0xB3FFB3, m_nLossBadColour = 0xFFB3B3, m_nLossAverageColour = 0xFFFFB3;
}

// Splits text in place at single spaces; tabs are not separators. As with argv, token 0 is skipped
// by ParseArgs. Tokens beyond kMaxTokens are counted, not parsed.
int CQosGraph::Run(char* text) {
    // The table of token pointers lives for this call only, as the tokens point into text.
    std::vector<char*> tokens;
    tokens.reserve(64);
    m_nDroppedTokens = 0;
    for (char* p = text; p != nullptr && *p != '\0';) {
        while (*p == ' ') ++p;
        if (*p == '\0') break;
        char* token = p;
        while (*p != '\0' && *p != ' ') ++p;
        if (*p == ' ') *p++ = '\0';
        if (static_cast<int>(tokens.size()) < kMaxTokens)
            tokens.push_back(token);
        else
            ++m_nDroppedTokens;
    }
    // ParseArgs zeroes m_nDroppedTokens through its own reset, so the count from splitting is
    // saved and put back afterwards.
    const int dropped = m_nDroppedTokens;
    const int result = ParseArgs(static_cast<int>(tokens.size()), tokens.data());
    m_nDroppedTokens = dropped;
    return result;
}

// Reads options from argv[1] onward until the first token that does not start with '-'. It returns
// 1 with the error text set on failure, and 0 once a log path has been given.
int CQosGraph::ParseArgs(int argc, char** argv) {
    Reset();
    m_nDroppedTokens = 0;
    // Only the program token, or nothing at all, was passed.
    if (argc < 2) {
        SetError("1,Must Enter Arguments\n\n");
        return 1;
    }
    int i = 1;
    // The next token, the argument of option c; NULL (with the error set) when there is none.
    auto argument = [&](char c) -> char* {
        // Advancing i here makes the loop's ++i step past the value token.
        if (i + 1 >= argc) {
            SetError("1,Option -%c needs a value\n", c);
            return nullptr;
        }
        return argv[++i];
    };
    // A value that may be written in double quotes across several tokens.
    auto quoted = [&](char c, char* member) -> bool {
        const char* token = argument(c);
        if (token == nullptr) return false;
        // An unquoted value is the single token as it stands.
        if (token[0] != '"') {
            CopyText(member, kPathSize, token);
            return true;
        }
        // The pieces are joined without the blanks the split removed.
        std::string value(token + 1);
        while ((value.empty() || value.back() != '"') && i + 1 < argc) value += argv[++i];
        if (!value.empty() && value.back() == '"') value.pop_back();
        CopyText(member, kPathSize, value.c_str());
        return true;
    };
    for (; i < argc; ++i) {
        char* token = argv[i];
        // Only token[1] selects the option, so "-fname" still takes its value from the next token.
        if (token == nullptr || token[0] != '-') break;
        const char c = token[1];
        char* value = nullptr;
        switch (c) {
        case 'A':
            if ((value = argument(c)) == nullptr) return 1;
            // 2 turns on both averaging and all lines, 1 only averaging, and any other value
            // clears both.
            m_nAverage = m_nAllLines = 0;
            if (Int(value) == 2) m_nAverage = m_nAllLines = 1;
            if (Int(value) == 1) m_nAverage = 1;
            break;
        case 'D':
            if ((value = argument(c)) == nullptr) return 1;
            // Only a first letter u or U means upstream; any other value, including an empty
            // token, selects downstream.
            m_nUpstream = value[0] == 'u' || value[0] == 'U' ? 1 : 0;
            break;
        case 'E':
        case 'S':
            if ((value = argument(c)) == nullptr) return 1;
            CopyText(c == 'S' ? m_szStartText : m_szEndText, kTextSize, value);
            break;
        case 'H':
        case 'L':
        case 'W':
        case 'h':
        case 'l': {
            if ((value = argument(c)) == nullptr) return 1;
            int* target = c == 'H'   ? &m_nHeight
                          : c == 'L' ? &m_nLine
                          : c == 'W' ? &m_nWidth
                          : c == 'h' ? &m_nDelayMaxOption
                                     : &m_nDelayMinOption;
            *target = Int(value);
            break;
        }
        case 'P': {
            if ((value = argument(c)) == nullptr) return 1;
            char* fields[64];
            // fields[0] is the prefix itself. The remaining fields switch on flags, and unknown
            // words are ignored.
            const int n = SplitFields(value, fields, 64);
            CopyText(m_szPrefix, kPathSize, fields[0]);
            for (int k = 1; k < n; ++k) {
                if (std::strcmp(fields[k], "up") == 0) m_nPrefixUp = 1;
                if (std::strcmp(fields[k], "down") == 0) m_nPrefixDown = 1;
                if (std::strcmp(fields[k], "delay") == 0) m_nPrefixDelay = 1;
                if (std::strcmp(fields[k], "loss") == 0) m_nPrefixLoss = 1;
                if (std::strcmp(fields[k], "events") == 0) m_nPrefixEvents = 1;
            }
            break;
        }
        case 'T': {
            if ((value = argument(c)) == nullptr) return 1;
            char* f[4];
            const int n = SplitFields(value, f, 4);
            // A name without a value is ignored, as is an unknown name. With at most 4 fields,
            // "delaybad:5:1:2:3" leaves f[3] as "2:3", which reads as 2.
            if (n < 2) break;
            if (std::strcmp(f[0], "delaygood") == 0) {
                m_nDelayGood = Int(f[1]);
                if (n > 2) m_nDelayGoodColour = Int(f[2]);
            } else if (std::strcmp(f[0], "delaybad") == 0) {
                m_nDelayBad = Int(f[1]);
                if (n > 2) m_nDelayBadColour = Int(f[2]);
                if (n > 3) m_nDelayAverageColour = Int(f[3]);
            } else if (std::strcmp(f[0], "lossgood") == 0) {
                m_nLossGood = Int(f[1]);
                if (n > 2) m_nLossGoodColour = Int(f[2]);
            } else if (std::strcmp(f[0], "lossbad") == 0) {
                m_nLossBad = Int(f[1]);
                if (n > 2) m_nLossBadColour = Int(f[2]);
                if (n > 3) m_nLossAverageColour = Int(f[3]);
            }
            break;
        }
        case 'X':
            // The value is consumed and discarded.
            if ((value = argument(c)) == nullptr) return 1;
            break;
        case 'd': {
            if ((value = argument(c)) == nullptr) return 1;
            char* f[6];
            const int n = SplitFields(value, f, 6);
            // Each form needs a minimum field count: con 3, loss 4, delay and jitter 5. With fewer
            // fields the option changes nothing.
            if (std::strcmp(f[0], "con") == 0 && n >= 3) {
                m_nConnectEnable = Int(f[1]);
                m_nConnectGap = Int(f[2]);
                if (n > 3) m_nConnectColour = Int(f[3]);
            } else if (std::strcmp(f[0], "loss") == 0 && n >= 4) {
                m_nLossWindow = Int(f[1]);
                m_dLossThreshold = std::atof(f[2]);
                m_nLossGap = Int(f[3]);
                if (n > 4) m_nLossColour = Int(f[4]);
            } else if ((std::strcmp(f[0], "delay") == 0 || std::strcmp(f[0], "jitter") == 0) && n >= 5) {
                // Only "delay" and "jitter" reach here, so the first letter is enough to tell them
                // apart.
                const bool delay = f[0][0] == 'd';
                (delay ? m_nDelayEnable : m_nJitterEnable) = Int(f[1]);
                (delay ? m_nDelayThreshold : m_nJitterThreshold) = Int(f[2]);
                (delay ? m_nDelayGap : m_nJitterGap) = Int(f[3]);
                (delay ? m_nDelayFourth : m_nJitterFourth) = Int(f[4]);
                if (n > 5) (delay ? m_nDelayColour : m_nJitterColour) = Int(f[5]);
            }
            break;
        }
        case 'e':
        case 's':
            if ((value = argument(c)) == nullptr) return 1;
            (c == 's' ? m_tStart : m_tEnd) = Number<LONGLONG>(value);
            break;
        case 'f':
            if (!quoted(c, m_szLogPath)) return 1;
            break;
        case 'w':
            if (!quoted(c, m_szDelayGraphPath)) return 1;
            break;
        case 'x':
            if (!quoted(c, m_szLossGraphPath)) return 1;
            break;
        case 't': {
            // The title is gathered in a path-sized buffer and then cut to kTextSize by CopyText,
            // which counts the truncation.
            char title[kPathSize];
            title[0] = '\0';
            if (!quoted(c, title)) return 1;
            CopyText(m_szTitle, kTextSize, title);
            break;
        }
        case 'g': {
            if ((value = argument(c)) == nullptr) return 1;
            char* f[2];
            const int n = SplitFields(value, f, 2);
            // The first field must equal a series word exactly, and a word matching no series is
            // ignored. The colour is optional: "loss:255" turns on the loss series and sets its
            // colour.
            for (int s = 0; s < SERIES_COUNT; ++s) {
                if (std::strcmp(f[0], kSeriesWords[s]) != 0) continue;
                m_nSeriesFlag[s] = 1;
                if (n > 1) m_nSeriesColour[s] = Int(f[1]);
            }
            break;
        }
        case 'm':
        case 'n':
            if ((value = argument(c)) == nullptr) return 1;
            (c == 'm' ? m_dLossAxisMax : m_dLossAxisMin) = std::atof(value);
            break;
        // These three flags take no value, so the next token is read as an option.
        case 'p': m_nPrint = 1; break;
        case 'u': m_nLogDelayAxis = 1; break;
        case 'v': m_nLogLossAxis = 1; break;
        case 'z': {
            // Hours east of UTC; a fraction serves the zones with half and quarter hours.
            if ((value = argument(c)) == nullptr) return 1;
            double hours = std::atof(value);
            // The negated test also rejects NaN. Example: 5.5 gives 19800 seconds, -3.75 gives
            // -13500, and 50 is out of range, so it gives 0.
            if (!(hours >= -48 && hours <= 48)) hours = 0;
            m_nOffsetSeconds = static_cast<int>(std::lround(hours * 3600));
            break;
        }
        // Because no value is consumed, a value token after an unknown option fails the '-' test
        // and ends the option scan.
        default: break;  // no option: skipped without an argument
        }
    }
    // The log file is the only required option.
    if (m_szLogPath[0] == '\0') {
        SetError("1,Missing log filename\n");
        return 1;
    }
    // The title was reset at the start of this call, so the direction suffix is added exactly once
    // per parse.
    AppendText(m_szTitle, kTextSize, m_nUpstream == 1 ? " (UP STREAM)" : " (DOWN STREAM)");
    return 0;
}
