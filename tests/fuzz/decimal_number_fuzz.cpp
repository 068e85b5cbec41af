// Number texts typed by the user (interval, JPG quality, the parts of In/Out) and written by
// FFmpeg and FFprobe.

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "common/decimal_number.h"
#include "fuzz/fuzz_check.h"

namespace {

using namespace vidrane;

bool is_program_white_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

void check_number_text(std::string_view text) {
    const std::string_view trimmed = trim_whitespace(text);
    FUZZ_CHECK(trimmed.data() >= text.data() && trimmed.data() + trimmed.size() <= text.data() + text.size());
    if (!trimmed.empty()) {
        FUZZ_CHECK(!is_program_white_space(trimmed.front()) && !is_program_white_space(trimmed.back()));
    }

    if (const auto value = read_decimal_number(text)) {
        FUZZ_CHECK(!std::isnan(*value));
        FUZZ_CHECK(trimmed.find_first_not_of("+-.0123456789eE") == std::string_view::npos);
        // Whatever the grammar lets through reads as the C library reads it, where that is
        // within range.
        const std::string copy(trimmed);
        char* end = nullptr;
        errno = 0;
        const double expected = std::strtod(copy.c_str(), &end);
        FUZZ_CHECK(end == copy.c_str() + copy.size());
        if (errno != ERANGE && std::isfinite(expected)) FUZZ_CHECK(expected == *value);
    }

    if (const auto whole = read_whole_number(text)) {
        FUZZ_CHECK(trimmed.find_first_not_of("+-0123456789") == std::string_view::npos);
        const std::string copy(trimmed);
        errno = 0;
        const long long expected = std::strtoll(copy.c_str(), nullptr, 10);
        if (errno != ERANGE) FUZZ_CHECK(expected == *whole);
    }

    const std::string lower = to_lower_ascii(text);
    const std::string upper = to_upper_ascii(text);
    FUZZ_CHECK(lower.size() == text.size() && upper.size() == text.size());
    FUZZ_CHECK(to_lower_ascii(upper) == lower);
}

// The bytes as a double: every bit pattern, including NaNs, infinities and subnormals.
void check_double(double value) {
    const std::string text = float_text(value);
    const auto back = read_decimal_number(text);
    if (std::isfinite(value)) {
        FUZZ_CHECK(back.has_value());
        FUZZ_CHECK(*back == value && std::signbit(*back) == std::signbit(value));
    } else {
        FUZZ_CHECK(text == "nan" || text == "inf" || text == "-inf");
    }

    const long long rounded = round_half_even(value);
    constexpr double limit = 9223372036854775808.0;  // 2^63
    if (std::isnan(value)) {
        FUZZ_CHECK(rounded == 0);
    } else if (value >= -limit && value < limit) {
        // The default rounding mode is to nearest, ties to even.
        FUZZ_CHECK(rounded == std::llrint(value));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check_number_text(std::string_view(reinterpret_cast<const char*>(data), size));
    if (size >= sizeof(double)) {
        double value;
        std::memcpy(&value, data, sizeof value);
        check_double(value);
    }
    return 0;
}
