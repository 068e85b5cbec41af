#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace vidrane {

enum class OutputFormat { jpg, png, exr, dpx };

// Everything the program does differently per still format. Adding a format is one row here
// (and its tests).
struct OutputFormatRow {
    OutputFormat format;
    std::string_view word;          // the `output_format` setting's value and the file extension
    std::string_view label;         // "JPG", as the summary and the status lines name it
    std::string_view pixel_format;  // FFmpeg's -pix_fmt for the stills
    // FFmpeg's options after the pixel format; JPG adds its quality ("-q:v") to them.
    std::string_view codec_option;
    std::string_view codec_value;
    bool takes_quality;  // the JPG quality entry applies
    // An HDR source is tone-mapped to the ordinary picture, or for a float format kept as
    // linear light.
    bool keeps_linear_light;
};

inline constexpr std::array<OutputFormatRow, 4> OUTPUT_FORMAT_TABLE = {{
    {OutputFormat::jpg, "jpg", "JPG", "rgb24", {}, {}, true, false},
    {OutputFormat::png, "png", "PNG", "rgb24", "-compression_level", "6", false, false},
    {OutputFormat::exr, "exr", "EXR", "gbrpf32le", {}, {}, false, true},
    {OutputFormat::dpx, "dpx", "DPX", "rgb24", {}, {}, false, false},
}};

// The row of a format word, letter case ignored ("JPG" is jpg); no value for any other word.
std::optional<OutputFormatRow> find_output_format(std::string_view word);

}  // namespace vidrane
