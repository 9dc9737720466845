// Inside the platform layer: setting the calling thread's socket error code.
#pragma once

namespace platform {

// Stores code as the calling thread's last socket error.
void SetSocketError(int code);
// Maps an errno value to its socket error code and stores it; returns the code.
int SetSocketErrorFromErrno(int err);

}  // namespace platform
