/*
 * Checks the number and text helpers against tables of inputs and expected results. Parsing is
 * covered first: which strings count as a decimal or whole number, and what happens past either
 * end of the range. Formatting and rounding follow, with one test feeding formatted text back into
 * the decimal parser so that the two must agree. The tests share no state, so they can run in any
 * order. Doubles are compared exactly throughout, without a tolerance.
 */
#include "common/decimal_number.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vidrane {
namespace {

// An empty `expected` means the text must be refused, which is different from reading as zero.
struct DecimalCase {
    std::string text;
    std::optional<double> expected;
};

TEST(ReadDecimalNumber, AcceptsExactlyTheDecimalGrammar) {
    const std::vector<DecimalCase> cases = {
        {"90", 90.0},
        {"1.5", 1.5},
        {"  1.5\t\n", 1.5},
        {"+2", 2.0},
        {"-2.25", -2.25},
        {"1.", 1.0},
        {".5", 0.5},
        {"-.5", -0.5},
        {"1e3", 1000.0},
        {"1E3", 1000.0},
        {"2.5e-1", 0.25},
        {"+1e+2", 100.0},
        {"007", 7.0},
        {"0.1", 0.1},
        {"30000", 30000.0},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {".", std::nullopt},
        {"+", std::nullopt},
        {"-.", std::nullopt},
        {"e3", std::nullopt},
        {"1e", std::nullopt},
        {"1e+", std::nullopt},
        {"1.5.5", std::nullopt},
        {"1,5", std::nullopt},
        {"++1", std::nullopt},
        {"+-1", std::nullopt},
        {"- 1", std::nullopt},
        {"1 2", std::nullopt},
        {"inf", std::nullopt},
        {"-Infinity", std::nullopt},
        {"nan", std::nullopt},
        {"0x1A", std::nullopt},
        {"1_000", std::nullopt},
        {"12abc", std::nullopt},
        {"1:30", std::nullopt},
        {"25/1", std::nullopt},
        {"1d", std::nullopt},
    };
    for (const DecimalCase& c : cases) {
        // The brackets make leading and trailing blanks visible in a failure message.
        SCOPED_TRACE("text: [" + c.text + "]");
        const std::optional<double> got = read_decimal_number(c.text);
        // A mismatch ends the test here, so the dereference below never touches an empty optional.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (c.expected) {
            EXPECT_EQ(*got, *c.expected);
        }
    }
}

TEST(ReadDecimalNumber, NumbersBeyondTheRangeOfDoubleHaveNoValue) {
    // Infinity would pass every "greater than 0" check that refuses the word "inf".
    const std::vector<std::string> too_large = {
        "1e309",
        "1e400",
        "-123456e999",
        "1.8e308",
        "  1e309  ",
        std::string(100000, '9'),
        "0." + std::string(500, '0') + "1e900",
        "1e99999999999999999999",
    };
    // Zeros after the point offset the exponent: 500 zeros and then 1e900 is 1e-501 times 1e900,
    // or 1e399, still above the largest double of about 1.8e308.
    for (const std::string& text : too_large) {
        // Cut to 40 characters because one entry is 100000 digits long.
        SCOPED_TRACE("text: [" + text.substr(0, 40) + "]");
        EXPECT_FALSE(read_decimal_number(text).has_value());
    }
    // The largest finite numbers still read.
    EXPECT_EQ(read_decimal_number("1.7976931348623157e308"), std::numeric_limits<double>::max());
    EXPECT_EQ(read_decimal_number("1e308"), 1e308);
}

// Underflow is accepted while overflow is refused: 0.0000000001e-400 is 1e-410, far below the
// smallest double of about 5e-324, yet it yields a value.
TEST(ReadDecimalNumber, NumbersTooSmallReadAsZero) {
    // Many leading zeros in the fraction make a large exponent a small number again.
    const auto tiny = read_decimal_number("0.0000000001e-400");
    ASSERT_TRUE(tiny.has_value());
    EXPECT_EQ(*tiny, 0.0);

    const auto negative_tiny = read_decimal_number("-1e-400");
    ASSERT_TRUE(negative_tiny.has_value());
    EXPECT_EQ(*negative_tiny, 0.0);
    // -0.0 == 0.0 holds, so the equality check above cannot see a lost minus sign.
    EXPECT_TRUE(std::signbit(*negative_tiny));
}

struct WholeCase {
    std::string text;
    std::optional<long long> expected;
};

