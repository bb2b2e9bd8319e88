// Tests of reading the job's fraction-done file.
#include "driver/fraction_done_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "driver/shared_files.h"
#include "testlib/huge_file.h"
#include "testlib/temp_dir.h"
#include "vbox/vbox_machine.h"

namespace {

// Exercises read_fraction_done_file on real files in a temporary slot directory. Each test presets
// the fraction to a recognisable value and then reads, so a result taken from the file can be told
// from a fraction left alone. The first two tests cover parsing and a missing file; the last two
// put special files, links and a huge file in the shared directory, where an entry that is refused
// must leave the fraction as it was.
std::string forty_lines() {
  std::string text;
  char line[16];
  for (int i = 1; i <= 40; ++i) {
    // Each line is 5 bytes, 200 in all, so the 32-byte tail starts inside "0.34" and holds "4",
    // then 0.35 to 0.40. The cut-off "4" parses as a number too, but the later lines replace it
    // and 0.40 wins.
    snprintf(line, sizeof line, "%.2f\n", i / 100.0);
    text += line;
  }
  return text;
}

TEST(FractionDoneFileTest, LastNumberOfTheTailClampedToOne) {
  struct ROW {
    const char* name;
    std::string content;
    double expected;
  };
  // In the row with the number before the tail, the content is 4 + 40 + 1 = 45 bytes, so the last
  // 32 are 31 x's and a newline and 0.9 is out of reach. "inf" is accepted by sscanf and then
  // clamped to 1, whereas a NaN has to be skipped.
  const ROW rows[] = {
      {"forty lines", forty_lines(), 0.4},
      {"partial last line", "0.1\n0.2\n0.35", 0.35},
      {"leading blanks", "  \t0.25\n", 0.25},
      {"above one", "1.5\n", 1},
      {"below zero", "-0.2\n", 0},
      {"no number", "working\n", 0},
      {"number then text", "0.6\nstill working\n", 0.6},
      {"empty", "", 0},
      {"infinity", "inf\n", 1},
      {"nan passed over", "0.3\nnan\n", 0.3},
      {"number only before the tail", "0.9\n" + std::string(40, 'x') + "\n", 0},
      {"short file read whole", "0.7", 0.7},
  };
  TEMP_DIR dir;
  SCOPED_CHDIR cd(dir.path());
  VBOX_MACHINE vm;
  vm.fraction_done_filename = "progress.txt";
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    dir.write("progress.txt", row.content);
    // No row expects 0.5, so a read that fails and leaves the fraction alone cannot pass, not even
    // for the rows that expect 0.
    double fraction = 0.5;
    read_fraction_done_file(fraction, vm);
    EXPECT_DOUBLE_EQ(row.expected, fraction);
  }
}

TEST(FractionDoneFileTest, MissingFileKeepsTheLastFraction) {
  TEMP_DIR dir;
  SCOPED_CHDIR cd(dir.path());
  VBOX_MACHINE vm;
  vm.fraction_done_filename = "progress.txt";
  // A failed open returns before the assignment, which keeps the job's last known progress instead
  // of dropping it to 0.
  double fraction = 0.42;
  read_fraction_done_file(fraction, vm);
  EXPECT_DOUBLE_EQ(0.42, fraction);
}

