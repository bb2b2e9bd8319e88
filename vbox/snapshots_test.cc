// Snapshots against the fake runner: the name taken from the elapsed time,
// the command order of a checkpoint, the list walked from its last line,
// and restoring the current snapshot.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testlib/vm_fixture.h"
#include "vbox/vbox_machine.h"
#include "vbox/vm_state.h"

namespace {

// The tests expect the hexadecimal code in the parentheses of this text to come back as the return
// value, so this text and kFailureCode have to change together.
const char kFailure[] =
    "VBoxManage: error: Details: code NS_ERROR_FAILURE (0x80004005), component Machine\n";
// 0x80004005 is above the largest int, so it is written unsigned and cast. It becomes -2147467259,
// the number the error line in the log shows as well.
const int kFailureCode = static_cast<int>(0x80004005u);

// Three snapshots in a chain, the newest current, with a description whose
// text holds neither mark.
const char kChain[] =
    "   Name: tarvo_600 (UUID: 11111111-aaaa)\n"
    "      Name: tarvo_1200 (UUID: 22222222-bbbb)\n"
    "         Name: tarvo_1800 (UUID: 33333333-cccc) *\n"
    "         Description:\n"
    "checkpoint\n";

// Commands without a reply set succeed, so a test sets replies just for output it needs or for
// failures. Reply patterns leave out the quotes of the command line.
struct SnapshotsTest : ::testing::Test, VM_FIXTURE {
  VBOX_MACHINE vm;
  void SetUp() override {
    vm.vm_master_name = "corvane_wu_1";
    vm.vm_name = "corvane_wu_1";
    vm.vm_pid = 4242;
    // This state is set through a free function and not on vm, so a new vm alone would not put it
    // back.
    set_last_reported_vm_state(kInitialReportedState);
  }

  // Returns the UUIDs in the order the deletions ran. A deletion has six arguments: VBoxManage,
  // -q, snapshot, the VM, delete and the UUID, by then without its quotes.
  std::vector<std::string> deleted() {
    std::vector<std::string> uuids;
    for (const std::vector<std::string>& call : runner.calls) {
      if (call.size() == 6 && call[2] == "snapshot" && call[4] == "delete") {
        uuids.push_back(call[5]);
      }
    }
    return uuids;
  }
};

// In kChain the last two lines hold no UUID and tarvo_1800 has the star, so pruning skips them and
// deletes 22222222 before 11111111. The showvminfo of poll(false) is not among the replay lines
// and is counted apart.
TEST_F(SnapshotsTest, CheckpointCommandsInOrder) {
  runner.reply("snapshot corvane_wu_1 list", kChain);
  runner.reply("showvminfo", "VMState=\"running\"\n");
  CAPTURED_LOG capture;
  EXPECT_EQ(vm.create_snapshot(1234.9), 0);
  std::string log = capture.take();
  EXPECT_EQ(replay_lines(), (std::vector<std::string>{
                                "VBoxManage -q controlvm \"corvane_wu_1\" pause",
                                "VBoxManage -q snapshot \"corvane_wu_1\" take tarvo_1234",
                                "VBoxManage -q controlvm \"corvane_wu_1\" resume",
                                "VBoxManage -q snapshot \"corvane_wu_1\" list ",
                                "VBoxManage -q snapshot \"corvane_wu_1\" delete \"22222222-bbbb\" ",
                                "VBoxManage -q snapshot \"corvane_wu_1\" delete \"11111111-aaaa\" ",
                            }));
  EXPECT_EQ(runner.count("showvminfo corvane_wu_1 --machinereadable"), 1);  // after resuming
  const std::string p = prefix() + " ";
  // rfind with position 0 can match just at the start, so the log has to begin with these two
  // lines and nothing between them.
  EXPECT_EQ(log.rfind(p + "Creating new snapshot for VM.\n" + p + "Restoring VM Process priority.\n",
                      0),
            0u)
      << log;
  EXPECT_NE(log.find(p + "Deleting stale snapshot.\n" + p + "Deleting stale snapshot.\n" + p +
                     "Checkpoint completed.\n"),
            std::string::npos)
      << log;
  EXPECT_FALSE(vm.suspended);
}

// The elapsed time is cut toward zero, held to the range of int, and NaN becomes 0, so a name is
// always a plain whole number.
TEST_F(SnapshotsTest, SnapshotNames) {
  struct ROW {
    double elapsed;
    const char* name;
  };
  const ROW rows[] = {{1234.9, "tarvo_1234"}, {0, "tarvo_0"}, {0.99, "tarvo_0"},
                      {86400.5, "tarvo_86400"}, {1e12, "tarvo_2147483647"},
                      {-1e12, "tarvo_-2147483648"}, {std::nan(""), "tarvo_0"}};
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    // Three rows give tarvo_0. Without clearing, the second of them would count two takes instead
    // of one.
    runner.commands.clear();
    // This text makes delete_stale_snapshots return 0 at once, so the row depends on the take
    // alone.
    runner.reply("snapshot corvane_wu_1 list", "This machine does not have any snapshots\n");
    CAPTURED_LOG capture;
    EXPECT_EQ(vm.create_snapshot(row.elapsed), 0);
    EXPECT_EQ(runner.count(std::string("snapshot corvane_wu_1 take ") + row.name), 1);
  }
}

