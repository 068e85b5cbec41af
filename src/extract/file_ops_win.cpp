/*
 * Wraps the Win32 calls for renaming, listing, deleting and identifying files, and compares names
 * without regard to case. Names inside listings and comparisons are UTF-8 and become UTF-16 only
 * around the system calls. System errors come back as an outcome, an empty optional or false, so
 * callers such as the finalizing passes can choose between retrying and giving up. No state is
 * kept between calls.
 */
#include <windows.h>

#include <cstdint>
#include <string>

#include "common/wide_text.h"
#include "extract/file_ops.h"

namespace vidrane {

namespace {

bool same_name_ignoring_case(std::string_view a, std::string_view b) {
    const std::wstring wa = wide_from_utf8(a);
    const std::wstring wb = wide_from_utf8(b);
    // Ordinal comparison does not depend on the user's locale. A failed call returns 0, which
    // counts as different names.
    return CompareStringOrdinal(wa.data(), static_cast<int>(wa.size()), wb.data(),
                                static_cast<int>(wb.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

RenameOutcome rename_no_replace(const std::filesystem::path& src, const std::filesystem::path& dst) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails when dst exists.
    if (MoveFileExW(src.c_str(), dst.c_str(), 0)) return RenameOutcome::Ok;
    // The error code must be read before another system call can overwrite it.
    switch (GetLastError()) {
        case ERROR_ALREADY_EXISTS:
        case ERROR_FILE_EXISTS:
            return RenameOutcome::DestinationExists;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return RenameOutcome::AccessDenied;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            // A missing destination folder gives the same errors as a missing source, so the
            // source is looked up again. The distinction matters: rename_attempts gives up at once
            // on SourceMissing but retries Other.
            return GetFileAttributesW(src.c_str()) == INVALID_FILE_ATTRIBUTES ? RenameOutcome::SourceMissing
                                                                              : RenameOutcome::Other;
        default:
            return RenameOutcome::Other;
    }
}

std::optional<std::vector<FolderEntry>> list_folder(
    const std::filesystem::path& folder, const std::function<bool(std::string_view name)>& want_size) {
    // One call per batch of names that brings the sizes along, instead of one query per file.
    // FFmpeg has closed its files by the time the sizes are compared, so the directory's record
    // of them is current.
    WIN32_FIND_DATAW data;
    const HANDLE find = FindFirstFileExW((folder / L"*").c_str(), FindExInfoBasic, &data,
                                         FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        // No match at all means an empty listing; other failures, such as a missing folder, give
        // no listing.
        if (GetLastError() == ERROR_FILE_NOT_FOUND) return std::vector<FolderEntry>{};
        return std::nullopt;
    }
    std::vector<FolderEntry> entries;
    do {
        const std::wstring_view wide_name = data.cFileName;
        if (wide_name == L"." || wide_name == L"..") continue;
        FolderEntry item;
        item.name = utf8_from_wide(std::wstring(wide_name));
        item.is_directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        item.is_regular_file = !item.is_directory && (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0;
        // An empty want_size leaves every size unset.
        if (item.is_regular_file && want_size && want_size(item.name)) {
            // The size comes in two 32-bit halves: high 1 and low 5 give 4294967301.
            item.size = (static_cast<std::uintmax_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        }
        entries.push_back(std::move(item));
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return entries;
}

bool remove_file(const std::filesystem::path& file) { return DeleteFileW(file.c_str()) != 0; }

// MAX_PATH counts the terminating null, so 260 leaves 259 characters.
std::size_t max_path_length() { return MAX_PATH - 1; }

std::optional<std::string> file_identity(const std::filesystem::path& path) {
    // Backup semantics open folders as well; no access beyond the attributes is asked for.
    const HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = GetFileInformationByHandle(handle, &info) != 0;
    // Closed before the result is tested, so a failed query leaks no handle.
    CloseHandle(handle);
    if (!ok) return std::nullopt;
    // Volume and file index together identify the file, so two hard links to it give equal text.
    // Serial 7, high 1 and low 2 give "7:4294967298".
    return std::to_string(info.dwVolumeSerialNumber) + ":" +
           std::to_string((static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
}

bool name_starts_with(std::string_view name, std::string_view prefix) {
    return name.size() >= prefix.size() && same_name_ignoring_case(name.substr(0, prefix.size()), prefix);
}

bool name_ends_with(std::string_view name, std::string_view suffix) {
    // The size test comes first because the subtraction below would wrap around for a name shorter
    // than the suffix.
    return name.size() >= suffix.size() &&
           same_name_ignoring_case(name.substr(name.size() - suffix.size()), suffix);
}

std::string name_key(std::string_view name) {
    std::wstring wide = wide_from_utf8(name);
    // LCMapStringEx rejects a zero length.
    if (wide.empty()) return {};
    std::wstring upper(wide.size(), L'\0');
    const int length =
        LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(), static_cast<int>(wide.size()),
                      upper.data(), static_cast<int>(upper.size()), nullptr, nullptr, 0);
    // If the mapping fails, the key is the name itself and still tells case apart.
    if (length <= 0) return utf8_from_wide(wide);
    upper.resize(static_cast<std::size_t>(length));
    return utf8_from_wide(upper);
}

}  // namespace vidrane
