// File handling shared by the numbered SIP logs: the counter file that remembers the last file
// number, and the replacement of a numbered file. Every file is opened without following a
// symbolic link, since the logs' folder may be shared.
#pragma once

#include <cstdio>

#include "platform/wintypes.h"

namespace siplog {

// Writes the number as decimal text (no line end), replacing the file, and prints the outcome.
void WriteCounterFile(const char* counterName, int number);

// The number after the one the counter file holds (a missing file gives 0, unreadable text
// counts as 0), wrapped to 0 at maxFiles when maxFiles is not 0; stored back before returning.
int NextCounterValue(const char* counterName, DWORD maxFiles);

// Deletes a file of that name when one exists (printing "Looking for ... deleted/not found"),
// then opens it anew for binary appending. NULL when it cannot be opened.
std::FILE* ReplaceAndOpen(const char* fileName);

}  // namespace siplog