// create_snapshot returns on the failed take before it reaches resume(), so neither a resume nor a
// list command follows and suspended keeps the value pause() gave it.
TEST_F(SnapshotsTest, FailedTakeLeavesTheVmPaused) {
  runner.reply("take", kFailure);
  CAPTURED_LOG capture;
  EXPECT_EQ(vm.create_snapshot(60), kFailureCode);
  std::string log = capture.take();
  EXPECT_TRUE(vm.suspended);
  EXPECT_EQ(runner.count("resume"), 0);
  EXPECT_EQ(runner.count("list"), 0);
  EXPECT_EQ(log.find("Checkpoint completed."), std::string::npos);
  EXPECT_NE(log.find("Error in create new snapshot for VM: " + std::to_string(kFailureCode)),
            std::string::npos);
}

// Pruning starts after the snapshot is taken and the VM resumed, so its error is returned with the
// VM already running.
TEST_F(SnapshotsTest, FailedPruningIsReturned) {
  runner.reply("snapshot corvane_wu_1 list", kChain);
  // The pattern names one UUID, so 11111111 would be deleted without error if the walk went on
  // after the failure.
  runner.reply("snapshot corvane_wu_1 delete 22222222", kFailure);
  CAPTURED_LOG capture;
  EXPECT_EQ(vm.create_snapshot(60), kFailureCode);
  std::string log = capture.take();
  EXPECT_EQ(deleted(), std::vector<std::string>{"22222222-bbbb"});  // stops at the failure
  EXPECT_NE(log.find("Error in delete stale snapshot for VM"), std::string::npos);
  EXPECT_EQ(log.find("Checkpoint completed."), std::string::npos);
  EXPECT_FALSE(vm.suspended);
}

