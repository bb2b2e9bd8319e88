// Tests of the supervision loop, pass by pass, against fake runtime and VM
// ports and a fake clock: endings, suspension, elapsed time, status,
// checkpoints, trickle-ups, preferences and traffic.
#include "driver/supervision_loop.h"

#include <cmath>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "driver/checkpoint_file.h"
#include "support/error_codes.h"
#include "testlib/driver_fixture.h"
#include "testlib/log_prefix.h"

namespace {

// The unsigned literal is too large for a 32-bit int, so the cast turns it into the negative value
// -2135228409. The pause and resume tests set it beside a plain -1 because the loop treats the two
// differently: a result that is_session_lock_error accepts ends the task, while another failure is
// tried again on the next pass.
constexpr int kSessionLocked = static_cast<int>(0x80BB0007u);

// The fixture base supplies the fake ports, the clock, the driver state, the slot directory and
// the log text. The tests set up the fakes, run single passes and then read back what the fakes
// recorded.
struct SupervisionLoopTest : ::testing::Test, DRIVER_FIXTURE {
  void SetUp() override {
    // Without this, a pass would take the stopped-VM branch and end the task before it reached the
    // steps most tests look at.
    vm.vm.online = true;
    // With no offset, the first snapshot is due exactly at the minimum interval plus the last
    // checkpoint time, so tests can name the second at which it comes.
    state.random_checkpoint_offset = 0;
  }

  // Runs up to n passes; stops at the one that ends the task.
  STEP passes(int n) {
    ::testing::internal::CaptureStderr();
    // Starting from CONTINUE lets the first pass run. CONTINUE as the result therefore means that
    // n passes ran and that none of them ended the task.
    STEP step = STEP::CONTINUE;
    for (int i = 0; i < n && step == STEP::CONTINUE; ++i) step = loop.pass();
    // The text is appended, so it adds up over several calls. A test that compares the whole log
    // after an earlier call has to clear it in between.
    log += ::testing::internal::GetCapturedStderr();
    return step;
  }
  // Counts the reports made by run_unsuspended_steps. The full ones come from the pending traffic
  // report, which a suspended pass posts too, so they do not show that the task was running.
  int running_reports() const {
    int n = 0;
    for (const auto& r : runtime.reports) n += !r.full;
    return n;
  }

