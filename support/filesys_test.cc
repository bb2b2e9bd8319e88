// Tests of the file-system functions on real files in temporary directories;
// waits and back-offs run on the fake clock.
#include "support/filesys.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "support/error_codes.h"
#include "testlib/fake_clock.h"
#include "testlib/run_in_child.h"
#include "testlib/temp_dir.h"

namespace {

// lstat() makes this report a link's own mode, not its target's. The mask keeps the set-id and
// sticky bits along with the permission bits and drops the file type. A path that cannot be
// examined gives 0, which is indistinguishable from a file with no permission bits at all.
mode_t mode_of(const std::string& path) {
  struct stat sb;
  if (lstat(path.c_str(), &sb) != 0) return 0;
  return sb.st_mode & 07777;
}

// An open or write failure goes unreported here, so a case that relies on the file must notice its
// absence through its own later checks. An existing file is cut to nothing first.
void write_file(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return;
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

// Runs the copy in a child under a file-size limit of 100 bytes, so that
// the limit does not outlive the case; the wait status, whose exit code is
// the copy's result negated.
int copy_with_file_size_limit(int (*copy)(const char*, const char*), const std::string& source,
                              const std::string& destination) {
  return run_in_child([&] {
    // The default action of SIGXFSZ ends the process. With the signal ignored, a write beyond the
    // limit fails with an error instead, and the copy gets to return its own code.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl = {100, 100};
    setrlimit(RLIMIT_FSIZE, &rl);
    // An exit status holds only 0 to 255, so the negative code is turned positive for the trip:
    // ERR_FWRITE (-105) leaves as 105, and the caller negates WEXITSTATUS to get -105 back.
    return -copy(source.c_str(), destination.c_str());
  });
}

// A fake clock that also runs a step when the code first sleeps, standing
// in for another process that lets go of a file during the back-off.
struct HOOKED_CLOCK : FAKE_CLOCK {
  // The base class handles the pause before the step runs, so the pause is already accounted for
  // when the step changes the files. The retrying function sees the change on its next attempt.
  void sleep_seconds(double seconds) override {
    FAKE_CLOCK::sleep_seconds(seconds);
    if (on_first_sleep) {
      // The step is copied out and the member cleared before the call. It therefore runs once,
      // even if it should sleep itself, and the function object being executed is not the one
      // being reset.
      auto step = on_first_sleep;
      on_first_sleep = nullptr;
      step();
    }
  }
  std::function<void()> on_first_sleep;
};

// Every back-off pause lies within 0..2 s, and the attempts went on until
// 5 s had passed and no longer.
void expect_five_second_back_off(const FAKE_CLOCK& clock) {
  // The check also guards back() below, which must not be called on an empty vector. A failed
  // ASSERT leaves only this helper; the calling test carries on.
  ASSERT_FALSE(clock.sleeps.empty());
  double total = 0;
  for (double s : clock.sleeps) {
    EXPECT_GE(s, 0.0);
    EXPECT_LE(s, 2.0);
    total += s;
  }
  EXPECT_GE(total, 5.0);
  // Without its last pause the total must still be under the window. Pauses of 1.5, 1.8 and 1.9
  // add up to 5.2, and to 3.3 without the last, so they pass; a fourth pause would make the
  // shorter sum 5.2 and fail.
  EXPECT_LT(total - clock.sleeps.back(), 5.0);
}

// GoogleTest builds a new fixture object for each test, so names such as "f" or "dst" can be
// reused without one test seeing another's files. at() returns a temporary string, whose c_str()
// is good only until the end of the full expression it stands in.
struct FilesysTest : ::testing::Test {
  TEMP_DIR dir;
  std::string at(const std::string& name) const { return dir.file(name); }
};

TEST_F(FilesysTest, TypeTestsTellLinksFromTheirTargets) {
  dir.write("file", "x");
  ASSERT_EQ(mkdir(at("dir").c_str(), 0755), 0);
  ASSERT_EQ(symlink(at("file").c_str(), at("link_to_file").c_str()), 0);
  ASSERT_EQ(symlink(at("dir").c_str(), at("link_to_dir").c_str()), 0);
  // The target is never created, so lstat() succeeds on this name while stat() fails. This is the
  // row that separates link_exists from the tests that follow links.
  ASSERT_EQ(symlink(at("nowhere").c_str(), at("dangling").c_str()), 0);
  struct ROW {
    const char* name;
    bool link_exists, is_file, is_file_nofollow, is_directory, is_directory_follow;
  } rows[] = {
      {"file", true, true, true, false, false},
      {"dir", true, false, false, true, true},
      {"link_to_file", true, true, false, false, false},
      {"link_to_dir", true, false, false, false, true},
      {"dangling", true, false, false, false, false},
      {"missing", false, false, false, false, false},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    // The path is kept in a named string because five calls share its c_str().
    std::string p = at(row.name);
    EXPECT_EQ(link_exists(p.c_str()), row.link_exists);
    EXPECT_EQ(is_file(p.c_str()), row.is_file);
    EXPECT_EQ(is_file_nofollow(p.c_str()), row.is_file_nofollow);
    EXPECT_EQ(is_directory(p.c_str()), row.is_directory);
    EXPECT_EQ(is_directory_follow(p.c_str()), row.is_directory_follow);
  }
}

// The "missing" row fixes a rule callers must know: a result of 1 does not prove that the
// directory exists. The "hidden" row shows that only "." and ".." are ignored, not every name that
// starts with a dot.
TEST_F(FilesysTest, DirectoryIsEmptyCountsHiddenEntriesAndCallsMissingEmpty) {
  ASSERT_EQ(mkdir(at("empty").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(at("hidden").c_str(), 0755), 0);
  dir.write("hidden/.dot", "");
  ASSERT_EQ(mkdir(at("full").c_str(), 0755), 0);
  dir.write("full/a", "");
  struct ROW {
    const char* name;
    int expected;
  } rows[] = {{"empty", 1}, {"missing", 1}, {"hidden", 0}, {"full", 0}};
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(directory_is_empty(at(row.name).c_str()), row.expected);
  }
}

TEST_F(FilesysTest, FileSizeFollowsLinksAndLeavesOutputOnFailure) {
  dir.write("f", std::string(123, 'a'));
  ASSERT_EQ(symlink(at("f").c_str(), at("l").c_str()), 0);
  double size = -1;
  EXPECT_EQ(file_size(at("f").c_str(), size), 0);
  EXPECT_EQ(size, 123.0);
  // Resetting to -1, which no file size can be, keeps the 123 of the previous call from passing as
  // the result for the link. The same value later shows that a failed call leaves the output
  // alone.
  size = -1;
  EXPECT_EQ(file_size(at("l").c_str(), size), 0);
  EXPECT_EQ(size, 123.0);
  size = -1;
  EXPECT_EQ(file_size(at("missing").c_str(), size), ERR_NOT_FOUND);
  EXPECT_EQ(size, -1.0);
}

// The flat sum is 10 + 20 = 30, and sub/c adds 30 for 60. The links would show up if they were
// followed: the file link would make the flat sum 40, and both together would make the recursive
// sum 100.
TEST_F(FilesysTest, DirectorySizeCountsRegularFilesOnly) {
  dir.write("a", std::string(10, 'a'));
  dir.write(".hidden", std::string(20, 'b'));
  ASSERT_EQ(mkdir(at("sub").c_str(), 0755), 0);
  dir.write("sub/c", std::string(30, 'c'));
  ASSERT_EQ(symlink(at("a").c_str(), at("link_to_file").c_str()), 0);
  ASSERT_EQ(symlink(at("sub").c_str(), at("link_to_dir").c_str()), 0);
  double size = -1;
  EXPECT_EQ(directory_size(dir.path().c_str(), size, false), 0);
  EXPECT_EQ(size, 30.0);
  EXPECT_EQ(directory_size(dir.path().c_str(), size, true), 0);
  EXPECT_EQ(size, 60.0);
  EXPECT_EQ(directory_size(at("missing").c_str(), size, true), ERR_OPENDIR);
  // The previous call left 60 here, so 0 shows that the output is cleared even when the directory
  // cannot be opened.
  EXPECT_EQ(size, 0.0);
}

TEST_F(FilesysTest, FilesystemSpaceOfTheTemporaryDirectory) {
  double total = -1, free_bytes = -1;
  EXPECT_EQ(filesystem_space(total, free_bytes, dir.path().c_str()), 0);
  EXPECT_GT(total, 0.0);
  // Other processes may change the free space at any moment, so only relations that hold
  // regardless are checked, not exact amounts.
  EXPECT_GE(free_bytes, 0.0);
  EXPECT_LE(free_bytes, total);
}

TEST_F(FilesysTest, FilesystemSpaceFailurePrintsTheSystemError) {
  double total = 0, free_bytes = 0;
  testing::internal::CaptureStderr();
  int retval = filesystem_space(total, free_bytes, at("missing").c_str());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(retval, ERR_STATFS);
  // rfind with position 0 can match only at the very start, which makes this a prefix test; the
  // system's own wording after the prefix is left open.
  EXPECT_EQ(err.rfind("statvfs: ", 0), 0u) << err;
}

TEST_F(FilesysTest, MakeDirectoryIgnoresTheUmask) {
  // A plain mkdir with 0771 under this umask would give 0700, so the mode checked below can come
  // only from bits set after creation.
  mode_t before = umask(077);
  int retval = make_directory(at("new").c_str());
  // umask() can be read only by setting it, so this one call both restores the old value and
  // returns the one make_directory left behind.
  mode_t after = umask(before);
  EXPECT_EQ(retval, 0);
  EXPECT_EQ(mode_of(at("new")), 0771u);
  EXPECT_EQ(after, 077u) << "the umask must be left as it was";
}

TEST_F(FilesysTest, MakeDirectoryOnExistingPaths) {
  // 0700 differs from kDirectoryMode, so a stray change of mode on the existing directory would be
  // visible. The link further down is refused although it leads to a directory, because the test
  // for an existing one does not follow links.
  ASSERT_EQ(mkdir(at("dir").c_str(), 0700), 0);
  dir.write("file", "x");
  ASSERT_EQ(symlink(at("dir").c_str(), at("link").c_str()), 0);
  EXPECT_EQ(make_directory(at("dir").c_str()), 0);
  EXPECT_EQ(mode_of(at("dir")), 0700u) << "an existing directory is not touched";
  EXPECT_EQ(make_directory(at("file").c_str()), ERR_MKDIR);
  EXPECT_EQ(make_directory(at("link").c_str()), ERR_MKDIR);
  EXPECT_EQ(make_directory(at("no/such/parent").c_str()), ERR_MKDIR);
}

TEST_F(FilesysTest, MakeDirectoryPathCreatesOnlyComponentsFollowedBySlash) {
  struct ROW {
    const char* relpath;
    // The list ends at the first null pointer, and elements a row leaves out are null as well, so
    // a row can name at most two directories if it is to keep a terminator.
    const char* made[3];
    const char* not_made;
  } rows[] = {
      {"x/y/z.txt", {"x", "x/y", nullptr}, "x/y/z.txt"},
      {"p/q/", {"p", "p/q", nullptr}, nullptr},
      {"only.txt", {nullptr}, "only.txt"},
      {"a//b/", {"a", "a/b", nullptr}, nullptr},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.relpath);
    EXPECT_EQ(make_directory_path(dir.path().c_str(), row.relpath), 0);
    for (const char* m : row.made) {
      if (!m) break;
      EXPECT_TRUE(is_directory(at(m).c_str())) << m;
    }
    if (row.not_made) {
      EXPECT_FALSE(link_exists(at(row.not_made).c_str()));
    }
  }
}

TEST_F(FilesysTest, MakeDirectoryPathRefusesTooLongPaths) {
  std::string base = dir.path();
  // The filler makes the two lengths add up to exactly kPathSize, the smallest sum that is
  // refused: the 2 taken off is the length of "x/". That prefix would be the first directory made,
  // so its absence proves the check comes first.
  std::string rel = "x/" + std::string(kPathSize - base.size() - 2, 'a');
  ASSERT_EQ(base.size() + rel.size(), kPathSize);
  EXPECT_EQ(make_directory_path(base.c_str(), rel.c_str()), ERR_BUFFER_OVERFLOW);
  EXPECT_FALSE(link_exists(at("x").c_str())) << "nothing is made before the check";
}

TEST_F(FilesysTest, MakeDirectoryPathStopsAtTheFirstFailure) {
  dir.write("blocker", "");
  EXPECT_EQ(make_directory_path(dir.path().c_str(), "blocker/sub/f"), ERR_MKDIR);
  // The same component name works below another parent, so the failure above came from the regular
  // file in the way, not from the name.
  EXPECT_EQ(make_directory_path(dir.path().c_str(), "made/blocker/"), 0);
}

TEST_F(FilesysTest, RemoveDirectory) {
  ASSERT_EQ(mkdir(at("d").c_str(), 0755), 0);
  EXPECT_EQ(remove_directory(at("d").c_str()), 0);
  EXPECT_FALSE(link_exists(at("d").c_str()));
  // Unlike remove_file_retrying, which treats a missing path as success, removing a directory that
  // is already gone is an error.
  EXPECT_EQ(remove_directory(at("d").c_str()), ERR_RMDIR);
}

TEST_F(FilesysTest, RemoveFileRetryingOfPresentAndMissingPaths) {
  FAKE_CLOCK clock;
  SCOPED_CLOCK scope(&clock);
  dir.write("f", "x");
  ASSERT_EQ(symlink(at("f").c_str(), at("link").c_str()), 0);
  ASSERT_EQ(symlink(at("gone").c_str(), at("dangling").c_str()), 0);
  EXPECT_EQ(remove_file_retrying(at("dangling").c_str()), 0);
  EXPECT_FALSE(link_exists(at("dangling").c_str()));
  // The link is removed while its target still exists; removing "f" first would turn this into a
  // second dangling-link case and prove nothing about the target.
  EXPECT_EQ(remove_file_retrying(at("link").c_str()), 0);
  EXPECT_FALSE(link_exists(at("link").c_str()));
  EXPECT_TRUE(is_file(at("f").c_str())) << "a link goes, not its target";
  EXPECT_EQ(remove_file_retrying(at("f").c_str()), 0);
  EXPECT_FALSE(link_exists(at("f").c_str()));
  EXPECT_EQ(remove_file_retrying(at("missing").c_str()), 0);
  // None of these paths may cost a pause, the missing one included: absence has to be recognised
  // at once rather than retried for the whole window.
  EXPECT_TRUE(clock.sleeps.empty());
}

TEST_F(FilesysTest, RemoveFileRetryingGivesUpAfterFiveSeconds) {
  FAKE_CLOCK clock;
  SCOPED_CLOCK scope(&clock);
  // unlink() refuses a directory even for the superuser.
  ASSERT_EQ(mkdir(at("stuck").c_str(), 0755), 0);
  // The buffer keeps its text from earlier failures in the same process, so it is emptied to make
  // sure the path found below was written by this call.
  tarvo_failed_file[0] = 0;
  EXPECT_EQ(remove_file_retrying(at("stuck").c_str()), ERR_UNLINK);
  EXPECT_STREQ(tarvo_failed_file, at("stuck").c_str());
  expect_five_second_back_off(clock);
}

TEST_F(FilesysTest, RemoveFileRetryingSucceedsOnceTheFileIsFree) {
  HOOKED_CLOCK clock;
  SCOPED_CLOCK scope(&clock);
  ASSERT_EQ(mkdir(at("busy").c_str(), 0755), 0);
  std::string busy = at("busy");
  // The directory makes the first unlink() fail. During the pause it is swapped for a regular
  // file, so the second attempt succeeds, and exactly one sleep is expected. The path is captured
  // by value, so the step does not depend on the local string.
  clock.on_first_sleep = [busy] {
    rmdir(busy.c_str());
    write_file(busy, "now a file");
  };
  EXPECT_EQ(remove_file_retrying(busy.c_str()), 0);
  EXPECT_FALSE(link_exists(busy.c_str()));
  EXPECT_EQ(clock.sleeps.size(), 1u);
}

TEST_F(FilesysTest, RemoveDirectoryContentsKeepsTheDirectoryAndLinkTargets) {
  // The link's target lies in a separate temporary directory, so following the link would delete
  // "precious" and be caught at the end. The dangling link must go too, or the directory would not
  // count as empty.
  TEMP_DIR outside;
  outside.write("precious", "keep me");
  ASSERT_EQ(mkdir(at("top").c_str(), 0755), 0);
  dir.write("top/a", "1");
  dir.write("top/.hidden", "2");
  ASSERT_EQ(mkdir(at("top/sub").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(at("top/sub/deeper").c_str(), 0755), 0);
  dir.write("top/sub/deeper/b", "3");
  ASSERT_EQ(symlink(outside.path().c_str(), at("top/link_to_outside").c_str()), 0);
  ASSERT_EQ(symlink(at("gone").c_str(), at("top/dangling").c_str()), 0);
  EXPECT_EQ(remove_directory_contents(at("top").c_str()), 0);
  EXPECT_TRUE(is_directory(at("top").c_str()));
  EXPECT_EQ(directory_is_empty(at("top").c_str()), 1);
  EXPECT_EQ(outside.read("precious"), "keep me");
}

TEST_F(FilesysTest, RemoveDirectoryContentsOfMissingDirectory) {
  EXPECT_EQ(remove_directory_contents(at("missing").c_str()), 0);
}

TEST_F(FilesysTest, TouchFile) {
  FAKE_CLOCK clock;
  SCOPED_CLOCK scope(&clock);
  EXPECT_EQ(touch_file(at("new").c_str()), 0);
  EXPECT_TRUE(is_file(at("new").c_str()));
  EXPECT_EQ(dir.read("new"), "");
  dir.write("old", "content");
  EXPECT_EQ(touch_file(at("old").c_str()), 0);
  EXPECT_EQ(dir.read("old"), "content");
  EXPECT_EQ(touch_file(at("no/dir/f").c_str()), -1);
}

TEST_F(FilesysTest, TruncateFileCutsAndExtends) {
  dir.write("f", std::string(100, 'a'));
  double size = 0;
  // Growing comes first and cutting second, so the final ten bytes also show that the original
  // beginning survived both changes.
  EXPECT_EQ(truncate_file(at("f").c_str(), 1000), 0);
  ASSERT_EQ(file_size(at("f").c_str(), size), 0);
  EXPECT_EQ(size, 1000.0);
  EXPECT_EQ(truncate_file(at("f").c_str(), 10), 0);
  EXPECT_EQ(dir.read("f"), std::string(10, 'a'));
  EXPECT_EQ(truncate_file(at("missing").c_str(), 10), ERR_TRUNCATE);
}

TEST_F(FilesysTest, ChangeGroup) {
  dir.write("f", "");
  struct stat before;
  ASSERT_EQ(stat(at("f").c_str(), &before), 0);
  EXPECT_EQ(change_group(at("f").c_str(), 0), 0);
  // A missing path succeeds with group 0 and fails with group 5, which shows that zero returns
  // before the path matters.
  EXPECT_EQ(change_group(at("missing").c_str(), 0), 0) << "group 0 means leave it";
  EXPECT_EQ(change_group(at("missing").c_str(), 5), ERR_CHOWN);
  // The superuser may give any group; others only one of their own.
  gid_t target = geteuid() == 0 ? 4321 : getegid();
  if (target == 0) GTEST_SKIP() << "no non-zero group to change to";
  EXPECT_EQ(change_group(at("f").c_str(), target), 0);
  struct stat after;
  ASSERT_EQ(stat(at("f").c_str(), &after), 0);
  EXPECT_EQ(after.st_gid, target);
  EXPECT_EQ(after.st_uid, before.st_uid);
}

TEST_F(FilesysTest, RenameFileWithinOneDirectory) {
  dir.write("from", "data");
  EXPECT_EQ(rename_file(at("from").c_str(), at("to").c_str()), 0);
  EXPECT_FALSE(link_exists(at("from").c_str()));
  EXPECT_EQ(dir.read("to"), "data");
}

// rename() refuses to put a file over a directory; mv moves it into the
// directory instead, which shows that the fallback ran. The names hold
// shell syntax and a leading dash, which must reach mv as plain text.
TEST_F(FilesysTest, RenameFileFallsBackToMvWithoutAShell) {
  // A shell would run the embedded touch commands at the semicolon, the $( ) or the backticks. The
  // file they would create is looked for afterwards both in the temporary directory and in the
  // working directory, where a shell command would put it.
  const char* names[] = {"-f; touch pwned", "a b $(touch pwned) `touch pwned`", "--help"};
  ASSERT_EQ(mkdir(at("target").c_str(), 0755), 0);
  for (const char* name : names) {
    SCOPED_TRACE(name);
    dir.write(name, "payload");
    EXPECT_EQ(rename_file(at(name).c_str(), at("target").c_str()), 0);
    EXPECT_FALSE(link_exists(at(name).c_str()));
    EXPECT_EQ(dir.read(std::string("target/") + name), "payload");
  }
  EXPECT_FALSE(link_exists(at("pwned").c_str()));
  EXPECT_FALSE(link_exists("pwned"));
}

TEST_F(FilesysTest, RenameFileReportsAFailedMv) {
  testing::internal::CaptureStderr();  // mv explains itself
  EXPECT_EQ(rename_file(at("missing").c_str(), at("to").c_str()), ERR_RENAME);
  testing::internal::GetCapturedStderr();
}

TEST_F(FilesysTest, RenameFileRetryingGivesUpAfterFiveSeconds) {
  FAKE_CLOCK clock;
  SCOPED_CLOCK scope(&clock);
  testing::internal::CaptureStderr();
  EXPECT_EQ(rename_file_retrying(at("missing").c_str(), at("to").c_str()), ERR_RENAME);
  testing::internal::GetCapturedStderr();
  expect_five_second_back_off(clock);
}

// A missing source counts as a failure worth retrying here. The first attempt fails, the file is
// written during the pause, and the second attempt moves it.
TEST_F(FilesysTest, RenameFileRetryingSucceedsOnceTheSourceAppears) {
  HOOKED_CLOCK clock;
  SCOPED_CLOCK scope(&clock);
  std::string from = at("late");
  clock.on_first_sleep = [from] { write_file(from, "late data"); };
  testing::internal::CaptureStderr();
  EXPECT_EQ(rename_file_retrying(from.c_str(), at("to").c_str()), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(dir.read("to"), "late data");
  EXPECT_EQ(clock.sleeps.size(), 1u);
}

TEST_F(FilesysTest, CopyFileOfAnEmptySourceKeepsItsMode) {
  dir.write("empty", "");
  ASSERT_EQ(chmod(at("empty").c_str(), 0640), 0);
  // A fixed umask makes the outcome predictable: ordinary creation with 0666 would give 0644, so
  // 0640 can come only from copying the source's mode.
  mode_t before = umask(022);
  EXPECT_EQ(copy_file(at("empty").c_str(), at("copy").c_str()), 0);
  umask(before);
  EXPECT_TRUE(is_file(at("copy").c_str()));
  EXPECT_EQ(dir.read("copy"), "");
  EXPECT_EQ(mode_of(at("copy")), 0640u);
}

TEST_F(FilesysTest, CopyFileCopiesEveryChunk) {
  struct ROW {
    const char* name;
    size_t size;
  } rows[] = {
      {"one byte short of a chunk", kCopyChunkSize - 1},
      {"one chunk", kCopyChunkSize},
      {"one byte over a chunk", kCopyChunkSize + 1},
      {"several chunks", 3 * kCopyChunkSize + 17},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    std::string bytes(row.size, 0);
    // Bytes made from i * 31 alone would repeat every 256 positions. Adding i / 251 breaks that:
    // byte 0 is 0, while byte 256 is 1. A chunk written at the wrong offset is thus much more
    // likely to show.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 + i / 251);
    dir.write("src", bytes);
    // Over an older, longer copy, which must not leave a tail behind.
    dir.write("dst", std::string(row.size + 100, 'z'));
    EXPECT_EQ(copy_file(at("src").c_str(), at("dst").c_str()), 0);
    EXPECT_TRUE(dir.read("dst") == bytes);
  }
}

TEST_F(FilesysTest, CopyFileCopiesOwnerAndGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "giving files away needs the superuser";
  dir.write("src", "x");
  // Owner and group get different numbers so that swapping them would fail. chown() takes plain
  // numbers, so neither has to belong to a named account.
  ASSERT_EQ(chown(at("src").c_str(), 1234, 5678), 0);
  EXPECT_EQ(copy_file(at("src").c_str(), at("dst").c_str()), 0);
  struct stat sb;
  ASSERT_EQ(stat(at("dst").c_str(), &sb), 0);
  EXPECT_EQ(sb.st_uid, 1234u);
  EXPECT_EQ(sb.st_gid, 5678u);
}

TEST_F(FilesysTest, CopyFileThroughALinkTakesTheTargetsMode) {
  dir.write("secret", "s");
  ASSERT_EQ(chmod(at("secret").c_str(), 0600), 0);
  ASSERT_EQ(symlink(at("secret").c_str(), at("link").c_str()), 0);
  EXPECT_EQ(copy_file(at("link").c_str(), at("copy").c_str()), 0);
  EXPECT_EQ(dir.read("copy"), "s");
  EXPECT_EQ(mode_of(at("copy")), 0600u) << "not the link's own rwxrwxrwx";
}

TEST_F(FilesysTest, CopyFileOpenFailures) {
  FAKE_CLOCK clock;
  SCOPED_CLOCK scope(&clock);
  dir.write("src", "x");
  EXPECT_EQ(copy_file(at("missing").c_str(), at("dst").c_str()), ERR_FOPEN);
  // The source has to be opened before the destination; otherwise a missing source would leave an
  // empty file behind.
  EXPECT_FALSE(link_exists(at("dst").c_str()));
  EXPECT_EQ(copy_file(at("src").c_str(), at("no/dir/dst").c_str()), ERR_FOPEN);
}

// A file-size limit makes the writes fail, for a copy of one chunk or of
// several.
TEST_F(FilesysTest, CopyFileReportsShortWrites) {
  struct ROW {
    const char* name;
    size_t size;
    int expected;
  } rows[] = {
      {"within the limit", 50, 0},
      {"small", 200, ERR_FWRITE},
      {"large", 3 * kCopyChunkSize, ERR_FWRITE},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    dir.write("src", std::string(row.size, 'q'));
    // The previous row's result is removed, so the is_file check below cannot be satisfied by a
    // leftover.
    unlink(at("dst").c_str());
    int status = copy_with_file_size_limit(copy_file, at("src"), at("dst"));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(-WEXITSTATUS(status), row.expected);
    EXPECT_TRUE(is_file(at("dst").c_str())) << "a partial copy stays";
  }
}

TEST_F(FilesysTest, CopyFileNewNeverWritesThroughWhatIsThere) {
  dir.write("src", "payload");
  dir.write("precious", "keep");
  struct ROW {
    const char* name;
    // Each row puts something different at "dst". With both later fields set, the named file must
    // keep its content; with only "after" set, it must still be absent; with neither, "dst" itself
    // must still be a directory.
    std::function<void()> plant;
    const char* after;  // the file a link points at, unchanged or absent
    const char* expected;
  } rows[] = {
      {"a link to a file", [&] { EXPECT_EQ(symlink(at("precious").c_str(), at("dst").c_str()), 0); },
       "precious", "keep"},
      {"a dangling link", [&] { EXPECT_EQ(symlink(at("absent").c_str(), at("dst").c_str()), 0); }, "absent",
       nullptr},
      {"a file", [&] { write_file(at("dst"), "older"); }, "dst", "older"},
      {"a directory", [&] { EXPECT_EQ(mkdir(at("dst").c_str(), 0755), 0); }, nullptr, nullptr},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    row.plant();
    EXPECT_EQ(copy_file_new(at("src").c_str(), at("dst").c_str()), ERR_FOPEN);
    if (row.after && row.expected) {
      EXPECT_EQ(dir.read(row.after), row.expected);
    } else if (row.after) {
      EXPECT_FALSE(link_exists(at(row.after).c_str()));
    } else {
      EXPECT_TRUE(is_directory(at("dst").c_str()));
    }
    // Clear the name for the next row.
    if (rmdir(at("dst").c_str()) != 0) unlink(at("dst").c_str());
  }
}

TEST_F(FilesysTest, CopyFileNewKeepsTheSourceModeWhateverTheUmask) {
  dir.write("tool.sh", "#!/bin/sh\n");
  ASSERT_EQ(chmod(at("tool.sh").c_str(), 0750), 0);
  // Under this umask, creating with 0750 alone would give 0700, so the group bits show that the
  // mode is set explicitly afterwards.
  mode_t before = umask(077);
  EXPECT_EQ(copy_file_new(at("tool.sh").c_str(), at("copy").c_str()), 0);
  umask(before);
  EXPECT_EQ(mode_of(at("copy")), 0750u);
  EXPECT_EQ(dir.read("copy"), "#!/bin/sh\n");
}

TEST_F(FilesysTest, CopyFileNewRefusesASourceThatIsNoRegularFile) {
  ASSERT_EQ(mkdir(at("srcdir").c_str(), 0755), 0);
  // On POSIX systems a directory can be opened for reading, so a successful open is not enough and
  // the type has to be tested. No destination may be left by either refusal.
  EXPECT_EQ(copy_file_new(at("srcdir").c_str(), at("copy").c_str()), ERR_FOPEN);
  EXPECT_EQ(copy_file_new(at("missing").c_str(), at("copy").c_str()), ERR_FOPEN);
  EXPECT_FALSE(link_exists(at("copy").c_str()));
}

// A copy cut short by a file-size limit is removed, so that a later start
// (which leaves an existing destination alone) does not keep half a file.
TEST_F(FilesysTest, CopyFileNewRemovesAPartialCopy) {
  dir.write("src", std::string(3 * kCopyChunkSize, 'q'));
  int status = copy_with_file_size_limit(copy_file_new, at("src"), at("dst"));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(-WEXITSTATUS(status), ERR_FWRITE);
  EXPECT_FALSE(link_exists(at("dst").c_str()));
}

TEST_F(FilesysTest, CurrentDirectoryAndAbsolutePath) {
  SCOPED_CHDIR in(dir.path());
  char cwd[kPathSize];
  ASSERT_EQ(current_directory(cwd), 0);
  char expected_cwd[kPathSize];
  // The expectation comes from getcwd() rather than the temporary directory's name, since that
  // name may pass through a symbolic link and getcwd() gives the resolved path.
  ASSERT_NE(getcwd(expected_cwd, sizeof(expected_cwd)), nullptr);
  EXPECT_STREQ(cwd, expected_cwd);
  char out[kPathSize];
  // An empty relative path must add no trailing slash.
  EXPECT_EQ(absolute_path("", out), 0);
  EXPECT_STREQ(out, cwd);
  EXPECT_EQ(absolute_path("a/b.txt", out), 0);
  EXPECT_EQ(std::string(out), std::string(cwd) + "/a/b.txt");
}

TEST_F(FilesysTest, AbsolutePathIsCutToItsBuffer) {
  SCOPED_CHDIR in(dir.path());
  char cwd[kPathSize];
  ASSERT_EQ(current_directory(cwd), 0);
  std::string full = std::string(cwd) + "/name";
  // The count includes the terminating null. With "/tmp/t" as working directory the text
  // "/tmp/t/name" has 11 characters and needs 12 bytes; 11 bytes hold only "/tmp/t/nam", and the
  // call reports the cut.
  const size_t need = full.size() + 1;
  struct ROW {
    const char* name;
    size_t size;
    int expected;
  } rows[] = {
      {"one byte short", need - 1, ERR_BUFFER_OVERFLOW},
      {"exact", need, 0},
      {"one byte spare", need + 1, 0},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    // The buffer is allocated at exactly the stated size, so a memory checker can catch a write
    // even one byte past it.
    std::unique_ptr<char[]> out(new char[row.size]);
    EXPECT_EQ(absolute_path("name", out.get(), row.size), row.expected);
    // substr stops at the end of the string, so the same expression serves the cut row and the row
    // with a spare byte.
    EXPECT_EQ(std::string(out.get()), full.substr(0, row.size - 1));
  }
}

}  // namespace
