// The steady-state look at the VM: the decision table of when to query,
// then whole looks against the fake runner, a real VM log file and the fake
// clock, counting the showvminfo runs each kind of sign causes.
#include "vbox/state_watch.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "testlib/vm_fixture.h"
#include "vbox/vbox_machine.h"
#include "vbox/vm_state.h"

namespace {

// The fields are read_well and then shows_change.
const VM_LOG_SIGNS kQuiet = {true, false};
const VM_LOG_SIGNS kChange = {true, true};
const VM_LOG_SIGNS kUnreadable = {false, false};

// Each row starts from a new STATE_WATCH, so the settling looks armed by a change in one row
// cannot alter the next. The rows with two signs at once fix the order in which query_reason tests
// them.
TEST(StateWatchDecision, OneLookAfterAQuery) {
  struct ROW {
    const char* name;
    bool pending;
    double seconds_since_query;
    bool process_gone;
    VM_LOG_SIGNS log;
    STATE_QUERY_REASON reason;
  } rows[] = {
      {"nothing new", false, 1, false, kQuiet, STATE_QUERY_REASON::NONE},
      {"just under the safety net", false, 29.9, false, kQuiet, STATE_QUERY_REASON::NONE},
      {"safety net", false, 30, false, kQuiet, STATE_QUERY_REASON::SAFETY_NET},
      {"clock went back", false, -5, false, kQuiet, STATE_QUERY_REASON::SAFETY_NET},
      {"own command", true, 1, false, kQuiet, STATE_QUERY_REASON::PENDING},
      {"process gone", false, 1, true, kQuiet, STATE_QUERY_REASON::PROCESS_GONE},
      {"log unreadable", false, 1, false, kUnreadable, STATE_QUERY_REASON::LOG_UNREADABLE},
      {"log change", false, 1, false, kChange, STATE_QUERY_REASON::LOG_CHANGE},
      {"process gone before the log", false, 1, true, kChange, STATE_QUERY_REASON::PROCESS_GONE},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    STATE_WATCH w;
    // Marks a query at 1000, which clears pending and sets ever_queried; otherwise each row would
    // give PENDING. The row with -5 then looks at 995, before the last query, and the one with
    // 29.9 stays just under the limit of 30.
    w.queried(1000);
    w.pending = row.pending;
    EXPECT_EQ(row.reason, w.query_reason(1000 + row.seconds_since_query, row.process_gone, row.log));
  }
}

// The change at 2 sets settle_looks to 3 and that same look takes one, leaving 2. The looks at 3
// and 4 use these up, so the look at 5 finds no reason to query.
TEST(StateWatchDecision, FirstLookQueriesAndAChangeSettlesOverTwoMoreLooks) {
  STATE_WATCH w;
  EXPECT_EQ(STATE_QUERY_REASON::PENDING, w.query_reason(0, false, kQuiet));
  w.queried(0);
  EXPECT_EQ(STATE_QUERY_REASON::NONE, w.query_reason(1, false, kQuiet));
  EXPECT_EQ(STATE_QUERY_REASON::LOG_CHANGE, w.query_reason(2, false, kChange));
  w.queried(2);
  EXPECT_EQ(STATE_QUERY_REASON::SETTLING, w.query_reason(3, false, kQuiet));
  w.queried(3);
  EXPECT_EQ(STATE_QUERY_REASON::SETTLING, w.query_reason(4, false, kQuiet));
  w.queried(4);
  EXPECT_EQ(STATE_QUERY_REASON::NONE, w.query_reason(5, false, kQuiet));
  // A query is due only once per own command.
  w.own_command();
  EXPECT_EQ(STATE_QUERY_REASON::PENDING, w.query_reason(6, false, kQuiet));
  // queried() clears pending; query_reason() leaves it set. Without this call the next look would
  // give PENDING again.
  w.queried(6);
  EXPECT_EQ(STATE_QUERY_REASON::NONE, w.query_reason(7, false, kQuiet));
}

// Builds a showvminfo reply in which just the state varies, so a test can change what VirtualBox
// reports between two looks.
std::string state_output(const char* state) {
  return std::string("name=\"corvane_wu_1\"\nVMState=\"") + state + "\"\n";
}

const char kLog[] = "corvane_wu_1/Logs/VBox.log";

struct WatchTest : ::testing::Test, VM_FIXTURE {
  VBOX_MACHINE vm;

