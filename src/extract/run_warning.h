#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vidrane {

// A line in which FFmpeg tells of input it could not decode: a cut-off file ("partial file"),
// a damaged packet or picture. FFmpeg goes on past them and still exits with 0.
bool is_decode_error_line(std::string_view line);

// What a successful run showed of its input, for the warnings below.
struct RunInputSigns {
    int decode_errors = 0;           // lines that is_decode_error_line takes
    std::string first_decode_error;  // the first of them
    std::optional<double> reached;   // the latest output time the run told of, in seconds
};

// Warnings for a run that ended with exit status 0 but may have missed part of the video:
// FFmpeg reported decoding errors, or, in interval mode (`interval` given), the last still lies
// well before the end of the part (`run_duration`), by more than the interval and a margin.
// Each is the text after "{filename}: warning: ".
std::vector<std::string> extraction_warnings(const RunInputSigns& signs, std::optional<double> run_duration,
                                             std::optional<double> interval);

}  // namespace vidrane