  // The loop keeps references to the fixture's members, which are built before it because they
  // belong to a base. Assigning a fresh fake or state to such a member is therefore seen by the
  // same loop. The loop's own pass_count and last report times carry on from row to row.
  SUPERVISION_LOOP loop{runtime, vm, aid, state};
};

TEST_F(SupervisionLoopTest, QuitOrLostClientPowersOffAndRestartsLater) {
  struct ROW {
    const char* name;
    bool no_heartbeat, quit, suspended;
  };
  // The third row shows that the request is obeyed before pause_or_resume_vm: the client has
  // suspended the task, yet no pause appears among the expected calls.
  const ROW rows[] = {
      {"quit", false, true, false},
      {"lost heartbeat", true, false, false},
      {"quit while suspended", false, true, true},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    runtime = FAKE_RUNTIME_PORT();
    vm.clear_calls();
    vm.vm.online = true;
    runtime.flags.no_heartbeat = row.no_heartbeat;
    runtime.flags.quit_requested = row.quit;
    runtime.flags.suspended = row.suspended;
    ASSERT_EQ(STEP::ENDED, passes(1));
    // The whole list is compared, so an extra call such as tear_down would fail the test. The VM
    // must stay in place for the restart.
    EXPECT_EQ((std::vector<std::string>{"watch log", "restore_process_priority", "poweroff"}),
              vm.calls);
    EXPECT_EQ(FAKE_RUNTIME_PORT::TEMPORARY_EXIT, runtime.end_kind);
    EXPECT_EQ(86400, runtime.delay);
    // A request leaves without a reason text, unlike the endings through restart_later, which pass
    // one for the client to show.
    EXPECT_FALSE(runtime.has_reason);
  }
}

TEST_F(SupervisionLoopTest, AbortRemovesTheVmAndFinishesWith194) {
  runtime.flags.abort_requested = 1;
  ASSERT_EQ(STEP::ENDED, passes(1));
  // The VM is removed here, not just powered off, since an aborted task has no later start that
  // could use it.
  EXPECT_EQ((std::vector<std::string>{"watch log", "restore_process_priority", "tear_down",
                                      "report_vm_logs logs"}),
            vm.calls);
  EXPECT_EQ(FAKE_RUNTIME_PORT::FINISH, runtime.end_kind);
  EXPECT_EQ(194, runtime.end_status);
}

// Within one pass a quit (or a lost client) wins over an abort, and both
// win over a VM that stopped: the pass ends by the request, and nothing of
// the stopped-VM handling (its log line, its finish) happens.
TEST_F(SupervisionLoopTest, RequestsWinInTheirOrderWithinOnePass) {
  struct ROW {
    const char* name;
    bool no_heartbeat, quit, abort, online;
    std::vector<std::string> calls;
    FAKE_RUNTIME_PORT::END_KIND end;
    int status;
  };
  // The stopped-VM branch begins with refresh_vm_log. Its absence from both lists shows that the
  // branch was not entered, even in the rows where the VM is offline.
  const std::vector<std::string> power_off = {"watch log", "restore_process_priority",
                                              "poweroff"};
  const std::vector<std::string> remove = {"watch log", "restore_process_priority", "tear_down",
                                           "report_vm_logs logs"};
  // In the row with an abort and a stopped VM the status cannot tell the two endings apart,
  // because a premature shutdown without an exit status gives 194 as well. The call list and the
  // empty log make the difference.
  const ROW rows[] = {
      {"quit, VM stopped", false, true, false, false, power_off,
       FAKE_RUNTIME_PORT::TEMPORARY_EXIT, 0},
      {"lost client, VM stopped", true, false, false, false, power_off,
       FAKE_RUNTIME_PORT::TEMPORARY_EXIT, 0},
      {"abort, VM stopped", false, false, true, false, remove, FAKE_RUNTIME_PORT::FINISH, 194},
      {"quit and abort", false, true, true, true, power_off, FAKE_RUNTIME_PORT::TEMPORARY_EXIT,
       0},
      {"lost client and abort", true, false, true, true, power_off,
       FAKE_RUNTIME_PORT::TEMPORARY_EXIT, 0},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    runtime = FAKE_RUNTIME_PORT();
    vm.clear_calls();
    log.clear();
    vm.vm.online = row.online;
    vm.vm.job_duration = 3600;  // a stopped VM would be premature: finish 194
    runtime.flags.no_heartbeat = row.no_heartbeat;
    runtime.flags.quit_requested = row.quit;
    runtime.flags.abort_requested = row.abort;
    ASSERT_EQ(STEP::ENDED, passes(1));
    EXPECT_EQ(row.calls, vm.calls);
    EXPECT_EQ(row.end, runtime.end_kind);
    EXPECT_EQ(row.status, runtime.end_status);
    // The task must be ended once. A second ending after the request's own would show up in this
    // count.
    EXPECT_EQ(1, runtime.ends);
    EXPECT_EQ("", log);
  }
}

TEST_F(SupervisionLoopTest, RestartFileThatCannotBeWrittenStillEndsTheProcess) {
  runtime.flags.quit_requested = 1;
  // The temporary exit reports that it failed, so the request path has to fall back on a plain
  // exit. Otherwise the process would go on running after its VM was powered off.
  runtime.temporary_exit_result = ERR_FOPEN;
  ASSERT_EQ(STEP::ENDED, passes(1));
  EXPECT_EQ(FAKE_RUNTIME_PORT::EXIT, runtime.end_kind);
  EXPECT_EQ(0, runtime.end_status);
  EXPECT_TRUE(logged("ERROR: can't record the restart request (-108); exiting unfinished.\n"));
}

TEST_F(SupervisionLoopTest, StoppedVm) {
  struct ROW {
    const char* name;
    bool crashed;
    double job_duration;
    double elapsed;
    int exit_status;
    int expected;
    const char* message;
    const char* logs_call;
  };
  // A stop is premature when the VM crashed or when job_duration is greater than the elapsed time.
  // 3600 > 100 is premature and 3600 > 3600 is not, so reaching the duration exactly counts as a
  // normal exit. A crash at 4000 is still premature. In a premature stop the VM's status 3 is
  // passed on, while 0 becomes 194 so that the failure is not reported as success.
  const ROW rows[] = {
      {"early, no status", false, 3600, 100, 0, 194, "VM Premature Shutdown Detected.\n",
       "report_vm_logs logs"},
      {"early, with status", false, 3600, 100, 3, 3, "VM Premature Shutdown Detected.\n",
       "report_vm_logs logs"},
      {"crashed after the duration", true, 3600, 4000, 0, 194,
       "VM Premature Shutdown Detected.\n", "report_vm_logs logs"},
      {"no duration", false, 0, 100, 0, 0, "Virtual machine exited.\n", "report_vm_logs"},
      {"duration reached", false, 3600, 3600, 0, 0, "Virtual machine exited.\n",
       "report_vm_logs"},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    runtime = FAKE_RUNTIME_PORT();
    vm.clear_calls();
    log.clear();
    vm.vm.online = false;
    vm.vm.crashed = row.crashed;
    vm.vm.job_duration = row.job_duration;
    vm.exit_status = row.exit_status;
    state.elapsed_time = row.elapsed;
    ASSERT_EQ(STEP::ENDED, passes(1));
    EXPECT_EQ(FAKE_RUNTIME_PORT::FINISH, runtime.end_kind);
    EXPECT_EQ(row.expected, runtime.end_status);
    // The pass ended before its sleep, so the clock still shows the time at which the line was
    // logged.
    EXPECT_EQ(prefix_at(clock.now) + " " + row.message, log);
    // The call at index 0 is the poll. The log has to be refreshed before the VM is torn down,
    // because the out-of-memory decision depends on it and takes a different way out, one that
    // keeps the VM.
    EXPECT_EQ("refresh_vm_log", vm.calls[1]);
    EXPECT_EQ("tear_down", vm.calls[2]);
    EXPECT_EQ(1, vm.count(row.logs_call));
  }
}

TEST_F(SupervisionLoopTest, HostOutOfMemoryRestartsLater) {
  vm.vm.online = false;
  vm.host_out_of_memory = true;
  ASSERT_EQ(STEP::ENDED, passes(1));
  const std::string p = prefix_at(clock.now);
  // The message is a single log_line call with two lines of text. The loop puts a timestamp into
  // the format for the second line itself, which is why the same prefix is expected twice.
  EXPECT_EQ(p + " NOTE: VirtualBox has failed to allocate enough memory to continue.\n" + p +
                "   This might be a temporary problem and so this job will be rescheduled for "
                "another time.\n",
            log);
  // The VM is powered off and not torn down, because the job is to be tried again later.
  EXPECT_EQ((std::vector<std::string>{"watch log", "refresh_vm_log", "restore_process_priority",
                                      "poweroff"}),
            vm.calls);
  EXPECT_EQ(FAKE_RUNTIME_PORT::TEMPORARY_EXIT, runtime.end_kind);
  EXPECT_EQ("VM Hypervisor was unable to allocate enough memory.", runtime.reason);
}

TEST_F(SupervisionLoopTest, AStoppedVmIsJudgedOnItsWholeLog) {
  vm.vm.online = false;
  // The cause shows only once the whole log is read, behind the dumps.
  vm.on_refresh_vm_log = [](FAKE_VM_PORT& v) { v.host_out_of_memory = true; };
  ASSERT_EQ(STEP::ENDED, passes(1));
  EXPECT_EQ(FAKE_RUNTIME_PORT::TEMPORARY_EXIT, runtime.end_kind);
  EXPECT_EQ("VM Hypervisor was unable to allocate enough memory.", runtime.reason);
  // Had the loop judged the VM before refreshing the log, it would have missed the cause, torn the
  // VM down and finished the task for good.
  EXPECT_EQ(0, vm.count("tear_down"));
}

TEST_F(SupervisionLoopTest, GuestOutOfMemoryFinishesWith205) {
  vm.guest_out_of_memory = true;
  ASSERT_EQ(STEP::ENDED, passes(1));
  EXPECT_TRUE(logged("ERROR: VM reports there is not enough memory to finish the task.\n"));
  // The VM is still online here, so there is no refresh_vm_log call. The logs are reported before
  // the power-off, and the task finishes with an error instead of being put off.
  EXPECT_EQ((std::vector<std::string>{"watch log", "restore_process_priority",
                                      "report_vm_logs logs", "poweroff"}),
            vm.calls);
  EXPECT_EQ(205, runtime.end_status);
}

TEST_F(SupervisionLoopTest, SuspensionFreezesTheJob) {
  // These settings make the periodic work due at once: a trickle-up each second, a snapshot with
  // no minimum interval and a runtime that answers yes. That nothing happens below is then due to
  // the suspension alone.
  vm.vm.job_duration = 3600;
  state.trickle_period = 1;
  runtime.due_answer = 1;
  vm.vm.minimum_checkpoint_interval = 0;
  runtime.flags.suspended = 1;
  ASSERT_EQ(STEP::CONTINUE, passes(30));
  // After the first pause the VM counts as suspended, so the other 29 passes do not ask again.
  EXPECT_EQ(1, vm.count("pause"));
  EXPECT_EQ(0, state.elapsed_time);
  EXPECT_EQ(0, state.fraction_done);
  EXPECT_TRUE(runtime.reports.empty());
  EXPECT_TRUE(runtime.trickles.empty());
  EXPECT_TRUE(vm.snapshots.empty());
  // Thirty passes include the 10th, 20th and 30th, on which a running task would have measured the
  // CPU time.
  EXPECT_EQ(0, vm.count("measure_vm_cpu_time"));
  // The poll comes before the suspension check, so a VM that dies while paused is still noticed.
  EXPECT_EQ(30, vm.count("watch log"));

  runtime.flags.suspended = 0;
  ASSERT_EQ(STEP::CONTINUE, passes(1));
  // The resume and the running steps happen in the same pass, so that pass already counts its
  // second and sends a report.
  EXPECT_EQ(1, vm.count("resume"));
  EXPECT_EQ(1, state.elapsed_time);
  EXPECT_EQ(1, running_reports());
}

TEST_F(SupervisionLoopTest, PauseOrResumeRefused) {
  struct ROW {
    const char* name;
    bool client_suspended;
    int result;
    bool ends;
    const char* message;
  };
  const ROW rows[] = {
      {"pause locked", true, kSessionLocked, true,
       "ERROR: VM task failed to pause, rescheduling task for a later time.\n"},
      {"resume locked", false, kSessionLocked, true,
       "ERROR: VM task failed to resume, rescheduling task for a later time.\n"},
      {"pause other failure", true, -1, false, nullptr},
      {"resume other failure", false, -1, false, nullptr},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    runtime = FAKE_RUNTIME_PORT();
    vm.clear_calls();
    log.clear();
    vm.vm.online = true;
    // The VM starts in the state opposite to the one the client wants, so the pass has to call
    // pause or resume.
    vm.vm.suspended = !row.client_suspended;
    runtime.flags.suspended = row.client_suspended;
    vm.pause_result = vm.resume_result = row.result;
    // Two passes show the retry: a failure other than the lock leaves the VM's state unchanged, so
    // the next pass finds the same mismatch and calls again.
    STEP step = passes(2);
    if (row.ends) {
      EXPECT_EQ(STEP::ENDED, step);
      EXPECT_TRUE(logged(row.message));
      EXPECT_EQ(1, vm.count("poweroff"));
      EXPECT_EQ(FAKE_RUNTIME_PORT::TEMPORARY_EXIT, runtime.end_kind);
      EXPECT_EQ("VM job unmanageable, restarting later.", runtime.reason);
    } else {
      EXPECT_EQ(STEP::CONTINUE, step);
      EXPECT_EQ(2, vm.count(row.client_suspended ? "pause" : "resume")) << "tried each pass";
      // Either side is enough to stop the count. In the pause row the client's flag does it, in
      // the resume row the VM's own flag.
      EXPECT_EQ(0, state.elapsed_time) << "a suspended VM computes nothing";
    }
  }
}

TEST_F(SupervisionLoopTest, AbortDuringARefusedPauseOrResumeEndsAsAnAbort) {
  // The abort comes while the locked session refuses the pause or resume:
  // the VM is removed and the task ends with the abort's status, not a
  // temporary exit that keeps the VM for a restart that never comes.
  for (bool client_suspended : {true, false}) {
    SCOPED_TRACE(client_suspended ? "pause" : "resume");
    runtime = FAKE_RUNTIME_PORT();
    vm.clear_calls();
    log.clear();
    vm.vm.online = true;
    vm.vm.suspended = !client_suspended;
    runtime.flags.suspended = client_suspended;
    vm.pause_result = vm.resume_result = kSessionLocked;
    // The abort comes during the refused call, after this pass has already looked for requests.
    // Only the leave_for_abort check in the failure branch can still catch it before the restart
    // is asked for.
    vm.on_pause_or_resume = [this] { runtime.flags.abort_requested = 1; };
    EXPECT_EQ(STEP::ENDED, passes(1));
    vm.on_pause_or_resume = nullptr;
    EXPECT_EQ(FAKE_RUNTIME_PORT::FINISH, runtime.end_kind);
    EXPECT_EQ(kExitAborted, runtime.end_status);
    EXPECT_EQ(1, vm.count("tear_down"));
  }
}

TEST_F(SupervisionLoopTest, AbortWhileTheHostRanOutOfMemoryEndsAsAnAbort) {
  runtime = FAKE_RUNTIME_PORT();
  vm.clear_calls();
  vm.vm.online = false;
  vm.host_out_of_memory = true;
  vm.on_pause_or_resume = [this] { runtime.flags.abort_requested = 1; };
  EXPECT_EQ(STEP::ENDED, passes(1));
  vm.on_pause_or_resume = nullptr;
  // The host-out-of-memory branch asks leave_for_abort before its own power-off and restart, so an
  // abort that is pending by then finishes the task and removes the VM.
  EXPECT_EQ(FAKE_RUNTIME_PORT::FINISH, runtime.end_kind);
  EXPECT_EQ(kExitAborted, runtime.end_status);
  EXPECT_EQ(1, vm.count("tear_down"));
}

TEST_F(SupervisionLoopTest, PausedVmKeepsRunningStepsSkippedWhenPauseFails) {
  runtime.flags.suspended = 1;
  // The VM goes on running in this test. The running steps and the elapsed time are held back by
  // the client's flag, not by whether the pause worked.
  vm.pause_result = -1;
  ASSERT_EQ(STEP::CONTINUE, passes(3));
  EXPECT_TRUE(runtime.reports.empty());
  EXPECT_EQ(0, state.elapsed_time);
}

TEST_F(SupervisionLoopTest, ElapsedTimeRules) {
  struct ROW {
    const char* name;
    double pass_seconds;  // how far the clock moves during the pass's poll
    double added;
    double slept;  // negative: no sleep
  };
  // A pass shorter than a second sleeps for the rest and counts 1: after 0.25 it sleeps 0.75. At
  // exactly 1 nothing is left to sleep, and the duration itself is counted, as with 5 and 60. The
  // limit is exclusive, so 60 still counts and 90 does not. An unmeasured pass is treated as
  // having taken no time, so it sleeps a full second but adds nothing.
  const ROW rows[] = {
      {"quick pass", 0, 1, 1},
      {"part of a second", 0.25, 1, 0.75},
      {"exactly a second", 1, 1, -1},
      {"five seconds", 5, 5, -1},
      {"a minute", 60, 60, -1},
      {"ninety seconds", 90, 0, 1},
      {"clock set back an hour", -3600, 0, 1},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    double step = row.pass_seconds;
    FAKE_CLOCK* c = &clock;
    // The hook runs inside watch_vm_state, after the pass has read its start time, so the step
    // becomes part of the measured duration. The step is copied because the hook outlives this
    // row's variables.
    vm.on_poll = [c, step](VBOX_MACHINE&) { c->advance(step); };
    clock.sleeps.clear();
    state.elapsed_time = 100;
    ASSERT_EQ(STEP::CONTINUE, passes(1));
    EXPECT_DOUBLE_EQ(100 + row.added, state.elapsed_time);
    if (row.slept < 0) {
      EXPECT_TRUE(clock.sleeps.empty());
    } else {
      ASSERT_EQ(1u, clock.sleeps.size());
      EXPECT_DOUBLE_EQ(row.slept, clock.sleeps[0]);
    }
  }
}

TEST_F(SupervisionLoopTest, WallClockStepsDoNotChangeThePassesLength) {
  // NTP or an administrator sets the time of day during a pass: the pass
  // still took no time, counts one second and sleeps the rest of it.
  for (double step : {-3600.0, 86400.0}) {
    SCOPED_TRACE(step);
    FAKE_CLOCK* c = &clock;
    // Only the time of day moves here. The pass is measured with the monotonic time, so its length
    // stays 0, where the advance used in the previous test would have changed it.
    vm.on_poll = [c, step](VBOX_MACHINE&) { c->step_wall(step); };
    clock.sleeps.clear();
    state.elapsed_time = 100;
    ASSERT_EQ(STEP::CONTINUE, passes(1));
    EXPECT_DOUBLE_EQ(101, state.elapsed_time);
    EXPECT_EQ((std::vector<double>{1}), clock.sleeps);
  }
}

// A clock through whose sleep the client suspends the task.
struct SUSPENDING_CLOCK : FAKE_CLOCK {
  // The flag is set after the sleep. That is after the pass decided to run its steps, and before
  // it reads the flag again to decide whether the second counts.
  void sleep_seconds(double seconds) override {
    FAKE_CLOCK::sleep_seconds(seconds);
    if (flags) flags->suspended = 1;
  }
  RUNTIME_STATUS* flags = nullptr;
};

TEST_F(SupervisionLoopTest, SuspensionAtTheEndOfAPassCountsNothing) {
  {
    SUSPENDING_CLOCK suspending;
    suspending.flags = &runtime.flags;
    // Declared after the clock it refers to, so it is destroyed first at the end of the block. The
    // passes below then run without the suspending clock.
    SCOPED_CLOCK use(&suspending);
    ASSERT_EQ(STEP::CONTINUE, passes(1));
    EXPECT_EQ(1, running_reports()) << "the pass ran as a running pass";
    // The suspension arrived at some unknown point of the second, so the pass counts none of it.
    EXPECT_EQ(0, state.elapsed_time);
  }
  // The VM is still paused after the client resumed, because resuming
  // failed.
  runtime.flags.suspended = 0;
  vm.vm.suspended = true;
  // This failure is not a session lock, so the pass goes on and runs its steps for a client that
  // is not suspended. The VM's own flag still keeps the second from being counted.
  vm.resume_result = -1;
  ASSERT_EQ(STEP::CONTINUE, passes(1));
  EXPECT_EQ(0, state.elapsed_time);
  vm.resume_result = 0;
  ASSERT_EQ(STEP::CONTINUE, passes(1));
  EXPECT_EQ(1, state.elapsed_time);
}

TEST_F(SupervisionLoopTest, CpuTimeAndTriggersEveryTenthPass) {
  vm.vm_cpu_time = 40;
  state.starting_cpu_time = 1000;
  vm.vm.trickle_trigger_files = {"t"};
  ASSERT_EQ(0, mkdir("shared", 0755));
  dir.write("shared/t", "x");
  // pass_count is raised before it is tested, so the first pass that is a multiple of ten is the
  // 10th, not the very first.
  ASSERT_EQ(STEP::CONTINUE, passes(9));
  EXPECT_EQ(0, vm.count("measure_vm_cpu_time"));
  EXPECT_TRUE(runtime.trickles.empty());
  ASSERT_EQ(STEP::CONTINUE, passes(1));
  EXPECT_EQ(1, vm.count("measure_vm_cpu_time"));
  // The VM's 40 is added to the 1000 carried over from before this start, so the reported CPU time
  // does not fall back after a restart.
  EXPECT_EQ(1040, state.cpu_time);
  ASSERT_EQ(1u, runtime.trickles.size());
  // The measurement comes before the report within a pass, so the same pass already reports the
  // new value.
  EXPECT_EQ(1040, runtime.reports.back().cpu_time);
  ASSERT_EQ(STEP::CONTINUE, passes(10));
  EXPECT_EQ(2, vm.count("measure_vm_cpu_time"));
}

TEST_F(SupervisionLoopTest, CompletionTriggerEndsTheTaskAfterTheGrace) {
  vm.vm.completion_trigger_file = "done";
  ASSERT_EQ(0, mkdir("shared", 0755));
  dir.write("shared/done", "");
  ASSERT_EQ(STEP::CONTINUE, passes(10));  // seen on the tenth pass
  // Read after the tenth pass has slept, so it lies one second later than the moment the loop saw
  // the file.
  double seen = clock.now;
  STEP step = passes(100);
  ASSERT_EQ(STEP::ENDED, step);
  EXPECT_EQ(FAKE_RUNTIME_PORT::FINISH, runtime.end_kind);
  EXPECT_EQ(0, runtime.end_status);
  // The trigger is looked at only on each tenth pass. Passes start a second apart, so ending on
  // pass 70 would give 59 here, pass 80 gives 69 and pass 90 gives 79. Only pass 80 fits both
  // bounds.
  EXPECT_GT(clock.now - seen, 60);
  EXPECT_LE(clock.now - seen, 71);
  EXPECT_EQ(0, loop.pass_count % 10);
}

TEST_F(SupervisionLoopTest, FractionDone) {
  struct ROW {
    const char* name;
    double job_duration;
    const char* file;  // null: no file named
    double elapsed;
    double expected;
  };
  // 900 / 3600 gives 0.25, and with a duration set the file is not read at all. 500 / 100 gives 5,
  // which is cut to 1, as is the file's 1.7.
  const ROW rows[] = {
      {"from the duration", 3600, nullptr, 900, 0.25},
      {"duration wins over the file", 3600, "0.9\n", 900, 0.25},
      {"beyond the duration", 100, nullptr, 500, 1},
      {"from the file", 0, "0.6\n", 10, 0.6},
      {"file above one", 0, "1.7\n", 10, 1},
      {"neither", 0, nullptr, 10, 0},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    runtime = FAKE_RUNTIME_PORT();
    state = DRIVER_STATE();
    // The new DRIVER_STATE replaces the one SetUp prepared, so the offset has to be cleared again.
    state.random_checkpoint_offset = 0;
    state.elapsed_time = row.elapsed;
    state.last_checkpoint_time = 33;
    state.cpu_time = 77;
    vm.vm.online = true;
    vm.vm.job_duration = row.job_duration;
    vm.vm.fraction_done_filename = row.file ? "progress.txt" : "";
    // The file stays in the slot for the later rows. The last row still gets 0 because it names no
    // file.
    if (row.file) dir.write("progress.txt", row.file);
    STEP step = passes(1);
    // 500 is past the duration of 100, so finish_when_job_duration_passed ends the task after the
    // report has been sent.
    if (row.job_duration != 0 && row.elapsed > row.job_duration) {
      EXPECT_EQ(STEP::ENDED, step);  // completed in the same pass
    }
    ASSERT_FALSE(runtime.reports.empty());
    const auto& report = runtime.reports[0];
    EXPECT_FALSE(report.full);
    EXPECT_DOUBLE_EQ(row.expected, report.fraction_done);
    // The CPU time is measured on each tenth pass only, and the six rows make six passes on the
    // same loop, so the value set above is still the one reported.
    EXPECT_EQ(77, report.cpu_time);
    EXPECT_EQ(33, report.checkpoint_cpu_time);
  }
}

TEST_F(SupervisionLoopTest, StatusReportBlockEvery6000Seconds) {
  vm.vm.job_duration = 100000;
  state.cpu_time = 12.5;
  // The block is due once 6000 seconds have passed since the last one, counted from 0 at the
  // start. The third pass is the first to see 6000, and 6000 - 0 is no longer below the limit.
  state.elapsed_time = 5998;
  ASSERT_EQ(STEP::CONTINUE, passes(2));  // sees 5998 and 5999
  EXPECT_EQ(std::string::npos, log.find("Status Report"));
  log.clear();
  ASSERT_EQ(STEP::CONTINUE, passes(1));  // sees 6000
  // The block is logged before the pass sleeps, so its timestamp is one second behind the clock as
  // it stands now.
  const std::string p = prefix_at(clock.now - 1);
  EXPECT_EQ(p + " Status Report: Job Duration: '100000.000000'\n" + p +
                " Status Report: Elapsed Time: '6000.000000'\n" + p +
                " Status Report: CPU Time: '12.500000'\n",
            log);
  log.clear();
  // These passes see 6001 to 11999, each less than 6000 past the last report. The next one sees
  // 12000.
  ASSERT_EQ(STEP::CONTINUE, passes(5999));
  EXPECT_EQ(std::string::npos, log.find("Status Report"));
  ASSERT_EQ(STEP::CONTINUE, passes(1));
  EXPECT_TRUE(logged("Status Report: Elapsed Time: '12000.000000'\n"));
}

TEST_F(SupervisionLoopTest, StatusReportCarriesTrafficWithATransferLimit) {
  aid.global_prefs.daily_xfer_limit_mb = 100;
  state.elapsed_time = 6000;
  state.bytes_sent = 2048;
  state.bytes_received = 4096;
  ASSERT_EQ(STEP::CONTINUE, passes(1));
  const std::string p = prefix_at(clock.now - 1);
  // The job duration line is left out because it is 0, while the CPU time is printed even at 0.
  // The two network lines depend on the transfer limit alone, not on whether the VM has a network.
  EXPECT_EQ(p + " Status Report: Elapsed Time: '6000.000000'\n" + p +
                " Status Report: CPU Time: '0.000000'\n" + p +
                " Status Report: Network Bytes Sent (Total): '2048.000000'\n" + p +
                " Status Report: Network Bytes Received (Total): '4096.000000'\n",
            log);
}

TEST_F(SupervisionLoopTest, CheckpointSchedule) {
  struct ROW {
    const char* name;
    double offset;
    double restored_cpu;  // last_checkpoint_time at the start
    std::vector<double> expected;
  };
  // A snapshot is due at the 600 second interval plus the last checkpoint time plus the offset.
  // With offset 123 the first comes at 723. The offset is then cleared, so the next is 723 + 600 =
  // 1323. With a restored time of 50 the first comes at 650.
  const ROW rows[] = {
      {"fresh, no offset", 0, 0, {600, 1200, 1800}},
      {"fresh, offset once", 123, 0, {723, 1323, 1923}},
      {"restart after CPU time", 0, 50, {650, 1250, 1850}},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    runtime = FAKE_RUNTIME_PORT();
    runtime.due_answer = 1;
    vm.snapshots.clear();
    state = DRIVER_STATE();
    state.random_checkpoint_offset = row.offset;
    state.last_checkpoint_time = row.restored_cpu;
    vm.vm_cpu_time = 9;
    // The passes see 0 to 1949, enough for the third snapshot of each row and too few for a
    // fourth.
    ASSERT_EQ(STEP::CONTINUE, passes(1950));
    EXPECT_EQ(row.expected, vm.snapshots);
    EXPECT_EQ(0, state.random_checkpoint_offset);
    EXPECT_EQ(3, runtime.checkpoints_done);
    EXPECT_EQ(0, runtime.open_sections) << "every section the runtime opened is closed";
    EXPECT_EQ(row.expected.back(), state.last_checkpoint_time);
    char line[64];
    snprintf(line, sizeof line, "%f 9.000000 0 0\n", row.expected.back());
    EXPECT_EQ(line, dir.read(kCheckpointFileName));
  }
}

TEST_F(SupervisionLoopTest, NoSnapshotBeforeTheRuntimeAsks) {
  runtime.due_answer = 0;
  // The job's interval is reached at 600, but a snapshot needs the runtime's answer as well. The
  // first pass after the answer changes sees 1300.
  ASSERT_EQ(STEP::CONTINUE, passes(1300));
  EXPECT_TRUE(vm.snapshots.empty());
  runtime.due_answer = 1;
  ASSERT_EQ(STEP::CONTINUE, passes(1));
  EXPECT_EQ((std::vector<double>{1300}), vm.snapshots);
  ASSERT_EQ(STEP::CONTINUE, passes(1));
  // A pass reports its status before it takes a snapshot, so the client first hears of a new
  // checkpoint in the next pass's report.
  EXPECT_EQ(1300, runtime.reports.back().checkpoint_cpu_time);
  EXPECT_EQ(0, runtime.open_sections);
}

TEST_F(SupervisionLoopTest, EarlyCheckpointAnswersLeaveNoSectionOpen) {
  // The runtime's period passed long before the job's own interval: each
  // answer of 1 opens a section, and an open one hides a vanished client,
  // so the runtime is not asked until the job's interval is reached.
  runtime.due_answer = 1;
  ASSERT_EQ(STEP::CONTINUE, passes(300));
  EXPECT_TRUE(vm.snapshots.empty());
  // The number of questions matters as well as the open sections: the elapsed time stays below
  // 600, so the loop returns before it asks the runtime.
  EXPECT_EQ(0, runtime.due_questions);
  EXPECT_EQ(0, runtime.open_sections);
}

TEST_F(SupervisionLoopTest, FailedSnapshotRestartsLater) {
  runtime.due_answer = 1;
  // No request is pending, so this counts as the VM's own failure and not as a snapshot cut short
  // by a quit or an abort.
  vm.snapshot_result = -5;
  state.elapsed_time = 600;
  ASSERT_EQ(STEP::ENDED, passes(1));
  EXPECT_TRUE(logged(
      "ERROR: Checkpoint maintenance failed, rescheduling task for a later time. (-5)\n"));
  EXPECT_EQ(1, vm.count("poweroff"));
  EXPECT_EQ("VM job unmanageable, restarting later.", runtime.reason);
  EXPECT_EQ(0, runtime.checkpoints_done);
}

// A snapshot is a checkpoint only once the file names it: a save that
// fails again on its second try fails the checkpoint, and the client never
// hears of it.
TEST_F(SupervisionLoopTest, CheckpointThatCannotBeSavedIsAFailedCheckpoint) {
  runtime.due_answer = 1;
  state.elapsed_time = 600;
  dir.write(kCheckpointFileName, "300.000000 9.000000 0 0\n");
  // A directory where the save's fresh file goes: no try can succeed.
  ASSERT_EQ(0, mkdir(dir.file(kCheckpointTempName).c_str(), 0700));
  ASSERT_EQ(STEP::ENDED, passes(1));
  EXPECT_EQ((std::vector<double>{600}), vm.snapshots);
  const std::string warning =
      "): WARNING: Can't save the checkpoint file vbox_checkpoint.txt (-108)\n";
  size_t first = log.find(warning);
  ASSERT_NE(first, std::string::npos) << log;
  // save_checkpoint tries twice before it gives up, and each failed try logs its own warning.
  EXPECT_NE(log.find(warning, first + 1), std::string::npos) << "saved once more\n" << log;
  EXPECT_TRUE(
      logged("ERROR: Checkpoint maintenance failed, rescheduling task for a later time. (-108)\n"));
  EXPECT_EQ(1, vm.count("poweroff"));
  EXPECT_EQ("VM job unmanageable, restarting later.", runtime.reason);
  EXPECT_EQ(0, runtime.checkpoints_done);
  // last_checkpoint_time moves only after a successful save. If it moved earlier, the client would
  // be told of a checkpoint that a restart could not go back to.
  EXPECT_EQ(0, state.last_checkpoint_time);
  for (const FAKE_RUNTIME_PORT::REPORT& r : runtime.reports) EXPECT_EQ(0, r.checkpoint_cpu_time);
  // The failed saves must leave the earlier checkpoint whole, because the next start reads it.
  EXPECT_EQ("300.000000 9.000000 0 0\n", dir.read(kCheckpointFileName));
}

TEST_F(SupervisionLoopTest, RequestDuringTheSnapshotStillStopsTheVm) {
  // Closing the checkpoint's critical section would end the process on the
  // spot with the VM running; the request's own way out is taken instead.
  struct ROW {
    const char* name;
    bool abort;
  };
  const ROW rows[] = {{"quit", false}, {"abort", true}};
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    runtime = FAKE_RUNTIME_PORT();
    vm.calls.clear();
    vm.vm.online = true;
    runtime.due_answer = 1;
    state.elapsed_time = 600;
    // The first row leaves 600 here. Without the reset the second row's snapshot would not be due
    // before 1200, and its hook would not run.
    state.last_checkpoint_time = 0;
    // The request arrives inside create_snapshot, after the pass has already looked for requests.
    // The check just before checkpoint_done has to find it.
    vm.on_snapshot = [this, &row] {
      if (row.abort) {
        runtime.flags.abort_requested = 1;
      } else {
        runtime.flags.quit_requested = 1;
      }
    };
    ASSERT_EQ(STEP::ENDED, passes(1));
    EXPECT_EQ(0, runtime.checkpoints_done);
    // The snapshot succeeded and the file was saved before the request was looked at, so the
    // checkpoint counts although checkpoint_done was not called.
    EXPECT_EQ(600, state.last_checkpoint_time);
    if (row.abort) {
      EXPECT_EQ(1, vm.count("tear_down"));
      EXPECT_EQ(FAKE_RUNTIME_PORT::FINISH, runtime.end_kind);
      EXPECT_EQ(194, runtime.end_status);
    } else {
      EXPECT_EQ(1, vm.count("poweroff"));
      EXPECT_NE(FAKE_RUNTIME_PORT::FINISH, runtime.end_kind);
    }
  }
  // The hook holds a reference to the loop's row, which no longer exists here, so it must not stay
  // installed.
  vm.on_snapshot = nullptr;
}

