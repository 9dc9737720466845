// The SIP layers' plain-text debug log: one process-wide file, appended to, records written
// exactly as formatted with an optional local-time prefix.
#pragma once

#include "platform/wintypes.h"

void OpenTextDebugLog(const char* path, BOOL enable);
void CloseTextDebugLog();
void WriteTextDebugLog(BOOL timeStamp, const char* format, ...) __attribute__((format(printf, 2, 3)));
void PauseTextDebugLog();
void ResumeTextDebugLog();
void DeleteTextDebugLog();
