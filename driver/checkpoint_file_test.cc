// Tests of the checkpoint file: exact line, restore rules, malformed
// contents and a replacement that never loses the previous file.
#include "driver/checkpoint_file.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "support/error_codes.h"
#include "testlib/run_in_child.h"
#include "testlib/temp_dir.h"
#include "vbox/vbox_machine.h"

namespace {

// Checks that save_checkpoint_file and load_checkpoint_file agree on the line format, that load
// takes a line whole or not at all, and that a failed save leaves the earlier file alone. The
// checkpoint names are relative, so tests work through dir and the directory change made by cd;
// dir is declared first because cd is built from its path. Failures are provoked with real
// obstacles: directories or links at the two names, and a file-size limit set in a child process.
struct CheckpointFileTest : ::testing::Test {
  TEMP_DIR dir;
  SCOPED_CHDIR cd{dir.path()};
  VBOX_MACHINE vm;
};

TEST_F(CheckpointFileTest, WritesOneLineWithSixFractionDigits) {
  // A fresh VBOX_MACHINE has both ports at 0, which is what the first line shows; the second save
  // then has to replace that file, not append to it.
  EXPECT_EQ(0, save_checkpoint_file(3600, 1800.5, vm));
  EXPECT_EQ("3600.000000 1800.500000 0 0\n", dir.read(kCheckpointFileName));
  vm.pf_host_port = 5901;
  vm.rd_host_port = 5902;
  EXPECT_EQ(0, save_checkpoint_file(1234.5, 678.25, vm));
  EXPECT_EQ("1234.500000 678.250000 5901 5902\n", dir.read(kCheckpointFileName));
  EXPECT_FALSE(access(kCheckpointTempName, F_OK) == 0) << "temporary file left behind";
}

// Both times are sums of powers of two with at most three decimals, so six printed digits lose
// nothing and the comparison can be exact. 65535 is the highest port load accepts.
TEST_F(CheckpointFileTest, SavedLineReadsBack) {
  vm.pf_host_port = 40000;
  vm.rd_host_port = 65535;
  ASSERT_EQ(0, save_checkpoint_file(7200.25, 3000.125, vm));
  VBOX_MACHINE other;
  // Neither -1 can come out of a load, so an output left unset would show.
  double elapsed = -1, cpu = -1;
  load_checkpoint_file(elapsed, cpu, other);
  EXPECT_DOUBLE_EQ(7200.25, elapsed);
  EXPECT_DOUBLE_EQ(3000.125, cpu);
  EXPECT_EQ(40000, other.pf_host_port);
  EXPECT_EQ(65535, other.rd_host_port);
}

TEST_F(CheckpointFileTest, LoadTakesOnlyCompleteSaneLines) {
  struct ROW {
    const char* name;
    const char* content;  // null: no file
    bool restored;
    double elapsed, cpu;
    int pf, rd;
  };
  // Rejected rows expect zeros throughout, even where the leading fields are good: "1234.5 678.25
  // 5901" has three valid fields but must not restore 1234.5. The limit itself is included, so
  // 1000000000 is taken and 1000000000.5 is not.
  const ROW rows[] = {
      {"four fields", "1234.5 678.25 5901 5902", true, 1234.5, 678.25, 5901, 5902},
      {"with newline", "1.5 2.5 0 0\n", true, 1.5, 2.5, 0, 0},
      {"port limits", "0 0 65535 0", true, 0, 0, 65535, 0},
      {"two fields", "1234.5 678.25", false, 0, 0, 0, 0},
      {"three fields", "1234.5 678.25 5901", false, 0, 0, 0, 0},
      {"empty file", "", false, 0, 0, 0, 0},
      {"no file", nullptr, false, 0, 0, 0, 0},
      {"words", "elapsed cpu pf rd", false, 0, 0, 0, 0},
      {"infinite elapsed", "inf 10 1 2", false, 0, 0, 0, 0},
      {"infinite cpu", "10 inf 1 2", false, 0, 0, 0, 0},
      {"nan elapsed", "nan 10 1 2", false, 0, 0, 0, 0},
      {"negative elapsed", "-5 10 1 2", false, 0, 0, 0, 0},
      {"negative cpu", "5 -10 1 2", false, 0, 0, 0, 0},
      {"port above range", "5 10 65536 2", false, 0, 0, 0, 0},
      {"negative port", "5 10 1 -2", false, 0, 0, 0, 0},
      // Times no task reaches: taken, they would be reported to the client
      // and no later save would fit its line.
      {"absurd cpu", "0 1e308 0 0", false, 0, 0, 0, 0},
      {"absurd elapsed", "1e308 0 0 0", false, 0, 0, 0, 0},
      {"just above the limit", "1000000000.5 0 0 0", false, 0, 0, 0, 0},
      {"at the limit", "1000000000 1000000000 0 0", true, 1e9, 1e9, 0, 0},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    // Removes the previous row's file; otherwise the row with null content would load that one
    // instead of finding none.
    unlink(kCheckpointFileName);
    if (row.content) dir.write(kCheckpointFileName, row.content);
    VBOX_MACHINE m;
    m.pf_host_port = 111;  // whatever the job file said is reset
    m.rd_host_port = 222;
    // No row expects 99, so a load that gave up before zeroing its outputs would fail the row.
    double elapsed = 99, cpu = 99;
    load_checkpoint_file(elapsed, cpu, m);
    EXPECT_DOUBLE_EQ(row.elapsed, elapsed);
    EXPECT_DOUBLE_EQ(row.cpu, cpu);
    EXPECT_EQ(row.pf, m.pf_host_port);
    EXPECT_EQ(row.rd, m.rd_host_port);
  }
}

// Disk full is a file-size limit in a child: root is not stopped by it.
int save_with_size_limit(rlim_t limit, double elapsed, double cpu) {
  int status = run_in_child([=] {
    // By default SIGXFSZ ends the process; ignored, it lets the write past the limit fail with an
    // error that the save can handle and return.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl = {limit, limit};
    setrlimit(RLIMIT_FSIZE, &rl);
    VBOX_MACHINE m;
    // An exit status holds only 0 to 255, so the negative code is negated here and turned back by
    // the caller: ERR_FWRITE (-105) travels as 105.
    return -save_checkpoint_file(elapsed, cpu, m);
  });
  // The save returns 0 or a negative code, so 1 marks a child that did not exit normally and
  // matches no expected result.
  return WIFEXITED(status) ? -WEXITSTATUS(status) : 1;
}

TEST_F(CheckpointFileTest, FailedReplacementKeepsPreviousFileAndIsLogged) {
  const std::string previous = "1000.000000 500.000000 7 8\n";
  struct ROW {
    const char* name;
    void (*damage)(const TEMP_DIR&);
    int expected;
  };
  // The two rows stop the save at different steps: a directory at the temporary name fails the
  // open, while one at the final name lets the temporary file be written and fails the rename.
  const ROW rows[] = {
      {"temporary name taken by a directory",
       [](const TEMP_DIR&) { mkdir(kCheckpointTempName, 0755); }, ERR_FOPEN},
      {"checkpoint name taken by a directory",
       [](const TEMP_DIR&) {
         unlink(kCheckpointFileName);
         mkdir(kCheckpointFileName, 0755);
       },
       ERR_RENAME},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    // The old file must be in place before damage runs, since the second row removes it to make
    // room for its directory.
    dir.write(kCheckpointFileName, previous);
    row.damage(dir);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(row.expected, save_checkpoint_file(2000, 900, vm));
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(" WARNING: Can't save the checkpoint file vbox_checkpoint.txt (" +
                       std::to_string(row.expected) + ")\n"),
              std::string::npos)
        << log;
    struct stat st;
    // In the second row the name belongs to a directory, so there is no content to compare; lstat
    // tells the cases apart.
    if (lstat(kCheckpointFileName, &st) == 0 && S_ISREG(st.st_mode)) {
      EXPECT_EQ(previous, dir.read(kCheckpointFileName));
    }
    // Clears whatever this row left, with results ignored because not every name is taken. A
    // directory remaining at the temporary name would make the next row fail with ERR_FOPEN
    // instead of ERR_RENAME.
    rmdir(kCheckpointTempName);
    unlink(kCheckpointTempName);
    rmdir(kCheckpointFileName);
  }
}