TEST_F(SupervisionLoopTest, TrickleUpsCarryTheElapsedTime) {
  state.trickle_period = 3600;
  // These passes see 0 to 3599. The next one sees 3600, which is the first full period, and the
  // trickle-up carries that elapsed time even though its tag says cpu_time.
  ASSERT_EQ(STEP::CONTINUE, passes(3600));
  EXPECT_TRUE(runtime.trickles.empty());
  ASSERT_EQ(STEP::CONTINUE, passes(1));
  ASSERT_EQ(1u, runtime.trickles.size());
  EXPECT_EQ("cpu_time", runtime.trickles[0].first);
  EXPECT_EQ("<cpu_time>3600.000000</cpu_time>", runtime.trickles[0].second);
  EXPECT_TRUE(logged("Status Report: Trickle-Up Event.\n"));
  ASSERT_EQ(STEP::CONTINUE, passes(3600));
  ASSERT_EQ(2u, runtime.trickles.size());
  EXPECT_EQ("<cpu_time>7200.000000</cpu_time>", runtime.trickles[1].second);
}

TEST_F(SupervisionLoopTest, TrickleUpWaitsForTheClientToTakeThePreviousOne) {
  state.trickle_period = 100;
  state.elapsed_time = 100;
  runtime.pending = true;  // a trigger file's trickle-up is not announced yet
  ASSERT_EQ(STEP::CONTINUE, passes(5));
  EXPECT_TRUE(runtime.trickles.empty());
  EXPECT_FALSE(logged("Status Report: Trickle-Up Event.\n"));
  runtime.pending = false;
  ASSERT_EQ(STEP::CONTINUE, passes(1));
  ASSERT_EQ(1u, runtime.trickles.size());
  // The waiting passes see 100 to 104 and leave last_trickle_time alone, so the trickle-up goes
  // out on the first free pass, at 105, with the time of sending and not the time it was due.
  EXPECT_EQ("<cpu_time>105.000000</cpu_time>", runtime.trickles[0].second);
}

