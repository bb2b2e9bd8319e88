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
#include "testlib/temp_dir.h"

namespace {

struct TriggersTest : ::testing::Test {
  void SetUp() override { ASSERT_EQ(0, mkdir("shared", 0755)); }
  bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
  }

  TEMP_DIR dir;
  SCOPED_CHDIR cd{dir.path()};
  FAKE_CLOCK clock;
  SCOPED_CLOCK use_clock{&clock};
  FAKE_RUNTIME_PORT runtime;
  FAKE_VM_PORT vm;
};

TEST_F(TriggersTest, OnlyTheExistingTriggerIsSentAndDeleted) {
  vm.vm.trickle_trigger_files = {"first", "second"};
  dir.write("shared/second", "<progress>3</progress>\n");
  process_trickle_triggers(vm, runtime);
  ASSERT_EQ(1u, runtime.trickles.size());
  EXPECT_EQ("second", runtime.trickles[0].first);
  EXPECT_EQ("<progress>3</progress>\n", runtime.trickles[0].second);
  EXPECT_FALSE(exists("shared/second"));
}

TEST_F(TriggersTest, OneTrickleUpPerCallInListOrder) {
  vm.vm.trickle_trigger_files = {"a", "b"};
  dir.write("shared/a", "A");
  dir.write("shared/b", "B");
  process_trickle_triggers(vm, runtime);
  ASSERT_EQ(1u, runtime.trickles.size());
  EXPECT_EQ("a", runtime.trickles[0].first);
  EXPECT_TRUE(exists("shared/b"));
  process_trickle_triggers(vm, runtime);
  ASSERT_EQ(2u, runtime.trickles.size());
  EXPECT_EQ("b", runtime.trickles[1].first);
  EXPECT_EQ("B", runtime.trickles[1].second);
}

TEST_F(TriggersTest, NothingIsSentWhileThePreviousTrickleUpIsUntaken) {
  vm.vm.trickle_trigger_files = {"a", "b"};
  dir.write("shared/a", "A");
  dir.write("shared/b", "B");
  runtime.hold_trickles = true;
  process_trickle_triggers(vm, runtime);
  process_trickle_triggers(vm, runtime);
  ASSERT_EQ(1u, runtime.trickles.size()) << "second trickle-up would overwrite the first";
  EXPECT_TRUE(exists("shared/b"));
  runtime.pending = false;  // the client was told about trickle_up.xml
  process_trickle_triggers(vm, runtime);
  ASSERT_EQ(2u, runtime.trickles.size());
  EXPECT_EQ("B", runtime.trickles[1].second);
  EXPECT_FALSE(exists("shared/b"));
}

TEST_F(TriggersTest, WhatHappensToTheFileWhenTheSendFails) {
  struct ROW {
    const char* name;
    const char* content;
    int send_result;
    bool kept;
  };
  const ROW rows[] = {
      {"sent", "body", 0, false},
      {"file could not be made", "body", ERR_FOPEN, true},
      {"written in part", "body", ERR_WRITE, true},
      {"trickle-ups switched off", "body", ERR_NO_OPTION, false},
      {"empty body never sends", "", ERR_WRITE, false},
  };
  vm.vm.trickle_trigger_files = {"t"};
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    dir.write("shared/t", row.content);
    runtime.trickle_result = row.send_result;
    process_trickle_triggers(vm, runtime);
    EXPECT_EQ(row.kept, exists("shared/t"));
    unlink("shared/t");
  }
}

TEST_F(TriggersTest, LinksAndSpecialFilesAreNotReadThrough) {
  dir.write("host_secret", "password");
  ASSERT_EQ(0, symlink((dir.path() + "/host_secret").c_str(), "shared/link"));
  ASSERT_EQ(0, mkfifo("shared/fifo", 0644));
  ASSERT_EQ(0, mkdir("shared/folder", 0755));
  vm.vm.trickle_trigger_files = {"link", "fifo", "folder"};
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) process_trickle_triggers(vm, runtime);
  std::string log = ::testing::internal::GetCapturedStderr();
  // The directory is passed over: it can be neither read nor deleted.
  ASSERT_EQ(2u, runtime.trickles.size());
  for (const auto& trickle : runtime.trickles) {
    SCOPED_TRACE(trickle.first);
    EXPECT_EQ("", trickle.second);
  }
  EXPECT_NE(std::string::npos, log.find(" can't read trickle trigger file link\n"));
  EXPECT_NE(std::string::npos, log.find(" can't read trickle trigger file fifo\n"));
  EXPECT_FALSE(exists("shared/link"));
  EXPECT_FALSE(exists("shared/fifo"));
  EXPECT_TRUE(exists("shared/folder"));
  EXPECT_EQ("password", dir.read("host_secret"));
}

TEST_F(TriggersTest, RefusedNamesAreNeverLookedAt) {
  dir.write("outside", "x");
  vm.vm.trickle_trigger_files = {"../outside", ".."};
  process_trickle_triggers(vm, runtime);
  EXPECT_TRUE(runtime.trickles.empty());
  EXPECT_TRUE(exists("outside"));
}

TEST_F(TriggersTest, ReadTriggerFileTakesTextUpToANul) {
  dir.write("shared/t", std::string("ab\0cd", 5));
  std::string text;
  EXPECT_EQ(0, read_trigger_file("shared/t", text));
  EXPECT_EQ("ab", text);
  EXPECT_EQ(ERR_FOPEN, read_trigger_file("shared/missing", text));
  EXPECT_EQ("", text);
}

TEST_F(TriggersTest, CompletionEndsTheTaskOnlyAfterSixtySeconds) {
  vm.vm.completion_trigger_file = "done";
  double first_seen = 0;
  EXPECT_EQ(STEP::CONTINUE, watch_completion_trigger(vm, runtime, first_seen));
  EXPECT_EQ(0, first_seen);
  dir.write("shared/done", "");
  double created = clock.steady;
  EXPECT_EQ(STEP::CONTINUE, watch_completion_trigger(vm, runtime, first_seen));
  EXPECT_EQ(created, first_seen);
  clock.advance(60);
  EXPECT_EQ(STEP::CONTINUE, watch_completion_trigger(vm, runtime, first_seen));
  EXPECT_EQ(FAKE_RUNTIME_PORT::NONE, runtime.end_kind);
  clock.advance(0.5);
  EXPECT_EQ(STEP::ENDED, watch_completion_trigger(vm, runtime, first_seen));
  EXPECT_EQ(FAKE_RUNTIME_PORT::FINISH, runtime.end_kind);
  EXPECT_EQ(0, runtime.end_status);
  EXPECT_EQ((std::vector<std::string>{"tear_down", "report_vm_logs logs"}), vm.calls);
  EXPECT_TRUE(exists("shared/done")) << "the completion trigger is never deleted";
}

TEST_F(TriggersTest, CompletionTriggerAsALinkCountsWithoutBeingFollowed) {
  vm.vm.completion_trigger_file = "done";
  ASSERT_EQ(0, symlink("/nonexistent/target", "shared/done"));
  double first_seen = 0;
  watch_completion_trigger(vm, runtime, first_seen);
  EXPECT_EQ(clock.steady, first_seen);
}

}  // namespace
