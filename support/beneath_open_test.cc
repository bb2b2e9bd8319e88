// Files below a directory someone else writes: what the walk lets through
// and what it refuses, with the host file behind every refused case left
// unread.
#include "support/beneath_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "testlib/temp_dir.h"

namespace {

// Runs the walk beneath a directory against a real temporary tree. SetUp puts a "shared" directory
// beside a "host" one and opens a descriptor on the first; the tests hand that descriptor to the
// functions that take a relative path. A test that needs links, a FIFO or a second name adds them
// itself before it asks.
struct BeneathOpenTest : ::testing::Test {
  void SetUp() override {
    ASSERT_EQ(0, mkdir(dir.file("shared").c_str(), 0755));
    ASSERT_EQ(0, mkdir(dir.file("shared/sub").c_str(), 0755));
    ASSERT_EQ(0, mkdir(dir.file("host").c_str(), 0755));
    dir.write("host/secret", "0.75\n");
    dir.write("shared/plain", "0.5\n");
    dir.write("shared/sub/plain", "0.25\n");
    shared = open_directory_nofollow(dir.file("shared").c_str());
    ASSERT_GE(shared, 0);
  }
  void TearDown() override { close(shared); }
  std::string read_all(int fd) {
    std::string text;
    char buf[64];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    return text;
  }

  TEMP_DIR dir;
  // Stays -1 when SetUp stops early; TearDown still runs then, and close(-1) merely fails with
  // EBADF.
  int shared = -1;
};

TEST_F(BeneathOpenTest, PlainFilesAtAnyDepthAreOpened) {
  // The last path splits into ".", "sub", "" and "plain"; the first and third are dropped, so it
  // walks exactly like the second.
  for (const char* path : {"plain", "sub/plain", "./sub//plain"}) {
    SCOPED_TRACE(path);
    int fd;
    ASSERT_EQ(BENEATH::OK, open_file_beneath(shared, path, fd));
    EXPECT_NE("", read_all(fd));
    close(fd);
    EXPECT_EQ(BENEATH::OK, stat_beneath(shared, path));
  }
}

TEST_F(BeneathOpenTest, EveryWayOutIsRefused) {
  ASSERT_EQ(0, symlink(dir.file("host/secret").c_str(), dir.file("shared/file_link").c_str()));
  ASSERT_EQ(0, symlink(dir.file("host").c_str(), dir.file("shared/dir_link").c_str()));
  ASSERT_EQ(0, symlink("../host", dir.file("shared/sub/relative_dir_link").c_str()));
  // Raises the link count of host/secret to 2, which is all that judge can see of a hard link: the
  // file is otherwise an ordinary regular one.
  ASSERT_EQ(0, link(dir.file("host/secret").c_str(), dir.file("shared/hard_link").c_str()));
  ASSERT_EQ(0, mkfifo(dir.file("shared/fifo").c_str(), 0644));
  struct ROW {
    const char* path;
    BENEATH result;
  };
  // A ".." is refused while the path is split, before any directory is opened.
  // "plain/below_a_file" fails with ENOTDIR at "plain", and since that is no link the result stays
  // ABSENT.
  const ROW rows[] = {
      {"file_link", BENEATH::LINK},
      // The last component is a plain file of the host: only the walk
      // sees the link.
      {"dir_link/secret", BENEATH::LINK},
      {"sub/relative_dir_link/secret", BENEATH::LINK},
      {"hard_link", BENEATH::MANY_NAMES},
      // Opening a FIFO without a writer would wait for ever.
      {"fifo", BENEATH::NOT_REGULAR},
      {"sub", BENEATH::NOT_REGULAR},
      {"../host/secret", BENEATH::BAD_PATH},
      {"sub/../../host/secret", BENEATH::BAD_PATH},
      {"/etc/passwd", BENEATH::BAD_PATH},
      {"", BENEATH::BAD_PATH},
      {"missing", BENEATH::ABSENT},
      {"missing/plain", BENEATH::ABSENT},
      {"plain/below_a_file", BENEATH::ABSENT},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.path);
    // A value other than -1, so that the check below shows the call itself reset fd, even for a
    // path refused before the walk.
    int fd = 99;
    EXPECT_EQ(row.result, open_file_beneath(shared, row.path, fd));
    EXPECT_EQ(-1, fd);
    EXPECT_EQ(row.result, stat_beneath(shared, row.path));
  }
}

TEST_F(BeneathOpenTest, AFileSwappedAfterTheLookIsCheckedOnceOpened) {
  int fd = open(dir.file("shared/plain").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(BENEATH::OK, check_opened_file(fd));
  // The count belongs to the file, not to the descriptor, so the fstat on the already open fd goes
  // from 1 name to 2.
  ASSERT_EQ(0, link(dir.file("shared/plain").c_str(), dir.file("host/second_name").c_str()));
  EXPECT_EQ(BENEATH::MANY_NAMES, check_opened_file(fd));
  close(fd);
}

TEST_F(BeneathOpenTest, TheDirectoryItselfIsNotReachedThroughALink) {
  ASSERT_EQ(0, symlink(dir.file("host").c_str(), dir.file("shared_link").c_str()));
  // The link leads to a real directory, so only O_NOFOLLOW makes this fail; the plain file below
  // is refused by O_DIRECTORY.
  EXPECT_LT(open_directory_nofollow(dir.file("shared_link").c_str()), 0);
  EXPECT_LT(open_directory_nofollow(dir.file("shared/plain").c_str()), 0);
}

TEST_F(BeneathOpenTest, TheParentIsGivenWithTheLastName) {
  int parent;
  std::string leaf;
  // The last name need not exist: only "sub" is opened, and "new_file" is handed back unexamined.
  ASSERT_EQ(BENEATH::OK, open_parent_beneath(shared, "sub/new_file", parent, leaf));
  EXPECT_EQ("new_file", leaf);
  int fd = openat(parent, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd, 0);
  close(fd);
  close(parent);
  // Looking by full path shows that the descriptor really was that of shared/sub.
  struct stat st;
  EXPECT_EQ(0, stat(dir.file("shared/sub/new_file").c_str(), &st));
}

TEST(BeneathFaultText, RefusalsAreNamedAndPlainResultsAreNot) {
  EXPECT_STREQ("", beneath_fault_text(BENEATH::OK));
  EXPECT_STREQ("", beneath_fault_text(BENEATH::ABSENT));
  EXPECT_STRNE("", beneath_fault_text(BENEATH::MANY_NAMES));
  EXPECT_STRNE(beneath_fault_text(BENEATH::LINK), beneath_fault_text(BENEATH::MANY_NAMES));
}

}  // namespace