TEST_F(SupervisionLoopTest, NegativeTricklePeriodTriesEveryPass) {
  // The time since the last trickle-up is never below -1, so each pass tries. Only a period of
  // exactly 0 turns trickle-ups off.
  state.trickle_period = -1;
  runtime.trickle_result = ERR_NO_OPTION;
  ASSERT_EQ(STEP::CONTINUE, passes(3));
  // last_trickle_time is set before the sending, so a failure is logged but not made up for. With
  // a positive period the next try would come one period later.
  EXPECT_EQ(3u, runtime.trickles.size());
  EXPECT_TRUE(logged("Sending Trickle-Up Event failed (-191).\n"));
}

TEST_F(SupervisionLoopTest, PreferenceChangeAppliesThrottles) {
  runtime.flags.reread_app_info = 1;
  runtime.init_data.checkpoint_period = 1200.9;
  runtime.init_data.global_prefs.cpu_usage_limit = 50;
  runtime.init_data.global_prefs.max_bytes_sec_up = 0;
  runtime.init_data.global_prefs.max_bytes_sec_down = 0;
  ASSERT_EQ(STEP::CONTINUE, passes(1));
  EXPECT_EQ(0, runtime.flags.reread_app_info.load());
  EXPECT_EQ(1, runtime.loads);
  EXPECT_EQ(1, runtime.copies);
  EXPECT_EQ(1, vm.count("set_cpu_throttle 50"));
  // A limit of 0 must not be passed on as a throttle of 0, so no call is expected for it.
  EXPECT_EQ(0, vm.count("set_network_throttle 0"));
  const std::string p = prefix_at(clock.now - 1);
  EXPECT_EQ(p + " Preference change detected\n" + p + " Checkpoint Interval is now 1200 seconds.\n",
            log);
  ASSERT_EQ(STEP::CONTINUE, passes(1));
  // The loop clears the flag when it takes up the request, so the second pass loads nothing.
  EXPECT_EQ(1, runtime.loads) << "once per request";
}

