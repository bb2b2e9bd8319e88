// Tests of the trickle and completion trigger files in the shared
// directory.
#include "driver/triggers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "support/error_codes.h"
#include "testlib/fake_clock.h"
#include "testlib/fake_runtime_port.h"
#include "testlib/fake_vm_port.h"
#include "testlib/quiet_stderr.h"
#include "testlib/temp_dir.h"

namespace {

// Runs the trigger functions against real files in a temporary directory, with fakes in place of
// the clock, the client and the VM. A test plants files under "shared", calls
// process_trickle_triggers or watch_completion_trigger once per simulated pass, then checks what
// the fake runtime recorded and which files are left. The working directory is the temporary one,
// so the relative paths used here and in the tested code name the same files. Member order
// matters: cd and use_clock are built from members declared above them and are destroyed first.
// Each test passes its own log, because the default one lasts for the whole process and would
// swallow notes already logged by another test.
struct TriggersTest : ::testing::Test {
  void SetUp() override { ASSERT_EQ(0, mkdir("shared", 0755)); }
  bool exists(const std::string& path) {
    struct stat st;
    // lstat, not stat: a symbolic link counts by itself, whatever its target is.
    return lstat(path.c_str(), &st) == 0;
  }

  TEMP_DIR dir;
  SCOPED_CHDIR cd{dir.path()};
  FAKE_CLOCK clock;
  SCOPED_CLOCK use_clock{&clock};
  FAKE_RUNTIME_PORT runtime;
  FAKE_VM_PORT vm;
  TRIGGER_LOG log;
};

TEST_F(TriggersTest, OnlyTheExistingTriggerIsSentAndDeleted) {
  // "first" is listed but never created, so a missing file must be passed over without using up
  // the call's one send.
  vm.vm.trickle_trigger_files = {"first", "second"};
  dir.write("shared/second", "<progress>3</progress>\n");
  process_trickle_triggers(vm, runtime, log);
  ASSERT_EQ(1u, runtime.trickles.size());
  EXPECT_EQ("second", runtime.trickles[0].first);
  EXPECT_EQ("<progress>3</progress>\n", runtime.trickles[0].second);
  EXPECT_FALSE(exists("shared/second"));
}

TEST_F(TriggersTest, OneTrickleUpPerCallInListOrder) {
  vm.vm.trickle_trigger_files = {"a", "b"};
  dir.write("shared/a", "A");
  dir.write("shared/b", "B");
  process_trickle_triggers(vm, runtime, log);
  ASSERT_EQ(1u, runtime.trickles.size());
  EXPECT_EQ("a", runtime.trickles[0].first);
  // The second trigger must still stand in the shared directory, not merely be unsent: a call
  // takes no more than it sends.
  EXPECT_TRUE(exists("shared/b"));
  process_trickle_triggers(vm, runtime, log);
  ASSERT_EQ(2u, runtime.trickles.size());
  EXPECT_EQ("b", runtime.trickles[1].first);
  EXPECT_EQ("B", runtime.trickles[1].second);
}

TEST_F(TriggersTest, NothingIsSentWhileThePreviousTrickleUpIsUntaken) {
  vm.vm.trickle_trigger_files = {"a", "b"};
  dir.write("shared/a", "A");
  dir.write("shared/b", "B");
  // Keeps the first trickle-up pending, so the second call must return without taking "b". The
  // count stays at 1 over two calls.
  runtime.hold_trickles = true;
  process_trickle_triggers(vm, runtime, log);
  process_trickle_triggers(vm, runtime, log);
  ASSERT_EQ(1u, runtime.trickles.size()) << "second trickle-up would overwrite the first";
  EXPECT_TRUE(exists("shared/b"));
  runtime.pending = false;  // the client was told about trickle_up.xml
  process_trickle_triggers(vm, runtime, log);
  ASSERT_EQ(2u, runtime.trickles.size());
  EXPECT_EQ("B", runtime.trickles[1].second);
  EXPECT_FALSE(exists("shared/b"));
}

TEST_F(TriggersTest, WhatHappensToTheFileWhenTheSendFails) {
  struct ROW {
    const char* name;
    const char* content;
    int send_result;
    // Whether the body must wait in taken_triggers after the failed send.
    bool kept;
  };
  // A failure keeps the trigger only if a later try can succeed. ERR_FOPEN and ERR_WRITE may pass;
  // ERR_NO_OPTION will not, and an empty body is dropped even on ERR_WRITE, which keeps the row
  // above it.
  const ROW rows[] = {
      {"sent", "body", 0, false},
      {"file could not be made", "body", ERR_FOPEN, true},
      {"written in part", "body", ERR_WRITE, true},
      {"trickle-ups switched off", "body", ERR_NO_OPTION, false},
      {"empty body never sends", "", ERR_WRITE, false},
  };
  vm.vm.trickle_trigger_files = {"t"};
  QUIET_STDERR quiet;
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    dir.write("shared/t", row.content);
    runtime.trickle_result = row.send_result;
    // Each row counts from zero. The fake records failed sends too, so in a kept row the failed
    // try is entry 0 and the retry entry 1, which makes the 2 expected below.
    runtime.trickles.clear();
    process_trickle_triggers(vm, runtime, log);
    // Taken either way: the guest may write the next one at once.
    EXPECT_FALSE(exists("shared/t"));
    EXPECT_EQ(row.kept, exists("taken_triggers/t"));
    if (row.kept) {
      // The kept one is sent before a newer trigger of any name.
      dir.write("shared/t", "newer");
      runtime.trickle_result = 0;
      process_trickle_triggers(vm, runtime, log);
      ASSERT_EQ(2u, runtime.trickles.size());
      EXPECT_EQ(row.content, runtime.trickles[1].second);
      EXPECT_FALSE(exists("taken_triggers/t"));
      // The retry used up this call's single send, so the newer file has not been touched.
      EXPECT_EQ("newer", dir.read("shared/t"));
    }
    // Clears the "newer" file of a kept row before the next one. In the other rows nothing is
    // there and the failure is ignored.
    unlink("shared/t");
  }
}

