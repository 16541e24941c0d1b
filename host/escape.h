// Bytes read from an untrusted file, made safe to print in a one-line message.
#pragma once

#include <string>
#include <string_view>

namespace qvhost {

// Printable ASCII stays as it is, a backslash doubles, and every other byte
// (control bytes, DEL, bytes of 0x80 and above) becomes \xNN; at most
// maxBytes input bytes are shown, then "...".
std::string EscapeBytes(std::string_view bytes, size_t maxBytes = 256);

}  // namespace qvhost