// Stricter than the decimal grammar: "1.0" and "1e2" are refused although their values are whole.
// The 20-digit entry exceeds the long long maximum of about 9.2e18 and must give no value instead
// of a clamped one.
TEST(ReadWholeNumber, SignAndDigitsOnly) {
    const std::vector<WholeCase> cases = {
        {"92", 92},
        {" 92 ", 92},
        {"+7", 7},
        {"-12", -12},
        {"0", 0},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-1", std::nullopt},
        {"1.0", std::nullopt},
        {"1e2", std::nullopt},
        {"9 2", std::nullopt},
        {"0x10", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const WholeCase& c : cases) {
        SCOPED_TRACE("text: [" + c.text + "]");
        // Two optionals are equal when both are empty or both hold equal values, so refused texts
        // need no separate branch.
        EXPECT_EQ(read_whole_number(c.text), c.expected);
    }
}

struct FloatTextCase {
    double value;
    std::string expected;
};

// The cases pin both layout switches: 0.0001 stays fixed but 0.00001 becomes "1e-05", and
// 9999999999999998.0 stays fixed but 1e16 becomes "1e+16". Fixed whole numbers keep ".0", and
// exponents carry a sign and at least two digits.
TEST(FloatText, ShortestRoundTripInFixedOrExponentLayout) {
    const std::vector<FloatTextCase> cases = {
        {5.0, "5.0"},
        {90.0, "90.0"},
        {0.1, "0.1"},
        {0.5, "0.5"},
        {59.5, "59.5"},
        {10.5, "10.5"},
        {12.3 - 10.1, "2.200000000000001"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {-2.5, "-2.5"},
        {0.0001, "0.0001"},
        {0.00012, "0.00012"},
        {0.00001, "1e-05"},
        {1.5e-7, "1.5e-07"},
        {-1.5e-7, "-1.5e-07"},
        {1e15, "1000000000000000.0"},
        {123456789012345.6, "123456789012345.6"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e16, "1e+16"},
        {1.25e17, "1.25e+17"},
        {1e300, "1e+300"},
        {5e-324, "5e-324"},
        {1.0 / 3.0, "0.3333333333333333"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
    };
    for (const FloatTextCase& c : cases) {
        SCOPED_TRACE("expected: " + c.expected);
        // Comparing text lets NaN and -0.0 be checked, which == on doubles could not do.
        EXPECT_EQ(float_text(c.value), c.expected);
    }
}

TEST(FloatText, ReadsBackToTheSameValue) {
    const std::vector<double> values = {0.1 + 0.2, 29.97002997002997, 1e-5, 7e22, 123.456, 2.0 / 3.0};
    for (double value : values) {
        const std::string text = float_text(value);
        SCOPED_TRACE(text);
        // An empty optional never equals a double, so text the parser refuses fails here too.
        EXPECT_EQ(read_decimal_number(text), value);
    }
}

// Only exact halves go to the even side: 62.5 gives 62 and 187.5 gives 188, while 2.5000001 is
// past the half and gives 3.
TEST(RoundHalfEven, HalvesGoToTheEvenNeighbour) {
    const std::vector<std::pair<double, long long>> cases = {
        {2.5, 2},       {3.5, 4},       {0.5, 0},   {1.5, 2},     {-0.5, 0}, {-1.5, -2}, {-2.5, -2},
        {2.4999999, 2}, {2.5000001, 3}, {62.5, 62}, {187.5, 188}, {7.0, 7},  {-7.2, -7},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value);
        EXPECT_EQ(round_half_even(value), expected);
    }
    // NaN maps to 0, and values outside the long long range clamp to the nearest limit.
    EXPECT_EQ(round_half_even(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(round_half_even(1e300), std::numeric_limits<long long>::max());
    EXPECT_EQ(round_half_even(-1e300), std::numeric_limits<long long>::min());
}

// Trimming leaves the blank between "a" and "b" alone, and case changes pass non-ASCII letters
// through untouched.
TEST(TextHelpers, TrimAndAsciiCase) {
    EXPECT_EQ(trim_whitespace(" \t\r\n\v\fa b\f\v\n\r\t "), "a b");
    EXPECT_EQ(trim_whitespace("   "), "");
    EXPECT_EQ(trim_whitespace(""), "");
    EXPECT_EQ(to_lower_ascii("Very HIGH é"), "very high é");
    EXPECT_EQ(to_upper_ascii("jpg-Ä"), "JPG-Ä");
}

}  // namespace
}  // namespace vidrane
