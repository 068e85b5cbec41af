#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/batch_events.h"
#include "extract/video_job.h"
#include "extract/worker_context.h"

namespace vidrane {

// Pauses the worker; tests pass one that records the pauses instead of sleeping.
using Sleeper = std::function<void(double seconds)>;
void sleep_seconds(double seconds);

// The retries of renaming; the defaults are the program's.
struct FinalizeTimings {
    int rename_retries = 5;
    double rename_delay = 0.2;
    double second_pass_pause = 0.4;
    Sleeper sleep = sleep_seconds;
};

// The temporary frame files "{base_name}_tmp_{run_token}_{counter}.{extension}" of one run
// ("{base_name}_tmp_{counter}.{extension}" for an empty token) in counter order, once three
// polls in a row saw the same non-empty (name, size) snapshot, or at the timeout.
std::vector<std::filesystem::path> wait_for_temp_files_stable(const std::filesystem::path& output_dir,
                                                              const std::string& base_name,
                                                              const std::string& extension,
                                                              double timeout = 4.0, double delay = 0.25,
                                                              const std::string& run_token = {});
std::vector<std::filesystem::path> wait_for_temp_files_stable(const std::filesystem::path& output_dir,
                                                              const std::string& base_name,
                                                              const std::string& extension, double timeout,
                                                              double delay, const Sleeper& sleep,
                                                              const std::string& run_token = {});

// Deletes the temporary frame files of every run, with or without a run token, of the folder:
// called while the run holds the target's lock, so only a run that ended (cancelled, killed,
// failed) can have left them. Gives how many went and how many could not be deleted.
struct TempFilesRemoved {
    std::size_t removed = 0;
    std::size_t kept = 0;
};
TempFilesRemoved remove_temp_files(const std::filesystem::path& output_dir, const std::string& base_name,
                                   const std::string& extension);

// Whether temporary frame files of any run are in the folder: the sign of a run that did not
// finish.
bool has_temp_files(const std::filesystem::path& output_dir, const std::string& base_name,
                    const std::string& extension);

// Rename that never replaces, with retries; true when src now bears the name dst.
bool safe_rename(const std::filesystem::path& src, const std::filesystem::path& dst, int retries,
                 double delay, const Sleeper& sleep);

// Regular files ending ".{extension}" without "_tmp_", in name order (case-insensitive).
std::vector<std::filesystem::path> get_existing_final_files(const std::filesystem::path& output_dir,
                                                            const std::string& extension);

// Where a run's frames are and what the run learnt of them; the rest comes from the video's job.
struct RunFrames {
    std::filesystem::path output_dir;
    std::string extension;  // the output format's, lower case
    // The n-th frame's time from the job's start, as the run logged it; none: the frame time rule's.
    const std::vector<double>* still_times = nullptr;
    // The n-th frame's number in place of the frame time rule's (no value: the name carries none).
    const std::vector<std::optional<long long>>* frame_numbers = nullptr;
};

// The two renaming passes over an already settled list of the run's temporary frame files
// (position n is the n-th entry, also for an entry that no longer exists), named from the job's
// base name, start, interval and rate. Gives the final stills that exist, in name order, with the
// time and frame number each name was made from; never throws.
std::vector<FinalStill> finalize_temp_stills(WorkerContext& context, const VideoJob& job,
                                             const RunFrames& run,
                                             const std::vector<std::filesystem::path>& temp_files,
                                             const FinalizeTimings& timings = {});

}  // namespace vidrane