TEST_F(SnapshotsTest, ListWalkedFromTheLastLine) {
  struct ROW {
    const char* name;
    std::string list;
    bool delete_all;
    std::vector<std::string> deleted;
  };
  // For the empty output, the text walked is a blank and a line end. That gives one entry in ends,
  // and the loop needs two, so nothing is deleted.
  const ROW rows[] = {
      {"keep the current one", kChain, false, {"22222222-bbbb", "11111111-aaaa"}},
      {"delete all", kChain, true, {"33333333-cccc", "22222222-bbbb", "11111111-aaaa"}},
      {"none", "This machine does not have any snapshots\n", false, {}},
      {"none, delete all", "This machine does not have any snapshots\n", true, {}},
      {"empty output", "", false, {}},
      {"a last line without a line end is not a line",
       "   Name: a (UUID: 1111)\n   Name: b (UUID: 2222)", true, {"1111"}},
      {"a UUID without a closing parenthesis runs to the line end",
       "   Name: a (UUID: 1111\n", true, {"1111"}},
      {"current snapshot in the middle",
       "   Name: a (UUID: 1111)\n   Name: b (UUID: 2222) *\n   Name: c (UUID: 3333)\n", false,
       {"3333", "1111"}},
      {"the no-snapshots text ends the walk where it is met",
       "   Name: a (UUID: 1111)\nThis machine does not have any snapshots\n   Name: b (UUID: "
       "2222)\n",
       true, {"2222"}},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    // deleted() reads calls, so deletions left from the row before would show up in this row's
    // list.
    runner.calls.clear();
    runner.commands.clear();
    runner.reply("snapshot corvane_wu_1 list", row.list);
    CAPTURED_LOG capture;
    EXPECT_EQ(vm.delete_stale_snapshots(row.delete_all), 0);
    EXPECT_EQ(deleted(), row.deleted);
  }
}

// Errors are logged just when delete_all is false, but the code is returned either way. The walk
// stops at 2222, the first one tried.
TEST_F(SnapshotsTest, DeletionFailuresAreQuietWhenDeletingAll) {
  struct ROW {
    bool delete_all;
    bool logged;
  };
  const ROW rows[] = {{true, false}, {false, true}};
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.delete_all ? "delete all" : "prune");
    // The runner is declared before the scope that installs it, so it is still alive when that
    // scope ends.
    FAKE_COMMAND_RUNNER fresh;
    SCOPED_COMMAND_RUNNER use(&fresh);
    fresh.reply("snapshot corvane_wu_1 list", "   Name: a (UUID: 1111)\n   Name: b (UUID: 2222)\n");
    fresh.reply("delete", kFailure);
    CAPTURED_LOG capture;
    EXPECT_EQ(vm.delete_stale_snapshots(row.delete_all), kFailureCode);
    std::string log = capture.take();
    EXPECT_EQ(log.find("Error in") != std::string::npos, row.logged) << log;
    EXPECT_EQ(fresh.count("delete"), 1);  // not retried, nothing after it
  }
  // A failed list returns before the line about deleting is logged, so here the whole log can be
  // required to be empty. The rows above can test just for the error text.
  FAKE_COMMAND_RUNNER failing_list;
  SCOPED_COMMAND_RUNNER use(&failing_list);
  failing_list.reply("list", kFailure);
  CAPTURED_LOG capture;
  EXPECT_EQ(vm.delete_stale_snapshots(true), kFailureCode);
  EXPECT_EQ(capture.take(), "");
}

TEST_F(SnapshotsTest, RestoreCurrent) {
  {
    // The inner block ends this capture before the failing restore opens its own.
    CAPTURED_LOG capture;
    EXPECT_EQ(vm.restore_snapshot(), 0);
    const std::string p = prefix() + " ";
    EXPECT_EQ(capture.take(),
              p + "Restore from previously saved snapshot.\n" + p + "Restore completed.\n");
  }
  // The blank at the end is part of the command text restore_snapshot builds, so the comparison
  // needs it.
  EXPECT_EQ(replay_lines(), std::vector<std::string>{
                                "VBoxManage -q snapshot \"corvane_wu_1\" restorecurrent "});
  runner.reply("restorecurrent", kFailure);
  CAPTURED_LOG capture;
  EXPECT_EQ(vm.restore_snapshot(), kFailureCode);
  std::string log = capture.take();
  EXPECT_EQ(log.find("Restore completed."), std::string::npos);
  // The count covers the whole test: one restore that worked and one that failed.
  EXPECT_EQ(runner.count("restorecurrent"), 2);  // the failure is not retried
}

}  // namespace
