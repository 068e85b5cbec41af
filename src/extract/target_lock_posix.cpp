#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/path_text.h"
#include "extract/target_lock.h"

namespace vidrane {

namespace {

class PosixTargetLock : public TargetLock {
public:
    PosixTargetLock(int fd, std::filesystem::path file, bool was_there)
        : fd_(fd), file_(std::move(file)), was_there_(was_there) {}
    ~PosixTargetLock() override {
        // Unlinked while still locked: a run that opened the file meanwhile finds it gone when
        // it checks after locking, and starts over with a new file.
        if (finished_) ::unlink(file_.c_str());
        ::close(fd_);
    }
    PosixTargetLock(const PosixTargetLock&) = delete;
    PosixTargetLock& operator=(const PosixTargetLock&) = delete;

    bool file_was_there() const override { return was_there_; }
    void mark_finished() override { finished_ = true; }

private:
    int fd_;
    std::filesystem::path file_;
    bool was_there_;
    bool finished_ = false;
};

bool same_file(int fd, const std::filesystem::path& file) {
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && ::stat(file.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

}  // namespace

TargetLockResult try_lock_target(const std::filesystem::path& output_dir, const std::string& base_name) {
    const std::filesystem::path file = output_dir / path_from_utf8(target_lock_file_name(base_name));
    TargetLockResult result;
    // A run that finishes unlinks the file it holds; whoever locked that old file meanwhile tries
    // again on the new one. Few rounds are ever needed.
    for (int attempt = 0; attempt < 8; ++attempt) {
        bool was_there = false;
        int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno == EEXIST) {
            was_there = true;
            fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
            if (fd < 0 && errno == ENOENT) continue;
        }
        if (fd < 0) {
            result.error = std::strerror(errno);
            return result;
        }
        // flock belongs to the open file, so another open of the same file in this process
        // conflicts as well, and the lock goes with the last descriptor (close-on-exec keeps
        // children from holding one).
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK) {
                result.status = TargetLockStatus::HeldByAnother;
            } else {
                result.error = std::strerror(error);
            }
            return result;
        }
        if (!same_file(fd, file)) {
            ::close(fd);
            continue;
        }
        result.status = TargetLockStatus::Acquired;
        result.lock = std::make_unique<PosixTargetLock>(fd, file, was_there);
        return result;
    }
    result.error = "the lock file kept changing";
    return result;
}

}  // namespace vidrane
