// The timer tick over a plain state and a plain byte area: heartbeats and
// their loss, control requests, status and trickle announcements, graphics
// pacing, checkpoint countdown and the finish sequence.
#include "runtime/timer_tick.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/diagnostics.h"
#include "support/clock.h"
#include "testlib/run_in_child.h"
#include "testlib/temp_dir.h"

namespace {

// Fixture that drives timer_tick by hand: no thread, no sleeping, and an ordinary SHMEM_AREA
// member in place of a shared block. The test plays the client, posting into the control,
// heartbeat and trickle-down slots and emptying the others with take. Time is counted in ticks,
// ten to a second, so once-a-second duties run on ticks 10, 20, 30 and so on.
struct TickTest : ::testing::Test {
  RUNTIME_STATE st;
  SHMEM_AREA area;

  // Table tests also call this at the top of each row, so it has to bring a used state back to the
  // start. The assignments come after the reset because it works on the whole state.
  void SetUp() override {
    reset_runtime_state(st);
    clear_all(&area);
    st.shmem = &area;
    // What the driver passes.
    st.options.is_main_program = 1;
    st.options.watch_heartbeat = 1;
    st.options.read_control_msgs = 1;
    // The deadline is an absolute tick number, not a duration. Left at 0, the first check on tick
    // 10 would already find the client dead, since 10 > 0.
    st.heartbeat_deadline = kHeartbeatTimeoutTicks;
    st.checkpoint_countdown = kDefaultCheckpointPeriod;
  }

  // Runs n ticks; returns false as soon as one asks for the exit.
  bool ticks(int n) {
    for (int i = 0; i < n; i++) {
      // Stops at the first false, as the timer thread does; ticking on after an exit request would
      // test a sequence the thread never runs.
      if (!timer_tick(st)) return false;
    }
    return true;
  }

  // The client's side: takes a message from a program -> client slot.
  std::string take(MSG_SLOT& slot) {
    char buf[kMsgTextSize];
    return get_msg(&slot, buf) ? std::string(buf) : std::string("<none>");
  }

  // The log text after the message prefix of every line, joined.
  static std::string without_prefixes(const std::string& log) {
    std::string out;
    size_t pos = 0;
    while (pos < log.size()) {
      size_t end = log.find('\n', pos);
      if (end == std::string::npos) end = log.size();
      std::string line = log.substr(pos, end - pos);
      // A prefix ends in the process id and "): ", so "... (123): No heartbeat" becomes "No
      // heartbeat". A line without that mark is kept whole, and each line comes out ending in a
      // newline.
      size_t colon = line.find("): ");
      out += (colon == std::string::npos ? line : line.substr(colon + 3)) + "\n";
      pos = end + 1;
    }
    return out;
  }
};

}  // namespace

