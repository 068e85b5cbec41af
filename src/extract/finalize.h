#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/batch_events.h"
#include "extract/worker_context.h"

namespace vidrane {

// Pauses the worker; tests pass one that records the pauses instead of sleeping.
using Sleeper = std::function<void(double seconds)>;
void sleep_seconds(double seconds);

// The waits and retries of finalizing; the defaults are the program's.
struct FinalizeTimings {
    double stable_timeout = 4.0;
    double stable_delay = 0.25;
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
bool safe_rename(const std::filesystem::path& src, const std::filesystem::path& dst, int retries = 5,
                 double delay = 0.2);
bool safe_rename(const std::filesystem::path& src, const std::filesystem::path& dst, int retries,
                 double delay, const Sleeper& sleep);

// Regular files ending ".{extension}" without "_tmp_", in name order (case-insensitive).
std::vector<std::filesystem::path> get_existing_final_files(const std::filesystem::path& output_dir,
                                                            const std::string& extension);

// Renames the temporary frames to their final names; never throws.
std::vector<std::filesystem::path> finalize_filenames(
    WorkerContext& context, const std::filesystem::path& output_dir, const std::string& base_name,
    const std::string& extension, std::optional<double> interval, double start_time,
    std::optional<double> fps, const std::vector<double>* selected_times = nullptr,
    const FinalizeTimings& timings = {});

// The same, with the time and frame number each name was made from.
std::vector<FinalStill> finalize_stills(WorkerContext& context, const std::filesystem::path& output_dir,
                                        const std::string& base_name, const std::string& extension,
                                        std::optional<double> interval, double start_time,
                                        std::optional<double> fps,
                                        const std::vector<double>* selected_times = nullptr,
                                        const FinalizeTimings& timings = {});

// The two renaming passes over an already settled list of temporary frame files (position n
// is the n-th entry, also for an entry that no longer exists). `frame_numbers`, when given,
// holds the n-th frame's number in place of the frame time rule's (no value: the name
// carries none).
std::vector<std::filesystem::path> finalize_temp_files(
    WorkerContext& context, const std::filesystem::path& output_dir, const std::string& base_name,
    const std::string& extension, const std::vector<std::filesystem::path>& temp_files,
    std::optional<double> interval, double start_time, std::optional<double> fps,
    const std::vector<double>* selected_times, const FinalizeTimings& timings = {});

std::vector<FinalStill> finalize_temp_stills(
    WorkerContext& context, const std::filesystem::path& output_dir, const std::string& base_name,
    const std::string& extension, const std::vector<std::filesystem::path>& temp_files,
    std::optional<double> interval, double start_time, std::optional<double> fps,
    const std::vector<double>* selected_times, const FinalizeTimings& timings = {},
    const std::vector<std::optional<long long>>* frame_numbers = nullptr);

}  // namespace vidrane
