#include <windows.h>
// io.h after windows.h, as elsewhere.
#include <io.h>

#include "common/settings_file.h"
#include "common/settings_file_io.h"

namespace vidrane {

namespace settings_io {

namespace {

bool read_only(const std::filesystem::path& file) {
    const DWORD attributes = GetFileAttributesW(file.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

}  // namespace

std::FILE* open_file(const std::filesystem::path& file, bool for_writing) {
    // Windows refuses to write a read-only file; not every layer that runs us does (Wine as
    // root), so the rule is kept here as well.
    if (for_writing && read_only(file)) return nullptr;
    return _wfopen(file.c_str(), for_writing ? L"wb" : L"rb");
}

bool may_write(const std::filesystem::path& file) { return !read_only(file); }

bool replace_file(const std::filesystem::path& part, const std::filesystem::path& file) {
    // Not every runtime's rename replaces an existing file on Windows; this call does.
    return MoveFileExW(part.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

unsigned long current_process_id() { return GetCurrentProcessId(); }

bool flush_to_disk(std::FILE* stream) { return _commit(_fileno(stream)) == 0; }

}  // namespace settings_io

std::string_view settings_line_break() { return "\r\n"; }

}  // namespace vidrane
