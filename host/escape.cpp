/*
 * Turns bytes and numbers into printable one-line text for messages.
 */
#include "host/escape.h"

namespace qvhost {

std::string EscapeBytes(std::string_view bytes, size_t maxBytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // Input past maxBytes is dropped, and the trailing "..." marks the cut.
    const size_t shown = bytes.size() < maxBytes ? bytes.size() : maxBytes;
    out.reserve(shown);
    for (size_t i = 0; i < shown; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c == '\\') {
            out += "\\\\";
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    if (shown < bytes.size()) out += "...";
    return out;
}

std::string Hex(uint64_t value, int minDigits) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // Builds the digits from the lowest up by inserting each at the front. The n == 0 test yields
    // "0" for a zero value even when minDigits is 0 or less, and the loop goes on past minDigits
    // while value bits remain. Hex(0x1F, 4) builds "f", "1f", "01f", "001f".
    for (int n = 0; value != 0 || n < minDigits || n == 0; ++n, value >>= 4) out.insert(out.begin(), digits[value & 15]);
    return "0x" + out;
}

}  // namespace qvhost
