#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "extract/worker_context.h"

namespace vidrane {

// The temporary frame files "{base_name}_tmp_{counter}.{extension}" in counter order, once
// three polls in a row saw the same non-empty (name, size) snapshot, or at the timeout.
std::vector<std::filesystem::path> wait_for_temp_files_stable(const std::filesystem::path& output_dir,
                                                              const std::string& base_name,
                                                              const std::string& extension,
                                                              double timeout = 4.0, double delay = 0.25);

// Rename that never replaces, with retries; true when src now bears the name dst.
bool safe_rename(const std::filesystem::path& src, const std::filesystem::path& dst, int retries = 5,
                 double delay = 0.2);

// Regular files ending ".{extension}" without "_tmp_", in name order (case-insensitive).
std::vector<std::filesystem::path> get_existing_final_files(const std::filesystem::path& output_dir,
                                                            const std::string& extension);

// Renames the temporary frames to their final names; never throws.
std::vector<std::filesystem::path> finalize_filenames(WorkerContext& context,
                                                      const std::filesystem::path& output_dir,
                                                      const std::string& base_name,
                                                      const std::string& extension,
                                                      std::optional<double> interval, double start_time,
                                                      std::optional<double> fps,
                                                      const std::vector<double>* selected_times = nullptr);

}  // namespace vidrane
