/*
 * Builds an escaped copy byte by byte: four named escapes, printable ASCII unchanged, and every
 * other byte as \x followed by two uppercase hex digits.
 */
#include "tools/escape.h"

namespace qvtool {

std::string EscapeBytes(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Only a lower bound: each escaped byte takes two or four characters.
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        // Casting to unsigned makes bytes above 0x7F compare as 128..255 and index kHex without
        // going negative.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            default:
                if (c >= 0x20 && c < 0x7F) {
                    out.push_back(ch);
                } else {
                    out += "\\x";
                    // The high nibble, then the low one: ESC (0x1B) becomes "\x1B".
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 15]);
                }
        }
    }
    return out;
}

}  // namespace qvtool
