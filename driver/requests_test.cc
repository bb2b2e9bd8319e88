// Requests that end the task from outside: the cut-off the watch gives a
// command under way, the request's own path, and the stop signals that
// lead to it.
#include "driver/requests.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include <string>
#include <vector>

#include "driver/stop_signals.h"
#include "driver/supervision_loop.h"
#include "support/error_codes.h"
#include "testlib/driver_fixture.h"
#include "testlib/run_in_child.h"

namespace {

struct RequestsTest : ::testing::Test, DRIVER_FIXTURE {
  void SetUp() override { vm.vm.online = true; }
  void TearDown() override {
    clear_stop_signal();
    watch_requests(nullptr);
  }
  STEP leave() {
    ::testing::internal::CaptureStderr();
    STEP step = leave_for_request(runtime, vm);
    log += ::testing::internal::GetCapturedStderr();
    return step;
  }
  STEP pass_with_a_quit_that_cuts_the_snapshot_short();
};

TEST_F(RequestsTest, WatchGivesAGraceOnceARequestIsSeenThenTheLeavingTime) {
  REQUEST_WATCH watch(runtime);
  EXPECT_EQ(watch.cut_off(), 0);
  clock.advance(100);
  EXPECT_EQ(watch.cut_off(), 0);

  double seen = clock.steady;
  runtime.flags.quit_requested = 1;
  EXPECT_EQ(watch.cut_off(), seen + kRequestGraceSeconds);
  // The grace runs from the first look, not from every look.
  clock.advance(3);
  EXPECT_EQ(watch.cut_off(), seen + kRequestGraceSeconds);

  clock.advance(10);
  double leaving = clock.steady;
  watch.start_leaving();
  EXPECT_EQ(watch.cut_off(), leaving + kLeavingCommandSeconds);
  clock.advance(1);
  watch.start_leaving();
  EXPECT_EQ(watch.cut_off(), leaving + kLeavingCommandSeconds);
}

TEST_F(RequestsTest, GraceIsFiveSecondsFromWhenTheRequestWasRecorded) {
  // The runtime recorded the quit while the main thread paused between two
  // attempts of a command; the first look comes 3 s later. The grace runs
  // from the recording, not from that look.
  REQUEST_WATCH watch(runtime);
  double recorded = clock.steady;
  runtime.flags.request_time = recorded;
  runtime.flags.quit_requested = 1;
  clock.advance(3);
  EXPECT_EQ(watch.cut_off(), recorded + 5);
  watch.start_leaving();
  EXPECT_EQ(watch.cut_off(), clock.steady + 60);
  // A request the runtime did not date is dated by the first look.
  REQUEST_WATCH undated(runtime);
  runtime.flags.request_time = 0;
  EXPECT_EQ(undated.cut_off(), clock.steady + 5);
}

TEST_F(RequestsTest, EndingUnderWayIsBoundedNotCutShortByALateRequest) {
  // The job's own end (a slow removal) is never hurried without a request;
  // one that comes meanwhile gives the rest of the way its leaving time,
  // not the grace, so the VM is still removed.
  REQUEST_WATCH watch(runtime);
  watch.start_leaving();
  clock.advance(500);
  EXPECT_EQ(watch.cut_off(), 0);
  double seen = clock.steady;
  runtime.flags.abort_requested = 1;
  EXPECT_EQ(watch.cut_off(), seen + kLeavingCommandSeconds);
}

TEST_F(RequestsTest, EveryKindOfRequestStartsTheGrace) {
  struct ROW {
    const char* name;
    std::atomic<int> RUNTIME_STATUS::*flag;
    int signal_number;
  };
  const ROW rows[] = {
      {"quit", &RUNTIME_STATUS::quit_requested, 0},
      {"abort", &RUNTIME_STATUS::abort_requested, 0},
      {"lost client", &RUNTIME_STATUS::no_heartbeat, 0},
      {"SIGTERM", nullptr, SIGTERM},
      {"suspension is no request", &RUNTIME_STATUS::suspended, 0},
  };
  ASSERT_EQ(install_stop_signal_handlers(), 0);
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    runtime.flags.clear();
    clear_stop_signal();
    if (row.flag) runtime.flags.*row.flag = 1;
    if (row.signal_number) raise(row.signal_number);
    REQUEST_WATCH watch(runtime);
    bool expected = row.flag != &RUNTIME_STATUS::suspended;
    EXPECT_EQ(request_pending(runtime), expected);
    EXPECT_EQ(watch.cut_off(), expected ? clock.steady + kRequestGraceSeconds : 0);
  }
  signal(SIGTERM, SIG_DFL);
  signal(SIGINT, SIG_DFL);
  signal(SIGHUP, SIG_DFL);
}

