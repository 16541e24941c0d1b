// Text for one-line messages: bytes read from an untrusted file made safe to
// print, and numbers (offsets, addresses) in hexadecimal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qvhost {

// Printable ASCII stays as it is, a backslash doubles, and every other byte
// (control bytes, DEL, bytes of 0x80 and above) becomes \xNN; at most
// maxBytes input bytes are shown, then "...".
std::string EscapeBytes(std::string_view bytes, size_t maxBytes = 256);

// "0x" and value in lower-case hexadecimal, zero-padded to at least minDigits
// digits and never cut: Hex(0x80) is "0x80", Hex(0x300000, 8) "0x00300000",
// Hex(0x123456789, 8) "0x123456789".
std::string Hex(uint64_t value, int minDigits = 1);

}  // namespace qvhost
