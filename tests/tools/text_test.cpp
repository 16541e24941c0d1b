// Text that reaches a message or comes from the command line: bytes from
// files are escaped, numbers are plain decimal.
#include <gtest/gtest.h>

#include <string>

#include "host/escape.h"
#include "tools/decimal.h"
#include "tools/y4m.h"

namespace qvtool {
namespace {

// Header bytes reach the message escaped, so a terminal shows them and acts on none.
TEST(Y4mHeaderMessages, ShowInputBytesEscaped) {
    // Each header pairs with how its bad token must appear in the message: bytes below 0x20 and
    // from 0x7f up become \xNN, and printable ASCII stays as it is, e.g. CR after C444 shows as
    // C444\x0d.
    const struct {
        const char* line;
        const char* shown;
    } cases[] = {
        {"YUV4MPEG2 W8 H4 C444\r\n", "colour space C444\\x0d is unknown"},
        {"YUV4MPEG2 W8 H4 C444\x1b]0;title\x07", "colour space C444\\x1b]0;title\\x07 is unknown"},
        {"YUV4MPEG2 W8\x9b H4 C444", "bad width 'W8\\x9b'"},
        {"YUV4MPEG2 W8 H4\x1b[2J C444", "bad height 'H4\\x1b[2J'"},
        {"YUV4MPEG2 W8 H4 C420\xe3\x81\x82", "colour space C420\\xe3\\x81\\x82 is not supported"},
    };
    for (const auto& c : cases) {
        try {
            ParseY4mHeader(c.line);
            // The input is escaped here too, so the test log itself stays printable.
            ADD_FAILURE() << "accepted " << qvhost::EscapeBytes(c.line);
        } catch (const std::runtime_error& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(c.shown), std::string::npos) << qvhost::EscapeBytes(message);
            // Every byte of the message must be printable ASCII, 0x20 to 0x7e, so no escape
            // sequence or UTF-8 byte gets through unescaped.
            for (const char ch : message) {
                const auto byte = static_cast<unsigned char>(ch);
                ASSERT_TRUE(byte >= 0x20 && byte < 0x7f) << qvhost::EscapeBytes(message);
            }
        }
    }
}

// A text and its expected parse, with nullopt meaning the text is refused.
struct Number {
    const char* text;
    std::optional<int32_t> value;
};

class ParseDecimalCases : public ::testing::TestWithParam<Number> {};

TEST_P(ParseDecimalCases, TakesOnlyPlainDecimalIntegers) { EXPECT_EQ(ParseDecimal(GetParam().text), GetParam().value); }

// Only an optional leading minus and digits are taken; leading zeros still read as decimal. The
// int32 range is the limit: 2147483647 passes and 2147483648 fails. Prefixes, plus signs, spaces,
// exponents, points and separators are refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseDecimalCases,
    ::testing::Values(Number{"0", 0}, Number{"50", 50}, Number{"-20", -20}, Number{"-0", 0},
                      Number{"010", 10},  // decimal, not octal 8
                      Number{"007", 7}, Number{"2147483647", 2147483647}, Number{"-2147483648", INT32_MIN},
                      Number{"2147483648", std::nullopt}, Number{"-2147483649", std::nullopt},
                      Number{"0x10", std::nullopt}, Number{"0X10", std::nullopt}, Number{"0b1", std::nullopt},
                      Number{"0o7", std::nullopt}, Number{"", std::nullopt}, Number{"-", std::nullopt},
                      Number{"+5", std::nullopt}, Number{" 5", std::nullopt}, Number{"5 ", std::nullopt},
                      Number{"5e1", std::nullopt}, Number{"5.0", std::nullopt}, Number{"--5", std::nullopt},
                      Number{"much", std::nullopt}, Number{"1_000", std::nullopt}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

}  // namespace
}  // namespace qvtool