TEST(FractionDoneFileTest, WhatTheGuestPutsInItsPlaceNeitherBlocksNorSpins) {
  // Guarded: a blocking open of the FIFO, or a read of /dev/zero to its
  // end, would hold the test; the alarm ends it instead.
  alarm(60);
  TEMP_DIR dir;
  SCOPED_CHDIR cd(dir.path());
  ASSERT_EQ(mkdir(dir.file("shared").c_str(), 0700), 0);
  dir.write("elsewhere.txt", "0.9\n");
  ASSERT_EQ(mkfifo(dir.file("shared/fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", dir.file("shared/zero").c_str()), 0);
  ASSERT_EQ(symlink(dir.file("elsewhere.txt").c_str(), dir.file("shared/link").c_str()), 0);
  ASSERT_EQ(mkdir(dir.file("shared/folder").c_str(), 0700), 0);
  for (const char* name : {"shared/fifo", "shared/zero", "shared/link", "shared/folder"}) {
    SCOPED_TRACE(name);
    VBOX_MACHINE vm;
    vm.fraction_done_filename = name;
    double fraction = 0.42;
    read_fraction_done_file(fraction, vm);
    EXPECT_DOUBLE_EQ(0.42, fraction);
  }
  // A huge (sparse) file costs no more than its last bytes.
  int fd = open(dir.file("shared/huge").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  const off_t size = huge_file_size();
  // The leading newline ends the run of zero bytes from the hole, so 0.75 stands on a line of its
  // own in the tail.
  ASSERT_EQ(pwrite(fd, "\n0.75\n", 6, size - 6), 6);
  close(fd);
  VBOX_MACHINE vm;
  vm.fraction_done_filename = "shared/huge";
  double fraction = 0.42;
  read_fraction_done_file(fraction, vm);
  EXPECT_DOUBLE_EQ(0.75, fraction);
  // Cancels the pending alarm, which would otherwise end the process during a later test.
  alarm(0);
}

TEST(FractionDoneFileTest, AHostFileIsNeverReadThroughTheSharedDirectory) {
  TEMP_DIR dir;
  SCOPED_CHDIR cd(dir.path());
  ASSERT_EQ(mkdir("shared", 0755), 0);
  ASSERT_EQ(mkdir("host", 0755), 0);
  dir.write("host/progress.txt", "0.9\n");
  // A directory link: the file at the end is a plain host file, only the
  // path passes through the link.
  ASSERT_EQ(symlink("../host", "shared/out"), 0);
  ASSERT_EQ(mkdir("shared/sub", 0755), 0);
  // A hard link is a regular file with no link to follow on its path; only its count of names
  // tells it from the guest's own file.
  ASSERT_EQ(link("host/progress.txt", "shared/sub/progress.txt"), 0);
  struct ROW {
    const char* path;
    const char* logged;
  };
  // The logged path is the one beneath the shared directory, so "./shared//out/progress.txt" must
  // be reported as 'out/progress.txt' as well.
  const ROW rows[] = {
      {"shared/out/progress.txt",
       " NOTE: ignoring the fraction-done file 'out/progress.txt' in the shared directory: it is a "
       "symbolic link or its path passes through one.\n"},
      {"./shared//out/progress.txt", "'out/progress.txt'"},
      {"shared/sub/progress.txt",
       " NOTE: ignoring the fraction-done file 'sub/progress.txt' in the shared directory: it has "
       "more than one name (a hard link).\n"},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.path);
    // New for each row, because the first two rows name the same file beneath the directory and a
    // shared record could silence the second note.
    SHARED_REFUSALS refusals;
    VBOX_MACHINE vm;
    vm.fraction_done_filename = row.path;
    double fraction = 0.42;
    ::testing::internal::CaptureStderr();
    // The three passes share one refusals object, as repeated polling would; the note must appear
    // once, not three times.
    for (int pass = 0; pass < 3; ++pass) read_fraction_done_file(fraction, vm, refusals);
    std::string text = ::testing::internal::GetCapturedStderr();
    EXPECT_DOUBLE_EQ(0.42, fraction);
    size_t at = text.find(row.logged);
    EXPECT_NE(std::string::npos, at) << text;
    EXPECT_EQ(std::string::npos, text.find(row.logged, at + 1)) << "logged on every pass";
  }
  // The guest's own file in a real directory is read.
  ASSERT_EQ(unlink("shared/sub/progress.txt"), 0);
  // The unlink above removed the second name of the host file, so this creates a separate file
  // with a single name, which is accepted.
  dir.write("shared/sub/progress.txt", "0.3\n");
  VBOX_MACHINE vm;
  vm.fraction_done_filename = "shared/sub/progress.txt";
  double fraction = 0;
  read_fraction_done_file(fraction, vm);
  EXPECT_DOUBLE_EQ(0.3, fraction);
}

}  // namespace
