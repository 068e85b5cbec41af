#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "extract/extract_command.h"
#include "extract/seek_plan.h"
#include "extract/worker_context.h"

namespace vidrane {

// How the stills of a seek run are spread over FFmpeg runs: each run seeks to up to
// `stills_per_run` points (one input each), and up to `parallel_runs` run side by side. Runs
// beside each other share the cores: each input decodes on `decoder_threads` threads (one with
// at least one run per core), 0 leaving a lone run FFmpeg's own choice.
struct SeekRunShape {
    std::size_t stills_per_run = 1;
    std::size_t parallel_runs = 1;
    unsigned decoder_threads = 0;
};
// `frame_pixels` (width x height, when known) bounds the seek points per run: each input holds
// its own decoder and frames until the run ends.
SeekRunShape seek_run_shape(std::size_t still_count, unsigned cores,
                            std::optional<long long> frame_pixels = std::nullopt);

// How many stills each run takes, in order: as even as can be, and the runs a multiple of
// the runs side by side where there are enough stills; each at most `stills_per_run`.
std::vector<std::size_t> seek_group_sizes(std::size_t still_count, const SeekRunShape& shape);

// Pure: one FFmpeg run writing `group` through the temporary frame pattern, each still under its
// own counter, with the same pixel format and encoder options as the single run.
std::vector<std::string> build_seek_args(const ExtractCommandInput& input,
                                         const std::vector<SeekStill>& group, unsigned decoder_threads = 0);

// The temporary frame file that still number n is written to.
std::filesystem::path seek_still_file(const ExtractCommandInput& input, long long number);

// Whether every one of `outputs` seeks of a run passed the frame it was after: the first frame
// that each "showinfo" logged (among `showinfo_lines`) lies within a frame after its seek point. A container
// whose seeking is not exact (an MPEG transport stream, say) can hand out a later frame, or none.
bool seek_landed_on_targets(const std::vector<std::string>& showinfo_lines, std::size_t outputs, double fps);

// The same for seeks on a read timeline (stills with a frame start): each output's first frame
// shows its frame's start less its seek point, within the stills' landing tolerance. FFmpeg's
// log does not say which output an instance serves, so the times are compared in order of size:
// every output shows one of them, and since no frame starts between a seek point and its frame,
// a seek that passed its frame by cannot pair up with another output's time.
bool seek_landed_on_frames(const std::vector<std::string>& showinfo_lines,
                           const std::vector<SeekStill>& group);

struct SeekRunResult {
    std::size_t written = 0;  // all stills, or all but a last one that lies past the video's end
    bool complete = false;    // every run ended with 0 and every still is on disk
    int exit_status = 0;      // of the first run that failed, else 0
    std::vector<std::string> stderr_lines;  // of the first run that failed
};

// How each input of a seek run decodes: on its share of the cores (`SeekRunShape`), or on one
// thread, the least CPU, for seeks that run beside other work and mostly land on or near a
// keyframe, where frame threads only add their setting up.
enum class SeekDecoding : unsigned char { share_cores, one_thread };

// What shapes a seek run besides its stills. `video_duration`: a last still within a frame of it
// may find no frame. `frame_pixels` (width x height) bounds the inputs per run. Each seek must
// land within `landing_window` seconds after its point, or within a frame of the input's rate
// without one.
struct SeekRunOptions {
    std::optional<double> video_duration;
    std::optional<long long> frame_pixels;
    std::optional<double> landing_window;
    SeekDecoding decoding = SeekDecoding::share_cores;
};

// Runs the seek extraction, posting progress and "{filename}: still k of n" per still. Every
// FFmpeg started is stored in current_process, so Cancel ends them all. Throws
// ProcessStartError when FFmpeg cannot be started.
SeekRunResult run_seek_extraction(WorkerContext& context, const ExtractCommandInput& input,
                                  const std::vector<SeekStill>& stills, const std::string& filename,
                                  int file_index, int total_files, const SeekRunOptions& options = {});

}  // namespace vidrane
