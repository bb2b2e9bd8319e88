// A checkpoint the program is slow to take: the driver asks whether one is
// due on every pass and takes its snapshot only once its own minimum
// interval has passed. Every answer of 1 opens a critical section, so each
// pass that does not take the snapshot must close its own; the snapshot's
// done closes the last. Left open, the sections pile up and the runtime
// stops noticing that its client has gone.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "runtime/checkpoints.h"
#include "runtime/runtime_state.h"
#include "runtime/timer_tick.h"
#include "testlib/quiet_stderr.h"

namespace {

// The id of a process that has ended and been reaped.
int dead_pid() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  int status = 0;
  waitpid(pid, &status, 0);
  return pid;
}

struct CheckpointHostileTest : ::testing::Test {
  void SetUp() override { reset_runtime_state(runtime_state()); }
  void TearDown() override { reset_runtime_state(runtime_state()); }
};

TEST_F(CheckpointHostileTest, EachAnswerClosedLeavesNoSectionOpenAfterTheCheckpoint) {
  struct ROW {
    const char* name;
    int asked;  // passes on which the driver asked before it took the snapshot
  };
  const ROW rows[] = {{"asked once", 1}, {"asked on two passes", 2}, {"asked on eighteen passes", 18}};
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    RUNTIME_STATE& st = runtime_state();
    st.options.watch_heartbeat = 1;
    st.client_pid = dead_pid();
    st.checkpoint_due = true;
    QUIET_STDERR quiet;
    for (int i = 0; i < row.asked; ++i) {
      ASSERT_EQ(checkpoint_due(st), 1);
      if (i + 1 < row.asked) end_critical(st);
    }
    checkpoint_done(st);
    EXPECT_EQ(st.critical_depth, 0);
    // The client's death is seen within the next pid check.
    for (int tick = 0; tick < 2 * kClientPidCheckTicks && !st.status.no_heartbeat; ++tick) timer_tick(st);
    EXPECT_EQ(st.status.no_heartbeat, 1) << "the dead client went unnoticed";
  }
}

}  // namespace
