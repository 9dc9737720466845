// Text preparation shared by the SIP logs: XML escaping that keeps every record one
// well-formed line whatever bytes a peer sent, and masking of key material in SIP text.
#pragma once

#include <string>
#include <string_view>

namespace siplog {

// Escapes a text for an XML attribute value or element content:
// & < > " ' become entities; tab, LF and CR become &#x09; &#x0A; &#x0D; (so a record never
// spans lines); other control characters, DEL and bytes that are not part of valid UTF-8 —
// none of which XML 1.0 can carry, not even as references — become the visible text \xHH.
// An '&' is always escaped, so a "&#x" sequence in the input cannot smuggle a reference.
std::string XmlEscape(std::string_view text);

// Masks what would let a reader of the log impersonate a party or decrypt media:
// the key of every SDP "a=crypto" line ("inline:" key material up to '|' or white space) and
// the response value of Authorization and Proxy-Authorization headers. Everything else is
// kept byte for byte.
std::string MaskSecrets(std::string_view sipText);

}  // namespace siplog
