// Results of the blocking waits of the platform layer, with the values callers log and compare.
#pragma once

#include "platform/wintypes.h"

// A time-out that never runs out.
inline constexpr DWORD INFINITE = 0xFFFFFFFFu;

inline constexpr DWORD WAIT_OBJECT_0 = 0;      // signalled; wait-any adds the index
inline constexpr DWORD WAIT_ABANDONED = 0x80;  // a mutex whose owner ended while holding it
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;  // bad arguments; nothing was waited for

// The most events one wait-any accepts.
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;
