// Tests of the checks on shared-directory names from the job file.
#include "driver/shared_names.h"

#include <string>

#include <gtest/gtest.h>

#include "support/error_codes.h"
#include "vbox/vbox_machine.h"

namespace {

TEST(SharedNamesTest, OnlyPlainEntriesPass) {
  struct ROW {
    const char* name;
    std::string value;
    int expected;
  };
  const ROW rows[] = {
      {"plain", "trickle.txt", 0},
      {"dots inside", "a..b", 0},
      {"hidden", ".done", 0},
      {"empty", "", ERR_BAD_FILE_NAME},
      {"dot", ".", ERR_BAD_FILE_NAME},
      {"dot dot", "..", ERR_BAD_FILE_NAME},
      {"absolute", "/etc/passwd", ERR_BAD_FILE_NAME},
      {"climbs out", "../vbox_checkpoint.txt", ERR_BAD_FILE_NAME},
      {"subdirectory", "sub/file", ERR_BAD_FILE_NAME},
      {"trailing slash", "file/", ERR_BAD_FILE_NAME},
      {"embedded nul", std::string("ok\0/x", 5), ERR_BAD_FILE_NAME},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.expected, check_shared_name(row.value));
  }
}

TEST(SharedNamesTest, PathIsBuiltOnlyWhenItFits) {
  char path[16];
  EXPECT_TRUE(shared_path("done", path, sizeof path));
  EXPECT_STREQ("shared/done", path);
  EXPECT_FALSE(shared_path("..", path, sizeof path));
  EXPECT_STREQ("", path);
  // "shared/" is 7 bytes: 8 more fill 15 and the terminator the 16th.
  EXPECT_TRUE(shared_path("12345678", path, sizeof path));
  EXPECT_FALSE(shared_path("123456789", path, sizeof path));
  EXPECT_STREQ("", path);
}

TEST(SharedNamesTest, RefusedNamesAreDroppedWithOneLineEach) {
  VBOX_MACHINE vm;
  vm.copy_to_shared = {"input.dat", "../../etc/passwd", "config"};
  vm.trickle_trigger_files = {"", "t1", ".."};
  vm.completion_trigger_file = "..";
  ::testing::internal::CaptureStderr();
  drop_refused_shared_names(vm);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ((std::vector<std::string>{"input.dat", "config"}), vm.copy_to_shared);
  EXPECT_EQ((std::vector<std::string>{"t1"}), vm.trickle_trigger_files);
  EXPECT_EQ("", vm.completion_trigger_file);
  EXPECT_NE(std::string::npos,
            log.find(" NOTE: ignoring copy_to_shared '../../etc/passwd' of the job file: file "
                     "name is empty or has '..'\n"));
  EXPECT_NE(std::string::npos, log.find(" NOTE: ignoring trickle_trigger_file '' of the job file"));
  EXPECT_NE(std::string::npos,
            log.find(" NOTE: ignoring completion_trigger_file '..' of the job file"));
  size_t lines = 0;
  for (char c : log) lines += c == '\n';
  EXPECT_EQ(4u, lines);
}

TEST(SharedNamesTest, NoCompletionTriggerIsNotRefused) {
  VBOX_MACHINE vm;
  ::testing::internal::CaptureStderr();
  drop_refused_shared_names(vm);
  EXPECT_EQ("", ::testing::internal::GetCapturedStderr());
}

}  // namespace
