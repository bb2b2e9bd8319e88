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

// Drives VBOX_MACHINE's snapshot calls with canned VBoxManage output and checks three things: the
// returned code, the commands issued and the log. A test sets replies by a piece of the command
// text, makes the call, then reads back what the runner recorded. Because create_snapshot decides
// by the list it reads after the take, a test that expects success has to answer the list with the
// new name marked current. Table tests share one vm, so they clear the recorded commands or
// install a new runner for each row.
const char kFailure[] =
    "VBoxManage: error: Details: code NS_ERROR_FAILURE (0x80004005), component Machine\n";
// The code is read from the hexadecimal number in the text above and returned as a signed int, so
// 0x80004005 is compared as a negative value.
const int kFailureCode = static_cast<int>(0x80004005u);

// Three snapshots in a chain, the newest current, with a description whose
// text holds neither mark.
const char kChain[] =
    "   Name: tarvo_600 (UUID: 11111111-aaaa)\n"
    "      Name: tarvo_1200 (UUID: 22222222-bbbb)\n"
    "         Name: tarvo_1234 (UUID: 33333333-cccc) *\n"
    "         Description:\n"
    "checkpoint\n";

// What a take prints on success: the progress on its standard error.
const char kTaken[] = "0%...10%...20%...30%...40%...50%...60%...70%...80%...90%...100%\n";

// A list whose current snapshot is the one named.
std::string list_with_current(const std::string& name) {
  // The older tarvo_600 comes first and unmarked, so a checkpoint that accepts this list also has
  // one snapshot to prune. The name passed in gets the star that snapshot_list_current looks for.
  return "   Name: tarvo_600 (UUID: 11111111-aaaa)\n"
         "      Name: " + name + " (UUID: 44444444-dddd) *\n";
}

// The default take reply set here is a success. A test that needs another outcome gives its own
// reply for "take", and the later reply wins.
struct SnapshotsTest : ::testing::Test, VM_FIXTURE {
  VBOX_MACHINE vm;
  void SetUp() override {
    vm.vm_master_name = "corvane_wu_1";
    vm.vm_name = "corvane_wu_1";
    vm.vm_pid = 4242;
    // This state is set through a free function and not on vm, so a new vm alone would not bring
    // it back to its initial value.
    set_last_reported_vm_state(kInitialReportedState);
    runner.reply("take", kTaken);
  }

