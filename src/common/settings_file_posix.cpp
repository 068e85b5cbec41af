/*
 * Gives the settings code its file operations on POSIX systems, where rename replaces an existing
 * file in one step.
 */
#include <unistd.h>

#include "common/settings_file.h"
#include "common/settings_file_io.h"

namespace vidrane {

namespace settings_io {

std::FILE* open_file(const std::filesystem::path& file, bool for_writing) {
    return std::fopen(file.c_str(), for_writing ? "wb" : "rb");
}

bool may_write(const std::filesystem::path& file) { return access(file.c_str(), W_OK) == 0; }

bool replace_file(const std::filesystem::path& part, const std::filesystem::path& file) {
    std::error_code failed;
    std::filesystem::rename(part, file, failed);
    return !failed;
}

unsigned long current_process_id() { return static_cast<unsigned long>(getpid()); }

// Covers only what has left the stream's own buffer, so the caller must call fflush first.
bool flush_to_disk(std::FILE* stream) { return fsync(fileno(stream)) == 0; }

}  // namespace settings_io

std::string_view settings_line_break() { return "\n"; }

}  // namespace vidrane