// With act_on_control_msgs off, requests are only recorded: the tick returns true and no exit is
// pending. The branches for suspend, resume, quit and abort are independent, so one message can
// set several flags. Resume is applied after suspend, which leaves suspended at 0 when a message
// holds both. network_available is true in every row because the reset state starts that way, not
// because a message set it.
TEST_F(TickTest, ControlRequestsSetFlags) {
  struct ROW {
    const char* name;
    const char* text;
    int suspended, quit, abort, reread;
    bool network_available;
  };
  const ROW rows[] = {
      {"suspend", "<suspend/>", 1, 0, 0, 0, true},
      {"quit", "<quit/>", 0, 1, 0, 0, true},
      {"abort", "<abort/>", 0, 0, 1, 0, true},
      {"reread", "<reread_app_info/>", 0, 0, 0, 1, true},
      {"quit and suspend in one message", "<quit/><suspend/>", 1, 1, 0, 0, true},
      {"suspend then resume in one message", "<suspend/><resume/>", 0, 0, 0, 0, true},
      {"unknown text", "<hello/>", 0, 0, 0, 0, true},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    ASSERT_TRUE(send_msg(&area.control_in, row.text));
    ASSERT_TRUE(ticks(1));
    EXPECT_FALSE(slot_is_full(&area.control_in));
    EXPECT_EQ(st.status.suspended, row.suspended);
    EXPECT_EQ(st.status.quit_requested, row.quit);
    EXPECT_EQ(st.status.abort_requested, row.abort);
    EXPECT_EQ(st.status.reread_app_info, row.reread);
    EXPECT_EQ(st.network_available, row.network_available);
    EXPECT_FALSE(st.worker_exit_pending);
    // A quit or abort is dated when it is recorded, so that the program's
    // bound on acting on it counts from here.
    double recorded = st.status.request_time;
    if (row.quit || row.abort) {
      EXPECT_GT(recorded, 0);
      EXPECT_LE(recorded, monotonic_time());
      // A later message does not move the date.
      ASSERT_TRUE(send_msg(&area.control_in, row.text));
      ASSERT_TRUE(ticks(1));
      // note_request_time stores a time only while the field is still 0, so the repeated request
      // leaves the first one's time in place.
      EXPECT_EQ(st.status.request_time, recorded);
    } else {
      EXPECT_EQ(recorded, 0);
    }
  }
}

TEST_F(TickTest, ResumeClearsSuspendAndNetworkAvailableIsSet) {
  // The reset state has this flag true, so it must be lowered first for the message to have
  // something to change.
  st.network_available = false;
  send_msg(&area.control_in, "<suspend/>");
  ticks(1);
  EXPECT_EQ(st.status.suspended, 1);
  send_msg(&area.control_in, "<resume/><network_available/>");
  ticks(1);
  EXPECT_EQ(st.status.suspended, 0);
  EXPECT_TRUE(st.network_available);
}

// timer_tick updates the counter before it reads the control slot, so a change of suspension takes
// effect in the count one tick later. Tick 6 reads the suspend but has been counted, ticks 7 to 26
// are not, and ticks 27 to 30 are: 6 + 4 = 10. tick_count runs on regardless.
TEST_F(TickTest, UnsuspendedTicksStandStillWhileSuspended) {
  ticks(5);
  send_msg(&area.control_in, "<suspend/>");
  ticks(20);
  send_msg(&area.control_in, "<resume/>");
  ticks(5);
  EXPECT_EQ(st.tick_count, 30);
  // The resume tick itself counts again.
  EXPECT_EQ(st.unsuspended_ticks, 10);
}

// With the runtime acting, the same messages make the tick return false and leave an exit status
// for the main thread: 0 for quit, 194 for abort.
TEST_F(TickTest, ActingOnQuitAndAbortRequestsTheDeferredExit) {
  struct ROW {
    const char* text;
    int status;
  };
  const ROW rows[] = {{"<quit/>", 0}, {"<abort/>", 194}};
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.text);
    SetUp();
    st.options.act_on_control_msgs = 1;
    send_msg(&area.control_in, row.text);
    EXPECT_FALSE(ticks(1));
    EXPECT_TRUE(st.worker_exit_pending);
    EXPECT_EQ(st.worker_exit_status, row.status);
    // The mutex was released on the way out.
    EXPECT_TRUE(st.control_mutex.try_lock());
    st.control_mutex.unlock();
  }
  // The aborted mark is kept by the diagnostics code, not in st, so it can still be read after the
  // loop; the abort row is the one that sets it.
  EXPECT_TRUE(diagnostics_aborted());
}

// The request is remembered in quit_requested, but closing the section does not by itself make the
// tick act on it. The next control message does, whatever it says: here a resume leads to the exit
// because the handler tests the stored flag as well as the new message.
TEST_F(TickTest, QuitInsideCriticalSectionWaitsForTheNextMessage) {
  st.options.act_on_control_msgs = 1;
  st.critical_depth = 1;
  send_msg(&area.control_in, "<quit/>");
  EXPECT_TRUE(ticks(1));
  EXPECT_EQ(st.status.quit_requested, 1);
  EXPECT_FALSE(st.worker_exit_pending);
  st.critical_depth = 0;
  send_msg(&area.control_in, "<resume/>");
  EXPECT_FALSE(ticks(1));
  EXPECT_EQ(st.worker_exit_status, 0);
}

