// Checkpoint timing and critical sections; the paths that end the process
// run in a forked child.
#include "runtime/checkpoints.h"

#include <sys/wait.h>

#include <climits>
#include <cmath>

#include <gtest/gtest.h>

#include "runtime/timer_tick.h"
#include "testlib/fake_clock.h"
#include "testlib/run_in_child.h"

namespace {

// These tests set fields of the process-wide runtime state directly, call timer_tick by hand
// instead of running a timer thread, and then close critical sections to see what follows. Table
// tests call SetUp again for each row where one row's state would spoil the next. In the forked
// children each return value marks how far the child got, so a wrong path can be told from an exit
// made by the runtime.
struct CheckpointTest : ::testing::Test {
  void SetUp() override { reset_runtime_state(runtime_state()); }
  void TearDown() override { reset_runtime_state(runtime_state()); }
  // Seconds of ticks until tarvo_checkpoint_due first says 1.
  static int seconds_until_due(int limit) {
    RUNTIME_STATE& st = runtime_state();
    for (int tick = 1; tick <= limit * kTicksPerSecond; tick++) {
      timer_tick(st);
      // The answer 1 also opens a critical section, which is left open for the caller. The
      // division drops part seconds: at ten ticks a second, ticks 3000 to 3009 all count as 300.
      if (tarvo_checkpoint_due()) return tick / kTicksPerSecond;
    }
    return -1;
  }
};

// A child ended by a signal gives -1000, which lies outside the range of exit codes and so matches
// no expected value.
int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1000; }

}  // namespace

// The period is the larger of the two settings with its fraction dropped (60.9 gives 60), or 300
// when neither is above zero. Converting a double beyond the int range is undefined in C++, so
// huge values must be capped first, and a NaN must leave the minimum in force.
TEST_F(CheckpointTest, Period) {
  struct ROW {
    const char* name;
    int minimum;
    double from_init;
    int expected;
  };
  const ROW rows[] = {
      {"both zero", 0, 0, 300},
      {"init data only", 0, 60.9, 60},
      {"minimum wins", 600, 60, 600},
      {"init data wins", 30, 120, 120},
      {"init data beyond the int range", 600, 1e300, INT_MAX},
      {"init data infinite", 0, HUGE_VAL, INT_MAX},
      {"init data far below zero", 0, -1e300, 300},
      {"init data not a number", 45, NAN, 45},
      {"negative init data", 0, -5, 300},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    RUNTIME_STATE st;
    st.min_checkpoint_period = row.minimum;
    st.init_checkpoint_period = row.from_init;
    EXPECT_EQ(checkpoint_period(st), row.expected);
  }
}

TEST_F(CheckpointTest, FirstCheckpointDueAfterThePeriod) {
  struct ROW {
    const char* name;
    int minimum;
    double from_init;
    int expected_seconds;
  };
  const ROW rows[] = {{"default", 0, 0, 300}, {"minimum 600, period 60", 600, 60, 600}};
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    // Clears the due flag and the open section that the row before left behind.
    SetUp();
    RUNTIME_STATE& st = runtime_state();
    st.init_checkpoint_period = row.from_init;
    st.checkpoint_countdown = checkpoint_period(st);
    // In the second row the countdown starts at 60 and is raised to 600 here. A minimum of 0
    // leaves the default 300 alone.
    tarvo_set_min_checkpoint_period(row.minimum);
    EXPECT_EQ(seconds_until_due(2000), row.expected_seconds);
    EXPECT_EQ(st.critical_depth, 1) << "a due checkpoint opens a critical section";
  }
}

TEST_F(CheckpointTest, DoneRestartsThePeriodAndClosesTheSection) {
  RUNTIME_STATE& st = runtime_state();
  st.checkpoint_countdown = 1;
  st.usage_sample = 12;
  st.initial_cpu_time = 100;
  EXPECT_EQ(seconds_until_due(5), 1);
  EXPECT_EQ(tarvo_checkpoint_done(), 0);
  EXPECT_EQ(st.critical_depth, 0);
  EXPECT_FALSE(st.checkpoint_due);
  EXPECT_EQ(st.checkpoint_countdown, 300);
  // 12 seconds from this process plus 100 from earlier runs.
  EXPECT_EQ(st.checkpoint_cpu_time, 112);
  EXPECT_EQ(st.last_cpu_time, 112);
  EXPECT_EQ(tarvo_checkpoint_due(), 0);
}

TEST_F(CheckpointTest, MinimumRaisesACountdownThatIsLower) {
  RUNTIME_STATE& st = runtime_state();
  st.checkpoint_countdown = 50;
  tarvo_set_min_checkpoint_period(40);
  EXPECT_EQ(st.checkpoint_countdown, 50);
  tarvo_set_min_checkpoint_period(400);
  EXPECT_EQ(st.checkpoint_countdown, 400);
}

