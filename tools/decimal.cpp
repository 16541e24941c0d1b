/*
 * Parses a command-line integer strictly. The first character after an optional minus is checked
 * by hand, then std::from_chars in base 10 must consume the whole text without overflow.
 */
#include "tools/decimal.h"

#include <charconv>

namespace qvtool {

std::optional<int32_t> ParseDecimal(std::string_view text) {
    // Checking the first digit rejects "-", "+5", " 5" and "--5", which would otherwise slip
    // through or parse oddly.
    const std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
    int32_t value = 0;
    // The whole text, sign included, goes to from_chars, which accepts a leading minus itself;
    // "2147483648" fails with result_out_of_range.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    // Trailing characters, as in "12a" or "1.5", make the result empty rather than truncated.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace qvtool
