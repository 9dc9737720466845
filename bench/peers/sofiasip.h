// The sofia-sip side of the SIP message benchmark, in a file of its own: sofia-sip's and
// libosip2's SDP headers declare the same type names and cannot meet in one file.
#pragma once

#include <string>

// One full sofia-sip message parse of text (every header), and with full set the SDP body
// parsed by sdp_parse as well; the message is freed. false when either parse fails.
// (sofia-sip 1.12 refuses a request whose method is an unknown name of five or six letters
// starting with 'M', "MORVEL" among them, while it takes "XORVEL": the benchmark hands it the
// MORVEL request so renamed, same length, same bytes otherwise.)
bool SofiaDecode(const std::string& text, bool full);
