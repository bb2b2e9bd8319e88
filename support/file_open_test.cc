// Existence tests and the retrying open, with the random delays on a fake
// clock.
#include "support/file_open.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "testlib/fake_clock.h"
#include "testlib/temp_dir.h"

namespace {

// Exercises the existence tests on real files and links, then the retrying open on its different
// outcomes: a missing file, a failure that is not retried, success, and interruption by a signal.
// A fake clock records the requested pauses, so the tests count delays as well as checking the
// result. The interruption tests share a fixture that blocks an open on a FIFO while a second
// thread sends signals to the opening thread.
TEST(PathTests, FilesDirectoriesAndLinks) {
  TEMP_DIR dir;
  dir.write("plain", "x");
  ASSERT_EQ(0, symlink("plain", dir.file("good_link").c_str()));
  ASSERT_EQ(0, symlink("missing", dir.file("dangling").c_str()));
  struct Row {
    const char* name;
    bool exists;
    bool link;
  } rows[] = {
      {"plain", true, false},
      {"good_link", true, true},
      {"dangling", false, true},
      {"missing", false, false},
      {"", true, false},  // the directory itself
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string path = *r.name ? dir.file(r.name) : dir.path();
    EXPECT_EQ(r.exists, path_exists(path));
    EXPECT_EQ(r.link, is_symlink(path.c_str()));
  }
}

TEST(OpenFileRetrying, MissingFileForReadFailsWithoutDelay) {
  FAKE_CLOCK clock;
  SCOPED_CLOCK use(&clock);
  TEMP_DIR dir;
  EXPECT_EQ(nullptr, open_file_retrying(dir.file("missing"), "r"));
  EXPECT_EQ(nullptr, open_file_retrying(dir.file("missing"), "r+"));
  EXPECT_TRUE(clock.sleeps.empty());
}

TEST(OpenFileRetrying, OtherFailureCostsOneDelayOfAtMostASecond) {
  FAKE_CLOCK clock;
  SCOPED_CLOCK use(&clock);
  TEMP_DIR dir;
  // Mode "w" skips the existence check, so fopen itself fails on the missing parent directory.
  // That costs one pause, and errno must still be ENOENT after it.
  EXPECT_EQ(nullptr, open_file_retrying(dir.file("no/such/dir/f"), "w"));
  ASSERT_EQ(1u, clock.sleeps.size());
  EXPECT_GE(clock.sleeps[0], 0.0);
  EXPECT_LE(clock.sleeps[0], 1.0);
  EXPECT_EQ(ENOENT, errno);
}

TEST(OpenFileRetrying, OpenedStreamIsCloseOnExec) {
  FAKE_CLOCK clock;
  SCOPED_CLOCK use(&clock);
  TEMP_DIR dir;
  // "w" comes first because it creates the file that the two read modes need.
  const char* modes[] = {"w", "a", "r", "r+"};
  for (const char* mode : modes) {
    SCOPED_TRACE(mode);
    FILE* f = open_file_retrying(dir.file("f"), mode);
    ASSERT_NE(nullptr, f);
    int flags = fcntl(fileno(f), F_GETFD);
    EXPECT_NE(0, flags & FD_CLOEXEC);
    fclose(f);
  }
  EXPECT_TRUE(clock.sleeps.empty());
}

// An empty handler is enough: a caught signal interrupts a blocking open, while an ignored one
// would not.
void on_signal(int) {}

// Opening a FIFO for writing blocks until a reader comes; a signal without
// SA_RESTART cuts the open short with EINTR, the one failure that is tried
// again.
struct INTERRUPTED_OPEN : ::testing::Test {
  void SetUp() override {
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    ASSERT_EQ(0, sigaction(SIGUSR1, &sa, &old_action));
  }
  void TearDown() override { sigaction(SIGUSR1, &old_action, nullptr); }

  // Interrupts the main thread every few milliseconds until done; opens the
  // reader end after `signals` interrupts when signals > 0.
  void interrupt(pthread_t target, int signals) {
    for (int sent = 0; !done; sent++) {
      if (signals > 0 && sent == signals && reader < 0) {
        // With signals at 2, two signals go out before the reader opens. O_NONBLOCK lets this open
        // return at once even when no writer is present.
        reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      }
      pthread_kill(target, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // The order of the members matters: the clock exists before the scope that points to it, and the
  // directory before the FIFO path built from it.
  FAKE_CLOCK clock;
  SCOPED_CLOCK use{&clock};
  TEMP_DIR dir;
  std::string fifo = dir.file("fifo");
  struct sigaction old_action = {};
  std::atomic<bool> done{false};
  int reader = -1;
};

TEST_F(INTERRUPTED_OPEN, IsTriedAgainAfterADelay) {
  pthread_t self = pthread_self();
  std::thread t([&] { interrupt(self, 2); });
  FILE* f = open_file_retrying(fifo, "w");
  done = true;
  t.join();
  // Asserted only after the join, since an early return with the thread still running would end
  // the whole program.
  ASSERT_NE(nullptr, f);
  EXPECT_NE(0, fcntl(fileno(f), F_GETFD) & FD_CLOEXEC);
  EXPECT_GE(clock.sleeps.size(), 1u);
  EXPECT_LE(clock.sleeps.size(), static_cast<size_t>(kOpenRetries));
  fclose(f);
  if (reader >= 0) close(reader);
}

TEST_F(INTERRUPTED_OPEN, GivesUpAfterTheLastRetry) {
  pthread_t self = pthread_self();
  std::thread t([&] { interrupt(self, 0); });
  FILE* f = open_file_retrying(fifo, "w");
  // Saved at once, because the join may change errno.
  int err = errno;
  done = true;
  t.join();
  EXPECT_EQ(nullptr, f);
  EXPECT_EQ(EINTR, err);
  // Six opens are interrupted, the first and five retries, with a pause before each retry and none
  // after the last failure.
  ASSERT_EQ(static_cast<size_t>(kOpenRetries), clock.sleeps.size());
  for (double d : clock.sleeps) {
    EXPECT_GE(d, 0.0);
    EXPECT_LE(d, 1.0);
  }
}

}  // namespace
