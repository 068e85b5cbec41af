#include <windows.h>

#include "common/path_text.h"
#include "common/wide_text.h"
#include "extract/target_lock.h"

namespace vidrane {

namespace {

class WindowsTargetLock : public TargetLock {
public:
    WindowsTargetLock(HANDLE handle, bool was_there) : handle_(handle), was_there_(was_there) {}
    ~WindowsTargetLock() override {
        if (finished_) {
            // Deleted as the handle closes, while no one else can have it open.
            FILE_DISPOSITION_INFO disposition{};
            disposition.DeleteFile = TRUE;
            SetFileInformationByHandle(handle_, FileDispositionInfo, &disposition, sizeof disposition);
        }
        CloseHandle(handle_);
    }
    WindowsTargetLock(const WindowsTargetLock&) = delete;
    WindowsTargetLock& operator=(const WindowsTargetLock&) = delete;

    bool file_was_there() const override { return was_there_; }
    void mark_finished() override { finished_ = true; }

private:
    HANDLE handle_;
    bool was_there_;
    bool finished_ = false;
};

}  // namespace

TargetLockResult try_lock_target(const std::filesystem::path& output_dir, const std::string& base_name) {
    const std::filesystem::path file = output_dir / path_from_utf8(target_lock_file_name(base_name));
    TargetLockResult result;
    // Opened without sharing: while this handle is open no other open succeeds, and the system
    // closes it with the process however that ends. Handles are not inherited by children.
    const HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
            result.status = TargetLockStatus::HeldByAnother;
        } else {
            result.error = windows_error_text(error);
        }
        return result;
    }
    const bool was_there = GetLastError() == ERROR_ALREADY_EXISTS;
    result.status = TargetLockStatus::Acquired;
    result.lock = std::make_unique<WindowsTargetLock>(handle, was_there);
    return result;
}

}  // namespace vidrane
