#include "extract/seek_run.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include "common/decimal_number.h"
#include "common/path_text.h"
#include "extract/ffmpeg_run.h"
#include "extract/output_names.h"
#include "extract/tone_map.h"

namespace vidrane {

namespace {

// Measured on a 20-minute 1080p clip with 40 stills on 2 cores: runs of 8 seek points, each
// decoding on one thread, took 8.7 s against 11.2 s for runs of 4 on FFmpeg's default threads;
// one point per run, 13 to 14 s. A 1080p run of 8 points peaks at about 450 MB.
constexpr std::size_t MAX_STILLS_PER_RUN = 8;
// Frame pixels that one run may hold decoders for: 8 points at 1080p, 2 at 4K.
constexpr long long MAX_PIXELS_PER_RUN = 8LL * 1920 * 1080;
// Without a known frame size, a middle way.
constexpr std::size_t STILLS_PER_RUN_OF_UNKNOWN_SIZE = 4;

std::string counter_text(long long number) {
    std::string digits = std::to_string(number);
    if (digits.size() < 5) digits.insert(0, 5 - digits.size(), '0');
    return digits;
}

}  // namespace

SeekRunShape seek_run_shape(std::size_t still_count, unsigned cores, std::optional<long long> frame_pixels) {
    SeekRunShape shape;
    shape.parallel_runs = std::max(1u, cores);
    // Each FFmpeg start costs about as much as decoding a few frames; several seek points per run
    // share it, but every run needs one input per point, so a few per run and the runs spread
    // over the cores.
    std::size_t most = STILLS_PER_RUN_OF_UNKNOWN_SIZE;
    if (frame_pixels && *frame_pixels > 0)
        most = static_cast<std::size_t>(std::clamp<long long>(MAX_PIXELS_PER_RUN / *frame_pixels, 1,
                                                              static_cast<long long>(MAX_STILLS_PER_RUN)));
    const std::size_t per_core = (still_count + shape.parallel_runs - 1) / shape.parallel_runs;
    shape.stills_per_run = std::clamp<std::size_t>(per_core, 1, most);
    // Runs side by side share the cores; FFmpeg's frame threads beyond a run's share only decode
    // ahead past the one frame wanted, each with frames of its own to set up (one thread per
    // run cut the CPU of 11 runs on 15 cores by 40 %).
    const std::size_t runs = (still_count + shape.stills_per_run - 1) / shape.stills_per_run;
    if (runs > 1 && shape.parallel_runs > 1)
        shape.decoder_threads = static_cast<unsigned>(std::max<std::size_t>(1, shape.parallel_runs / runs));
    return shape;
}

std::vector<std::size_t> seek_group_sizes(std::size_t still_count, const SeekRunShape& shape) {
    if (still_count == 0) return {};
    const std::size_t per_run = std::max<std::size_t>(1, shape.stills_per_run);
    const std::size_t parallel = std::max<std::size_t>(1, shape.parallel_runs);
    std::size_t runs = (still_count + per_run - 1) / per_run;
    // A whole number of runs per core, so no core is left with one run more than the others
    // while they wait; never more runs than stills.
    runs = std::min(still_count, (runs + parallel - 1) / parallel * parallel);
    std::vector<std::size_t> sizes(runs, still_count / runs);
    for (std::size_t i = 0; i < still_count % runs; ++i) ++sizes[i];
    return sizes;
}

std::vector<std::string> build_seek_args(const ExtractCommandInput& input,
                                         const std::vector<SeekStill>& group, unsigned decoder_threads) {
    std::vector<std::string> args;
    args.push_back(input.ffmpeg_path);
    if (!input.bypass_existing) args.push_back("-y");
    args.insert(args.end(), {"-hide_banner", "-loglevel", "info"});
    for (const SeekStill& still : group) {
        if (input.use_gpu) args.insert(args.end(), {"-hwaccel", "cuda"});
        // Decoding is exact on any number of threads: the same frame either way.
        if (decoder_threads > 0) args.insert(args.end(), {"-threads", std::to_string(decoder_threads)});
        // Before "-i": FFmpeg seeks to the keyframe before and decodes from there, dropping the
        // frames before this point.
        args.insert(args.end(), {"-ss", float_text(still.seek_seconds), "-i", input.video_path});
    }
    const std::vector<std::string> format_args = output_format_args(input);
    const std::string pattern = temp_frame_pattern(input);
    for (std::size_t i = 0; i < group.size(); ++i) {
        // "showinfo" passes the frame unchanged and tells where the seek landed.
        args.insert(args.end(), {"-map", std::to_string(i) + ":v:0", "-frames:v", "1", "-vf",
                                 append_filters("showinfo", input.tone_map)});
        args.insert(args.end(), format_args.begin(), format_args.end());
        // One frame to encode: a thread pool only costs its setting up, and the bytes are the
        // same. Not for an HDR source: "-threads" also sets the filters' (in a simple graph),
        // and zscale's slices change a tone-mapped still's last bits.
        if (input.tone_map.empty()) args.insert(args.end(), {"-threads", "1"});
        args.insert(args.end(), {"-start_number", std::to_string(group[i].number), pattern});
    }
    return args;
}

std::filesystem::path seek_still_file(const ExtractCommandInput& input, long long number) {
    const std::string token = input.run_token.empty() ? std::string() : input.run_token + "_";
    return input.output_dir / path_from_utf8(input.base_name + TEMP_FRAME_INFIX + token +
                                             counter_text(number) + "." + input.output_format);
}

namespace {

// The first frame each "showinfo" instance passed, by the instance's address; no value when
// such a line holds no time.
std::optional<std::map<std::string, double>> first_showinfo_times(const std::vector<std::string>& lines) {
    std::map<std::string, double> first_times;
    for (const auto& line : lines) {
        if (!is_first_frame_showinfo_line(line)) continue;
        const std::size_t at = line.find(" @ ");
        const std::size_t close = line.find(']');
        if (at == std::string::npos || close == std::string::npos || close < at) continue;
        const auto time = match_showinfo_time(line);
        if (!time) return std::nullopt;
        first_times.emplace(line.substr(at, close - at), *time);
    }
    return first_times;
}

}  // namespace

bool seek_landed_on_targets(const std::vector<std::string>& showinfo_lines, std::size_t outputs, double fps) {
    if (!(fps > 0.0)) return false;
    const auto first_times = first_showinfo_times(showinfo_lines);
    if (!first_times || first_times->size() != outputs) return false;
    // Times count from the seek point, half a frame before the target: the target lies half a
    // frame after it, the next frame one and a half.
    for (const auto& entry : *first_times) {
        if (entry.second < -1e-6 || !(entry.second < 1.0 / fps)) return false;
    }
    return true;
}

bool seek_landed_on_frames(const std::vector<std::string>& showinfo_lines,
                           const std::vector<SeekStill>& group) {
    const auto first_times = first_showinfo_times(showinfo_lines);
    if (group.empty() || !first_times || first_times->size() != group.size()) return false;
    std::vector<double> shown;
    std::vector<double> expected;
    double tolerance = std::numeric_limits<double>::infinity();
    for (const auto& entry : *first_times) shown.push_back(entry.second);
    for (const SeekStill& still : group) {
        if (!still.frame_start) return false;
        expected.push_back(*still.frame_start - still.seek_seconds);
        tolerance = std::min(tolerance, still.landing_tolerance);
    }
    std::sort(shown.begin(), shown.end());
    std::sort(expected.begin(), expected.end());
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (!(std::abs(shown[i] - expected[i]) <= tolerance)) return false;
    }
    return true;
}

