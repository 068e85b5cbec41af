#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extract/worker_context.h"

namespace vidrane {

std::vector<std::string> duration_probe_args(const std::filesystem::path& ffprobe, const std::string& video_path);
std::vector<std::string> fps_probe_args(const std::filesystem::path& ffprobe, const std::string& video_path);

// Readers of FFprobe's standard output; a number greater than 0 or no value.
std::optional<double> parse_duration_output(std::string_view json_text);
std::optional<double> parse_fps_output(std::string_view text);

// Run FFprobe (never fails toward the caller).
std::optional<double> get_duration_seconds(const WorkerContext& context, const std::string& video_path);
std::optional<double> get_video_fps(const WorkerContext& context, const std::string& video_path);

}  // namespace vidrane
