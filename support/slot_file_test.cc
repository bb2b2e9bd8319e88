// The slot's files against what others may leave at their names: links to
// files elsewhere, dangling links, FIFOs, directories, second names of other
// files; and their modes under a permissive umask.
#include "support/slot_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdarg>
#include <functional>
#include <string>
#include <vector>

#include "support/error_codes.h"
#include "testlib/run_in_child.h"
#include "testlib/temp_dir.h"

namespace {

// Runs open_slot_stream, open_slot_file and replace_slot_file against whatever may already sit at
// the target name, and checks the result, the log and the files elsewhere. The table from
// obstacles() drives both the appending and the replacing test, so both writers are held to the
// same outcome and the same log line for each case. The writers log through capture, which
// collects lines in logged; plant empties that list before it sets up an obstacle, so each check
// sees one call's lines. The remaining tests cover truncation, the temporary file, a failed write
// and file modes.
std::vector<std::string> logged;

// Declared apart from the definition because GCC does not accept the attribute on a function
// definition.
void capture(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Has the SLOT_FILE_LOG signature, so it can stand in for log_line. It cuts a line at 1023 bytes,
// the same as expected_line does.
void capture(const char* format, ...) {
  char line[1024];
  va_list ap;
  va_start(ap, format);
  vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  logged.push_back(line);
}

// The umask belongs to the whole process, so it is put back by a destructor, which also runs when
// a failed ASSERT leaves the test early.
struct SCOPED_UMASK {
  // umask() sets the new mask and returns the old one, so one call does both.
  explicit SCOPED_UMASK(mode_t m) : previous(umask(m)) {}
  ~SCOPED_UMASK() { umask(previous); }
  mode_t previous;
};

// Uses lstat, so a symbolic link reports itself and not its target. A missing name gives 0, which
// is neither S_ISREG nor S_ISDIR.
mode_t mode_of(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode;
}

// Needed up front: the fixture takes an OBSTACLE, and OBSTACLE holds a function taking the
// fixture.
struct OBSTACLE;

// dir plays the slot directory and outside the rest of the system, whose files must come through
// unchanged. Each test gets a fresh fixture.
struct SlotFileTest : ::testing::Test {
  TEMP_DIR dir;
  TEMP_DIR outside;
  // Must stay below dir, because members are initialised in the order they are declared.
  std::string name = dir.file("vbox_trace.txt");
  void SetUp() override {
    // logged is global and outlives the fixture, so lines of an earlier test must be dropped here.
    logged.clear();
    outside.write("victim", "VICTIM");
  }
  // Clears the name and the log, then puts the obstacle there.
  void plant(const OBSTACLE& o);
};

// One obstacle at the name, what either writer must make of it.
struct OBSTACLE {
  const char* what;
  std::function<void(const SlotFileTest&)> plant;
  // True when nothing can be written: opening then gives null and replacing gives ERR_RENAME.
  bool refused;
  // A format with one %s for the path, filled in by expected_line.
  const char* line;  // the log line, "" for none
};

// Links point either at victim, whose bytes would change if written through, or at created, which
// does not exist and would appear if a dangling link were followed. A new entry here is run by
// both the appending and the replacing test.
std::vector<OBSTACLE> obstacles() {
  return {
      {"nothing", [](const SlotFileTest&) {}, false, ""},
      {"a plain file", [](const SlotFileTest& t) { t.dir.write("vbox_trace.txt", "old\n"); }, false, ""},
      {"a link to a file elsewhere",
       [](const SlotFileTest& t) { ASSERT_EQ(0, symlink(t.outside.file("victim").c_str(), t.name.c_str())); },
       false, "NOTE: '%s' was a symbolic link; replaced it with a new file.\n"},
      {"a dangling link",
       [](const SlotFileTest& t) { ASSERT_EQ(0, symlink(t.outside.file("created").c_str(), t.name.c_str())); },
       false, "NOTE: '%s' was a symbolic link; replaced it with a new file.\n"},
      {"a FIFO nobody reads", [](const SlotFileTest& t) { ASSERT_EQ(0, mkfifo(t.name.c_str(), 0644)); }, false,
       "NOTE: '%s' was a FIFO; replaced it with a new file.\n"},
      {"a second name of a file elsewhere",
       [](const SlotFileTest& t) { ASSERT_EQ(0, link(t.outside.file("victim").c_str(), t.name.c_str())); },
       false, "NOTE: '%s' was a second name of another file; replaced it with a new file.\n"},
      {"a directory", [](const SlotFileTest& t) { ASSERT_EQ(0, mkdir(t.name.c_str(), 0755)); }, true,
       "WARNING: '%s' is a directory; not writing to it.\n"},
  };
}

std::string expected_line(const char* format, const std::string& path) {
  if (!*format) return "";
  // Same size as the buffer in capture, so an overlong path is cut at the same byte on both sides
  // of the comparison.
  char line[1024];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  snprintf(line, sizeof line, format, path.c_str());
#pragma GCC diagnostic pop
  return line;
}

// Can be called repeatedly in one test, as it first removes what the previous round left at the
// name.
void SlotFileTest::plant(const OBSTACLE& o) {
  logged.clear();
  // rmdir takes away an empty directory and unlink anything else. At most one of them succeeds,
  // and both fail when the name is free, so the results are ignored.
  rmdir(name.c_str());
  unlink(name.c_str());
  o.plant(*this);
}

// Exactly the obstacle's line, or nothing.
void expect_logged(const OBSTACLE& o, const std::string& path) {
  std::string line = expected_line(o.line, path);
  if (line.empty()) {
    EXPECT_TRUE(logged.empty());
  } else {
    // An ASSERT, because logged[0] below must exist.
    ASSERT_EQ(1u, logged.size());
    EXPECT_EQ(line, logged[0]);
  }
}

void expect_outside_untouched(const SlotFileTest& t) {
  EXPECT_EQ("VICTIM", t.outside.read("victim"));
  EXPECT_NE(0, access(t.outside.file("created").c_str(), F_OK)) << "a dangling link was followed";
}

TEST_F(SlotFileTest, AppendingNeverWritesThroughWhatIsAtTheName) {
  for (const OBSTACLE& o : obstacles()) {
    SCOPED_TRACE(o.what);
    plant(o);
    // Reading a FIFO would block: only a plain file is looked into.
    bool plain = S_ISREG(mode_of(name)) && dir.read("vbox_trace.txt") == "old\n";
    // An ordinary blocking open for writing would hang here on the FIFO, since nobody reads it.
    FILE* f = open_slot_stream(name.c_str(), true, kSlotFileMode, capture);
    if (o.refused) {
      EXPECT_EQ(nullptr, f);
      // The refused directory must still be there, not removed to make room.
      EXPECT_TRUE(S_ISDIR(mode_of(name)));
    } else {
      ASSERT_NE(nullptr, f);
      fputs("new\n", f);
      // Closing flushes the stream's buffer, without which the text could not be read back below.
      fclose(f);
      EXPECT_TRUE(S_ISREG(mode_of(name)));
      // A plain file of our own keeps what it held.
      EXPECT_EQ(plain ? "old\nnew\n" : "new\n", dir.read("vbox_trace.txt"));
    }
    expect_outside_untouched(*this);
    expect_logged(o, name);
  }
}

TEST_F(SlotFileTest, TruncatingOpenEmptiesOnlyAPlainFileOfItsOwn) {
  dir.write("vbox_trace.txt", "old content\n");
  int fd = open_slot_file(name.c_str(), O_TRUNC, kSlotFileMode, capture);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ("", dir.read("vbox_trace.txt"));
  // A second name of a file elsewhere: the other file keeps its bytes.
  unlink(name.c_str());
  // Both names now share one inode, so truncating through name would also empty victim.
  ASSERT_EQ(0, link(outside.file("victim").c_str(), name.c_str()));
  fd = open_slot_file(name.c_str(), O_TRUNC, kSlotFileMode, capture);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ("VICTIM", outside.read("victim"));
}

// What someone plants at the name in the moment after the writer cleared
// it and before it opens it: the log line about the clearing is that
// moment.
std::function<void()> plant_after_clearing;
void capture_then_plant(const char* format, ...) __attribute__((format(printf, 1, 2)));
void capture_then_plant(const char* format, ...) {
  char line[1024];
  va_list ap;
  va_start(ap, format);
  vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  logged.push_back(line);
  if (plant_after_clearing) plant_after_clearing();
  plant_after_clearing = nullptr;
}

TEST_F(SlotFileTest, WhatIsPlantedBetweenTheLookAndTheOpenIsNotWrittenThrough) {
  struct ROW {
    const char* what;
    std::function<void(const SlotFileTest&)> plant;
  };
  const ROW rows[] = {
      // Opened without following a link at the last component.
      {"a link to a file elsewhere",
       [](const SlotFileTest& t) { ASSERT_EQ(0, symlink(t.outside.file("victim").c_str(), t.name.c_str())); }},
      {"a dangling link",
       [](const SlotFileTest& t) { ASSERT_EQ(0, symlink(t.outside.file("created").c_str(), t.name.c_str())); }},
      // Opened like our own file: only a look at what was opened tells.
      {"a second name of a file elsewhere",
       [](const SlotFileTest& t) { ASSERT_EQ(0, link(t.outside.file("victim").c_str(), t.name.c_str())); }},
  };
  for (bool append : {true, false}) {
    for (const ROW& row : rows) {
      SCOPED_TRACE(std::string(row.what) + (append ? ", appending" : ", truncating"));
      logged.clear();
      unlink(name.c_str());
      // A FIFO to clear first, so that the writer looks, clears and logs.
      ASSERT_EQ(0, mkfifo(name.c_str(), 0644));
      plant_after_clearing = [this, &row] { row.plant(*this); };
      FILE* f = open_slot_stream(name.c_str(), append, kSlotFileMode, capture_then_plant);
      if (f) {
        fputs("new\n", f);
        fclose(f);
      }
      EXPECT_EQ(nullptr, f);
      expect_outside_untouched(*this);
      ASSERT_EQ(2u, logged.size());
      EXPECT_EQ(0u, logged[1].rfind("WARNING: '" + name + "' is ", 0)) << logged[1];
    }
  }
  unlink(name.c_str());
}

TEST_F(SlotFileTest, ReplacingNeverWritesThroughALinkPlantedAtTheTemporaryNameMeanwhile) {
  // Another process keeps planting a link at the temporary name while the
  // file is replaced again and again: the temporary file is only ever made
  // afresh, never opened through what is there, so the file the link names
  // keeps its bytes. (Replacements that find the name taken may fail.)
  std::string temp = name + ".tmp";
  std::string victim = outside.file("victim");
  pid_t racer = fork();
  ASSERT_GE(racer, 0);
  if (racer == 0) {
    for (;;) {
      symlink(victim.c_str(), temp.c_str());
    }
  }
  int replaced = 0;
  for (int i = 0; i < 3000; ++i) {
    if (replace_slot_file(name.c_str(), "new\n", 4, kSlotFileMode, false, nullptr) == 0) ++replaced;
  }
  kill(racer, SIGKILL);
  waitpid(racer, nullptr, 0);
  unlink(temp.c_str());
  EXPECT_EQ("VICTIM", outside.read("victim"));
  EXPECT_GT(replaced, 0);
}

TEST_F(SlotFileTest, ReplacingNeverWritesThroughWhatIsAtTheName) {
  for (const OBSTACLE& o : obstacles()) {
    SCOPED_TRACE(o.what);
    plant(o);
    // The 4 is the byte count of "new\n", without its NUL.
    int rc = replace_slot_file(name.c_str(), "new\n", 4, kSlotFileMode, true, capture);
    if (o.refused) {
      // A directory is only met at the rename, after the temporary file has been written, so this
      // case also shows that the temporary file is cleaned up.
      EXPECT_EQ(ERR_RENAME, rc);
      EXPECT_TRUE(S_ISDIR(mode_of(name)));
    } else {
      EXPECT_EQ(0, rc);
      EXPECT_TRUE(S_ISREG(mode_of(name)));
      EXPECT_EQ("new\n", dir.read("vbox_trace.txt"));
    }
    EXPECT_NE(0, access((name + ".tmp").c_str(), F_OK)) << "temporary file left behind";
    expect_outside_untouched(*this);
    expect_logged(o, name);
  }
}

TEST_F(SlotFileTest, ReplacingMakesTheTemporaryFileAfresh) {
  std::string temp = name + ".tmp";
  // A link planted at the temporary name is removed, not written through.
  ASSERT_EQ(0, symlink(outside.file("victim").c_str(), temp.c_str()));
  EXPECT_EQ(0, replace_slot_file(name.c_str(), "x\n", 2, kSlotFileMode, false, capture));
  EXPECT_EQ("x\n", dir.read("vbox_trace.txt"));
  EXPECT_EQ("VICTIM", outside.read("victim"));
  // A directory there is refused and stays.
  ASSERT_EQ(0, mkdir(temp.c_str(), 0755));
  // Forgets whatever the first call logged, so the count of one below concerns the second call
  // alone.
  logged.clear();
  // The directory is at the temporary name this time, so the call fails before any rename and
  // gives ERR_FOPEN, not ERR_RENAME.
  EXPECT_EQ(ERR_FOPEN, replace_slot_file(name.c_str(), "y\n", 2, kSlotFileMode, false, capture));
  EXPECT_EQ("x\n", dir.read("vbox_trace.txt"));
  ASSERT_EQ(1u, logged.size());
  EXPECT_EQ("WARNING: '" + temp + "' is a directory; not writing to it.\n", logged[0]);
  rmdir(temp.c_str());
}

TEST_F(SlotFileTest, FailedWriteKeepsTheOldFileAndLeavesNoTemporaryFile) {
  dir.write("vbox_trace.txt", "old\n");
  std::string path = name;
  // The file size limit and the ignored signal apply to a whole process, so they are set in a
  // child and cannot disturb the other tests.
  int status = run_in_child([path] {
    // By default SIGXFSZ kills the process; when it is ignored, the write past the limit fails
    // with EFBIG instead.
    signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limit of 2 bytes: of the 25 bytes at most 2 can be stored, so the write cannot
    // complete.
    struct rlimit rl = {2, 2};
    setrlimit(RLIMIT_FSIZE, &rl);
    return replace_slot_file(path.c_str(), "much more than two bytes\n", 25, kSlotFileMode, true,
                             capture) == ERR_FWRITE
               ? 0
               : 1;
  });
  // Separates a child that exited from one killed by a signal, for which the exit status means
  // nothing.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_EQ("old\n", dir.read("vbox_trace.txt"));
  EXPECT_NE(0, access((name + ".tmp").c_str(), F_OK));
}

TEST_F(SlotFileTest, ModesDoNotDependOnTheUmask) {
  // With an empty mask a created file keeps every permission bit asked for, so a mode that is too
  // wide shows up.
  SCOPED_UMASK open_umask(0);
  struct ROW {
    const char* what;
    std::function<void()> make;
  };
  const ROW rows[] = {
      {"appended, new", [&] {
         FILE* f = open_slot_stream(name.c_str(), true, kSlotFileMode, capture);
         ASSERT_NE(nullptr, f);
         fclose(f);
       }},
      {"truncated, existing world-writable file", [&] {
         int fd = open(name.c_str(), O_WRONLY | O_CREAT, 0666);
         ASSERT_GE(fd, 0);
         close(fd);
         // Confirms that the file really starts out as 0666; otherwise the 0644 found later would
         // prove nothing.
         ASSERT_EQ(0666, mode_of(name) & 07777);
         FILE* f = open_slot_stream(name.c_str(), false, kSlotFileMode, capture);
         ASSERT_NE(nullptr, f);
         fclose(f);
       }},
      {"replaced", [&] { ASSERT_EQ(0, replace_slot_file(name.c_str(), "", 0, kSlotFileMode, false, capture)); }},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.what);
    unlink(name.c_str());
    // A failed ASSERT inside make leaves only the lambda, so the mode check below still runs.
    row.make();
    // The mask 07777 drops the file type bits and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(0644, mode_of(name) & 07777);
  }
}

}  // namespace
