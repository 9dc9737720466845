// Random bytes from the operating system's cryptographic generator.
#pragma once

#include <cstddef>

#include "platform/wintypes.h"

// Fills length bytes at buffer. TRUE when every byte came from the generator; FALSE (buffer
// contents then unspecified) when the generator cannot be read. Blocks only until the kernel's
// generator is first seeded after boot.
BOOL GetOSRandomBytes(void* buffer, std::size_t length);