// A resume that finds the program not yet suspended cancels the pending suspension instead.
// Otherwise the suspension would outlive the request that withdrew it.
TEST_F(TickTest, SuspendInsideCriticalSectionIsLeftPending) {
  st.options.act_on_control_msgs = 1;
  st.critical_depth = 1;
  send_msg(&area.control_in, "<suspend/>");
  ticks(1);
  EXPECT_EQ(st.status.suspended, 0);
  EXPECT_TRUE(st.suspend_pending);
  send_msg(&area.control_in, "<resume/>");
  ticks(1);
  EXPECT_FALSE(st.suspend_pending);
}

// A slot whose option is off is not even emptied, so its message stays there and the client sees
// the slot as full. Ten ticks are run so that the once-a-second part is covered too.
TEST_F(TickTest, SlotsOfDisabledOptionsAreNotRead) {
  st.options.read_control_msgs = 0;
  st.options.watch_heartbeat = 0;
  send_msg(&area.control_in, "<quit/>");
  send_msg(&area.heartbeat_in, "<heartbeat/>");
  send_msg(&area.trickle_down_in, "<have_trickle_down/>");
  ticks(10);
  EXPECT_TRUE(slot_is_full(&area.control_in));
  EXPECT_TRUE(slot_is_full(&area.heartbeat_in));
  EXPECT_TRUE(slot_is_full(&area.trickle_down_in));
  EXPECT_EQ(st.status.quit_requested, 0);
}

// The heartbeat is read on tick 1, which moves the deadline to 1 + 300 = 301.
TEST_F(TickTest, HeartbeatFields) {
  send_msg(&area.heartbeat_in, "<heartbeat/><wss>1e9</wss><max_wss>2e9</max_wss><suspend_network/>");
  ticks(1);
  EXPECT_EQ(st.status.wss, 1e9);
  EXPECT_EQ(st.status.max_wss, 2e9);
  EXPECT_EQ(st.status.suspend_network, 1);
  EXPECT_EQ(st.heartbeat_deadline, 1 + kHeartbeatTimeoutTicks);
  // A heartbeat without the element lifts the suspension; a bad number keeps wss.
  send_msg(&area.heartbeat_in, "<heartbeat/><wss>many</wss>");
  ticks(1);
  EXPECT_EQ(st.status.suspend_network, 0);
  EXPECT_EQ(st.status.wss, 1e9);
}

// The message is read and its wss applied, but only the heartbeat element moves the deadline,
// which stays where SetUp put it.
TEST_F(TickTest, MessageWithoutHeartbeatDoesNotKeepTheClientAlive) {
  send_msg(&area.heartbeat_in, "<wss>5</wss>");
  ticks(1);
  EXPECT_EQ(st.heartbeat_deadline, kHeartbeatTimeoutTicks);
}

// The test is tick_count > deadline, made on every tenth tick: 300 > 300 is false, ticks 301 to
// 309 make no check, and tick 310 gives the verdict. The no_heartbeat flag then keeps the check
// from running again, so 600 more ticks add nothing to the log.
TEST_F(TickTest, HeartbeatLossWithoutClientPid) {
  testing::internal::CaptureStderr();
  EXPECT_TRUE(ticks(300));
  EXPECT_EQ(st.status.no_heartbeat, 0);
  // The deadline passes at tick 301; the check runs once a second.
  EXPECT_TRUE(ticks(9));
  EXPECT_EQ(st.status.no_heartbeat, 0);
  EXPECT_TRUE(ticks(1));
  EXPECT_EQ(st.status.no_heartbeat, 1);
  // The program goes on winding down; the verdict is logged once.
  EXPECT_TRUE(ticks(600));
  EXPECT_EQ(st.status.no_heartbeat, 1);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(without_prefixes(log),
            "No heartbeat from client for 30 sec - exiting\ntimer handler: client dead, exiting\n");
  EXPECT_NE(log.find(" (" + std::to_string(getpid()) + "): No heartbeat"), std::string::npos) << log;
}

