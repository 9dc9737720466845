// Destination addresses of the SIP call controller.
//
// A dotted IPv4 text is parsed and never handed to the resolver. A host name is resolved with the
// platform's resolver, which may block for seconds; a thread that must never block (the SIP
// receive thread, which carries every line) forbids it for itself, and a name then fails to
// resolve there: the caller leaves the send to a thread that may resolve.
#pragma once

#include "platform/wintypes.h"
#include "toolkit/estring.h"

namespace sipctl {

// TRUE when text is exactly four decimal parts 0..255 separated by dots; *address (may be NULL)
// receives it in network byte order.
bool ParseDottedIPv4(const char* text, DWORD* address);

// 0 and the address (network byte order) of a dotted text or a resolvable name; 1 when the text
// is empty, does not resolve, or is a name on a thread that forbids the resolver.
int ResolveIPv4(const char* host, DWORD* address);

// The dotted text of an address in network byte order.
eString DottedText(DWORD address);

// Forbids (or allows again) the resolver on the calling thread.
void ForbidResolverOnThisThread(bool forbid);
bool IsResolverForbiddenOnThisThread();

}  // namespace sipctl