TEST_F(TriggersTest, ATriggerTakenByAnEarlierRunIsSentFirst) {
  vm.vm.trickle_trigger_files = {"a", "b"};
  // Only the directory carries a taken trigger over a restart; the log and the fakes start out
  // empty here. "b" must win although "a" comes first in the list.
  ASSERT_EQ(0, mkdir("taken_triggers", 0700));
  dir.write("taken_triggers/b", "taken before the restart");
  dir.write("shared/a", "new");
  process_trickle_triggers(vm, runtime, log);
  ASSERT_EQ(1u, runtime.trickles.size());
  EXPECT_EQ("b", runtime.trickles[0].first);
  EXPECT_EQ("taken before the restart", runtime.trickles[0].second);
  EXPECT_TRUE(exists("shared/a"));
}

TEST_F(TriggersTest, ARewriteAfterTheTakeIsATriggerOfItsOwn) {
  // The guest writes its next trigger while the first is being sent: the
  // name was free again once the first was taken.
  vm.vm.trickle_trigger_files = {"t"};
  dir.write("shared/t", "first");
  // Runs inside the send, after the trickle-up was recorded, so the size is 1 during the first
  // send. Without that condition the second send would write yet another file and the last check
  // would fail.
  runtime.on_trickle = [this] {
    if (runtime.trickles.size() == 1) dir.write("shared/t", "second");
  };
  process_trickle_triggers(vm, runtime, log);
  ASSERT_EQ(1u, runtime.trickles.size());
  EXPECT_EQ("first", runtime.trickles[0].second);
  EXPECT_EQ("second", dir.read("shared/t")) << "the rewrite was deleted unsent";
  process_trickle_triggers(vm, runtime, log);
  ASSERT_EQ(2u, runtime.trickles.size());
  EXPECT_EQ("second", runtime.trickles[1].second);
  EXPECT_FALSE(exists("shared/t"));
}

TEST_F(TriggersTest, ATriggerThatBecomesADirectoryAfterTheTakeHoldsNothingUp) {
  vm.vm.trickle_trigger_files = {"t"};
  dir.write("shared/t", "body");
  // The unlink has nothing to remove if the trigger was taken before the send, and its result is
  // ignored. What counts is that a directory with content then holds the name.
  runtime.on_trickle = [this] {
    unlink("shared/t");
    mkdir("shared/t", 0755);
    mkdir("shared/t/inner", 0755);
  };
  QUIET_STDERR quiet;
  double start = clock.wall_time();
  for (int pass = 0; pass < 3; ++pass) process_trickle_triggers(vm, runtime, log);
  // Exact equality works because the clock is a fake: test run time does not show, but a wait on
  // that clock would.
  EXPECT_EQ(0, clock.wall_time() - start) << "seconds waited on the directory";
  EXPECT_EQ(1u, runtime.trickles.size());
  EXPECT_TRUE(exists("shared/t/inner")) << "the guest's directory is its own";
}