TEST_F(TickTest, HeartbeatsKeepTheClientAlive) {
  for (int second = 0; second < 100; second++) {
    send_msg(&area.heartbeat_in, "<heartbeat/>");
    ASSERT_TRUE(ticks(10));
  }
  EXPECT_EQ(st.status.no_heartbeat, 0);
}

// The same verdict on tick 310, but the tick returns with the exit request before it reaches the
// line that sets no_heartbeat, so that flag stays 0.
TEST_F(TickTest, HeartbeatLossWithActingOptionsRequestsExitZero) {
  st.options.act_on_control_msgs = 1;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(ticks(309));
  EXPECT_FALSE(ticks(1));
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(st.worker_exit_pending);
  EXPECT_EQ(st.worker_exit_status, 0);
  EXPECT_EQ(st.status.no_heartbeat, 0);
}

// The test's own process stands in for the client. 2000 ticks are far past the heartbeat deadline
// of 300, which is not consulted while a positive id is known.
TEST_F(TickTest, LivingClientPidNeedsNoHeartbeat) {
  st.client_pid = static_cast<int>(getpid());
  EXPECT_TRUE(ticks(2000));
  EXPECT_EQ(st.status.no_heartbeat, 0);
}

TEST_F(TickTest, VanishedClientPidIsNoticedOnTheTenSecondCheck) {
  pid_t child = fork();
  // _exit leaves the child without running the exit handlers or flushing the stdio buffers it
  // inherited from the test process.
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);  // reaped: the id names no process now
  st.client_pid = static_cast<int>(child);
  testing::internal::CaptureStderr();
  // Heartbeats do not matter when the id is known.
  send_msg(&area.heartbeat_in, "<heartbeat/>");
  // The id is looked up when the tick count is a multiple of 100, so 99 ticks cannot notice the
  // loss and the next one must.
  EXPECT_TRUE(ticks(99));
  EXPECT_EQ(st.status.no_heartbeat, 0);
  EXPECT_TRUE(ticks(1));
  EXPECT_EQ(st.status.no_heartbeat, 1);
  EXPECT_TRUE(ticks(600));
  EXPECT_EQ(without_prefixes(testing::internal::GetCapturedStderr()),
            "TARVO client no longer exists - exiting\ntimer handler: client dead, exiting\n");
}

TEST_F(TickTest, ClientPidOfZeroOrLessIsNoClientPid) {
  for (int pid : {0, -1, -12345}) {
    SCOPED_TRACE(pid);
    SetUp();
    st.client_pid = pid;
    // A client that keeps sending heartbeats is alive, past the ten-second
    // check of a known id.
    for (int second = 0; second < 60; second++) {
      send_msg(&area.heartbeat_in, "<heartbeat/>");
      ASSERT_TRUE(ticks(10));
    }
    EXPECT_EQ(st.status.no_heartbeat, 0);
    // Without them, it is the heartbeat's verdict that is given.
    testing::internal::CaptureStderr();
    // The last heartbeat was read on tick 591 and moved the deadline to 891. These ticks run from
    // 601 to 910, and the check on tick 900 is the first past it.
    EXPECT_TRUE(ticks(310));
    EXPECT_EQ(st.status.no_heartbeat, 1);
    EXPECT_EQ(without_prefixes(testing::internal::GetCapturedStderr()),
              "No heartbeat from client for 30 sec - exiting\ntimer handler: client dead, exiting\n");
  }
}