TEST_F(SupervisionLoopTest, CheckpointIntervalLineHoldsOutlandishPeriods) {
  struct ROW {
    const char* name;
    double period;
    const char* line;
  };
  // Converting a double outside the int range, or one that is not a number, straight to int is
  // undefined in C++. The expected lines show the value held at the ends of the range, and 0 for
  // not a number.
  const ROW rows[] = {
      {"beyond the int range", 1e300, "Checkpoint Interval is now 2147483647 seconds.\n"},
      {"far below it", -1e300, "Checkpoint Interval is now -2147483648 seconds.\n"},
      {"not a number", std::nan(""), "Checkpoint Interval is now 0 seconds.\n"},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    runtime.flags.reread_app_info = 1;
    runtime.init_data.checkpoint_period = row.period;
    ASSERT_EQ(STEP::CONTINUE, passes(1));
    EXPECT_TRUE(logged(row.line)) << log;
  }
}

TEST_F(SupervisionLoopTest, PreferencesWaitWhileSuspended) {
  runtime.flags.reread_app_info = 1;
  runtime.flags.suspended = 1;
  ASSERT_EQ(STEP::CONTINUE, passes(2));
  // Preferences are reread among the steps a suspended pass skips. The flag stays set meanwhile,
  // so the change is applied on the first running pass and not lost.
  EXPECT_EQ(0, runtime.loads);
  runtime.flags.suspended = 0;
  ASSERT_EQ(STEP::CONTINUE, passes(1));
  EXPECT_EQ(1, runtime.loads);
}