  void SetUp() override {
    vm.vm_master_name = "corvane_wu_1";
    vm.vm_name = "corvane_wu_1";
    vm.use_version_output("4.3.12");
    vm.vm_pid = 4242;
    // Without this entry each look would find the process gone and query for that reason.
    process.alive_pids.insert(4242);
    set_last_reported_vm_state(kInitialReportedState);
    ASSERT_EQ(mkdir(dir.file("corvane_wu_1").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir.file("corvane_wu_1/Logs").c_str(), 0700), 0);
    dir.write(kLog, "00:00:00.000100 Process ID: 4242\n");
    // Has to be set before the poll below, which reads the state from it.
    runner.reply("showvminfo", state_output("running"));
    // The start-up's last full poll; the loop's looks follow.
    CAPTURED_LOG quiet;
    vm.poll(true);
  }
  // The reported state is not part of vm, so it is put back here for tests that run later in the
  // same program.
  void TearDown() override { set_last_reported_vm_state(kInitialReportedState); }

  // Opens the file for appending, so it stays the same file and only grows. Writing it anew would
  // count as a log that does not read well. A failed ASSERT leaves this helper but not the test
  // that called it.
  void append_log(const std::string& text) {
    FILE* f = fopen(dir.file(kLog).c_str(), "a");
    ASSERT_TRUE(f);
    fputs(text.c_str(), f);
    fclose(f);
  }