TEST_F(TickTest, LogIsKeptWithinItsLimitEverySecond) {
  // A flood of 10 kB/s against a 4 kB limit: once a second the tick rotates
  // the log, so it never holds more than the limit and a second's worth.
  TEMP_DIR dir;
  // Runs in a child because setting up diagnostics and changing directory affect the whole
  // process. The return value names the step that failed: 1 setup, 2 a tick asking for the exit, 3
  // no log file, 4 a log over its bound.
  int status = run_in_child([&] {
    SCOPED_CHDIR cd(dir.path());
    if (tarvo_setup_diagnostics(kRuntimeDiagnosticsFlags) != 0) return 1;
    diagnostics_set_max_sizes(0, 4096);
    std::string line(999, 'x');
    for (int second = 0; second < 30; second++) {
      for (int tick = 0; tick < 10; tick++) {
        fprintf(stderr, "%s\n", line.c_str());
        if (!timer_tick(st)) return 2;
      }
      struct stat sb;
      if (stat("stderr.txt", &sb) != 0) return 3;
      // Each line is 999 characters and a newline, so a second writes 10 * 1000 bytes; with the
      // limit the bound is 14096.
      if (sb.st_size > 4096 + 10 * 1000) return 4;
    }
    return 0;
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The size bound alone would also hold if the output went elsewhere; a filled stderr.old shows
  // that the log was rotated.
  EXPECT_FALSE(dir.read("stderr.old").empty());
}

// The check falls due on tick 310 in both halves. In the first, client_dead is not called at all,
// hence the empty log.
TEST_F(TickTest, OpenCriticalSectionPostponesTheDeathVerdictOnlyWhenTheRuntimeActs) {
  st.options.act_on_control_msgs = 1;
  st.critical_depth = 1;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(ticks(400));
  EXPECT_FALSE(st.worker_exit_pending);
  EXPECT_EQ(without_prefixes(testing::internal::GetCapturedStderr()), "");
  // A program acting on the flags itself learns of it inside the section:
  // a snapshot under way there is cut short for it.
  reset_runtime_state(st);
  st.shmem = &area;
  st.options.watch_heartbeat = 1;
  st.heartbeat_deadline = kHeartbeatTimeoutTicks;
  st.critical_depth = 1;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(ticks(400));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(st.status.no_heartbeat, 1);
}

// The standalone flag is left unset, so the null shmem pointer alone has to keep the status,
// trickle and graphics steps away from the slots.
TEST_F(TickTest, StandaloneTicksTouchNoSlot) {
  st.shmem = nullptr;
  st.options.watch_heartbeat = 0;
  st.options.timer_status_reports = 1;
  st.options.use_trickle_up = 1;
  st.have_new_trickle_up = true;
  EXPECT_TRUE(ticks(50));
  EXPECT_EQ(st.tick_count, 50);
}

// The countdown is in seconds: it drops on ticks 10, 20 and 30 and reaches 0 on the last.
TEST_F(TickTest, CheckpointCountdown) {
  st.checkpoint_countdown = 3;
  ticks(29);
  EXPECT_FALSE(st.checkpoint_due);
  ticks(1);
  EXPECT_TRUE(st.checkpoint_due);
  // Once due, the countdown stops.
  ticks(20);
  EXPECT_EQ(st.checkpoint_countdown, 0);
}

// The program's fraction is mapped into its part of the task: 0.2 + 0.5 * (0.6 - 0.2) = 0.4. The
// CPU time is the sample plus the earlier time, 5 + 100 = 105.
TEST_F(TickTest, TimerStatusOncePerSecondWithMappedFraction) {
  st.options.timer_status_reports = 1;
  st.usage_sample = 5;
  st.initial_cpu_time = 100;
  st.checkpoint_cpu_time = 90;
  st.fraction_done = 0.5;
  st.fraction_done_start = 0.2;
  st.fraction_done_end = 0.6;
  ticks(9);
  EXPECT_EQ(take(area.status_out), "<none>");
  ticks(1);
  EXPECT_EQ(take(area.status_out),
            "<current_cpu_time>1.050000e+02</current_cpu_time>\n<checkpoint_cpu_time>9.000000e+01</checkpoint_cpu_time>\n"
            "<fraction_done>4.000000e-01</fraction_done>\n");
  EXPECT_EQ(st.last_cpu_time, 105);
}

// A status that finds the slot full is lost without a retry, which does no harm because the next
// second composes a newer one.
TEST_F(TickTest, TimerStatusIsDroppedOnFullSlotAndWhileSuspended) {
  st.options.timer_status_reports = 1;
  send_msg(&area.status_out, "unread");
  ticks(10);
  EXPECT_EQ(take(area.status_out), "unread");
  st.status.suspended = 1;
  ticks(10);
  EXPECT_EQ(take(area.status_out), "<none>");
}

// No fraction or received bytes were set, and neither element appears in the text.
TEST_F(TickTest, TimerStatusCarriesNetworkWishAndTraffic) {
  st.options.timer_status_reports = 1;
  st.want_network = true;
  st.bytes_sent = 3;
  ticks(10);
  EXPECT_EQ(take(area.status_out),
            "<current_cpu_time>0.000000e+00</current_cpu_time>\n<checkpoint_cpu_time>0.000000e+00</checkpoint_cpu_time>\n"
            "<want_network>1</want_network>\n<bytes_sent>3.000000</bytes_sent>\n");
}

// Unlike a status, a notice must not be lost: the flags are cleared only once send_msg has taken
// it. The notice is therefore posted on tick 20, and tick 30 has nothing left to announce.
TEST_F(TickTest, TrickleUpAnnouncement) {
  st.options.use_trickle_up = 1;
  st.have_new_trickle_up = true;
  st.have_new_upload_file = true;
  send_msg(&area.trickle_up_out, "unread");
  ticks(10);
  EXPECT_TRUE(st.have_new_trickle_up) << "a full slot keeps the flags for the next second";
  EXPECT_EQ(take(area.trickle_up_out), "unread");
  ticks(10);
  EXPECT_EQ(take(area.trickle_up_out), "<have_new_trickle_up/>\n<have_new_upload_file/>\n");
  EXPECT_FALSE(st.have_new_trickle_up);
  EXPECT_FALSE(st.have_new_upload_file);
  ticks(10);
  EXPECT_EQ(take(area.trickle_up_out), "<none>");
}

TEST_F(TickTest, TrickleUpIsNotAnnouncedStandaloneOrWhenOff) {
  st.have_new_trickle_up = true;
  ticks(10);
  EXPECT_EQ(take(area.trickle_up_out), "<none>");
  st.options.use_trickle_up = 1;
  st.standalone = true;
  ticks(10);
  EXPECT_EQ(take(area.trickle_up_out), "<none>");
}

// Both texts share one slot and the URL is tried first. It goes out on tick 10, the address finds
// the slot full then and on tick 20, and it is posted on tick 30 after the client has taken the
// URL.
TEST_F(TickTest, GraphicsAnnouncementsOnePerSecond) {
  strcpy(st.web_graphics_url, "http://localhost:8080/");
  strcpy(st.remote_desktop_addr, "localhost:5901");
  st.web_graphics_url_pending = true;
  st.remote_desktop_addr_pending = true;
  ticks(10);
  EXPECT_TRUE(slot_is_full(&area.graphics_out));
  // The client has not emptied the slot yet: nothing more this second.
  ticks(10);
  EXPECT_EQ(take(area.graphics_out), "<web_graphics_url>http://localhost:8080/</web_graphics_url>");
  EXPECT_TRUE(st.remote_desktop_addr_pending);
  ticks(9);
  EXPECT_EQ(take(area.graphics_out), "<none>");
  ticks(1);
  EXPECT_EQ(take(area.graphics_out), "<remote_desktop_addr>localhost:5901</remote_desktop_addr>");
  EXPECT_FALSE(st.remote_desktop_addr_pending);
}

TEST_F(TickTest, TimerCallbackOncePerSecond) {
  // Static because the callback is a plain function pointer, which a lambda with captures cannot
  // become. It is set to 0 below so that a repeated run in the same process starts afresh.
  static int calls;
  calls = 0;
  st.timer_callback = [] { calls++; };
  ticks(35);
  EXPECT_EQ(calls, 3);
}

// The finish is handled at the top of the tick, before the count goes up, so the last status goes
// out on the fourth call without waiting for a full second and tick_count stays 3. Later calls
// return at once and leave the quit unread.
TEST_F(TickTest, FinishPostsOneLastStatusThenGoesIdle) {
  st.options.timer_status_reports = 1;
  st.usage_sample = 2;
  ticks(3);
  st.finish_requested = true;
  ticks(1);
  EXPECT_TRUE(st.finishing);
  EXPECT_NE(take(area.status_out).find("<current_cpu_time>2.000000e+00</current_cpu_time>"), std::string::npos);
  send_msg(&area.control_in, "<quit/>");
  ticks(50);
  EXPECT_EQ(st.tick_count, 3);
  EXPECT_TRUE(slot_is_full(&area.control_in));
}

TEST_F(TickTest, TrickleDownAnnouncementSetsTheFlag) {
  st.options.use_trickle_down = 1;
  st.have_trickle_down = false;
  send_msg(&area.trickle_down_in, "<have_trickle_down/>");
  ticks(1);
  EXPECT_TRUE(st.have_trickle_down);
}

// Each announcement scans the whole directory again and appends, so one file gives two entries, 0
// and then -120, in order of arrival. Files that do not parse add no entry; the log shows their
// first line, or the file name when there is no line to read.
TEST_F(TickTest, UploadStatusFilesAreScannedOnEachAnnouncement) {
  TEMP_DIR dir;
  SCOPED_CHDIR cd(dir.path());
  dir.write("tarvo_ufs_result.zip", "<status>0</status>\n");
  dir.write("tarvo_ufs_bad", "no status here\n");
  dir.write("tarvo_ufs_empty", "");
  dir.write("other_file", "<status>5</status>\n");
  st.options.use_trickle_down = 1;
  testing::internal::CaptureStderr();
  send_msg(&area.trickle_down_in, "<upload_file_status/>");
  ticks(1);
  dir.write("tarvo_ufs_result.zip", "<status>-120</status>\n");
  send_msg(&area.trickle_down_in, "<upload_file_status/>");
  ticks(1);
  std::string log = without_prefixes(testing::internal::GetCapturedStderr());
  ASSERT_EQ(st.upload_status.size(), 2u);
  EXPECT_EQ(st.upload_status[0].name, "result.zip");
  EXPECT_EQ(st.upload_status[0].status, 0);
  EXPECT_EQ(st.upload_status[1].status, -120);
  EXPECT_NE(log.find("handle_upload_file_status: can't parse no status here\n"), std::string::npos) << log;
  EXPECT_NE(log.find("handle_upload_file_status: can't parse tarvo_ufs_empty\n"), std::string::npos) << log;
}

// The name is listed but cannot be opened: a link to nothing, which root
// (CI's user) cannot open either, where it reads a file of mode 0.
TEST_F(TickTest, UnreadableUploadStatusFileIsReported) {
  TEMP_DIR dir;
  SCOPED_CHDIR cd(dir.path());
  ASSERT_EQ(symlink("absent", "tarvo_ufs_locked"), 0);
  testing::internal::CaptureStderr();
  // Called directly, since no slot or tick matters here. The failed open is logged and the scan
  // goes on without adding an entry.
  handle_upload_status_files(st);
  std::string log = without_prefixes(testing::internal::GetCapturedStderr());
  EXPECT_EQ(log, "handle_file_upload_status: can't open tarvo_ufs_locked\n");
  EXPECT_TRUE(st.upload_status.empty());
}
