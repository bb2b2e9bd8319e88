// Existence tests and the retrying open, with the random delays on a fake
// clock.
#include "support/file_open.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testlib/fake_clock.h"
#include "testlib/temp_dir.h"

namespace {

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

}  // namespace