  // One pass's look, a second after the last; the showvminfo runs it made
  // and what it logged.
  int look(std::string* log = nullptr) {
    clock.advance(1);
    int before = runner.count("showvminfo");
    CAPTURED_LOG capture;
    vm.watch_vm_state(true);
    std::string text = capture.take();
    if (log) *log = text;
    return runner.count("showvminfo") - before;
  }
};

TEST_F(WatchTest, AQuietVmIsQueriedOnlyBySafetyNet) {
  // The start-up's poll(true) reported: nothing pending.
  int queries = 0;
  for (int i = 0; i < 90; i++) {
    // Adds 13 lines over the 90 looks. Growth without a marker is no reason to query.
    if (i % 7 == 0) append_log("00:00:01.000000 Guest Log: still computing\n");
    queries += look();
  }
  // 90 s: at 30, 60 and 90 s.
  EXPECT_EQ(3, queries);
  // The 90th look is itself a query, so its reason can be read after the loop.
  EXPECT_EQ(STATE_QUERY_REASON::SAFETY_NET, vm.last_query_reason);
}

// Each row changes the log, the process and the reply before a single look, which may query just
// once even when two signs agree, as in the power-off row. The crash row adds no log text, so the
// missing process alone has to cause the query.
TEST_F(WatchTest, EachVmSideChangeIsQueriedAtOnceAndLoggedWithBothStates) {
  struct ROW {
    const char* name;
    const char* lines;  // what the VM logs
    bool dies;          // the VM process ends
    const char* state;  // what VirtualBox reports then
    const char* logged;
  } rows[] = {
      {"guest power-off",
       "00:00:09.000000 Changing the VM state from 'RUNNING' to 'POWERING_OFF'.\n"
       "00:00:09.000100 Changing the VM state from 'POWERING_OFF' to 'OFF'.\n",
       true, "poweroff", "VM state change detected. (old = 'running', new = 'poweroff')\n"},
      {"crash", "", true, "aborted",
       "VM state change detected. (old = 'running', new = 'aborted')\n"},
      {"guru meditation",
       "00:00:09.000000 !!         VCPU0: Guru Meditation -1114 (VERR_EM_NO_MEMORY)\n"
       "00:00:09.000100 Changing the VM state from 'RUNNING' to 'GURU_MEDITATION'.\n",
       false, "gurumeditation",
       "VM state change detected. (old = 'running', new = 'gurumeditation')\n"},
      {"outside pause",
       "00:00:09.000000 Changing the VM state from 'RUNNING' to 'SUSPENDING'.\n"
       "00:00:09.000100 Changing the VM state from 'SUSPENDING' to 'SUSPENDED'.\n",
       false, "paused", "VM state change detected. (old = 'running', new = 'paused')\n"},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    // The row before left its own final state here. The expected line names 'running' as the old
    // state, so it has to be set again.
    set_last_reported_vm_state("running");
    runner.reply("showvminfo", state_output("running"));
    // A row in which the process died has emptied the set.
    process.alive_pids.insert(4242);
    // The settling looks of the row before are not this row's.
    vm.state_watch = STATE_WATCH();
    {
      CAPTURED_LOG quiet;
      vm.poll(true);
    }
    // Confirms that the row starts quiet, so the query counted below comes from the row's own
    // change.
    EXPECT_EQ(0, look());
    append_log(row.lines);
    if (row.dies) process.alive_pids.clear();
    runner.reply("showvminfo", state_output(row.state));
    std::string log;
    EXPECT_EQ(1, look(&log));
    EXPECT_NE(log.find(row.logged), std::string::npos) << log;
    EXPECT_EQ(row.state, std::string(last_reported_vm_state()));
  }
}

TEST_F(WatchTest, TheStateLineComesBeforeTheGuestLinesOfTheSameLook) {
  // As in a full poll: the state query's lines, then the guest's.
  vm.vm_started = true;
  append_log("00:00:09.000000 Guest Log: going to sleep\n"
             "00:00:09.000100 Changing the VM state from 'RUNNING' to 'SUSPENDING'.\n"
             "00:00:09.000200 Changing the VM state from 'SUSPENDING' to 'SUSPENDED'.\n");
  runner.reply("showvminfo", state_output("paused"));
  std::string log;
  EXPECT_EQ(1, look(&log));
  size_t state_line = log.find("VM state change detected. (old = 'running', new = 'paused')\n");
  size_t guest_line = log.find("Guest Log: going to sleep\n");
  ASSERT_NE(state_line, std::string::npos) << log;
  ASSERT_NE(guest_line, std::string::npos) << log;
  EXPECT_LT(state_line, guest_line) << log;
}

// The first look queries for the log change and still gets 'running'. The second is a settling
// look and sees the new state, the third uses up the last settling look, and the fourth makes no
// query.
TEST_F(WatchTest, AChangeTheServiceRecordsLateIsSeenOnTheSettlingLooks) {
  append_log("00:00:09.000000 Changing the VM state from 'RUNNING' to 'GURU_MEDITATION'.\n");
  // VirtualBox's service still says running on the first query.
  std::string log;
  EXPECT_EQ(1, look(&log));
  EXPECT_EQ(std::string::npos, log.find("state change"));
  runner.reply("showvminfo", state_output("gurumeditation"));
  EXPECT_EQ(1, look(&log));
  EXPECT_NE(log.find("(old = 'running', new = 'gurumeditation')"), std::string::npos) << log;
  // Set by the settling look that read the guru meditation state.
  EXPECT_TRUE(vm.crashed);
  EXPECT_EQ(1, look());
  EXPECT_EQ(0, look());
}

// Neither piece holds a whole marker: the first ends in "VM st" and the second begins with "ate
// from". The second look therefore has to search from the start of the unfinished line and not
// from where the first look stopped reading.
TEST_F(WatchTest, AStateChangeLineCutInTwoByALookIsStillSeen) {
  append_log("00:00:09.000000 Changing the VM st");
  EXPECT_EQ(0, look());
  append_log("ate from 'RUNNING' to 'SUSPENDED'.\n");
  EXPECT_EQ(1, look());
  EXPECT_EQ(STATE_QUERY_REASON::LOG_CHANGE, vm.last_query_reason);
}

// Every byte the log gains is examined, however much it gains: a state
// line far back in one look's growth is a change, and bulk that holds no
// such line of VirtualBox's is none.
TEST_F(WatchTest, WhatALookGainsIsExaminedWhole) {
  struct ROW {
    const char* name;
    std::string gained;
    int queries;
  } rows[] = {
      {"a state line 40 KB back",
       "00:00:09.000000 Changing the VM state from 'RUNNING' to 'SUSPENDED'\n" + std::string(40000, 'x') + "\n",
       1},
      {"bulk of VirtualBox's own", std::string(9000, 'x') + "\n", 0},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    vm.state_watch = STATE_WATCH();
    vm.state_watch.queried(clock.now);
    append_log(row.gained);
    EXPECT_EQ(row.queries, look());
    if (row.queries) {
      EXPECT_EQ(STATE_QUERY_REASON::LOG_CHANGE, vm.last_query_reason);
    }
  }
}

// The guest's lines are its own words, whatever they hold: a guest that
// prints VirtualBox's change lines, or more than 8 KB a second, costs no
// more queries than a quiet one.
TEST_F(WatchTest, TheGuestsLinesAreNoSignOfChange) {
  const std::string says[] = {
      "Changing the VM state from 'RUNNING' to 'SUSPENDED'",
      "Console: Machine state changed to 'Paused'",
      "!!         VCPU0: Guru Meditation -1114 (VERR_EM_NO_MEMORY)",
  };
  int queries = 0;
  for (int second = 0; second < 29; second++) {
    std::string text;
    while (text.size() < 12000) {
      for (const std::string& say : says) {
        text += "00:00:09.000000 VMMDev: Guest Log: " + say + "\n";
        text += "00:00:09.000100 Guest Log: " + say + "\n";
      }
    }
    append_log(text);
    queries += look();
  }
  EXPECT_EQ(0, queries);
  EXPECT_FALSE(vm.is_host_out_of_memory());
}

// A full poll reads the log too (the start-up's last one, the waits of a
// snapshot): a change among the bytes it read is still the next look's.
TEST_F(WatchTest, AChangeAFullPollReadIsSeenByTheNextLook) {
  append_log("00:00:09.000000 Changing the VM state from 'RUNNING' to 'SUSPENDING'\n"
             "00:00:09.000100 Changing the VM state from 'SUSPENDING' to 'SUSPENDED'\n");
  // VirtualBox's service records the pause a moment after the VM logs it.
  {
    CAPTURED_LOG quiet;
    vm.poll(true);
  }
  runner.reply("showvminfo", state_output("paused"));
  std::string log;
  EXPECT_EQ(1, look(&log));
  EXPECT_EQ(STATE_QUERY_REASON::LOG_CHANGE, vm.last_query_reason);
  EXPECT_NE(log.find("(old = 'running', new = 'paused')"), std::string::npos) << log;
}

// A log begun anew (the VM process rotated it away, or it was replaced) is
// read from its first byte, and a change in it arms the settling looks.
TEST_F(WatchTest, ANewLogIsScannedFromItsStartAndSettles) {
  struct ROW {
    const char* name;
    bool rotate;  // renamed away, else replaced by rename over it
  } rows[] = {{"rotated", true}, {"replaced", false}};
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(0, look());
    std::string fresh = dir.file("corvane_wu_1/Logs/fresh.log");
    if (row.rotate) {
      ASSERT_EQ(0, rename(dir.file(kLog).c_str(), (dir.file(kLog) + ".1").c_str()));
    }
    FILE* f = fopen(fresh.c_str(), "w");
    ASSERT_TRUE(f);
    fputs("00:00:00.000100 Process ID: 4242\n"
          "00:00:00.200000 Changing the VM state from 'RUNNING' to 'SUSPENDED'\n",
          f);
    fclose(f);
    ASSERT_EQ(0, rename(fresh.c_str(), dir.file(kLog).c_str()));
    EXPECT_EQ(1, look());
    EXPECT_EQ(1, look());
    EXPECT_EQ(STATE_QUERY_REASON::SETTLING, vm.last_query_reason);
    EXPECT_EQ(1, look());
    EXPECT_EQ(0, look());
  }
}

