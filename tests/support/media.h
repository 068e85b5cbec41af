#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vidrane::test {

// The system's ffmpeg/ffprobe on the PATH, for making fixtures; no value when missing.
std::optional<std::filesystem::path> system_ffmpeg();
std::optional<std::filesystem::path> system_ffprobe();

// Runs the system ffmpeg with "-y -hide_banner -loglevel error" and then `args`; throws with
// FFmpeg's error text on failure.
void run_fixture_ffmpeg(const std::vector<std::string>& args);

// A test-pattern clip: `seconds` long at `fps`, `width`x`height`, H.264 in MP4 (or whatever
// the extension of `file` picks).
void make_test_clip(const std::filesystem::path& file, double seconds, int fps = 25, int width = 320,
                    int height = 240);

}  // namespace vidrane::test