TEST_F(CheckpointFileTest, FullDiskKeepsPreviousFileAndLeavesNoTemporaryFile) {
  const std::string previous = "1000.000000 500.000000 7 8\n";
  // The new line would be "2000.000000 900.000000 0 0\n", 27 bytes: limit 0 stops it before the
  // first byte, limit 10 partway through.
  for (rlim_t limit : {static_cast<rlim_t>(0), static_cast<rlim_t>(10)}) {
    SCOPED_TRACE(limit);
    dir.write(kCheckpointFileName, previous);
    EXPECT_EQ(ERR_FWRITE, save_with_size_limit(limit, 2000, 900));
    EXPECT_EQ(previous, dir.read(kCheckpointFileName));
    struct stat st;
    EXPECT_NE(0, lstat(kCheckpointTempName, &st));
  }
}

TEST_F(CheckpointFileTest, LinkAtTheTemporaryNameIsNeverWrittenThrough) {
  TEMP_DIR outside;
  outside.write("victim", "VICTIM");
  ASSERT_EQ(0, symlink(outside.file("victim").c_str(), kCheckpointTempName));
  // With no umask the file gets exactly the mode the save asks for, so the 0644 check below does
  // not depend on the environment of the test run.
  mode_t old_umask = umask(0);
  EXPECT_EQ(0, save_checkpoint_file(60, 30, vm));
  umask(old_umask);
  EXPECT_EQ("VICTIM", outside.read("victim"));
  EXPECT_EQ("60.000000 30.000000 0 0\n", dir.read(kCheckpointFileName));
  struct stat st;
  // lstat looks at the name itself, so a link left in place would be seen and not its target.
  ASSERT_EQ(0, lstat(kCheckpointFileName, &st));
  EXPECT_EQ(0644u, st.st_mode & 07777u);
  // A link at the file's own name is replaced by the rename.
  ASSERT_EQ(0, unlink(kCheckpointFileName));
  ASSERT_EQ(0, symlink(outside.file("victim").c_str(), kCheckpointFileName));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(0, save_checkpoint_file(61, 31, vm));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ("VICTIM", outside.read("victim"));
  EXPECT_EQ("61.000000 31.000000 0 0\n", dir.read(kCheckpointFileName));
}

// The temporary file is already complete when the rename fails, so the save has to remove it, and
// the directory in the way must survive.
TEST_F(CheckpointFileTest, FailedRenameLeavesNoTemporaryFile) {
  ASSERT_EQ(0, mkdir(kCheckpointFileName, 0755));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ERR_RENAME, save_checkpoint_file(1, 1, vm));
  ::testing::internal::GetCapturedStderr();
  EXPECT_NE(0, access(kCheckpointTempName, F_OK));
  struct stat st;
  ASSERT_EQ(0, stat(kCheckpointFileName, &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

}  // namespace
