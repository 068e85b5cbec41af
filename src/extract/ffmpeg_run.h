#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extract/run_warning.h"
#include "extract/shot_detect.h"
#include "extract/worker_context.h"

namespace vidrane {

// How many lines of FFmpeg's standard error a failure message shows.
inline constexpr std::size_t STDERR_TAIL_LINES = 15;

struct FfmpegRunResult {
    int exit_status = 0;
    // The last STDERR_TAIL_LINES lines of standard error, trailing white space removed, without
    // the key=value lines of the "-progress" blocks: those come last in every run and would
    // hide the cause of a failure. Only these are kept, however much FFmpeg writes.
    std::vector<std::string> stderr_lines;
    std::vector<double> selected_times;
    // The "showinfo" line of each filter instance's first frame (n:0), which tells where a seek
    // landed; at most MAX_FIRST_FRAME_LINES of them.
    std::vector<std::string> first_frame_showinfo_lines;
    // Decoding errors and how far the run got, for the warnings of a run that succeeded.
    RunInputSigns input_signs;
    // Scene-cut runs: the statistics of every frame and the candidates written.
    ShotSeriesReader shot_series;
};
inline constexpr std::size_t MAX_FIRST_FRAME_LINES = 64;

// "out_time_ms=(\d+)" anywhere in the line: the captured microseconds.
std::optional<long long> match_out_time_ms(std::string_view line);
// A key=value line of FFmpeg's "-progress" block: frame=, fps=, stream_{file}_{index}_q=,
// bitrate=, total_size=, out_time_us=, out_time_ms=, out_time=, dup_frames=, drop_frames=,
// speed=, progress= and the like; also the running statistics line, which opens with "frame=".
bool is_progress_line(std::string_view line);
// Lines holding "showinfo" and "pts_time:": the first "pts_time:([0-9.e+\-]+)" when it reads as
// a number.
std::optional<double> match_showinfo_time(std::string_view line);

// "[Parsed_showinfo_K @ ADDRESS] n:   0 ...": the line of a showinfo instance's first frame.
bool is_first_frame_showinfo_line(std::string_view line);

// The exact time of each frame that "showinfo" logs, read line by line. Its pts_time keeps six
// significant digits, 0.1 s from 10,000 s (2.8 hours) on, which names a later frame wrongly; the
// frame's pts times the time base that showinfo logged when it was configured is exact.
// pts_time stands in while no time base is known, and where the two disagree.
class ShowinfoClock {
public:
    // The time of the frame that `line` logs; a configuration line sets the time base instead.
    std::optional<double> read(std::string_view line);

private:
    long long base_num_ = 0;  // 0: no time base seen
    long long base_den_ = 0;
};

// Runs one extraction, posting progress and status; stores the child in current_process.
// FFmpeg runs in `working_folder` (the stills folder, which its frame pattern is relative to)
// when one is given, with the allocator asked for. Throws ProcessStartError when FFmpeg cannot
// be started. `follow_shots`, when given, sees the scene-cut statistics after each line while
// the run goes on.
FfmpegRunResult run_ffmpeg_once(WorkerContext& context, const std::vector<std::string>& cmd,
                                const std::string& filename, std::optional<double> duration, int file_index,
                                int total_files, bool collect_selected_times = false,
                                const std::filesystem::path& working_folder = {},
                                ChildAllocator allocator = ChildAllocator::Default,
                                const std::function<void(const ShotSeriesReader&)>& follow_shots = {});

}  // namespace vidrane