TEST_F(RequestsTest, StopSignalsLeaveAsAQuitAndAreNamed) {
  ASSERT_EQ(install_stop_signal_handlers(), 0);
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    runtime = FAKE_RUNTIME_PORT();
    vm.clear_calls();
    vm.vm.online = true;
    log.clear();
    clear_stop_signal();
    raise(sig);
    EXPECT_EQ(stop_signal_received(), sig);
    ASSERT_EQ(leave(), STEP::ENDED);
    EXPECT_EQ((std::vector<std::string>{"restore_process_priority", "poweroff"}), vm.calls);
    EXPECT_EQ(FAKE_RUNTIME_PORT::TEMPORARY_EXIT, runtime.end_kind);
    EXPECT_EQ(86400, runtime.delay);
    EXPECT_FALSE(runtime.has_reason);
    EXPECT_TRUE(logged(std::string(stop_signal_name(sig)) +
                       " received: powering off the VM, the task will be restarted later.\n"))
        << log;
  }
  // A second signal does not replace the first.
  clear_stop_signal();
  raise(SIGINT);
  raise(SIGTERM);
  EXPECT_EQ(stop_signal_received(), SIGINT);
  signal(SIGTERM, SIG_DFL);
  signal(SIGINT, SIG_DFL);
  signal(SIGHUP, SIG_DFL);
}

// The state letter of a thread of this process ('S' while it sleeps in a
// call), 0 when it cannot be read.
char thread_state(pid_t tid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(tid));
  FILE* f = fopen(path, "r");
  if (!f) return 0;
  char text[512];
  size_t n = fread(text, 1, sizeof text - 1, f);
  fclose(f);
  text[n] = 0;
  const char* close = strrchr(text, ')');
  return close && close[1] == ' ' ? close[2] : 0;
}

TEST_F(RequestsTest, StopSignalsDoNotCutShortACallUnderWay) {
  // The main thread may be in any call when the signal comes (reading a
  // command's output, waiting for a lock): the call carries on, so that
  // nothing fails only because the signal came.
  int status = run_in_child([] {
    if (install_stop_signal_handlers() != 0) return 10;
    int fds[2];
    if (pipe(fds) != 0) return 11;
    pthread_t main_thread = pthread_self();
    pid_t main_tid = static_cast<pid_t>(syscall(SYS_gettid));
    std::thread helper([&] {
      for (int i = 0; i < 5000 && thread_state(main_tid) != 'S'; ++i) usleep(1000);
      for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        pthread_kill(main_thread, sig);
        usleep(20000);
      }
      if (write(fds[1], "x", 1) != 1) _exit(12);
    });
    char c = 0;
    ssize_t n = read(fds[0], &c, 1);
    int read_errno = errno;
    helper.join();
    if (n == 1 && c == 'x' && stop_signal_received() == SIGTERM) return 0;
    return read_errno == EINTR ? 1 : 2;
  });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the read was cut short by the signal";
}