  // Collects the UUIDs in the order the deletions ran. A deletion splits into six words:
  // VBoxManage, -q, snapshot, the VM name, delete and the UUID, so the UUID is word 5.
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

// The guest is resumed before the list and the deletions, so it stands still only for the take.
// Pruning then goes from the newest to the oldest and spares the starred 33333333-cccc.
TEST_F(SnapshotsTest, CheckpointCommandsInOrder) {
  runner.reply("snapshot corvane_wu_1 list", kChain);
  runner.reply("showvminfo", "VMState=\"running\"\n");
  CAPTURED_LOG capture;
  // 1234.9 is cut to 1234, which is the current name in kChain. A value such as 1235 would end in
  // ERR_NOT_FOUND before any pruning.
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
  // The state query made by poll after the resume does not appear among the replay lines above, so
  // it is counted on its own.
  EXPECT_EQ(runner.count("showvminfo corvane_wu_1 --machinereadable"), 1);  // after resuming
  const std::string p = prefix() + " ";
  // Searching backwards from position 0 can only match at the very start, so this demands that the
  // log begins with these two lines.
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

TEST_F(SnapshotsTest, SnapshotNames) {
  struct ROW {
    double elapsed;
    const char* name;
  };
  // The fraction is dropped, not rounded: 0.99 gives 0. Values beyond the int range stop at its
  // ends, and a NaN becomes 0, so the name still ends in a whole number.
  const ROW rows[] = {{1234.9, "tarvo_1234"}, {0, "tarvo_0"}, {0.99, "tarvo_0"},
                      {86400.5, "tarvo_86400"}, {1e12, "tarvo_2147483647"},
                      {-1e12, "tarvo_-2147483648"}, {std::nan(""), "tarvo_0"}};
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    // Three rows share the name tarvo_0. Without this the count below would include takes from
    // earlier rows.
    runner.commands.clear();
    runner.reply("snapshot corvane_wu_1 list", list_with_current(row.name));
    CAPTURED_LOG capture;
    EXPECT_EQ(vm.create_snapshot(row.elapsed), 0);
    // create_snapshot builds the name twice, once for the command and once to compare with the
    // list. This checks the first, and the 0 returned above checks the second.
    EXPECT_EQ(runner.count(std::string("snapshot corvane_wu_1 take ") + row.name), 1);
  }
}

// A take that reports a code makes create_snapshot return before resume, the list and the pruning.
// The VM stays suspended and older snapshots are left alone.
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

// A take that did nothing prints no result code: what it printed and the
// list after it decide, and without both there is no checkpoint.
TEST_F(SnapshotsTest, TakeThatDidNothingIsNoCheckpoint) {
  // The result is -148 when the output holds neither "100%" nor "Snapshot taken.", and -161 when
  // the output looks good but the list does not show the new name as current.
  struct ROW {
    const char* name;
    const char* take_output;
    const char* list;
    int result;
    const char* logged;
  };
  // The rows keep a bare pointer into this string, so it has to outlive them.
  const std::string other = list_with_current("tarvo_600");
  const ROW rows[] = {
      {"killed before it printed anything", "", nullptr, -148, "printed no success"},
      {"killed half-way", "0%...10%...20%...", nullptr, -148, "printed no success"},
      {"said nothing, the old one still current", kTaken, other.c_str(), -161,
       "is not the current snapshot"},
      {"said nothing, no snapshots at all", kTaken, "This machine does not have any snapshots\n",
       -161, "is not the current snapshot"},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    FAKE_COMMAND_RUNNER fresh;
    SCOPED_COMMAND_RUNNER use(&fresh);
    fresh.reply("take", row.take_output);
    // A null list stands for one that shows tarvo_60 as current. In those rows only the missing
    // success text can make the call fail.
    fresh.reply("snapshot corvane_wu_1 list", row.list ? row.list : list_with_current("tarvo_60"));
    // Any value other than -1 will do: it shows that create_snapshot resets the field at its start
    // and does not merely leave it alone.
    vm.snapshot_taken_at = 5;
    CAPTURED_LOG capture;
    EXPECT_EQ(vm.create_snapshot(60), row.result);
    std::string log = capture.take();
    EXPECT_NE(log.find(row.logged), std::string::npos) << log;
    EXPECT_EQ(log.find("Checkpoint completed."), std::string::npos) << log;
    EXPECT_EQ(vm.snapshot_taken_at, -1);
    EXPECT_EQ(fresh.count("delete"), 0);  // nothing older is pruned for it
  }
}

TEST_F(SnapshotsTest, ListReaders) {
  std::string name;
  EXPECT_TRUE(snapshot_list_current(kChain, name));
  EXPECT_EQ(name, "tarvo_1234");
  EXPECT_TRUE(snapshot_list_has(kChain, "tarvo_600"));
  // Names are compared whole, so tarvo_60 is not found although it is the beginning of tarvo_600.
  EXPECT_FALSE(snapshot_list_has(kChain, "tarvo_60"));
  EXPECT_FALSE(snapshot_list_has(kChain, "checkpoint"));  // a description line
  // A translated label, and a name with blanks.
  EXPECT_TRUE(snapshot_list_current("   Имя: tarvo_5 (UUID: 1) *\n", name));
  EXPECT_EQ(name, "tarvo_5");
  // The name runs from the first ": " to the blank before "(UUID: ", so blanks inside it are kept.
  EXPECT_TRUE(snapshot_list_current("   Name: my snap (UUID: 1) *\n", name));
  EXPECT_EQ(name, "my snap");
  EXPECT_FALSE(snapshot_list_current("This machine does not have any snapshots\n", name));
  // Without the star the line is still a valid snapshot, but not the current one.
  EXPECT_FALSE(snapshot_list_current("   Name: tarvo_5 (UUID: 1)\n", name));
  EXPECT_EQ(snapshot_name_elapsed_time("tarvo_1800"), 1800);
  // -1 marks a name that is not a checkpoint's: no digits, a stray letter, a minus sign or another
  // prefix. Real elapsed times from names are never negative, so the two cannot be confused.
  EXPECT_EQ(snapshot_name_elapsed_time("tarvo_"), -1);
  EXPECT_EQ(snapshot_name_elapsed_time("tarvo_12x"), -1);
  EXPECT_EQ(snapshot_name_elapsed_time("tarvo_-5"), -1);
  EXPECT_EQ(snapshot_name_elapsed_time("other_5"), -1);
}

TEST_F(SnapshotsTest, FailedPruningIsReturned) {
  runner.reply("snapshot corvane_wu_1 list", kChain);
  // Only the start of the UUID is given, enough to fail this one deletion and leave the others
  // unaffected.
  runner.reply("snapshot corvane_wu_1 delete 22222222", kFailure);
  CAPTURED_LOG capture;
  EXPECT_EQ(vm.create_snapshot(1234), kFailureCode);
  std::string log = capture.take();
  EXPECT_EQ(deleted(), std::vector<std::string>{"22222222-bbbb"});  // stops at the failure
  EXPECT_NE(log.find("Error in delete stale snapshot for VM"), std::string::npos);
  EXPECT_EQ(log.find("Checkpoint completed."), std::string::npos);
  // Pruning comes after the resume, so its failure is returned to the caller while the guest
  // already runs again.
  EXPECT_FALSE(vm.suspended);
}

TEST_F(SnapshotsTest, ListWalkedFromTheLastLine) {
  struct ROW {
    const char* name;
    std::string list;
    bool delete_all;
    std::vector<std::string> deleted;
  };
  // The walk cuts the text at line ends only, which is why an unfinished last line is skipped.
  // With the no-snapshots text in the middle, 2222 is deleted first, then the text returns 0
  // before 1111 is reached. A star protects its line only when delete_all is false.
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
    // deleted() reads every recorded call, so deletions from earlier rows would otherwise be added
    // to this row's.
    runner.calls.clear();
    runner.commands.clear();
    runner.reply("snapshot corvane_wu_1 list", row.list);
    CAPTURED_LOG capture;
    EXPECT_EQ(vm.delete_stale_snapshots(row.delete_all), 0);
    EXPECT_EQ(deleted(), row.deleted);
  }
}

