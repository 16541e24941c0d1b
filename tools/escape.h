// Bytes from a file or the command line, made safe to print in a message.
#pragma once

#include <string>
#include <string_view>

namespace qvtool {

// Printable ASCII stays as it is, a backslash becomes "\\", tab, CR and LF
// become "\t", "\r" and "\n", and every other byte (controls such as ESC,
// DEL, and every byte above 0x7F) becomes "\xHH". The result never holds a
// byte a terminal acts on.
std::string EscapeBytes(std::string_view bytes);

}  // namespace qvtool