TEST_F(RequestsTest, AStopSignalIsDatedWhenItArrives) {
  // The handler dates the signal on the system's monotonic clock, so that
  // the grace runs from its arrival even while the main thread sleeps; a
  // test's clock is not read there (its lock is no place for a handler).
  int status = run_in_child([] {
    set_clock(nullptr);
    if (install_stop_signal_handlers() != 0) return 10;
    clear_stop_signal();
    double before = monotonic_time();
    raise(SIGTERM);
    double at = stop_signal_time();
    if (!(at >= before && at <= monotonic_time())) return 1;
    FAKE_CLOCK fake;
    set_clock(&fake);
    clear_stop_signal();
    raise(SIGINT);
    if (stop_signal_time() != 0 || stop_signal_received() != SIGINT) return 2;
    return 0;
  });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(RequestsTest, HangUpIsReportedAndOtherwiseIgnored) {
  ASSERT_EQ(install_stop_signal_handlers(), 0);
  clear_stop_signal();
  ::testing::internal::CaptureStderr();
  raise(SIGHUP);
  std::string text = ::testing::internal::GetCapturedStderr();
  signal(SIGTERM, SIG_DFL);
  signal(SIGINT, SIG_DFL);
  signal(SIGHUP, SIG_DFL);
  EXPECT_EQ(text, "SIGHUP: terminal line hangup\n");
  EXPECT_EQ(stop_signal_received(), 0);
  EXPECT_FALSE(request_pending(runtime));
  EXPECT_EQ(leave(), STEP::CONTINUE);
  EXPECT_TRUE(vm.calls.empty());
}

TEST_F(RequestsTest, LeavingGivesTheRequestsPathItsOwnTimeForCommands) {
  watch_requests(&runtime);
  runtime.flags.quit_requested = 1;
  double started = clock.steady;
  // Past the grace: commands would not run any more.
  EXPECT_EQ(command_cut_off(), started + kRequestGraceSeconds);
  clock.advance(kRequestGraceSeconds + 1);
  EXPECT_TRUE(command_cut_off_passed());
  double during_poweroff = 0;
  vm.on_poweroff = [&] { during_poweroff = command_cut_off(); };
  ASSERT_EQ(leave(), STEP::ENDED);
  EXPECT_EQ(during_poweroff, clock.steady + kLeavingCommandSeconds);
}

TEST_F(RequestsTest, VmThatLooksOffIsLookedAtOnceMoreBeforeThePowerOff) {
  // The look that would have seen it start may have been cut short: once
  // the grace has passed, a VM that looks off is looked at again.
  watch_requests(&runtime);
  vm.vm.online = false;
  runtime.flags.quit_requested = 1;
  EXPECT_GT(command_cut_off(), 0);
  ASSERT_EQ(leave(), STEP::ENDED);
  EXPECT_EQ((std::vector<std::string>{"restore_process_priority", "poweroff"}), vm.calls);

  runtime = FAKE_RUNTIME_PORT();
  vm.clear_calls();
  watch_requests(&runtime);
  runtime.flags.quit_requested = 1;
  EXPECT_GT(command_cut_off(), 0);
  clock.advance(kRequestGraceSeconds);
  ASSERT_EQ(leave(), STEP::ENDED);
  EXPECT_EQ((std::vector<std::string>{"poll", "restore_process_priority", "poweroff"}), vm.calls);
}

TEST_F(RequestsTest, AbortRemovesTheVm) {
  runtime.flags.abort_requested = 1;
  ASSERT_EQ(leave(), STEP::ENDED);
  EXPECT_EQ((std::vector<std::string>{"restore_process_priority", "tear_down",
                                      "report_vm_logs logs"}),
            vm.calls);
  EXPECT_EQ(FAKE_RUNTIME_PORT::FINISH, runtime.end_kind);
  EXPECT_EQ(194, runtime.end_status);
}

// One pass whose snapshot comes due at 600 s and is cut short by a quit:
// the runner asks the watch while the snapshot runs, and ends it once the
// grace has passed.
STEP RequestsTest::pass_with_a_quit_that_cuts_the_snapshot_short() {
  SUPERVISION_LOOP loop{runtime, vm, aid, state};
  runtime.due_answer = 1;
  state.elapsed_time = 600;
  state.random_checkpoint_offset = 0;
  vm.snapshot_result = ERR_TIMEOUT;
  watch_requests(&runtime);
  vm.on_snapshot = [this] {
    runtime.flags.quit_requested = 1;
    command_cut_off();
    clock.advance(kRequestGraceSeconds + 1);
  };
  ::testing::internal::CaptureStderr();
  STEP step = loop.pass();
  log += ::testing::internal::GetCapturedStderr();
  return step;
}

TEST_F(RequestsTest, SnapshotCutShortForARequestLeavesByTheRequestsPath) {
  // Not "checkpoint maintenance failed" with a restart reason: the client's
  // quit decides, and the checkpoint file stays with the last snapshot.
  ASSERT_EQ(pass_with_a_quit_that_cuts_the_snapshot_short(), STEP::ENDED);
  EXPECT_FALSE(logged("ERROR: Checkpoint maintenance failed")) << log;
  EXPECT_EQ(FAKE_RUNTIME_PORT::TEMPORARY_EXIT, runtime.end_kind);
  EXPECT_FALSE(runtime.has_reason);
  EXPECT_EQ(0, state.last_checkpoint_time);
  EXPECT_EQ(0, runtime.checkpoints_done);
  EXPECT_EQ(access(dir.file("vbox_checkpoint.txt").c_str(), F_OK), -1);
}

TEST_F(RequestsTest, SnapshotTakenBeforeItsPruningWasCutShortIsTheCheckpoint) {
  // The take completed, the pruning after it was ended for the quit: the
  // next start restores that snapshot, so the checkpoint file names it.
  state.cpu_time = 42;
  vm.take_completes = true;
  ASSERT_EQ(pass_with_a_quit_that_cuts_the_snapshot_short(), STEP::ENDED);
  EXPECT_FALSE(logged("ERROR: Checkpoint maintenance failed")) << log;
  EXPECT_EQ(FAKE_RUNTIME_PORT::TEMPORARY_EXIT, runtime.end_kind);
  EXPECT_EQ(600, state.last_checkpoint_time);
  EXPECT_EQ(0, runtime.checkpoints_done);
  EXPECT_EQ(dir.read("vbox_checkpoint.txt").substr(0, 21), "600.000000 42.000000 ") << log;
}

TEST_F(RequestsTest, SnapshotThatFailsWithinTheGraceIsTheSnapshotsOwnFailureButAnAbortStillRemovesTheVm) {
  // Nothing was cut short: the failed snapshot is logged as its own
  // failure. A quit then leaves as the failure does (a temporary exit); an
  // abort ends as an abort, since a VM kept for a restart that never comes
  // would outlive its task.
  struct ROW {
    const char* name;
    std::atomic<int> RUNTIME_STATUS::*flag;
    FAKE_RUNTIME_PORT::END_KIND end;
    int tear_downs;
  };
  const ROW rows[] = {
      {"quit", &RUNTIME_STATUS::quit_requested, FAKE_RUNTIME_PORT::TEMPORARY_EXIT, 0},
      {"abort", &RUNTIME_STATUS::abort_requested, FAKE_RUNTIME_PORT::FINISH, 1},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    runtime.flags.clear();
    runtime.end_kind = FAKE_RUNTIME_PORT::NONE;
    vm.calls.clear();
    vm.vm.online = true;
    log.clear();
    SUPERVISION_LOOP loop{runtime, vm, aid, state};
    runtime.due_answer = 1;
    state.elapsed_time = 600;
    state.last_checkpoint_time = 0;
    state.random_checkpoint_offset = 0;
    vm.snapshot_result = -5;
    watch_requests(&runtime);
    vm.on_snapshot = [this, &row] {
      runtime.flags.*row.flag = 1;
      command_cut_off();
      clock.advance(1);
    };
    ::testing::internal::CaptureStderr();
    STEP step = loop.pass();
    log += ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(step, STEP::ENDED);
    EXPECT_TRUE(logged("ERROR: Checkpoint maintenance failed, rescheduling task for a later time. "
                       "(-5)\n"))
        << log;
    EXPECT_EQ(row.end, runtime.end_kind);
    if (row.end == FAKE_RUNTIME_PORT::FINISH) {
      EXPECT_EQ(kExitAborted, runtime.end_status);
    } else {
      EXPECT_EQ("VM job unmanageable, restarting later.", runtime.reason);
    }
    EXPECT_EQ(row.tear_downs, vm.count("tear_down"));
  }
}

}  // namespace
