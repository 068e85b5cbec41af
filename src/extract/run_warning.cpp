/*
 * Matches FFmpeg log lines against fixed phrases for undecodable input, and turns the signs
 * gathered from a run into warning texts. RunInputSigns links the two functions and has to be
 * filled before extraction_warnings reads it.
 */
#include "extract/run_warning.h"

#include <algorithm>
#include <array>

#include "common/decimal_number.h"
#include "extract/output_names.h"

namespace vidrane {

namespace {

// Beyond the interval itself, an end this much earlier (at least) is no rounding of the last
// frame's time.
constexpr double EARLY_END_MARGIN_SECONDS = 1.0;
constexpr double EARLY_END_MARGIN_SHARE = 0.05;

}  // namespace

bool is_decode_error_line(std::string_view line) {
    // FFmpeg 4 to 7: the demuxer's and the decoders' own words, in lower case.
    static constexpr std::array<std::string_view, 8> SIGNS = {"error while decoding",
                                                              "partial file",
                                                              "corrupt input packet",
                                                              "packet corrupt",
                                                              "error submitting packet to decoder",
                                                              "decoding error",
                                                              "invalid nal unit size",
                                                              "concealing "};
    // The phrases are compared with a lowered copy, so a new one has to be in lower case or it
    // would never match.
    const std::string lower = to_lower_ascii(line);
    return std::any_of(SIGNS.begin(), SIGNS.end(),
                       [&lower](std::string_view sign) { return lower.find(sign) != std::string::npos; });
}

// The two checks are independent, so a run can give both warnings, decoding errors first, or an
// empty list.
std::vector<std::string> extraction_warnings(const RunInputSigns& signs, std::optional<double> run_duration,
                                             std::optional<double> interval) {
    std::vector<std::string> warnings;
    if (signs.decode_errors > 0) {
        warnings.push_back(
            "FFmpeg reported " + std::to_string(signs.decode_errors) +
            " decoding error(s), the file may be damaged or cut off; first: " + signs.first_decode_error);
    }
    if (interval && *interval > 0.0 && run_duration && signs.reached) {
        // The 1 s floor holds for parts up to 20 s, the 5 % share beyond. A 600 s part with a 10 s
        // interval gets a margin of 30 s, so it warns only when the run stopped before 560 s.
        const double margin = std::max(EARLY_END_MARGIN_SECONDS, EARLY_END_MARGIN_SHARE * *run_duration);
        if (*run_duration - *signs.reached > *interval + margin) {
            warnings.push_back("the extraction ended at " + seconds_to_hhmmss(*signs.reached) + " of " +
                               seconds_to_hhmmss(*run_duration) + ", the file may be cut off");
        }
    }
    return warnings;
}

}  // namespace vidrane
