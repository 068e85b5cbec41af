#include "extract/output_names.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

#include "common/decimal_number.h"

namespace vidrane {

namespace {

// Negative values (also -0.0), not-a-number and infinities all read as the start of the video.
double clamp_seconds(double seconds) {
    if (!std::isfinite(seconds) || !(seconds > 0.0)) return 0.0;
    return seconds;
}

// Hours have no upper limit, so they stay a double and are written with all their digits.
std::string hours_text(double hours) {
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, hours, std::chars_format::fixed, 0);
    std::string text(buffer, result.ptr);
    if (text.size() < 2) text.insert(0, 2 - text.size(), '0');
    return text;
}

struct HoursMinutes {
    double hours;
    int minutes;
};

// floor(x / 3600) and floor((x mod 3600) / 60), kept from rounding up past x itself when x lies
// a hair below a whole hour or minute.
HoursMinutes split_hours_minutes(double x) {
    double hours = std::floor(x / 3600.0);
    if (hours > 0.0 && hours * 3600.0 > x) hours -= 1.0;
    const double within_hour = std::fmod(x, 3600.0);
    int minutes = std::min(59, static_cast<int>(std::floor(within_hour / 60.0)));
    if (minutes > 0 && minutes * 60.0 > within_hour) --minutes;
    return {hours, minutes};
}

std::string two_digits(int value) {
    std::string text = std::to_string(value);
    if (text.size() < 2) text.insert(0, 2 - text.size(), '0');
    return text;
}

}  // namespace

std::string fit_base_name(std::string_view base_name) {
    if (base_name.size() <= MAX_BASE_NAME_BYTES) return std::string(base_name);
    // FNV-1a over the whole name: the same name is shortened the same way in every run, so a
    // rerun finds its folder.
    std::uint32_t hash = 2166136261u;
    for (const char c : base_name) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    constexpr std::size_t HASH_PART = 9;  // "~" and 8 hex digits
    std::size_t cut = MAX_BASE_NAME_BYTES - HASH_PART;
    // Back to the first byte of a character: UTF-8 continuation bytes are 10xxxxxx.
    while (cut > 0 && (static_cast<unsigned char>(base_name[cut]) & 0xC0u) == 0x80u) --cut;
    while (cut > 0 && (base_name[cut - 1] == ' ' || base_name[cut - 1] == '.')) --cut;
    std::string fitted(base_name.substr(0, cut));
    static constexpr char DIGITS[] = "0123456789abcdef";
    fitted += '~';
    for (int shift = 28; shift >= 0; shift -= 4) fitted += DIGITS[(hash >> shift) & 0xFu];
    return fitted;
}

std::string sanitize_folder_name(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        switch (c) {
            case '<':
            case '>':
            case ':':
            case '"':
            case '/':
            case '\\':
            case '|':
            case '?':
            case '*':
                c = '_';
                break;
            default:
                break;
        }
    }
    std::string trimmed(trim_whitespace(out));
    if (trimmed.empty()) return "untitled";
    return trimmed;
}

std::string file_stem_text(std::string_view file_name) {
    const std::size_t point = file_name.rfind('.');
    if (point == std::string_view::npos) return std::string(file_name);
    return std::string(file_name.substr(0, point));
}

std::string seconds_to_hhmmss(double seconds) {
    const double x = clamp_seconds(seconds);
    auto [hours, minutes] = split_hours_minutes(x);
    double rest = std::max(0.0, x - 3600.0 * hours - 60.0 * minutes);
    // Far beyond any real video the subtraction has no precision left; fmod is exact there.
    if (rest >= 60.0) rest = std::fmod(x, 60.0);

    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, rest, std::chars_format::fixed, 3);
    std::string rest_text(buffer, result.ptr);
    if (rest_text.size() < 6) rest_text.insert(0, 6 - rest_text.size(), '0');

    if (rest_text == "60.000") {
        rest_text = "00.000";
        ++minutes;
    }
    if (minutes >= 60) {
        minutes -= 60;
        hours += 1.0;
    }
    return hours_text(hours) + ":" + two_digits(minutes) + ":" + rest_text;
}