// VBoxManage exits 1 when it has no snapshot to list; that is no failure,
// while any other exit without a code is.
TEST_F(SnapshotsTest, NoSnapshotsExitsOneAndIsNoFailure) {
  struct ROW {
    const char* name;
    const char* output;
    int exit_status;
    int result;
  };
  // A result code in the output outweighs the harmless text: the third row holds both and still
  // fails with 0x80BB0001. The second row has no code and gets the general failure 0x80004005.
  const ROW rows[] = {
      {"no snapshots, exit 1", "This machine does not have any snapshots\n", 1, 0},
      {"another text, exit 1", "VBoxManage: error: something else\n", 1,
       static_cast<int>(0x80004005u)},
      {"no snapshots beside a code",
       "This machine does not have any snapshots\nVBoxManage: error: Details: code "
       "VBOX_E_OBJECT_NOT_FOUND (0x80bb0001)\n",
       1, static_cast<int>(0x80BB0001u)},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    FAKE_COMMAND_RUNNER fresh;
    SCOPED_COMMAND_RUNNER use(&fresh);
    fresh.exit_with("snapshot corvane_wu_1 list", row.output, row.exit_status);
    CAPTURED_LOG capture;
    EXPECT_EQ(vm.delete_stale_snapshots(false), row.result);
    // Both sides are booleans: an error is logged exactly when the call returns a failure.
    EXPECT_EQ(capture.take().find("Error in") != std::string::npos, row.result != 0);
  }
}