// Without the stop at zero the two extra closes would leave -2, and two opens and one close would
// then end at -1 instead of 1.
TEST_F(CheckpointTest, CriticalDepthNeverGoesBelowZero) {
  tarvo_end_critical();
  tarvo_end_critical();
  EXPECT_EQ(runtime_state().critical_depth, 0);
  tarvo_begin_critical();
  tarvo_begin_critical();
  tarvo_end_critical();
  EXPECT_EQ(runtime_state().critical_depth, 1);
}

TEST_F(CheckpointTest, QuitOrAbortDuringACheckpointEndsTheProcessInDoneWhenTheRuntimeActs) {
  struct ROW {
    const char* name;
    bool quit;
    bool abort;
    int expected;
  };
  // Quit is looked at before abort, so with both set the exit code is 0, not 194.
  const ROW rows[] = {{"quit", true, false, 0}, {"abort", false, true, 194}, {"both", true, true, 0}};
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    int status = run_in_child([&] {
      RUNTIME_STATE& st = runtime_state();
      st.options.act_on_control_msgs = 1;
      st.checkpoint_due = true;
      if (tarvo_checkpoint_due() != 1) return 50;
      // The client's request arrives while the checkpoint is being taken.
      if (row.quit) st.status.quit_requested = 1;
      if (row.abort) st.status.abort_requested = 1;
      tarvo_checkpoint_done();
      // Reached only if closing the section failed to end the process.
      return 51;
    });
    EXPECT_EQ(exit_code(status), row.expected);
  }
}

TEST_F(CheckpointTest, ProgramActingOnRequestsItselfIsLeftToDoSoWhenTheSectionCloses) {
  // The driver's own way out powers the VM off first; the runtime must not
  // end the process under it, however late in the section the quit came.
  int status = run_in_child([] {
    RUNTIME_STATE& st = runtime_state();
    st.options.act_on_control_msgs = 0;
    st.options.read_control_msgs = 1;
    st.checkpoint_due = true;
    if (tarvo_checkpoint_due() != 1) return 50;
    st.status.quit_requested = 1;
    st.status.abort_requested = 1;
    tarvo_checkpoint_done();
    // 52 means the checkpoint was not finished properly and 54 that a request was lost. Only 53
    // shows that the call returned with both flags still set for the program.
    if (st.critical_depth != 0 || st.checkpoint_due) return 52;
    return st.status.quit_requested && st.status.abort_requested ? 53 : 54;
  });
  EXPECT_EQ(exit_code(status), 53);
}

TEST_F(CheckpointTest, NestedSectionsEndTheProcessOnlyWhenTheLastCloses) {
  int status = run_in_child([] {
    runtime_state().options.act_on_control_msgs = 1;
    tarvo_begin_critical();
    tarvo_begin_critical();
    runtime_state().status.quit_requested = 1;
    tarvo_end_critical();
    // The inner close must return with one section still open. The outer one then exits with 0, so
    // 61 would mean that the quit was ignored.
    if (runtime_state().critical_depth != 1) return 60;
    tarvo_end_critical();
    return 61;
  });
  EXPECT_EQ(exit_code(status), 0);
}

// Closing the section blocks in a loop of one-second sleeps until suspended is cleared. Nothing
// else runs in this test, so the clock itself has to clear it.
TEST_F(CheckpointTest, PendingSuspensionIsAppliedWhenTheSectionCloses) {
  RUNTIME_STATE& st = runtime_state();
  st.options.act_on_control_msgs = 1;
  st.suspend_pending = true;
  // The client resumes while the main thread sleeps in the suspension: the
  // fake clock's sleeps stand in for it by clearing the flag after three.
  struct RESUMING_CLOCK : FAKE_CLOCK {
    void sleep_seconds(double s) override {
      FAKE_CLOCK::sleep_seconds(s);
      // The base class records the sleep first, so the size reaches 3 during the third sleep and
      // the loop ends with exactly three.
      if (sleeps.size() == 3) runtime_state().status.suspended = 0;
    }
  } resuming;
  SCOPED_CLOCK scope(&resuming);
  tarvo_begin_critical();
  tarvo_end_critical();
  EXPECT_FALSE(st.suspend_pending);
  EXPECT_EQ(st.status.suspended, 0);
  ASSERT_EQ(resuming.sleeps.size(), 3u);
  EXPECT_EQ(resuming.sleeps[0], 1.0);
}

TEST_F(CheckpointTest, ElapsedTimeCountsUnsuspendedTicks) {
  RUNTIME_STATE& st = runtime_state();
  for (int i = 0; i < 25; i++) timer_tick(st);
  // 25 ticks of a tenth of a second each.
  EXPECT_DOUBLE_EQ(tarvo_elapsed_time(), 2.5);
  // Set after the ticks, so that no later sample can replace the value being read.
  st.usage_sample = 3.25;
  EXPECT_EQ(tarvo_cpu_time(), 3.25);
}