TEST_F(SupervisionLoopTest, CompletionAfterTheDuration) {
  struct ROW {
    const char* name;
    bool vorn;
  };
  const ROW rows[] = {{"plain", false}, {"with output file", true}};
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    runtime = FAKE_RUNTIME_PORT();
    vm.clear_calls();
    vm.vm.online = true;
    // Removes what an earlier row may have left, so that the file read below was written in this
    // row. The result is ignored since there may be nothing to remove.
    unlink(kOutputFileName);
    vm.vm.job_duration = 3600;
    vm.vm.enable_vorn_dataformat = row.vorn;
    // The passes see 3599, 3600 and 3601. The task ends only when the elapsed time is greater than
    // the duration, so the third pass is the one that finishes.
    state.elapsed_time = 3599;
    ASSERT_EQ(STEP::CONTINUE, passes(2)) << "a pass that sees exactly 3600 goes on";
    ASSERT_EQ(STEP::ENDED, passes(1));
    EXPECT_EQ(3601, state.elapsed_time);
    EXPECT_EQ(FAKE_RUNTIME_PORT::FINISH, runtime.end_kind);
    EXPECT_EQ(0, runtime.end_status);
    EXPECT_EQ("tear_down", vm.calls.back());
    EXPECT_EQ(row.vorn ? "Work Unit completed!\n" : "", dir.read(kOutputFileName));
  }
}