TEST_F(TriggersTest, WhatIsNotTheGuestsOwnFileIsLeftAloneAndLoggedOnce) {
  dir.write("init_data.xml", "<authenticator>secret</authenticator>");
  dir.write("host_file", "password");
  // The absolute target makes the link resolve to a readable file, so the refusal cannot come from
  // a dangling link.
  ASSERT_EQ(0, symlink((dir.path() + "/host_file").c_str(), "shared/link"));
  // A second name of the client's file: reading it would send the
  // authenticator to the project.
  ASSERT_EQ(0, link("init_data.xml", "shared/hard_link"));
  ASSERT_EQ(0, mkfifo("shared/fifo", 0644));
  ASSERT_EQ(0, mkdir("shared/folder", 0755));
  vm.vm.trickle_trigger_files = {"link", "hard_link", "fifo", "folder"};
  ::testing::internal::CaptureStderr();
  // Three passes over the same four objects: each must give one note, not three.
  for (int i = 0; i < 3; ++i) process_trickle_triggers(vm, runtime, log);
  std::string text = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(runtime.trickles.empty());
  for (const char* name : {"link", "hard_link", "fifo", "folder"}) {
    SCOPED_TRACE(name);
    // Stops before the reason, which differs with the kind of object. The search from at + 1 then
    // finds any repeat for the same name.
    std::string line = std::string(" NOTE: ignoring the trickle trigger file '") + name +
                       "' in the shared directory: ";
    size_t at = text.find(line);
    EXPECT_NE(std::string::npos, at) << text;
    EXPECT_EQ(std::string::npos, text.find(line, at + 1)) << "logged more than once";
    EXPECT_TRUE(exists(std::string("shared/") + name));
  }
  EXPECT_NE(std::string::npos, text.find("'hard_link' in the shared directory: it has more than "
                                         "one name (a hard link).\n"));
  EXPECT_EQ("password", dir.read("host_file"));
  EXPECT_EQ("<authenticator>secret</authenticator>", dir.read("init_data.xml"));
  // The guest puts a plain file in place of its link: that one is sent.
  unlink("shared/link");
  dir.write("shared/link", "plain");
  process_trickle_triggers(vm, runtime, log);
  ASSERT_EQ(1u, runtime.trickles.size());
  EXPECT_EQ("plain", runtime.trickles[0].second);
}

TEST_F(TriggersTest, TriggersWhileTrickleUpsAreOffAreRemovedAndLoggedOnce) {
  vm.vm.trickle_trigger_files = {"t", "u"};
  runtime.trickle_result = ERR_NO_OPTION;
  ::testing::internal::CaptureStderr();
  // The second "t" must be removed without a note, while "u" gets its own: the log is kept per
  // name, not once for all.
  for (const char* name : {"t", "t", "u"}) {
    dir.write(std::string("shared/") + name, "body");
    process_trickle_triggers(vm, runtime, log);
    EXPECT_FALSE(exists(std::string("shared/") + name));
  }
  std::string text = ::testing::internal::GetCapturedStderr();
  const std::string line =
      " NOTE: removed trickle trigger file t unsent: trickle-ups are off (they need --trickle "
      "with a number greater than 0).\n";
  size_t at = text.find(line);
  EXPECT_NE(std::string::npos, at) << text;
  EXPECT_EQ(std::string::npos, text.find(line, at + 1)) << text;
  EXPECT_NE(std::string::npos, text.find(" NOTE: removed trickle trigger file u unsent")) << text;
  EXPECT_FALSE(exists("taken_triggers/t"));
}

TEST_F(TriggersTest, RefusedNamesAreNeverLookedAt) {
  dir.write("outside", "x");
  // "../outside" would lead from the shared directory to a file that does exist, so an empty
  // result shows that the name was refused, not that nothing was found.
  vm.vm.trickle_trigger_files = {"../outside", ".."};
  process_trickle_triggers(vm, runtime, log);
  EXPECT_TRUE(runtime.trickles.empty());
  EXPECT_TRUE(exists("outside"));
}

