// Tests of the lock file. fcntl locks belong to a process, so the rival
// holder runs in a forked child that reports over a pipe.
#include "support/exclusive_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "support/error_codes.h"
#include "support/filesys.h"
#include "testlib/fake_clock.h"
#include "testlib/temp_dir.h"

namespace {

// A child process that takes the lock when told, reports the result of each
// attempt, and keeps its object (and descriptor) between attempts.
struct RIVAL {
  // If a pipe or the fork fails, pid stays -1, which is why the tests assert pid > 0 before asking
  // anything. The child inherits the parent's descriptors but not its fcntl locks, so it competes
  // as a separate process.
  explicit RIVAL(const std::string& path) {
    if (pipe(to_child) != 0 || pipe(from_child) != 0) return;
    pid = fork();
    if (pid == 0) {
      // The child must drop its own copy of the command pipe's write end. Otherwise its read would
      // never see end of file and the destructor's waitpid would hang.
      close(to_child[1]);
      close(from_child[0]);
      EXCLUSIVE_LOCK lock;
      char cmd;
      while (read(to_child[0], &cmd, 1) == 1) {
        int r = cmd == 'l' ? lock.lock(path.c_str()) : lock.unlock(path.c_str());
        if (write(from_child[1], &r, sizeof(r)) != sizeof(r)) break;
      }
      // Leaves without running exit handlers or the destructors of the objects copied from the
      // parent by fork, which belong to the parent's test.
      _exit(0);
    }
    close(to_child[0]);
    close(from_child[1]);
  }
  // Closing the command pipe is the stop signal: the child's read returns 0, its loop ends and
  // waitpid collects it. The close must come before the wait.
  ~RIVAL() {
    close(to_child[1]);
    close(from_child[0]);
    if (pid > 0) waitpid(pid, nullptr, 0);
  }
  // Returns 1 when the pipe itself fails. The lock's own results are 0 or negative codes, so 1
  // cannot be mistaken for one of them.
  int ask(char cmd) {
    int r = 1;
    if (write(to_child[1], &cmd, 1) != 1) return 1;
    if (read(from_child[0], &r, sizeof(r)) != sizeof(r)) return 1;
    return r;
  }
  int lock() { return ask('l'); }
  int unlock() { return ask('u'); }

  pid_t pid = -1;
  int to_child[2] = {-1, -1};
  int from_child[2] = {-1, -1};
};

TEST(ExclusiveLock, NewObjectHoldsNothing) {
  EXCLUSIVE_LOCK lock;
  EXPECT_EQ(lock.fd, -1);
  EXPECT_FALSE(lock.locked);
}

TEST(ExclusiveLock, SecondProcessIsRefusedUntilTheHolderUnlocks) {
  FAKE_CLOCK clock;
  SCOPED_CLOCK scope(&clock);
  TEMP_DIR dir;
  std::string path = dir.file("tarvo_lockfile");
  EXCLUSIVE_LOCK holder;
  ASSERT_EQ(holder.lock(path.c_str()), 0);
  EXPECT_TRUE(holder.locked);
  EXPECT_TRUE(is_file(path.c_str()));

  RIVAL rival(path);
  ASSERT_GT(rival.pid, 0);
  EXPECT_EQ(rival.lock(), ERR_FCNTL);
  EXPECT_EQ(rival.lock(), ERR_FCNTL) << "the refused rival may ask again";

  EXPECT_EQ(holder.unlock(path.c_str()), 0);
  EXPECT_EQ(holder.fd, -1);
  EXPECT_FALSE(holder.locked);
  EXPECT_FALSE(link_exists(path.c_str())) << "the holder deletes the file";
  // The rival's descriptor still refers to the file just deleted, so it locks that file and not a
  // new one at the path.
  EXPECT_EQ(rival.lock(), 0) << "the kept descriptor now gets the lock";
}

TEST(ExclusiveLock, RefusedProcessDoesNotDeleteTheHoldersFile) {
  FAKE_CLOCK clock;
  SCOPED_CLOCK scope(&clock);
  TEMP_DIR dir;
  std::string path = dir.file("tarvo_lockfile");
  EXCLUSIVE_LOCK holder;
  ASSERT_EQ(holder.lock(path.c_str()), 0);
  RIVAL rival(path);
  ASSERT_GT(rival.pid, 0);
  EXPECT_EQ(rival.lock(), ERR_FCNTL);
  // The rival's locked flag is false after the refusal, so its unlock closes the descriptor and
  // skips the deletion, yet still returns 0.
  EXPECT_EQ(rival.unlock(), 0);
  EXPECT_TRUE(is_file(path.c_str()));
  // This child also inherits the write end of the first rival's command pipe. Destruction in
  // reverse order ends the third process first, so the first rival can then see end of file.
  RIVAL third(path);
  EXPECT_EQ(third.lock(), ERR_FCNTL) << "still held";
}

TEST(ExclusiveLock, DestroyingTheObjectReleasesTheLockAndKeepsTheFile) {
  TEMP_DIR dir;
  std::string path = dir.file("lock");
  {
    EXCLUSIVE_LOCK holder;
    ASSERT_EQ(holder.lock(path.c_str()), 0);
  }
  EXPECT_TRUE(is_file(path.c_str()));
  // Forked only after the holder's scope has ended, so the child has no inherited copy of its
  // descriptor and opens the surviving file afresh.
  RIVAL rival(path);
  EXPECT_EQ(rival.lock(), 0);
}

TEST(ExclusiveLock, DescriptorIsNotInheritedByPrograms) {
  TEMP_DIR dir;
  EXCLUSIVE_LOCK lock;
  ASSERT_EQ(lock.lock(dir.file("lock").c_str()), 0);
  EXPECT_TRUE(fcntl(lock.fd, F_GETFD) & FD_CLOEXEC);
}

TEST(ExclusiveLock, UnopenableFileGivesOpenError) {
  TEMP_DIR dir;
  EXCLUSIVE_LOCK lock;
  EXPECT_EQ(lock.lock(dir.file("no/such/dir/lock").c_str()), ERR_OPEN);
  EXPECT_EQ(lock.fd, -1);
  EXPECT_FALSE(lock.locked);
}

}  // namespace
