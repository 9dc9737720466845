// The party records of a call.
#include "linectl/csline.h"

namespace {

// Copies digits up to length, at most maxDigits, or to the first NUL; terminates them and
// returns the number copied.
WORD CopyDigits(char* out, const char* digits, WORD length, int maxDigits) {
    int n = 0;
    if (digits)
        while (n < length && n < maxDigits && digits[n] != '\0') {
            out[n] = digits[n];
            ++n;
        }
    out[n] = '\0';
    return static_cast<WORD>(n);
}

}  // namespace

void CallingNumber::Set(const char* digits, WORD length, BYTE type, BYTE plan) {
    m_bType = type;
    m_bPlan = plan;
    m_bPresentation = 0;
    m_bScreening = 0;
    m_wLength = CopyDigits(m_szDigits, digits, length, kMaxDigits);
}

void CalledNumber::Set(const char* digits, WORD length, BYTE type, BYTE plan) {
    m_bType = type;
    m_bPlan = plan;
    m_wLength = CopyDigits(m_szDigits, digits, length, kMaxDigits);
}
