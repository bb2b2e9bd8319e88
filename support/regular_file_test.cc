// Reading files others control: what is refused (without blocking), what a
// link may reach, and how much is read of a huge one.
#include "support/regular_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/error_codes.h"
#include "testlib/huge_file.h"
#include "testlib/temp_dir.h"

namespace {

struct RegularFileTest : ::testing::Test {
  // An open that blocks would hang the test: it ends it instead.
  void SetUp() override { alarm(60); }
  void TearDown() override { alarm(0); }
  TEMP_DIR dir;
};

TEST_F(RegularFileTest, OnlyRegularFilesAreReadAndNothingBlocks) {
  dir.write("plain", "text\n");
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0700), 0);
  ASSERT_EQ(symlink(dir.file("plain").c_str(), dir.file("to_plain").c_str()), 0);
  ASSERT_EQ(symlink("/dev/zero", dir.file("to_zero").c_str()), 0);
  ASSERT_EQ(symlink(dir.file("fifo").c_str(), dir.file("to_fifo").c_str()), 0);
  struct ROW {
    const char* name;
    LINKS links;
    int result;
    const char* text;
  };
  const ROW rows[] = {
      {"plain", LINKS::REFUSE, 0, "text\n"},
      {"plain", LINKS::FOLLOW, 0, "text\n"},
      {"fifo", LINKS::REFUSE, ERR_FOPEN, ""},
      {"fifo", LINKS::FOLLOW, ERR_FOPEN, ""},
      {"folder", LINKS::FOLLOW, ERR_FOPEN, ""},
      {"to_plain", LINKS::REFUSE, ERR_FOPEN, ""},
      {"to_plain", LINKS::FOLLOW, 0, "text\n"},
      {"to_zero", LINKS::REFUSE, ERR_FOPEN, ""},
      {"to_zero", LINKS::FOLLOW, ERR_FOPEN, ""},
      {"to_fifo", LINKS::FOLLOW, ERR_FOPEN, ""},
      {"missing", LINKS::FOLLOW, ERR_FOPEN, ""},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(std::string(row.name) + (row.links == LINKS::FOLLOW ? " following" : ""));
    std::string text = "old";
    EXPECT_EQ(read_regular_file(dir.file(row.name).c_str(), row.links, 100, false, text),
              row.result);
    EXPECT_EQ(text, row.text);
  }
  std::string text;
  EXPECT_EQ(read_regular_file("/dev/null", LINKS::FOLLOW, 100, false, text), ERR_FOPEN);
}

TEST_F(RegularFileTest, HugeFileIsReadOnlyAsFarAsAsked) {
  // Sparse: gigabytes of zeros the file system never stores,
  // with a line at each end.
  std::string path = dir.file("huge");
  int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  const off_t size = huge_file_size();
  ASSERT_EQ(pwrite(fd, "head\n", 5, 0), 5);
  ASSERT_EQ(pwrite(fd, "tail\n", 5, size - 5), 5);
  close(fd);
  std::string text;
  ASSERT_EQ(read_regular_file(path.c_str(), LINKS::REFUSE, 5, false, text), 0);
  EXPECT_EQ(text, "head\n");
  ASSERT_EQ(read_regular_file(path.c_str(), LINKS::REFUSE, 8, true, text), 0);
  EXPECT_EQ(text, std::string("\0\0\0tail\n", 8));
  // Shorter than asked: all of it, from the start, either way.
  dir.write("short", "0.5");
  ASSERT_EQ(read_regular_file(dir.file("short").c_str(), LINKS::REFUSE, 32, true, text), 0);
  EXPECT_EQ(text, "0.5");
}

TEST_F(RegularFileTest, OpenGivesADescriptorOnlyForARegularFile) {
  dir.write("plain", "x");
  int fd = 12345;
  ASSERT_EQ(open_regular_file(dir.file("plain").c_str(), LINKS::REFUSE, fd), 0);
  EXPECT_GE(fd, 0);
  EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  close(fd);
  EXPECT_EQ(open_regular_file(dir.path().c_str(), LINKS::FOLLOW, fd), ERR_FOPEN);
  EXPECT_EQ(fd, -1);
}

}  // namespace
