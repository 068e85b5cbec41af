#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extract/worker_context.h"

namespace vidrane {

struct FfmpegRunResult {
    int exit_status = 0;
    std::vector<std::string> stderr_lines;
    std::vector<double> selected_times;
};

// "out_time_ms=(\d+)" anywhere in the line: the captured microseconds.
std::optional<long long> match_out_time_ms(std::string_view line);
// Lines holding "showinfo" and "pts_time:": the first "pts_time:([0-9.\-]+)" when it reads as
// a number.
std::optional<double> match_showinfo_time(std::string_view line);

// Runs one extraction, posting progress and status; stores the child in current_process.
// Throws ProcessStartError when FFmpeg cannot be started.
FfmpegRunResult run_ffmpeg_once(WorkerContext& context, const std::vector<std::string>& cmd,
                                const std::string& filename, std::optional<double> duration,
                                int file_index, int total_files, bool collect_selected_times = false);

}  // namespace vidrane
