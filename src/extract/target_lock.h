#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace vidrane {

// "{base_name}.vidrane-lock": the file a run holds locked in a stills folder while it writes
// that video's outputs. The system drops the lock with the process, however it ends, so a lock
// is never stale; the file itself stays when a run does not finish, and marks the folder as
// unfinished for the next run.
std::string target_lock_file_name(const std::string& base_name);

// A held lock on one output target (stills folder + base name). Never shared with a child
// process. Releasing it keeps the file unless `mark_finished` was called.
class TargetLock {
public:
    virtual ~TargetLock() = default;
    // The file was there before this run took the lock: an earlier run did not finish.
    virtual bool file_was_there() const = 0;
    // The run has made the target whole: the file goes when the lock is released.
    virtual void mark_finished() = 0;
};

enum class TargetLockStatus { Acquired, HeldByAnother, Failed };

struct TargetLockResult {
    TargetLockStatus status = TargetLockStatus::Failed;
    std::unique_ptr<TargetLock> lock;  // when Acquired
    std::string error;                 // when Failed: the system's message
};

// Takes the lock without waiting: HeldByAnother when another run (in this process or another)
// holds it. The folder must exist.
TargetLockResult try_lock_target(const std::filesystem::path& output_dir, const std::string& base_name);

}  // namespace vidrane