TEST_F(TriggersTest, ReadTriggerFileTakesTextUpToANul) {
  // The length 5 is needed: built from the literal alone, the string would end at the NUL and the
  // file would hold just "ab".
  dir.write("shared/t", std::string("ab\0cd", 5));
  std::string text;
  EXPECT_EQ(0, read_trigger_file("shared/t", text));
  EXPECT_EQ("ab", text);
  EXPECT_EQ(ERR_FOPEN, read_trigger_file("shared/missing", text));
  // A failed read must clear the text, or the caller would be left with the "ab" of the previous
  // read.
  EXPECT_EQ("", text);
}

TEST_F(TriggersTest, CompletionEndsTheTaskOnlyAfterSixtySeconds) {
  vm.vm.completion_trigger_file = "done";
  double first_seen = 0;
  EXPECT_EQ(STEP::CONTINUE, watch_completion_trigger(vm, runtime, first_seen));
  EXPECT_EQ(0, first_seen);
  // An empty file is enough; its presence is the signal.
  dir.write("shared/done", "");
  double created = clock.steady;
  EXPECT_EQ(STEP::CONTINUE, watch_completion_trigger(vm, runtime, first_seen));
  EXPECT_EQ(created, first_seen);
  // At exactly 60 seconds the task still goes on, since the limit must be exceeded; the further
  // 0.5 makes 60.5 and ends it.
  clock.advance(60);
  EXPECT_EQ(STEP::CONTINUE, watch_completion_trigger(vm, runtime, first_seen));
  EXPECT_EQ(FAKE_RUNTIME_PORT::NONE, runtime.end_kind);
  clock.advance(0.5);
  EXPECT_EQ(STEP::ENDED, watch_completion_trigger(vm, runtime, first_seen));
  EXPECT_EQ(FAKE_RUNTIME_PORT::FINISH, runtime.end_kind);
  EXPECT_EQ(0, runtime.end_status);
  // The order is part of the check: the VM is torn down before its logs are reported.
  EXPECT_EQ((std::vector<std::string>{"tear_down", "report_vm_logs logs"}), vm.calls);
  EXPECT_TRUE(exists("shared/done")) << "the completion trigger is never deleted";
}

TEST_F(TriggersTest, OnlyTheGuestsOwnFileCountsAsTheCompletionTrigger) {
  dir.write("host_file", "");
  struct ROW {
    const char* name;
    void (*plant)();
  };
  // The link target "../host_file" is resolved from the link's own directory, "shared", not from
  // the working directory.
  const ROW rows[] = {
      {"symbolic link", [] { ASSERT_EQ(0, symlink("../host_file", "shared/done")); }},
      {"hard link", [] { ASSERT_EQ(0, link("host_file", "shared/done")); }},
      {"directory", [] { ASSERT_EQ(0, mkdir("shared/done", 0755)); }},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    // Fresh for each row: all rows plant the same name, so a shared record would suppress the
    // notes of the later ones.
    SHARED_REFUSALS refusals;
    vm.vm.completion_trigger_file = "done";
    row.plant();
    double first_seen = 0;
    ::testing::internal::CaptureStderr();
    watch_completion_trigger(vm, runtime, first_seen, refusals);
    watch_completion_trigger(vm, runtime, first_seen, refusals);
    std::string text = ::testing::internal::GetCapturedStderr();
    // Still 0 means the grace period never started, so a planted object cannot end the task.
    EXPECT_EQ(0, first_seen);
    const std::string line = " NOTE: ignoring the completion trigger file 'done' in the shared directory: ";
    size_t at = text.find(line);
    EXPECT_NE(std::string::npos, at) << text;
    EXPECT_EQ(std::string::npos, text.find(line, at + 1)) << text;
    // One of the two calls fits what was planted: unlink removes either link, rmdir the directory.
    // The other fails and is ignored.
    unlink("shared/done");
    rmdir("shared/done");
  }
}

// The minute's grace is counted on the steady clock: a step of the wall
// clock neither ends the task early nor holds it.
TEST_F(TriggersTest, CompletionTriggerIsDatedOnTheSteadyClock) {
  SHARED_REFUSALS refusals;
  vm.vm.completion_trigger_file = "done";
  dir.write("shared/done", "");
  double first_seen = 0;
  watch_completion_trigger(vm, runtime, first_seen, refusals);
  // The caller keeps this value between passes, so the elapsed time must be taken from the same
  // clock that set it.
  EXPECT_EQ(clock.steady, first_seen);
}

}  // namespace
