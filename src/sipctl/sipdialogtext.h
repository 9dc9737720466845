// What the SIP dialog's source files share among themselves: small text tests and the check of
// an answer a handler sends. Private to the SIP call controller.
#pragma once

#include <cstring>

#include "platform/wintypes.h"
#include "sipctl/sipreport.h"
#include "sipmsg/sipmessage.h"

namespace sipctl {

// A text of the upper layer, NULL read as empty.
inline const char* Text(const char* text) { return text ? text : ""; }

inline bool StartsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The offer a request carries, if any.
inline bool CarriesSDP(const SIPMessage& message) { return message.GetContentType().GetType() == SIPMessage::BODY_SDP; }

// An answer a handler sent: a failure is reported with the request's text and the place of the
// call (the caller's file and line, which the default arguments take where CheckSent is called),
// and the handler still goes on. Always 0.
// (std::source_location would say the same, but the clang of the fuzz build and of clang-tidy
// lacks it with this standard library; the two builtins are what it is made of.)
inline int CheckSent(int sendResult, const char* callID, const char* text, int length, WORD line,
                     const char* file = __builtin_FILE(), int fileLine = __builtin_LINE()) {
    if (sendResult != 0) {
        const char* slash = std::strrchr(file, '/');
        Report(kModController, kSevWarning, slash ? slash + 1 : file, fileLine, callID, text,
               static_cast<DWORD>(length), "Line %d: SendResponse failed", line);
    }
    return 0;
}

}  // namespace sipctl
