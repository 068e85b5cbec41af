#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vidrane::test {

// The system's ffmpeg/ffprobe on the PATH, for making fixtures; no value when missing.
std::optional<std::filesystem::path> system_ffmpeg();
std::optional<std::filesystem::path> system_ffprobe();
// Debian's x264 program (soft pulldown clips), when installed.
std::optional<std::filesystem::path> system_x264();

// Runs the system ffmpeg with "-y -hide_banner -loglevel error" and then `args`; throws with
// FFmpeg's error text on failure.
void run_fixture_ffmpeg(const std::vector<std::string>& args);

// A test-pattern clip: `seconds` long at `fps`, `width`x`height`, H.264 in MP4 (or whatever
// the extension of `file` picks).
void make_test_clip(const std::filesystem::path& file, double seconds, int fps = 25, int width = 320,
                    int height = 240);

// An HDR copy of an ordinary clip, as a phone would record it: the ordinary picture converted to
// BT.2020 with the PQ ("smpte2084") or HLG ("arib-std-b67") transfer, its white at 100 nits,
// as tagged 10-bit HEVC. With `highlight` a grey patch in the upper right is far brighter than
// reference white: its left half at `highlight_codes.first`, its right half at `.second`
// (10-bit limited-range luma codes).
void make_hdr_clip(const std::filesystem::path& ordinary, const std::filesystem::path& file,
                   const std::string& transfer,
                   std::optional<std::pair<int, int>> highlight_codes = std::nullopt);

// The patch of make_hdr_clip, as fractions of the frame: x from 0.55 to 0.95, y from 0.05 to 0.35;
// the halves meet at x 0.75.
inline constexpr double HIGHLIGHT_LEFT = 0.55, HIGHLIGHT_MIDDLE = 0.75, HIGHLIGHT_RIGHT = 0.95;
inline constexpr double HIGHLIGHT_TOP = 0.05, HIGHLIGHT_BOTTOM = 0.35;

// An image decoded by the system's FFmpeg into raw pixels of `pix_fmt` ("rgb24", "gbrpf32le").
std::string decode_image(const std::filesystem::path& image, const std::string& pix_fmt = "rgb24");

}  // namespace vidrane::test
