// Whole-file writes into the shared folder: the file appears complete, no
// temporary is left, names stay inside the folder, and failures to mount or
// write are reported with nothing left behind.
#include "guest/share_files.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include "testlib/temp_dir.h"

namespace {

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (struct dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") out.push_back(n);
  }
  closedir(d);
  return out;
}

class ShareFiles : public ::testing::Test {
 protected:
  void SetUp() override { options.share = dir.path(); }
  TEMP_DIR dir;
  GUEST_OPTIONS options;
  std::string error;
};

TEST_F(ShareFiles, WritesTheWholeBodyAndNoTemporary) {
  ASSERT_EQ(write_share_file(options, "trickle_up", "line 1\nline 2\n", error), 0) << error;
  EXPECT_EQ(dir.read("trickle_up"), "line 1\nline 2\n");
  // Replacing keeps one file with the new body.
  ASSERT_EQ(write_share_file(options, "trickle_up", "2", error), 0) << error;
  EXPECT_EQ(dir.read("trickle_up"), "2");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"trickle_up"});
  ASSERT_EQ(write_share_file(options, "out/sub/done", "", error), 0) << error;
  EXPECT_EQ(entries(dir.file("out/sub")), std::vector<std::string>{"done"});
}

TEST_F(ShareFiles, NamesMustStayInsideTheFolder) {
  for (const char* name : {"", "/etc/passwd", "../escape", "a/../../b", "a//b", "a/"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(write_share_file(options, name, "x", error), SHARE_BAD_NAME);
  }
  EXPECT_TRUE(entries(dir.path()).empty());
}

TEST_F(ShareFiles, WriteFailureIsReported) {
  // A file where the folder should be: root cannot write below it either.
  dir.write("plain", "");
  options.share = dir.file("plain");
  EXPECT_EQ(write_share_file(options, "trigger", "x", error), SHARE_WRITE_FAILED);
  EXPECT_NE(error.find("plain/trigger"), std::string::npos) << error;
}

TEST_F(ShareFiles, MountFailureWritesNothing) {
  // No 9p transport offers this tag, with or without the right to mount.
  options.mount = SHARE_MOUNT::ninep;
  options.share = dir.file("mnt");
  options.share_tag = "corvane_no_such_tag";
  EXPECT_EQ(write_share_file(options, "trigger", "x", error), SHARE_MOUNT_FAILED);
  EXPECT_NE(error.find("mount corvane_no_such_tag on"), std::string::npos) << error;
  EXPECT_TRUE(entries(dir.file("mnt")).empty());
}

}  // namespace
