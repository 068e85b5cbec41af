#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vidrane {

// A "decimal number": white space around it allowed, then an optional sign, digits with an
// optional point and further digits, or a point and digits, and an optional exponent. A number
// beyond the range of double ("1e309", 400 digits) has no value; one too small to tell from
// zero reads as zero.
std::optional<double> read_decimal_number(std::string_view text);

// White space around, an optional sign, decimal digits only.
std::optional<long long> read_whole_number(std::string_view text);

// Floating text form: shortest round-trip text; fixed notation with at least one digit after
// the point for 1e-4 <= |x| < 1e16, else exponent form with at least two exponent digits
// (5 -> "5.0", 0.1 -> "0.1", 0.00001 -> "1e-05").
std::string float_text(double value);

// Nearest whole number, an exact half going to the even neighbour (2.5 -> 2, 3.5 -> 4);
// not-a-number gives 0 and values beyond the range of long long are clamped to it.
long long round_half_even(double value);

// White space as the program trims it (space, tab, line breaks, vertical tab, form feed).
std::string_view trim_whitespace(std::string_view text);
std::string to_lower_ascii(std::string_view text);
std::string to_upper_ascii(std::string_view text);

}  // namespace vidrane