TEST_F(SnapshotsTest, DeletionFailuresAreQuietWhenDeletingAll) {
  struct ROW {
    bool delete_all;
    bool logged;
  };
  const ROW rows[] = {{true, false}, {false, true}};
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.delete_all ? "delete all" : "prune");
    FAKE_COMMAND_RUNNER fresh;
    SCOPED_COMMAND_RUNNER use(&fresh);
    // Neither snapshot has a star, so both modes would delete both. The walk starts with 2222, and
    // its failure ends it.
    fresh.reply("snapshot corvane_wu_1 list", "   Name: a (UUID: 1111)\n   Name: b (UUID: 2222)\n");
    fresh.reply("delete", kFailure);
    CAPTURED_LOG capture;
    EXPECT_EQ(vm.delete_stale_snapshots(row.delete_all), kFailureCode);
    std::string log = capture.take();
    EXPECT_EQ(log.find("Error in") != std::string::npos, row.logged) << log;
    EXPECT_EQ(fresh.count("delete"), 1);  // not retried, nothing after it
  }
  FAKE_COMMAND_RUNNER failing_list;
  SCOPED_COMMAND_RUNNER use(&failing_list);
  failing_list.reply("list", kFailure);
  CAPTURED_LOG capture;
  EXPECT_EQ(vm.delete_stale_snapshots(true), kFailureCode);
  // A failed list returns before the walk, so not even the "Deleting stale snapshot." line is
  // written.
  EXPECT_EQ(capture.take(), "");
}

TEST_F(SnapshotsTest, RestoreCurrent) {
  // 1234.5 gives the name tarvo_1234, which is current in kChain, so no note is logged and
  // restored_elapsed_time keeps its -1.
  vm.checkpoint_elapsed_time = 1234.5;
  runner.reply("snapshot corvane_wu_1 list", kChain);
  {
    CAPTURED_LOG capture;
    EXPECT_EQ(vm.restore_snapshot(), 0);
    const std::string p = prefix() + " ";
    EXPECT_EQ(capture.take(),
              p + "Restore from previously saved snapshot.\n" + p + "Restore completed.\n");
  }
  EXPECT_EQ(replay_lines(), (std::vector<std::string>{
                                "VBoxManage -q snapshot \"corvane_wu_1\" list ",
                                "VBoxManage -q snapshot \"corvane_wu_1\" restorecurrent "}));
  EXPECT_EQ(vm.restored_elapsed_time, -1);
  runner.reply("restorecurrent", kFailure);
  CAPTURED_LOG capture;
  EXPECT_EQ(vm.restore_snapshot(), kFailureCode);
  std::string log = capture.take();
  EXPECT_EQ(log.find("Restore completed."), std::string::npos);
  // One from the successful restore above and one from the failing one.
  EXPECT_EQ(runner.count("restorecurrent"), 2);  // the failure is not retried
}

