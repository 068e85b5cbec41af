/*
 * Checks the lock that lets one run at a time work on a target, named by a folder and a base name.
 * The lock file does two jobs: while held it shuts out other holders, and once released its
 * presence tells the next run that the previous one did not finish. The tests walk through release
 * with and without the finished mark, a missing folder, and on POSIX systems a holder that is
 * killed.
 */
#include "extract/target_lock.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "support/temp_dir.h"

namespace vidrane {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

TEST(TargetLock, OneHolderPerTargetAndTheFileMarksAnUnfinishedRun) {
    TempDir dir;
    const fs::path file = dir.path() / "clip.vidrane-lock";

    TargetLockResult first = try_lock_target(dir.path(), "clip");
    ASSERT_EQ(first.status, TargetLockStatus::Acquired) << first.error;
    // The flag tells what was found before locking, so it is false although the file exists by
    // now.
    EXPECT_FALSE(first.lock->file_was_there());
    EXPECT_TRUE(fs::exists(file));
    // Another holder, even in this process, is refused at once; other targets are free.
    EXPECT_EQ(try_lock_target(dir.path(), "clip").status, TargetLockStatus::HeldByAnother);
    TargetLockResult other = try_lock_target(dir.path(), "clip (2)");
    EXPECT_EQ(other.status, TargetLockStatus::Acquired) << other.error;

    // Released unfinished: the file stays and tells the next run.
    first.lock.reset();
    EXPECT_TRUE(fs::exists(file));
    TargetLockResult second = try_lock_target(dir.path(), "clip");
    ASSERT_EQ(second.status, TargetLockStatus::Acquired) << second.error;
    EXPECT_TRUE(second.lock->file_was_there());

    // Released finished: the file goes.
    second.lock->mark_finished();
    second.lock.reset();
    EXPECT_FALSE(fs::exists(file));
    TargetLockResult third = try_lock_target(dir.path(), "clip");
    ASSERT_EQ(third.status, TargetLockStatus::Acquired) << third.error;
    EXPECT_FALSE(third.lock->file_was_there());
}

TEST(TargetLock, AFolderThatIsNotThereFailsWithTheSystemsMessage) {
    TempDir dir;
    const TargetLockResult result = try_lock_target(dir.path() / "missing", "clip");
    EXPECT_EQ(result.status, TargetLockStatus::Failed);
    EXPECT_FALSE(result.error.empty());
}

#ifndef _WIN32
TEST(TargetLock, TheLockGoesWithAProcessThatIsKilled) {
    TempDir dir;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Locked after the fork, so the child is the only holder; it leaves through _exit, which
        // skips destructors and the rest of the test run.
        TargetLockResult held = try_lock_target(dir.path(), "clip");
        const char sign = held.status == TargetLockStatus::Acquired ? 'y' : 'n';
        if (::write(ready[1], &sign, 1) != 1) ::_exit(2);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char sign = 0;
    // With the parent's write end closed, a child that ends without writing gives 0 here instead
    // of a read that blocks forever.
    ASSERT_EQ(::read(ready[0], &sign, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(sign, 'y');
    EXPECT_EQ(try_lock_target(dir.path(), "clip").status, TargetLockStatus::HeldByAnother);

    ::kill(child, SIGKILL);
    // kill only sends the signal; waiting makes sure the child has ended before the lock is tried
    // again.
    int status = 0;
    ::waitpid(child, &status, 0);
    const TargetLockResult after = try_lock_target(dir.path(), "clip");
    ASSERT_EQ(after.status, TargetLockStatus::Acquired) << after.error;
    EXPECT_TRUE(after.lock->file_was_there()) << "the killed run did not finish";
}
#endif

}  // namespace
}  // namespace vidrane