TEST_F(WatchTest, ALogThatDoesNotReadWellIsPolledEveryPassUntilItDoes) {
  struct ROW {
    const char* name;
    std::function<void(WatchTest&)> damage;
    int bad_looks;  // looks that query before the log reads well again
  } rows[] = {
      {"removed", [](WatchTest& t) { unlink(t.dir.file(kLog).c_str()); }, -1},
      {"replaced by a new file",
       [](WatchTest& t) {
         std::string tmp = t.dir.file("corvane_wu_1/Logs/new.log");
         FILE* f = fopen(tmp.c_str(), "w");
         fputs("00:00:00.000100 Process ID: 4242\n00:00:00.2 more\n", f);
         fclose(f);
         rename(tmp.c_str(), t.dir.file(kLog).c_str());
       },
       1},
      // A new VM process has begun its log and not written to it yet:
      // nothing was copied, and only the file itself shows the change.
      {"replaced by a new, empty file",
       [](WatchTest& t) {
         std::string tmp = t.dir.file("corvane_wu_1/Logs/new.log");
         FILE* f = fopen(tmp.c_str(), "w");
         fclose(f);
         rename(tmp.c_str(), t.dir.file(kLog).c_str());
       },
       1},
      {"cut short", [](WatchTest& t) { truncate(t.dir.file(kLog).c_str(), 5); }, 1},
      {"slot copy changed", [](WatchTest& t) { t.dir.write("VBox.log", "edited"); }, 1},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    dir.write(kLog, "00:00:00.000100 Process ID: 4242\n");
    vm.vm_log_copy.reset();
    look();
    look();
    ASSERT_EQ(0, look());
    row.damage(*this);
    if (row.bad_looks < 0) {
      // Never reads well while the log is missing.
      for (int i = 0; i < 5; i++) EXPECT_EQ(1, look());
      EXPECT_EQ(STATE_QUERY_REASON::LOG_UNREADABLE, vm.last_query_reason);
      dir.write(kLog, "00:00:00.000100 Process ID: 4242\n");
      EXPECT_EQ(1, look());  // the new log is copied whole
    } else {
      for (int i = 0; i < row.bad_looks; i++) EXPECT_EQ(1, look());
      EXPECT_EQ(STATE_QUERY_REASON::LOG_UNREADABLE, vm.last_query_reason);
    }
    EXPECT_EQ(0, look());
  }
}