// A current snapshot other than the checkpoint file's is never taken on
// silently with the file's times.
TEST_F(SnapshotsTest, RestoreFollowsTheCheckpointFile) {
  struct ROW {
    const char* name;
    double checkpoint;
    const char* list;
    const char* command;  // the restore run
    double restored;      // restored_elapsed_time after it
    const char* logged;   // null: no note
  };
  // With 600 the file's snapshot is in the list and is restored by name. With 2000 it is missing,
  // so the current tarvo_1234 is restored and its 1234 is reported. The name "mine" gives no time,
  // so the result stays -1 and the file's times hold.
  const ROW rows[] = {
      {"the file's snapshot is current", 1234.5, kChain, "restorecurrent", -1, nullptr},
      {"a newer one is current, the file's is there", 600, kChain, "restore tarvo_600", -1,
       "NOTE: The current snapshot 'tarvo_1234' is not the checkpoint's 'tarvo_600'; restoring "
       "'tarvo_600'.\n"},
      {"the file's is gone", 2000, kChain, "restorecurrent", 1234,
       "NOTE: The checkpoint's snapshot 'tarvo_2000' is gone; restoring the current snapshot "
       "'tarvo_1234' with its elapsed time.\n"},
      {"the current one is not a checkpoint's", 2000, "   Name: mine (UUID: 5) *\n",
       "restorecurrent", -1, "with the checkpoint's times"},
      {"no list", 600, "This machine does not have any snapshots\n", "restorecurrent", -1,
       nullptr},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    FAKE_COMMAND_RUNNER fresh;
    SCOPED_COMMAND_RUNNER use(&fresh);
    fresh.reply("snapshot corvane_wu_1 list", row.list);
    vm.checkpoint_elapsed_time = row.checkpoint;
    CAPTURED_LOG capture;
    EXPECT_EQ(vm.restore_snapshot(), 0);
    std::string log = capture.take();
    EXPECT_EQ(fresh.count(std::string("snapshot corvane_wu_1 ") + row.command), 1);
    // "restore" also matches "restorecurrent", so this rules out a second restore of either form.
    EXPECT_EQ(fresh.count("restore"), 1);
    EXPECT_EQ(vm.restored_elapsed_time, row.restored);
    if (row.logged) {
      EXPECT_NE(log.find(row.logged), std::string::npos) << log;
    } else {
      EXPECT_EQ(log.find("NOTE:"), std::string::npos) << log;
    }
  }
  // A failed restore restored nothing.
  FAKE_COMMAND_RUNNER failing;
  SCOPED_COMMAND_RUNNER use(&failing);
  failing.reply("snapshot corvane_wu_1 list", kChain);
  failing.reply("restorecurrent", kFailure);
  // 2000 is not in kChain, so restore_snapshot sets the field to 1234 before it runs the command.
  // The -1 below therefore proves that the failure took it back.
  vm.checkpoint_elapsed_time = 2000;
  CAPTURED_LOG capture;
  EXPECT_NE(vm.restore_snapshot(), 0);
  EXPECT_EQ(vm.restored_elapsed_time, -1);
}

// A start that restores nothing still does not pass over a checkpoint
// snapshot the file never heard of.
TEST_F(SnapshotsTest, StartWithoutRestoreTakesOnANewerSnapshot) {
  struct ROW {
    const char* name;
    double checkpoint;
    const char* list;
    bool restores;
    double restored;
  };
  // Only a current snapshot with a time above the checkpoint's leads to a restore: 1234 against
  // 1234 or 2000 does nothing, and "mine" counts as -1. With 600 the file's own snapshot is still
  // listed and is the one restored, so no new elapsed time is reported.
  const ROW rows[] = {
      {"no snapshots", 0, "This machine does not have any snapshots\n", false, -1},
      {"the file's own", 1234, kChain, false, -1},
      {"an older one", 2000, kChain, false, -1},
      {"not a checkpoint's", 0, "   Name: mine (UUID: 5) *\n", false, -1},
      {"a newer one, the file's gone", 0, kChain, true, 1234},
      {"a newer one, the file's there", 600, kChain, true, -1},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    FAKE_COMMAND_RUNNER fresh;
    SCOPED_COMMAND_RUNNER use(&fresh);
    fresh.reply("snapshot corvane_wu_1 list", row.list);
    vm.checkpoint_elapsed_time = row.checkpoint;
    CAPTURED_LOG capture;
    EXPECT_EQ(vm.restore_newer_snapshot(), 0);
    std::string log = capture.take();
    EXPECT_EQ(fresh.count("restore"), row.restores ? 1 : 0);
    EXPECT_EQ(vm.restored_elapsed_time, row.restored);
    // The text stops after 'tarvo_ because the number that follows differs between the rows, 0 or
    // 600.
    EXPECT_EQ(log.find("NOTE: The current snapshot 'tarvo_1234' is newer than the checkpoint's "
                       "'tarvo_") != std::string::npos,
              row.restores)
        << log;
  }
}

}  // namespace
