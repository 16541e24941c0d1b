// Numbers on the command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qvtool {

// A plain decimal integer within int32: digits with an optional leading minus
// sign, nothing else (no plus sign, spaces, base prefixes or exponent).
// Leading zeros are decimal too: "010" is 10.
std::optional<int32_t> ParseDecimal(std::string_view text);

}  // namespace qvtool
