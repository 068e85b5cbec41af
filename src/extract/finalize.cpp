#include "extract/finalize.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common/extract_mode.h"
#include "common/path_text.h"
#include "extract/file_ops.h"
#include "extract/frame_time.h"
#include "extract/output_names.h"

namespace vidrane {

namespace fs = std::filesystem;

void sleep_seconds(double seconds) {
    if (seconds > 0.0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

namespace {

struct TempFrame {
    std::string name;
    std::size_t counter_begin = 0;  // the counter's digits in name, without leading zeros
    std::size_t counter_size = 0;
    std::optional<std::uintmax_t> size;

    std::string_view counter() const { return std::string_view(name).substr(counter_begin, counter_size); }
};

// "{base_name}_tmp_{run_token}_{counter}.{extension}" (without "{run_token}_" for an empty token)
// taken literally: no character of the base name is a pattern. Only decimal counters count as
// frames, since FFmpeg writes no other. `any_run` takes the frames of every run instead: no token
// or any token of eight lower-case hex digits.
class TempFramePattern {
public:
    TempFramePattern(const std::string& base_name, const std::string& extension,
                     const std::string& run_token = {}, bool any_run = false)
        : prefix_(base_name + TEMP_FRAME_INFIX +
                  (run_token.empty() || any_run ? std::string() : run_token + "_")),
          suffix_("." + extension),
          any_run_(any_run) {}

    std::optional<std::string_view> counter(std::string_view name) const {
        if (name.size() <= prefix_.size() + suffix_.size()) return std::nullopt;
        if (!name_starts_with(name, prefix_) || !name_ends_with(name, suffix_)) return std::nullopt;
        std::string_view digits = name.substr(prefix_.size(), name.size() - prefix_.size() - suffix_.size());
        if (any_run_ && digits.size() > RUN_TOKEN_SIZE + 1 && digits[RUN_TOKEN_SIZE] == '_' &&
            std::all_of(digits.begin(), digits.begin() + RUN_TOKEN_SIZE,
                        [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
            digits.remove_prefix(RUN_TOKEN_SIZE + 1);
        for (const char c : digits) {
            if (c < '0' || c > '9') return std::nullopt;
        }
        return digits;
    }

private:
    static constexpr std::size_t RUN_TOKEN_SIZE = 8;
    std::string prefix_;
    std::string suffix_;
    bool any_run_;
};

// Numeric order of any number of digits, without overflow; equal numbers by name.
bool counter_order_less(const TempFrame& a, const TempFrame& b) {
    if (a.counter_size != b.counter_size) return a.counter_size < b.counter_size;
    if (const int order = a.counter().compare(b.counter()); order != 0) return order < 0;
    return a.name < b.name;
}

// One listing of the folder; a folder that cannot be listed holds no frames.
std::vector<TempFrame> list_temp_frames(const fs::path& output_dir, const TempFramePattern& pattern) {
    const auto entries = list_folder(
        output_dir, [&pattern](std::string_view name) { return pattern.counter(name).has_value(); });
    std::vector<TempFrame> frames;
    if (!entries) return frames;
    for (const auto& entry : *entries) {
        if (entry.is_directory) continue;  // a folder is never a frame
        const auto counter = pattern.counter(entry.name);
        if (!counter) continue;
        const std::size_t end =
            static_cast<std::size_t>(counter->data() - entry.name.data()) + counter->size();
        std::size_t begin = end - counter->size();
        while (begin < end && entry.name[begin] == '0') ++begin;
        frames.push_back(TempFrame{entry.name, begin, end - begin, entry.size});
    }
    std::sort(frames.begin(), frames.end(), counter_order_less);
    return frames;
}

using Snapshot = std::vector<std::pair<std::string_view, std::uintmax_t>>;

Snapshot snapshot_of(const std::vector<TempFrame>& frames) {
    Snapshot snapshot;
    snapshot.reserve(frames.size());
    for (const auto& frame : frames) {
        if (frame.size) snapshot.emplace_back(frame.name, *frame.size);
    }
    return snapshot;
}

std::vector<fs::path> paths_of(const fs::path& output_dir, const std::vector<TempFrame>& frames) {
    std::vector<fs::path> paths;
    paths.reserve(frames.size());
    for (const auto& frame : frames) paths.push_back(output_dir / path_from_utf8(frame.name));
    return paths;
}

std::string padded_number(long long value, std::size_t width) {
    std::string digits = std::to_string(value);
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    return digits;
}

// The attempts of safe_rename; `first` is the outcome of an attempt the caller already made,
// which then counts as the first of them.
bool rename_attempts(const fs::path& src, const fs::path& dst, int retries, double delay,
                     const Sleeper& sleep, std::optional<RenameOutcome> first = std::nullopt) {
    for (int attempt = 0; attempt < retries; ++attempt) {
        const RenameOutcome outcome = (attempt == 0 && first) ? *first : rename_no_replace(src, dst);
        switch (outcome) {
            case RenameOutcome::Ok:
                return true;
            case RenameOutcome::SourceMissing:
                return false;
            case RenameOutcome::DestinationExists:
                remove_file(dst);
                break;
            case RenameOutcome::AccessDenied:  // another process may still hold the file
            case RenameOutcome::Other:
                break;
        }
        sleep(delay);
    }
    return false;
}

class Finalizer {
public:
    Finalizer(WorkerContext& context, const VideoJob& job, const RunFrames& run,
              const FinalizeTimings& timings, std::size_t frame_count)
        : context_(context),
          job_(job),
          run_(run),
          output_dir_(run.output_dir),
          extension_(run.extension),
          timings_(timings),
          suffix_width_(std::to_string(std::max<std::size_t>(frame_count, 1)).size()) {
        claimed_.reserve(frame_count);
        finals_.reserve(frame_count);
    }

    // A first rename attempt stands in for the tests "does the file still exist" and "does
    // the destination exist": one system call per frame instead of three, which matters with
    // a hundred thousand frames.
    void first_pass(const std::vector<fs::path>& temp_files) {
        long long position = 0;
        for (const auto& file : temp_files) {
            ++position;  // a vanished file uses up its position all the same
            FrameTime used{};
            std::optional<long long> number;
            const Destination destination = free_destination(stem_for(position, used, number));
            const fs::path dst = output_dir_ / path_from_utf8(destination.name);
            const RenameOutcome first = rename_no_replace(file, dst);
            if (first == RenameOutcome::SourceMissing) continue;
            // The name is now this frame's: for its still, for an earlier run's still that stands
            // in for it, or reserved while it waits for the second pass.
            claim(destination);
            bool renamed = first == RenameOutcome::Ok;
            if (first == RenameOutcome::DestinationExists) {
                // No frame of this run holds the name, so the file is from an earlier run.
                if (context_.settings.flag(keys::BYPASS_EXISTING)) {
                    remove_file(file);
                    continue;
                }
                remove_file(dst);
                renamed = rename(file, dst);
            } else if (!renamed) {
                renamed = rename(file, dst, first);
            }
            if (renamed) {
                finals_.push_back(Final{destination.name, dst, used, number});
            } else {
                leftovers_.push_back(Leftover{file, position, destination.key});
            }
        }
    }

    void second_pass() {
        if (leftovers_.empty()) return;
        // Give whoever still holds the files a moment to let go.
        timings_.sleep(timings_.second_pass_pause);
        for (const auto& leftover : leftovers_) {
            // The frame keeps its own position in the frame time rule. Its first-pass name is
            // still reserved for it; any other name may belong to a frame of this run.
            FrameTime used{};
            std::optional<long long> number;
            const std::string stem = stem_for(leftover.position, used, number);
            Destination destination{stem + "." + extension_, {}, 0, {}};
            destination.key = name_key(destination.name);
            if (destination.key != leftover.reserved_key) destination = free_destination(stem);
            const fs::path dst = output_dir_ / path_from_utf8(destination.name);
            // A file that vanished meanwhile fails at once, without a pause.
            if (rename(leftover.file, dst)) {
                claim(destination);
                finals_.push_back(Final{destination.name, dst, used, number});
            }
        }
    }

    // The final frame files that exist, in name order; one listing instead of a test per file.
    std::vector<FinalStill> result() {
        if (const auto entries = list_folder(output_dir_, nullptr)) {
            std::unordered_set<std::string> present;
            present.reserve(entries->size());
            for (const auto& entry : *entries) present.insert(name_key(entry.name));
            std::erase_if(finals_, [&](const Final& item) { return !present.contains(name_key(item.name)); });
        } else {
            finals_.clear();
        }
        std::sort(finals_.begin(), finals_.end(),
                  [](const Final& a, const Final& b) { return name_order_less(a.name, b.name); });
        std::vector<FinalStill> stills;
        stills.reserve(finals_.size());
        for (auto& item : finals_) {
            stills.push_back(FinalStill{std::move(item.path), item.used.time_seconds, item.number});
        }
        return stills;
    }

private:
    struct Destination {
        std::string name;
        std::string key;
        long long suffix;  // 0 for the plain "{stem}.{extension}"
        std::string stem_key;
    };
    struct Final {
        std::string name;
        fs::path path;
        FrameTime used;  // what the name was made from
        std::optional<long long> number;
    };
    struct Leftover {
        fs::path file;
        long long position;
        std::string reserved_key;
    };

    // The mode and the name switches are read now: a change made meanwhile counts.
    std::string stem_for(long long position, FrameTime& frame, std::optional<long long>& number) const {
        const bool interval_mode = read_extract_mode(context_.settings) == ExtractMode::interval;
        frame =
            frame_time_rule(position, job_.start(), run_.still_times, interval_mode, job_.interval, job_.fps);
        number = frame.frame_number;
        // Where the frame's position was found otherwise, that one counts, also when it could
        // not be known (the name then carries no number rather than a wrong one).
        const auto* numbers = run_.frame_numbers;
        if (numbers && position >= 1 && static_cast<std::size_t>(position) <= numbers->size())
            number = (*numbers)[static_cast<std::size_t>(position - 1)];
        return build_output_stem(job_.base_name, frame.time_seconds, number,
                                 context_.settings.flag(keys::TIMECODE_NAMES),
                                 context_.settings.flag(keys::FRAME_NUMBER_NAMES));
    }

    // Two frames of one run can get the same stem (one millisecond, or one frame number).
    // Replacing or dropping the earlier frame would lose a still, so the later one gets
    // "{stem}_{k}" with k from 2, zero-padded to the width of the frame count: "_" sorts after
    // the "." of "{stem}.{extension}" and the padding keeps k in order, so the names still
    // sort in frame order.
    Destination free_destination(const std::string& stem) const {
        Destination destination{stem + "." + extension_, {}, 0, {}};
        destination.key = name_key(destination.name);
        if (!claimed_.contains(destination.key)) return destination;
        destination.stem_key = name_key(stem);
        const auto next = next_suffix_.find(destination.stem_key);
        for (long long k = next == next_suffix_.end() ? 2 : next->second;; ++k) {
            destination.name = stem + "_" + padded_number(k, suffix_width_) + "." + extension_;
            destination.key = name_key(destination.name);
            if (!claimed_.contains(destination.key)) {
                destination.suffix = k;
                return destination;
            }
        }
    }

    void claim(const Destination& destination) {
        claimed_.insert(destination.key);
        if (destination.suffix > 0) next_suffix_[destination.stem_key] = destination.suffix + 1;
    }

    bool rename(const fs::path& file, const fs::path& dst,
                std::optional<RenameOutcome> first = std::nullopt) const {
        if (!first)
            return safe_rename(file, dst, timings_.rename_retries, timings_.rename_delay, timings_.sleep);
        return rename_attempts(file, dst, timings_.rename_retries, timings_.rename_delay, timings_.sleep,
                               first);
    }

    WorkerContext& context_;
    const VideoJob& job_;
    const RunFrames& run_;
    const fs::path& output_dir_;
    const std::string& extension_;
    const FinalizeTimings& timings_;
    std::size_t suffix_width_;

    // Names given to frames of this run, by name_key, including names of earlier runs that a
    // frame kept under bypass_existing and names reserved by frames left for the second pass.
    std::unordered_set<std::string> claimed_;
    std::unordered_map<std::string, long long> next_suffix_;  // by name_key of the stem
    std::vector<Final> finals_;
    std::vector<Leftover> leftovers_;
};

}  // namespace

std::vector<fs::path> wait_for_temp_files_stable(const fs::path& output_dir, const std::string& base_name,
                                                 const std::string& extension, double timeout, double delay,
                                                 const std::string& run_token) {
    return wait_for_temp_files_stable(output_dir, base_name, extension, timeout, delay, sleep_seconds,
                                      run_token);
}

std::vector<fs::path> wait_for_temp_files_stable(const fs::path& output_dir, const std::string& base_name,
                                                 const std::string& extension, double timeout, double delay,
                                                 const Sleeper& sleep, const std::string& run_token) {
    const TempFramePattern pattern(base_name, extension, run_token);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               std::chrono::duration<double>(std::max(timeout, 0.0)));
    // FFmpeg may still be flushing its last files, or another process may hold them: wait
    // until three polls in a row agree.
    std::vector<TempFrame> previous;
    bool have_previous = false;
    int equal_polls = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        std::vector<TempFrame> frames = list_temp_frames(output_dir, pattern);
        const Snapshot snapshot = snapshot_of(frames);
        if (!snapshot.empty() && have_previous && snapshot == snapshot_of(previous)) {
            if (++equal_polls >= 2) return paths_of(output_dir, frames);
        } else {
            equal_polls = 0;
        }
        previous = std::move(frames);
        have_previous = true;
        sleep(delay);
    }
    return paths_of(output_dir, list_temp_frames(output_dir, pattern));
}

TempFilesRemoved remove_temp_files(const fs::path& output_dir, const std::string& base_name,
                                   const std::string& extension) {
    TempFilesRemoved result;
    for (const auto& file : paths_of(
             output_dir, list_temp_frames(output_dir, TempFramePattern(base_name, extension, {}, true)))) {
        if (remove_file(file))
            ++result.removed;
        else
            ++result.kept;
    }
    return result;
}

bool has_temp_files(const fs::path& output_dir, const std::string& base_name, const std::string& extension) {
    return !list_temp_frames(output_dir, TempFramePattern(base_name, extension, {}, true)).empty();
}

bool safe_rename(const fs::path& src, const fs::path& dst, int retries, double delay, const Sleeper& sleep) {
    return rename_attempts(src, dst, retries, delay, sleep);
}

std::vector<fs::path> get_existing_final_files(const fs::path& output_dir, const std::string& extension) {
    const std::string suffix = "." + extension;
    std::vector<std::string> names;
    if (const auto entries = list_folder(output_dir, nullptr)) {
        for (const auto& entry : *entries) {
            if (entry.is_regular_file && name_ends_with(entry.name, suffix) &&
                entry.name.find(TEMP_FRAME_INFIX) == std::string::npos) {
                names.push_back(entry.name);
            }
        }
    }
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return name_order_less(a, b); });
    std::vector<fs::path> paths;
    paths.reserve(names.size());
    for (const auto& name : names) paths.push_back(output_dir / path_from_utf8(name));
    return paths;
}

std::vector<FinalStill> finalize_temp_stills(WorkerContext& context, const VideoJob& job,
                                             const RunFrames& run, const std::vector<fs::path>& temp_files,
                                             const FinalizeTimings& timings) {
    // Finalizing never fails a video: whatever goes wrong, the frames renamed so far count.
    try {
        Finalizer finalizer(context, job, run, timings, temp_files.size());
        try {
            finalizer.first_pass(temp_files);
            finalizer.second_pass();
        } catch (...) {
        }
        return finalizer.result();
    } catch (...) {
        return {};
    }
}

}  // namespace vidrane