std::string seconds_to_filename_tc(double seconds) {
    const double x = clamp_seconds(seconds);
    auto [hours, minutes] = split_hours_minutes(x);
    int secs = static_cast<int>(std::trunc(std::fmod(x, 60.0)));
    long long millis = round_half_even((x - std::trunc(x)) * 1000.0);

    if (millis >= 1000) {
        millis = 0;
        ++secs;
    }
    if (secs >= 60) {
        secs = 0;
        ++minutes;
    }
    if (minutes >= 60) {
        minutes = 0;
        hours += 1.0;
    }

    std::string millis_text = std::to_string(millis);
    millis_text.insert(0, 3 - millis_text.size(), '0');
    return hours_text(hours) + "-" + two_digits(minutes) + "-" + two_digits(secs) + "-" + millis_text;
}

std::string frame_number_string(long long frame_number, int min_digits) {
    const bool negative = frame_number < 0;
    // Magnitude through unsigned so that the smallest long long has one too.
    const unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(frame_number)
                                                  : static_cast<unsigned long long>(frame_number);
    std::string digits = std::to_string(magnitude);
    const std::size_t own_width = negative ? 1 : digits.size();
    const std::size_t width =
        std::max<std::size_t>(static_cast<std::size_t>(std::max(min_digits, 0)), own_width);
    // The minus sign counts toward the width, as in printf's "%0*lld".
    const std::size_t sign_width = negative ? 1 : 0;
    if (digits.size() + sign_width < width) digits.insert(0, width - digits.size() - sign_width, '0');
    return std::string("f") + (negative ? "-" : "") + digits;
}

TimeValue parse_time_value(std::string_view text) {
    const std::string_view trimmed = trim_whitespace(text);
    TimeValue result;
    if (trimmed.empty()) return result;

    std::string with_points(trimmed);
    std::replace(with_points.begin(), with_points.end(), ',', '.');
    if (const std::optional<double> whole = read_decimal_number(with_points)) {
        result.seconds = *whole;
        return result;
    }
    // Hours or minutes so large that the sum overflows are refused like a number that does.
    const auto finite_seconds = [&result](double seconds) {
        if (!std::isfinite(seconds)) return false;
        result.seconds = seconds;
        return true;
    };

    std::vector<std::string_view> fields;
    std::size_t begin = 0;
    while (true) {
        const std::size_t colon = trimmed.find(':', begin);
        if (colon == std::string_view::npos) {
            fields.push_back(trimmed.substr(begin));
            break;
        }
        fields.push_back(trimmed.substr(begin, colon - begin));
        begin = colon + 1;
    }

    if (fields.size() == 2 || fields.size() == 3) {
        std::vector<double> values;
        for (std::string_view field : fields) {
            const std::optional<double> value = read_decimal_number(field);
            if (!value) break;
            values.push_back(*value);
        }
        if (values.size() == 3 && finite_seconds(values[0] * 3600.0 + values[1] * 60.0 + values[2])) {
            return result;
        }
        if (values.size() == 2 && fields.size() == 2 && finite_seconds(values[0] * 60.0 + values[1])) {
            return result;
        }
    }

    result.ok = false;
    result.error = "Invalid time value: " + std::string(trimmed);
    return result;
}

std::string build_output_stem(std::string_view base_name, std::optional<double> time_seconds,
                              std::optional<long long> frame_number, bool timecode_names,
                              bool frame_number_names) {
    std::vector<std::string> parts;
    if (timecode_names && time_seconds) parts.push_back(seconds_to_filename_tc(*time_seconds));
    if (frame_number_names && frame_number) parts.push_back(frame_number_string(*frame_number, 6));
    // A frame whose number was asked for but is not known is named by its time rather than by a
    // made-up number.
    if (parts.empty() && frame_number_names && !frame_number && time_seconds)
        parts.push_back(seconds_to_filename_tc(*time_seconds));
    if (parts.empty()) parts.push_back(frame_number_string(frame_number.value_or(1), 6));

    std::string stem(base_name);
    for (const std::string& part : parts) {
        stem += '_';
        stem += part;
    }
    return stem;
}

}  // namespace vidrane