SeekRunResult run_seek_extraction(WorkerContext& context, const ExtractCommandInput& input,
                                  const std::vector<SeekStill>& stills, const std::string& filename,
                                  int file_index, int total_files, const SeekRunOptions& options) {
    SeekRunResult result;
    const double landing_rate = options.landing_window && *options.landing_window > 0.0
                                    ? 1.0 / *options.landing_window
                                    : input.fps.value_or(0.0);
    SeekRunShape shape =
        seek_run_shape(stills.size(), std::thread::hardware_concurrency(), options.frame_pixels);
    if (options.decoding == SeekDecoding::one_thread) shape.decoder_threads = 1;
    // A last still within a frame of the end may ask for a frame that the video does not have
    // (the duration is rounded); it runs alone, so that a run writing nothing is known to be it.
    // On a read timeline every still's frame is one of the video's packets.
    const bool on_timeline = !stills.empty() && stills.front().frame_start.has_value();
    const bool last_at_edge =
        !on_timeline && options.video_duration && input.fps && !stills.empty() &&
        static_cast<double>(stills.back().frame + 1) / *input.fps >= *options.video_duration;
    const std::size_t inner = last_at_edge ? stills.size() - 1 : stills.size();
    std::vector<std::vector<SeekStill>> groups;
    std::size_t first = 0;
    for (const std::size_t size : seek_group_sizes(inner, shape)) {
        groups.emplace_back(stills.begin() + static_cast<std::ptrdiff_t>(first),
                            stills.begin() + static_cast<std::ptrdiff_t>(first + size));
        first += size;
    }
    if (last_at_edge) groups.push_back({stills.back()});
    bool last_missing = false;

    std::atomic<std::size_t> next_group{0};
    std::atomic<bool> failed{false};
    std::mutex mutex;  // the counts, the first failure and the order of progress messages
    std::size_t stills_done = 0;
    std::exception_ptr start_error;
    const double batch_files = static_cast<double>(std::max(total_files, 1));

    auto work = [&] {
        while (!failed.load() && !context.cancel_requested.load()) {
            const std::size_t index = next_group.fetch_add(1);
            if (index >= groups.size()) return;
            FfmpegRunResult run;
            try {
                // Each input of a run holds its own decoder and frames: huge pages spare the
                // run most of the cost of first touching that memory.
                run = run_ffmpeg_once(context, build_seek_args(input, groups[index], shape.decoder_threads),
                                      filename, std::nullopt, file_index, total_files, false,
                                      input.output_dir, ChildAllocator::HugePages);
            } catch (...) {
                std::lock_guard lock(mutex);
                if (!start_error) start_error = std::current_exception();
                failed.store(true);
                return;
            }
            std::lock_guard lock(mutex);
            if (context.cancel_requested.load()) return;
            const bool edge_group = last_at_edge && index + 1 == groups.size();
            std::error_code ec;
            if (edge_group && run.exit_status == 0 &&
                !std::filesystem::exists(seek_still_file(input, stills.back().number), ec) &&
                !seek_landed_on_targets(run.first_frame_showinfo_lines, 1, landing_rate)) {
                // No frame at or after the seek point: the video ends before it, and the single
                // run has no such still either.
                last_missing = true;
            } else if (run.exit_status != 0 ||
                       !(on_timeline ? seek_landed_on_frames(run.first_frame_showinfo_lines, groups[index])
                                     : seek_landed_on_targets(run.first_frame_showinfo_lines,
                                                              groups[index].size(), landing_rate))) {
                if (!failed.exchange(true)) {
                    result.exit_status = run.exit_status;
                    result.stderr_lines = std::move(run.stderr_lines);
                }
                return;
            }
            stills_done += groups[index].size();
            const double fraction = static_cast<double>(stills_done) / static_cast<double>(stills.size());
            context.queue.post(StillWritten{file_index, filename,
                                            (file_index - 1 + fraction) / batch_files * 100.0,
                                            static_cast<int>(stills_done), static_cast<int>(stills.size())});
        }
    };

    const std::size_t helpers = std::min(shape.parallel_runs, groups.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < helpers; ++i) threads.emplace_back(work);
    work();
    for (auto& thread : threads) thread.join();
    if (start_error) std::rethrow_exception(start_error);

    if (failed.load() || context.cancel_requested.load()) return result;
    for (std::size_t i = 0; i < stills.size(); ++i) {
        if (last_missing && i + 1 == stills.size()) continue;
        std::error_code ec;
        if (!std::filesystem::is_regular_file(seek_still_file(input, stills[i].number), ec)) return result;
    }
    result.complete = true;
    result.written = last_missing ? stills.size() - 1 : stills.size();
    return result;
}

}  // namespace vidrane
