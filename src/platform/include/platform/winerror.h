// The Win32 error codes that the platform's registry and handle calls return.
#pragma once

#include "platform/wintypes.h"

inline constexpr LONG ERROR_SUCCESS = 0;
inline constexpr LONG ERROR_INVALID_FUNCTION = 1;  // also the readers' "wrong type or size"
inline constexpr LONG ERROR_FILE_NOT_FOUND = 2;    // key or value missing
inline constexpr LONG ERROR_ACCESS_DENIED = 5;
inline constexpr LONG ERROR_INVALID_HANDLE = 6;
inline constexpr LONG ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr LONG ERROR_INVALID_PARAMETER = 87;
inline constexpr LONG ERROR_MORE_DATA = 234;  // the caller's buffer is too small