// A command leaves pending set, so the next look queries although the log, the process and the
// reply are unchanged. The look after that is quiet again, because the query cleared the flag.
TEST_F(WatchTest, TheProgramsOwnCommandsAreFollowedByAQuery) {
  struct ROW {
    const char* name;
    std::function<void(VBOX_MACHINE&)> command;
  } rows[] = {
      {"pause", [](VBOX_MACHINE& m) { m.pause(); }},
      {"resume", [](VBOX_MACHINE& m) { m.resume(); }},
      {"snapshot", [](VBOX_MACHINE& m) { m.create_snapshot(100); }},
      {"poll without report", [](VBOX_MACHINE& m) { m.poll(false); }},
  };
  // Answers both the take and the list. An empty list holds no UUID, so create_snapshot deletes
  // nothing.
  runner.reply("snapshot", "");
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(0, look());
    {
      // This capture ends before look() opens its own.
      CAPTURED_LOG quiet;
      row.command(vm);
    }
    // Counts the query of this look alone. A showvminfo run by the command itself, as in the row
    // that polls without report, came earlier.
    EXPECT_EQ(1, look());
    EXPECT_EQ(STATE_QUERY_REASON::PENDING, vm.last_query_reason);
    EXPECT_EQ(0, look());
  }
}

// The first look queries because the process is gone, and the query fails. The process is then
// alive again, so only the pending flag can cause the second query. That one fails too, the third
// succeeds and clears the flag, and the fourth look is quiet.
TEST_F(WatchTest, AFailedQueryIsRepeatedOnTheNextLook) {
  process.alive_pids.clear();
  runner.reply("showvminfo", "VBoxManage: error: Details: code NS_ERROR_FAILURE (0x80004005)\n");
  EXPECT_EQ(1, look());
  process.alive_pids.insert(4242);
  EXPECT_EQ(1, look());
  EXPECT_EQ(STATE_QUERY_REASON::PENDING, vm.last_query_reason);
  runner.reply("showvminfo", state_output("running"));
  EXPECT_EQ(1, look());
  EXPECT_EQ(0, look());
}

}  // namespace
