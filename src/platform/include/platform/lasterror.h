// The error code of the last failed platform call on this thread (errno).
#pragma once

#include <cerrno>

#include "platform/wintypes.h"

inline DWORD GetLastError() { return static_cast<DWORD>(errno); }
