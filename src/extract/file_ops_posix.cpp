/*
 * Carries out the file operations with POSIX and Linux system calls, whose failures come back as
 * an outcome, false or an empty optional. A rename tries up to three methods in turn, from one
 * atomic kernel call down to a test followed by a plain rename. It moves on only when an error
 * suggests that the method is not available; other errors become an outcome at once.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>

#include "extract/file_ops.h"

namespace vidrane {

namespace {

RenameOutcome outcome_from_errno(int error, const std::filesystem::path& src) {
    switch (error) {
        case EEXIST:
        case ENOTEMPTY:
            return RenameOutcome::DestinationExists;
        case EACCES:
        case EPERM:
            return RenameOutcome::AccessDenied;
        case ENOENT: {
            // ENOENT also means a missing destination folder; only a missing source is final.
            struct stat info {};
            // lstat does not follow links, so a source that is a dangling link still counts as
            // present.
            return ::lstat(src.c_str(), &info) != 0 ? RenameOutcome::SourceMissing : RenameOutcome::Other;
        }
        default:
            return RenameOutcome::Other;
    }
}

// These errors are taken to mean that the method is missing, so the next one is tried; EEXIST, for
// example, is final.
bool unsupported(int error) { return error == ENOSYS || error == EINVAL || error == EOPNOTSUPP; }

}  // namespace

RenameOutcome rename_no_replace(const std::filesystem::path& src, const std::filesystem::path& dst) {
#ifdef SYS_renameat2
    constexpr unsigned rename_noreplace = 1U;  // RENAME_NOREPLACE
    if (::syscall(SYS_renameat2, AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), rename_noreplace) == 0) {
        return RenameOutcome::Ok;
    }
    if (!unsupported(errno)) return outcome_from_errno(errno, src);
#endif
    // Kernels or file systems without RENAME_NOREPLACE: a hard link fails when dst exists.
    if (::link(src.c_str(), dst.c_str()) == 0) {
        ::unlink(src.c_str());
        return RenameOutcome::Ok;
    }
    const int link_error = errno;
    // link also gives EPERM for a folder on Linux, so folders go on to the last method too.
    if (link_error != EPERM && !unsupported(link_error)) return outcome_from_errno(link_error, src);
    // No hard links either (FAT, some network shares): test, then rename; the gap is tiny.
    struct stat info {};
    if (::lstat(dst.c_str(), &info) == 0) return RenameOutcome::DestinationExists;
    if (::rename(src.c_str(), dst.c_str()) == 0) return RenameOutcome::Ok;
    return outcome_from_errno(errno, src);
}

std::optional<std::vector<FolderEntry>> list_folder(
    const std::filesystem::path& folder, const std::function<bool(std::string_view name)>& want_size) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return std::nullopt;
    const int dir_fd = ::dirfd(dir);
    std::vector<FolderEntry> entries;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        FolderEntry item;
        item.name = std::string(name);
        // Calling an empty std::function would throw, so it is tested first; without a filter no
        // size is taken.
        const bool wanted = want_size && want_size(name);
        // The entry's own type saves a query, except for links (followed) and unknown types.
        struct stat info {};
        // Looking up relative to the open folder makes the working directory irrelevant. A
        // dangling link fails here and is still listed, with both type flags false and no size.
        const bool measured = (wanted || entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) &&
                              ::fstatat(dir_fd, entry->d_name, &info, 0) == 0;
        if (measured) {
            item.is_directory = S_ISDIR(info.st_mode);
            item.is_regular_file = S_ISREG(info.st_mode);
            if (wanted && item.is_regular_file) item.size = static_cast<std::uintmax_t>(info.st_size);
        } else {
            item.is_directory = entry->d_type == DT_DIR;
            item.is_regular_file = entry->d_type == DT_REG;
        }
        entries.push_back(std::move(item));
    }
    ::closedir(dir);
    return entries;
}

// unlink refuses folders, and on a link it removes the link, not its target.
bool remove_file(const std::filesystem::path& file) { return ::unlink(file.c_str()) == 0; }

// PATH_MAX counts the closing null byte: 4096 leaves 4095.
std::size_t max_path_length() { return PATH_MAX - 1; }

std::optional<std::string> file_identity(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    // The colon keeps the pairs apart: device 1 with inode 23 and device 12 with inode 3 would
    // otherwise both read "123".
    return std::to_string(static_cast<std::uintmax_t>(info.st_dev)) + ":" +
           std::to_string(static_cast<std::uintmax_t>(info.st_ino));
}

bool name_starts_with(std::string_view name, std::string_view prefix) { return name.starts_with(prefix); }

bool name_ends_with(std::string_view name, std::string_view suffix) { return name.ends_with(suffix); }

std::string name_key(std::string_view name) { return std::string(name); }

}  // namespace vidrane