TEST_F(SupervisionLoopTest, OutputFileIsNeverWrittenThroughAPlantedLink) {
  TEMP_DIR outside;
  outside.write("victim", "VICTIM");
  ASSERT_EQ(0, symlink(outside.file("victim").c_str(), kOutputFileName));
  vm.vm.online = true;
  vm.vm.job_duration = 10;
  vm.vm.enable_vorn_dataformat = true;
  state.elapsed_time = 11;
  // With no umask the file gets exactly the mode the code asks for, so the check below does not
  // depend on the environment. The old mask is put back right after the pass, before an assertion
  // can leave the test.
  mode_t old_umask = umask(0);
  STEP step = passes(1);
  umask(old_umask);
  ASSERT_EQ(STEP::ENDED, step);
  EXPECT_EQ("VICTIM", outside.read("victim"));
  EXPECT_EQ("Work Unit completed!\n", dir.read(kOutputFileName));
  struct stat st;
  // lstat looks at the name itself. stat would follow a link and could report a regular file even
  // if the link were still there.
  ASSERT_EQ(0, lstat(kOutputFileName, &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(0644u, st.st_mode & 07777u);
}

TEST_F(SupervisionLoopTest, NetworkSuspensionFollowsTheClient) {
  vm.vm.enable_network = true;
  runtime.flags.suspend_network = 1;
  runtime.flags.suspended = 1;  // applies while suspended too
  ASSERT_EQ(STEP::CONTINUE, passes(2));
  // The first call makes the VM's network count as suspended, so the second pass sees that both
  // sides agree and does not repeat it.
  EXPECT_EQ(1, vm.count("set_network_access off"));
  runtime.flags.suspend_network = 0;
  runtime.flags.suspended = 0;
  ASSERT_EQ(STEP::CONTINUE, passes(2));
  EXPECT_EQ(1, vm.count("set_network_access on"));

  // A separate loop over a VM without network access: the client's wish is set, but there is
  // nothing to switch.
  FAKE_VM_PORT no_network;
  no_network.vm.online = true;
  SUPERVISION_LOOP other(runtime, no_network, aid, state);
  runtime.flags.suspend_network = 1;
  ::testing::internal::CaptureStderr();
  other.pass();
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(0, no_network.count("set_network_access off"));
}

TEST_F(SupervisionLoopTest, TrafficCountedEvery600thPass) {
  aid.global_prefs.daily_xfer_limit_mb = 100;
  vm.vm.enable_network = true;
  vm.bytes_sent = 1000;
  vm.bytes_received = 5000;
  vm.vm.vm_pid = 4321;
  // The countdown starts at 600 and drops by one on each qualifying pass, so the counters are
  // first read on the 600th.
  ASSERT_EQ(STEP::CONTINUE, passes(599));
  EXPECT_EQ(0, vm.count("get_network_bytes_sent"));
  ASSERT_EQ(STEP::CONTINUE, passes(1));
  EXPECT_EQ(1, vm.count("get_network_bytes_sent"));
  EXPECT_EQ(1, vm.count("get_network_bytes_received"));
  // The counters are read before the pending report is posted, and the ordinary report comes
  // earlier in the pass. The full report is therefore the last one of the same pass.
  ASSERT_TRUE(runtime.reports.back().full);
  EXPECT_EQ(4321, runtime.reports.back().other_pid);
  EXPECT_EQ(1000, runtime.reports.back().bytes_sent);
  EXPECT_EQ(5000, runtime.reports.back().bytes_received);
  size_t reports = runtime.reports.size();
  // The counters are read again after another 600 passes, but only a changed value sets
  // report_traffic.
  ASSERT_EQ(STEP::CONTINUE, passes(600));  // same counts: no full report
  EXPECT_EQ(2, vm.count("get_network_bytes_sent"));
  int full = 0;
  for (size_t i = reports; i < runtime.reports.size(); ++i) full += runtime.reports[i].full;
  EXPECT_EQ(0, full);
}

TEST_F(SupervisionLoopTest, FullTrafficReportRetriedUntilTaken) {
  state.report_traffic = true;
  runtime.full_report_result = ERR_WRITE;
  ASSERT_EQ(STEP::CONTINUE, passes(2));
  EXPECT_TRUE(state.report_traffic);
  runtime.full_report_result = 0;
  ASSERT_EQ(STEP::CONTINUE, passes(1));
  EXPECT_FALSE(state.report_traffic);
  int full = 0;
  for (const auto& r : runtime.reports) full += r.full;
  // Two refused tries and one accepted. The flag is cleared only when the runtime returns 0, so a
  // refused report is posted again on the next pass.
  EXPECT_EQ(3, full);
}

TEST_F(SupervisionLoopTest, PendingTrafficReportIsPostedWhileSuspended) {
  state.report_traffic = true;
  runtime.flags.suspended = 1;
  ASSERT_EQ(STEP::CONTINUE, passes(1));
  ASSERT_EQ(1u, runtime.reports.size());
  // The only report is the full one: a suspended pass skips the ordinary status, but not the
  // traffic report that was still pending.
  EXPECT_TRUE(runtime.reports[0].full);
}

TEST_F(SupervisionLoopTest, TrafficNotCountedWithoutLimitNetworkOrRunningVm) {
  struct ROW {
    const char* name;
    double limit;
    bool network;
    bool vm_suspended;
  };
  const ROW rows[] = {
      {"no transfer limit", 0, true, false},
      {"no network", 100, false, false},
      {"paused VM", 100, true, true},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    vm.clear_calls();
    aid.global_prefs.daily_xfer_limit_mb = row.limit;
    vm.vm.enable_network = row.network;
    vm.vm.suspended = row.vm_suspended;
    runtime.flags.suspended = row.vm_suspended;
    // At 1, the next qualifying pass would read the counters. The three passes do not qualify, and
    // they return before the countdown is lowered.
    state.traffic_countdown = 1;
    ASSERT_EQ(STEP::CONTINUE, passes(3));
    EXPECT_EQ(0, vm.count("get_network_bytes_sent"));
  }
}

// The gate is the VM's own suspension flag, not the client's request: the
// two differ when a pause or a resume failed (with a code other than the
// session lock), and a paused VM's counters are not read.
TEST_F(SupervisionLoopTest, TrafficGateFollowsTheVmsOwnSuspension) {
  struct ROW {
    const char* name;
    bool client_suspended;
    bool vm_suspended;
    int counted;
  };
  const ROW rows[] = {
      {"resume failed: VM paused, client not", false, true, 0},
      {"pause failed: client suspended, VM running", true, false, 1},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    vm.clear_calls();
    aid.global_prefs.daily_xfer_limit_mb = 100;
    vm.vm.enable_network = true;
    // This failure must not be the session lock, or the pass would end the task before it reached
    // the traffic count.
    vm.pause_result = ERR_EXEC;
    vm.resume_result = ERR_EXEC;
    vm.vm.suspended = row.vm_suspended;
    runtime.flags.suspended = row.client_suspended;
    state.traffic_countdown = 1;
    ASSERT_EQ(STEP::CONTINUE, passes(1));
    EXPECT_EQ(row.vm_suspended, vm.vm.suspended) << "the VM's state stayed as set";
    EXPECT_EQ(row.counted, vm.count("get_network_bytes_sent"));
    EXPECT_EQ(row.counted, vm.count("get_network_bytes_received"));
  }
}

TEST_F(SupervisionLoopTest, RunEndsOnlyWithTheTask) {
  int polls = 0;
  vm.on_poll = [&polls](VBOX_MACHINE& m) {
    // The VM goes offline during the 25th poll, and the check that follows in the same pass ends
    // the task, so no 26th pass starts.
    if (++polls == 25) m.online = false;
  };
  ::testing::internal::CaptureStderr();
  loop.run();
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(25, loop.pass_count);
  EXPECT_EQ(FAKE_RUNTIME_PORT::FINISH, runtime.end_kind);
  EXPECT_EQ(1, runtime.ends);
}

}  // namespace
