/*
 * Reads numbers from text and writes them as text, without using the locale. Both readers trim
 * first and check the whole text themselves before std::from_chars converts it, so trailing
 * characters or words such as "inf" give no value instead of a partial one. float_text goes the
 * other way: it takes the shortest digits that read back as the same double and places the point
 * itself. The functions share no state, and the views passed between them point into the caller's
 * text, which must outlive them.
 */
#include "common/decimal_number.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace vidrane {

namespace {

// std::isspace would follow the locale and is undefined for negative chars, which UTF-8 bytes can
// be.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The parts of a validated decimal number, as positions into the trimmed text.
struct DecimalShape {
    bool negative = false;
    std::string_view integer_digits;
    std::string_view fraction_digits;
    bool exponent_negative = false;
    std::string_view exponent_digits;
};

std::optional<DecimalShape> match_decimal(std::string_view s) {
    DecimalShape shape;
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        shape.negative = s[i] == '-';
        ++i;
    }
    const std::size_t int_begin = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    shape.integer_digits = s.substr(int_begin, i - int_begin);
    if (i < s.size() && s[i] == '.') {
        ++i;
        const std::size_t frac_begin = i;
        while (i < s.size() && is_digit(s[i])) ++i;
        shape.fraction_digits = s.substr(frac_begin, i - frac_begin);
    }
    // One side of the point may be empty, so ".5" and "5." pass, but "." and "e5" do not.
    if (shape.integer_digits.empty() && shape.fraction_digits.empty()) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
            shape.exponent_negative = s[i] == '-';
            ++i;
        }
        const std::size_t exp_begin = i;
        while (i < s.size() && is_digit(s[i])) ++i;
        shape.exponent_digits = s.substr(exp_begin, i - exp_begin);
        if (shape.exponent_digits.empty()) return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;
    return shape;
}

// from_chars leaves the value alone when it is out of range. A number too small becomes zero,
// as with strtod; one too large has no value at all, since infinity would pass every "greater
// than" check that refuses the word "inf".
std::optional<double> out_of_range_value(const DecimalShape& shape) {
    const std::string_view all[2] = {shape.integer_digits, shape.fraction_digits};
    long long first_nonzero = -1;
    long long index = 0;
    for (std::string_view part : all) {
        for (char c : part) {
            if (c != '0' && first_nonzero < 0) first_nonzero = index;
            ++index;
        }
    }
    if (first_nonzero >= 0) {
        // The cap keeps a very long exponent from overflowing long long while staying far beyond a
        // double's range.
        constexpr long long cap = 1'000'000'000LL;
        long long exponent = 0;
        for (char c : shape.exponent_digits) exponent = std::min(cap, exponent * 10 + (c - '0'));
        if (shape.exponent_negative) exponent = -exponent;
        // The power of ten of the first nonzero digit: "0.001e-400" has 1 integer digit and its
        // first nonzero at index 3, so 1 - 3 - 1 - 400 = -403. The number is already known to be
        // out of range, so the sign alone tells too large from too small.
        const long long order =
            static_cast<long long>(shape.integer_digits.size()) - first_nonzero - 1 + exponent;
        if (order > 0) return std::nullopt;
    }
    return shape.negative ? -0.0 : 0.0;
}

}  // namespace

std::string_view trim_whitespace(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && is_space(text[begin])) ++begin;
    while (end > begin && is_space(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

std::optional<double> read_decimal_number(std::string_view text) {
    const std::string_view s = trim_whitespace(text);
    // A match also means at least one character, which s.front() below needs.
    const std::optional<DecimalShape> shape = match_decimal(s);
    if (!shape) return std::nullopt;
    // from_chars takes no leading "+"; the text is otherwise already in its grammar.
    const std::string_view body = (s.front() == '+') ? s.substr(1) : s;
    double value = 0.0;
    const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value);
    if (error == std::errc::result_out_of_range) return out_of_range_value(*shape);
    if (!std::isfinite(value)) return std::nullopt;
    if (error != std::errc() || end != body.data() + body.size()) return std::nullopt;
    return value;
}

// Takes digits with at most one sign: " -12 " and "+7" are read, while "1.0", "-" and "" are
// refused. A number beyond long long gives no value; it is not clamped.
std::optional<long long> read_whole_number(std::string_view text) {
    const std::string_view s = trim_whitespace(text);
    const bool has_sign = !s.empty() && (s.front() == '+' || s.front() == '-');
    const std::string_view digits = has_sign ? s.substr(1) : s;
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), is_digit)) return std::nullopt;
    // from_chars takes a "-" but no "+".
    const std::string_view body = (has_sign && s.front() == '+') ? digits : s;
    long long value = 0;
    const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value);
    if (error != std::errc() || end != body.data() + body.size()) return std::nullopt;
    return value;
}

std::string float_text(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

    // Shortest round-trip digits, e.g. "-1.2345e+03", then laid out afresh.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));

    const std::size_t e_pos = sci.find('e');
    const bool negative = sci.front() == '-';
    const std::string_view mantissa = sci.substr(negative ? 1 : 0, e_pos - (negative ? 1 : 0));
    int exponent = 0;
    std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                    exponent);

    std::string digits;
    for (char c : mantissa) {
        if (c != '.') digits.push_back(c);
    }

    std::string out = negative ? "-" : "";
    // From 1e-4 to just below 1e16 the number is written out in full, otherwise with an exponent:
    // 1e15 gives "1000000000000000.0" and 1e16 gives "1e+16".
    if (exponent >= -4 && exponent < 16) {
        if (exponent < 0) {
            out += "0.";
            // 0.0015 has the digits "15" and exponent -3, so two zeros go between the point and
            // the digits.
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        } else {
            // 1234.5 has the digits "12345" and exponent 3, so the point goes after 4 of them. 20
            // has only the digit "2", which is padded to "20" and then gets ".0".
            const std::size_t int_len = static_cast<std::size_t>(exponent) + 1;
            if (digits.size() <= int_len) {
                out += digits;
                out.append(int_len - digits.size(), '0');
                out += ".0";
            } else {
                out += digits.substr(0, int_len);
                out += '.';
                out += digits.substr(int_len);
            }
        }
        return out;
    }

    out += mantissa;
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    const int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
    return out;
}

// Rounds to the nearest whole number, ties to the even one: 2.5 gives 2 and 3.5 gives 4, while
// -2.5 has the odd floor -3 and so gives -2. NaN gives 0.
long long round_half_even(double value) {
    if (std::isnan(value)) return 0;
    // 2^63 is exactly representable; everything at or beyond it is clamped.
    constexpr double limit = 9223372036854775808.0;
    // Clamping must come before the cast, which is undefined for a value long long cannot hold.
    // -2^63 itself fits and goes through.
    if (value >= limit) return std::numeric_limits<long long>::max();
    if (value < -limit) return std::numeric_limits<long long>::min();
    const double floor_value = std::floor(value);
    const double fraction = value - floor_value;  // exact for doubles
    double rounded = floor_value;
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(floor_value, 2.0) != 0.0))
        rounded = floor_value + 1.0;
    if (rounded >= limit) return std::numeric_limits<long long>::max();
    return static_cast<long long>(rounded);
}

// Only A to Z change, so the bytes of UTF-8 characters beyond ASCII pass through untouched.
std::string to_lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string to_upper_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

}  // namespace vidrane
