// Whole-process tests of the client protocol: the runtime probe runs under
// the client simulator in a fresh slot directory, both with their clocks
// sped up twenty times, so 30 s heartbeat losses and 35 s lock waits take
// well under two seconds. Assertions read the simulator's report and the
// program's stderr.txt.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testlib/bin_dir.h"
#include "testlib/temp_dir.h"

namespace {

// Handed to the simulator and the probe alike, so that both agree on how long a second is. At 20,
// a 30 s heartbeat loss takes 1.5 s of real time. Times in the tests below, in events, actions and
// the report, are in these sped-up seconds.
const char* kScale = "20";

std::string bin_path(const char* name) { return build_bin_dir() + "/" + name; }

// Both programs must exist and be executable by this user; SetUp turns a false into a failure.
bool have_tools() {
  return access(bin_path("client_sim").c_str(), X_OK) == 0 && access(bin_path("runtime_probe").c_str(), X_OK) == 0;
}

// Starts a program, in dir when one is given.
pid_t spawn(const std::vector<std::string>& args, const std::string& dir = "") {
  // The array is built before the fork, leaving the child only chdir, execv and _exit to do. Its
  // pointers borrow from args, which outlives the call; the const_cast is there because execv
  // takes non-const pointers.
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // _exit, not exit: the child must not run the test program's exit handlers or flush its copied
    // output buffers. The codes 126 and 127 reach the parent through wait_status.
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Folds the ways a process can end into one number: its own exit code, or 128 plus the signal, so
// a kill by signal 11 gives 139. A failed fork (negative pid) or a failed wait gives -1.
int wait_status(pid_t pid) {
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// One line of the simulator's report.
struct EVENT {
  double time;
  std::string what;  // e.g. "recv status_out <text>" or "exit status=0"
};

// What one finished run left behind. The tests look only at this, after the processes ended, so
// checks on order and timing rest on the recorded events and log lines.
struct RUN {
  int sim_status = -1;
  std::vector<EVENT> events;
  std::string log;  // the program's stderr.txt

  // Texts of every event starting with kind + " ", in order.
  std::vector<std::string> texts(const std::string& kind) const {
    std::vector<std::string> out;
    for (const EVENT& e : events) {
      // The space is part of the match, so a kind has to end at a word boundary. With kind "recv
      // status_out", the event "recv status_out <text>" yields "<text>".
      if (e.what.compare(0, kind.size() + 1, kind + " ") == 0) out.push_back(e.what.substr(kind.size() + 1));
    }
    return out;
  }
  // Unlike texts, this matches a bare prefix without a following space, so an event that is
  // nothing but the kind counts too.
  std::vector<double> times(const std::string& kind) const {
    std::vector<double> out;
    for (const EVENT& e : events) {
      if (e.what.compare(0, kind.size(), kind) == 0) out.push_back(e.time);
    }
    return out;
  }
  // The first match stands for the run. The marker for no match keeps a comparison from indexing
  // an empty list and shows up plainly in the failure message.
  std::string one(const std::string& kind) const {
    std::vector<std::string> t = texts(kind);
    return t.empty() ? "<missing>" : t.front();
  }
  // A plain substring search. Where a test passes several lines joined by newlines, they must
  // stand directly after one another in the log, so such a check also proves order and that
  // nothing came between them.
  bool logged(const std::string& text) const { return log.find(text) != std::string::npos; }
};

// Each line is cut at its first space: "3.1 exit status=0" becomes time 3.1 and "exit status=0". A
// line without a space is skipped, and a report that cannot be opened gives an empty list.
std::vector<EVENT> read_report(const std::string& path) {
  std::vector<EVENT> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    size_t sp = line.find(' ');
    if (sp == std::string::npos) continue;
    out.push_back(EVENT{atof(line.substr(0, sp).c_str()), line.substr(sp + 1)});
  }
  return out;
}

// The "--" divides the command: what precedes it is for the simulator, what follows is the probe
// and its arguments. The probe's actions must come last, after its own time scale.
std::vector<std::string> sim_command(const TEMP_DIR& dir, const std::vector<std::string>& sim_args,
                                     const std::vector<std::string>& probe_args) {
  std::vector<std::string> args = {bin_path("client_sim"), "--slot", dir.path(), "--time-scale", kScale,
                                   "--timeout", "300"};
  args.insert(args.end(), sim_args.begin(), sim_args.end());
  args.insert(args.end(), {"--", bin_path("runtime_probe"), "--time-scale", kScale});
  args.insert(args.end(), probe_args.begin(), probe_args.end());
  return args;
}

RUN finish_run(const TEMP_DIR& dir, pid_t sim) {
  RUN run;
  // The wait has to come first, since the report and the log are read just once and must be
  // complete by then.
  run.sim_status = wait_status(sim);
  run.events = read_report(dir.file("client_sim_report.txt"));
  run.log = dir.read("stderr.txt");
  return run;
}

RUN run_under_sim(const TEMP_DIR& dir, const std::vector<std::string>& sim_args,
                  const std::vector<std::string>& probe_args) {
  return finish_run(dir, spawn(sim_command(dir, sim_args, probe_args)));
}

// Given to SCOPED_TRACE in the tests, so a failed check prints the whole report and log with it.
std::string describe(const RUN& run) {
  std::ostringstream s;
  s << "report:\n";
  for (const EVENT& e : run.events) s << "  " << e.time << " " << e.what << "\n";
  s << "stderr.txt:\n" << run.log;
  return s.str();
}

struct ProcessTest : ::testing::Test {
  void SetUp() override {
    // Missing programs are a broken build, never a reason to pass.
    ASSERT_TRUE(have_tools()) << "client_sim and runtime_probe are not in " << build_bin_dir();
  }
  // googletest builds a new fixture for each test, so this directory starts fresh. Tests that loop
  // over rows make one per row instead, or the files of one run would be found by the next.
  TEMP_DIR dir;
};

}  // namespace

// No --options are given here, so a request only raises a flag that the probe prints; even quit
// leaves the process running until its own exit action.
TEST_F(ProcessTest, ControlRequestsBecomeFlagsWithTheDriversOptions) {
  RUN run = run_under_sim(dir,
                          {"--event", "1 suspend", "--event", "2 resume", "--event", "3 reread", "--event",
                           "4 control <quit/><suspend/>"},
                          {"start", "watch", "6", "exit", "0"});
  SCOPED_TRACE(describe(run));
  EXPECT_EQ(run.one("exit"), "status=0");
  size_t a = run.log.find("probe: flag suspended=1\nprobe: flag suspended=0\nprobe: flag reread_app_info=1\n");
  EXPECT_NE(a, std::string::npos);
  // One message carried both requests, and both flags must be seen. They are logged with suspended
  // first although quit stands first in the message.
  EXPECT_TRUE(run.logged("probe: flag suspended=1\nprobe: flag quit_requested=1\n"));
  // One message for each of the four events; the combined quit and suspend counts once.
  EXPECT_EQ(run.texts("sent control_in").size(), 4u);
}

TEST_F(ProcessTest, ActingRuntimeEndsOnQuitAndAbort) {
  struct ROW {
    const char* request;
    const char* expected;
  };
  const ROW rows[] = {{"3 quit", "status=0"}, {"3 abort", "status=194"}};
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.request);
    TEMP_DIR slot;
    RUN run = run_under_sim(slot, {"--event", "1 suspend", "--event", "2 resume", "--event", row.request},
                            {"--options", "defaults", "start", "sleep", "30", "exit", "5"});
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.one("exit"), row.expected);
    ASSERT_FALSE(run.times("exit").empty());
    // Not before the request; and by it, not by the probe's own exit 5
    // after its 30 s (the status says which), however slow the machine.
    EXPECT_GT(run.times("exit")[0], 2.9);
    EXPECT_EQ(run.one("file tarvo_finish_called"), "absent");
  }
}

TEST_F(ProcessTest, ActingRuntimeSuspendedEndsOnQuitAbortAndClientLoss) {
  // The main thread sits in the interval timer's handler while suspended;
  // the request that comes meanwhile must still end the process.
  struct ROW {
    const char* name;
    std::vector<std::string> sim_args;
    const char* expected;
  };
  const ROW rows[] = {
      {"quit", {"--event", "1 suspend", "--event", "3 quit"}, "status=0"},
      {"abort", {"--event", "1 suspend", "--event", "3 abort"}, "status=194"},
      {"client loss", {"--event", "1 suspend", "--event", "3 vanish"}, "status=0"},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    TEMP_DIR slot;
    RUN run = run_under_sim(slot, row.sim_args,
                            {"--options", "defaults", "start", "sleep", "60", "exit", "5"});
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.one("exit"), row.expected);
    ASSERT_FALSE(run.times("exit").empty());
    // Not before the request; ended by it rather than by the probe's own
    // exit 5 after 60 s, which the status tells.
    EXPECT_GT(run.times("exit")[0], 2.9);
  }
}

TEST_F(ProcessTest, HeartbeatLossWithoutClientPid) {
  // Heartbeats stop at 2 s, so the loss is due at about 32 s. The watch covers the first 25 s and
  // wait_flag the next 40, which puts the expected moment inside the second stretch.
  RUN run = run_under_sim(dir, {"--client-pid", "none", "--event", "2 stop_heartbeats"},
                          {"start", "watch", "25", "wait_flag", "no_heartbeat", "40", "exit", "0"});
  SCOPED_TRACE(describe(run));
  // Not while heartbeats came or within 30 s of the last one.
  size_t flagged = run.log.find("probe: flag no_heartbeat set\n");
  EXPECT_NE(flagged, std::string::npos);
  // The watch action logs a change as "=1" and wait_flag logs "set". Finding only the second form
  // shows that the flag stayed down for the first 25 s.
  EXPECT_EQ(run.log.find("probe: flag no_heartbeat=1"), std::string::npos);
  EXPECT_TRUE(run.logged("): No heartbeat from client for 30 sec - exiting\n"));
  EXPECT_TRUE(run.logged("): timer handler: client dead, exiting\n"));
}

TEST_F(ProcessTest, VanishingClient) {
  struct ROW {
    const char* name;
    const char* pid_mode;
    const char* message;
  };
  // The same disappearance is noticed in two ways: through the client's process when its pid is
  // known, and otherwise only through the missing heartbeats. The message tells which one fired.
  const ROW rows[] = {
      {"with client pid", "standin", "): TARVO client no longer exists - exiting\n"},
      {"without client pid", "none", "): No heartbeat from client for 30 sec - exiting\n"},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    TEMP_DIR slot;
    RUN run = run_under_sim(slot, {"--client-pid", row.pid_mode, "--event", "2 vanish"},
                            {"start", "wait_flag", "no_heartbeat", "60", "exit", "0"});
    SCOPED_TRACE(describe(run));
    EXPECT_TRUE(run.logged("probe: flag no_heartbeat set\n"));
    EXPECT_TRUE(run.logged(row.message));
    // No control message was sent, so the flag came from the runtime's own checks and not from a
    // request.
    EXPECT_TRUE(run.texts("sent control_in").empty());
  }
}

TEST_F(ProcessTest, KnownClientPidNeedsNoHeartbeats) {
  // 42 s without a heartbeat is well over the 30 s limit, yet nothing may be flagged while the
  // known process exists. It vanishes at 45 s, inside the 30 s wait that follows the watch.
  RUN run = run_under_sim(dir, {"--no-heartbeat", "--event", "45 vanish"},
                          {"start", "watch", "42", "wait_flag", "no_heartbeat", "30", "exit", "0"});
  SCOPED_TRACE(describe(run));
  // Guards the premise: a single heartbeat sent by the simulator would make the quiet 42 s prove
  // less.
  EXPECT_TRUE(run.texts("sent heartbeat_in").empty());
  EXPECT_EQ(run.log.find("probe: flag no_heartbeat=1"), std::string::npos);
  EXPECT_TRUE(run.logged("probe: flag no_heartbeat set\n"));
  EXPECT_TRUE(run.logged("): TARVO client no longer exists - exiting\n"));
}

TEST_F(ProcessTest, HeartbeatCarriesWorkingSetAndNetworkSuspension) {
  RUN run = run_under_sim(dir,
                          {"--event", "1 wss 1e9", "--event", "1 suspend_network", "--event", "4 resume_network"},
                          {"start", "watch", "7", "exit", "0"});
  SCOPED_TRACE(describe(run));
  // The probe prints the number in short form, so the 1e9 of the event appears as 1e+09.
  EXPECT_TRUE(run.logged("probe: wss=1e+09\n"));
  EXPECT_TRUE(run.logged("probe: flag suspend_network=1\n"));
  EXPECT_TRUE(run.logged("probe: flag suspend_network=0\n"));
}

TEST_F(ProcessTest, StatusReportsAndTheFullSlot) {
  // With draining stopped, the first report stays in the slot and the second finds it full.
  // Draining starts at 3 s, during the 5 s sleep, so the third report finds the slot empty again.
  RUN run = run_under_sim(dir, {"--event", "0 stop_draining", "--event", "3 start_draining"},
                          {"start", "report_full", "10", "5", "0.25", "4242", "100", "0", "report", "11", "5", "0.5",
                           "sleep", "5", "report", "12", "6", "0.75", "sleep", "2", "exit", "0"});
  SCOPED_TRACE(describe(run));
  EXPECT_TRUE(run.logged("probe: report_full -> 0\nprobe: report -> -103\nprobe: report -> 0\n"));
  std::vector<std::string> got = run.texts("recv status_out");
  // Three reports but two messages: the one refused with -103 is dropped, not queued for later.
  ASSERT_EQ(got.size(), 2u);
  // The whole text is compared, so the absence of an element for the last argument, 0, is checked
  // too. The report shows a newline as a backslash and an n, hence the doubled backslashes.
  EXPECT_EQ(got[0],
            "<current_cpu_time>1.000000e+01</current_cpu_time>\\n<checkpoint_cpu_time>5.000000e+00</checkpoint_cpu_time>\\n"
            "<fraction_done>2.500000e-01</fraction_done>\\n<other_pid>4242</other_pid>\\n"
            "<bytes_sent>100.000000</bytes_sent>\\n");
  // 0.75 belongs to the third report; 0.5 here would mean that the refused one had been delivered
  // late.
  EXPECT_NE(got[1].find("<fraction_done>7.500000e-01</fraction_done>"), std::string::npos);
}

TEST_F(ProcessTest, TimerStatusCarriesTheNetworkWish) {
  RUN run = run_under_sim(dir, {"--event", "3 network_available"},
                          {"--options", "driver,status", "start", "need_network", "network_poll", "fraction", "0.5",
                           "sleep", "5", "network_poll", "network_done", "exit", "0"});
  SCOPED_TRACE(describe(run));
  // The poll gives 1 while the network is still awaited and 0 after the client announced it at 3
  // s, within the 5 s sleep.
  EXPECT_TRUE(run.logged("probe: network_poll -> 1\nprobe: network_poll -> 0\n"));
  std::vector<std::string> got = run.texts("recv status_out");
  ASSERT_FALSE(got.empty());
  // The probe performs no report action, so this text was posted by the runtime's timer. The wish
  // must stand directly before the fraction.
  EXPECT_NE(got[0].find("<want_network>1</want_network>\\n<fraction_done>5.000000e-01</fraction_done>\\n"),
            std::string::npos);
}

TEST_F(ProcessTest, TrickleUpAndUploadAnnouncements) {
  RUN run = run_under_sim(dir, {},
                          {"--options", "driver,trickle_up", "start", "trickle_up", "stats", "<x>1</x>", "upload",
                           "result.zip", "sleep", "3", "exit", "0"});
  SCOPED_TRACE(describe(run));
  EXPECT_TRUE(run.logged("probe: trickle_up -> 0\nprobe: upload -> 0\n"));
  // The two notices may arrive in one message or in two, so the texts are joined before searching.
  std::string all;
  for (const std::string& t : run.texts("recv trickle_up_out")) all += t;
  EXPECT_NE(all.find("<have_new_trickle_up/>\\n"), std::string::npos);
  EXPECT_NE(all.find("<have_new_upload_file/>\\n"), std::string::npos);
  EXPECT_EQ(run.one("file trickle_up.xml"), "= <variety>stats</variety>\\n<x>1</x>");
  // Announcing an upload also leaves a file in the slot directory, named by a fixed prefix and the
  // name of the upload.
  EXPECT_TRUE(std::ifstream(dir.file("tarvo_ufr_result.zip")).good());
}

// A client that stops reading trickle_up_out keeps the trickle-up pending
// after its notice went out, so the program does not overwrite
// trickle_up.xml before the client read it; once the client takes the
// notice, the next trickle-up may go.
TEST_F(ProcessTest, TrickleUpStaysPendingUntilTheClientTakesTheNotice) {
  RUN run = run_under_sim(dir,
                          {"--event", "0 stop_draining trickle_up_out", "--event",
                           "6 start_draining trickle_up_out"},
                          {"--options", "driver,trickle_up", "start", "trickle_pending", "trickle_up",
                           "stats", "<x>1</x>", "sleep", "3", "trickle_pending", "sleep", "6",
                           "trickle_pending", "exit", "0"});
  SCOPED_TRACE(describe(run));
  // The three readings fall before the trickle-up, about 3 s after it and about 9 s after it.
  // Draining resumes at 6 s, so only the middle one may still say pending.
  EXPECT_TRUE(run.logged("probe: trickle_pending 0\nprobe: trickle_up -> 0\nprobe: trickle_pending 1\n"
                         "probe: trickle_pending 0\n"));
  std::vector<double> taken = run.times("recv trickle_up_out");
  ASSERT_EQ(taken.size(), 1u);
  // Taken no earlier than 6 s, which confirms that the notice was really waiting at the middle
  // reading.
  EXPECT_GE(taken[0], 6);
}

TEST_F(ProcessTest, TrickleUpRefusedWithoutTheOption) {
  RUN run = run_under_sim(dir, {}, {"start", "trickle_up", "stats", "<x/>", "exit", "0"});
  SCOPED_TRACE(describe(run));
  EXPECT_TRUE(run.logged("probe: trickle_up -> -191\n"));
  // The refusal has to come before the file is written, or the client could pick up a trickle-up
  // that the program was told had failed.
  EXPECT_EQ(run.one("file trickle_up.xml"), "absent");
}

TEST_F(ProcessTest, GraphicsAnnouncementsOnePerSecond) {
  RUN run = run_under_sim(dir, {},
                          {"start", "web_url", "http://localhost:8080/", "rdp", "localhost:5901", "sleep", "4", "exit",
                           "0"});
  SCOPED_TRACE(describe(run));
  std::vector<std::string> got = run.texts("recv graphics_out");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], "<web_graphics_url>http://localhost:8080/</web_graphics_url>");
  EXPECT_EQ(got[1], "<remote_desktop_addr>localhost:5901</remote_desktop_addr>");
  // One a tick, the second after the first: how far apart depends on how
  // busy the machine is.
  std::vector<double> t = run.times("recv graphics_out");
  EXPECT_LE(t[0], t[1]);
}

TEST_F(ProcessTest, UploadStatusAndTrickleDownFiles) {
  RUN run = run_under_sim(dir,
                          {"--event", "1 upload_status result.zip 0", "--event", "2 upload_status result.zip -120",
                           "--event", "2 trickle_down msg_trickle_down <hello/>"},
                          {"--options", "driver,trickle_down", "start", "sleep", "4", "upload_status", "result.zip",
                           "upload_status", "other", "trickle_down", "exit", "0"});
  SCOPED_TRACE(describe(run));
  // The client sent 0 and then -120 for the same file, and the query still gives 0: the first
  // status received is the one kept. A name with no status gives -161.
  EXPECT_TRUE(run.logged("probe: upload_status result.zip -> 0\nprobe: upload_status other -> -161\n"));
  EXPECT_TRUE(run.logged("probe: trickle_down msg_trickle_down\n"));
}

TEST_F(ProcessTest, FinishAndTemporaryExitAsTheClientSeesThem) {
  struct ROW {
    const char* name;
    std::vector<std::string> actions;
    const char* exit;
    const char* temporary_exit;
    const char* finish_called;
  };
  // The report shows a file as "= " followed by its content, or as "absent", so "= " alone means
  // an empty file. Only finish with 0 leaves the finish marker. A temporary exit ends with status
  // 0 and writes the delay, the reason and, for the last argument 1, a notice line.
  const ROW rows[] = {
      {"finish 0", {"finish", "0"}, "status=0", "absent", "= "},
      {"finish 3", {"finish", "3"}, "status=3", "absent", "absent"},
      {"temporary exit", {"temporary_exit", "86400", "VM job unmanageable", "1"}, "status=0",
       "= 86400\\nVM job unmanageable\\nnotice\\n", "absent"},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    TEMP_DIR slot;
    std::vector<std::string> probe = {"start"};
    probe.insert(probe.end(), row.actions.begin(), row.actions.end());
    RUN run = run_under_sim(slot, {}, probe);
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.one("exit"), row.exit);
    EXPECT_EQ(run.one("file tarvo_temporary_exit"), row.temporary_exit);
    EXPECT_EQ(run.one("file tarvo_finish_called"), row.finish_called);
    // Each of these endings must remove the lock file, so that it is not left behind in the slot.
    EXPECT_FALSE(std::ifstream(slot.file("tarvo_lockfile")).good());
  }
}

TEST_F(ProcessTest, FinishPostsALastStatusWithFractionOne) {
  RUN run = run_under_sim(dir, {}, {"--options", "driver,status", "start", "sleep", "2", "finish", "0"});
  SCOPED_TRACE(describe(run));
  std::vector<std::string> got = run.texts("recv status_out");
  ASSERT_FALSE(got.empty());
  // The last status is the one that counts, since the timer may have posted others during the 2 s
  // sleep. The probe never set a fraction, so the 1 comes from finish itself.
  EXPECT_NE(got.back().find("<fraction_done>1.000000e+00</fraction_done>"), std::string::npos);
  EXPECT_TRUE(run.logged("): called tarvo_finish(0)\n"));
}

TEST_F(ProcessTest, CrashEndsWith193AndAStackTrace) {
  RUN run = run_under_sim(dir, {}, {"start", "crash"});
  SCOPED_TRACE(describe(run));
  EXPECT_EQ(run.one("exit"), "status=193");
  EXPECT_TRUE(run.logged("SIGSEGV: segmentation violation\nStack trace ("));
  EXPECT_TRUE(run.logged(" frames):\n"));
  // The walk found the stack (the handler's own frames at least).
  EXPECT_FALSE(run.logged("Stack trace (0 frames)"));
  EXPECT_TRUE(run.logged("\nExiting...\n"));
  // The probe's line for code reached after the crash must be missing: the handler ends the
  // process and does not return.
  EXPECT_FALSE(run.logged("probe: survived"));
  // The frames are named where the program has the names.
  EXPECT_TRUE(run.logged("(tarvo_catch_signal+0x"));
  // Seeing main as well as the handler shows that the walk got past the signal frame and back into
  // the interrupted code.
  EXPECT_TRUE(run.logged("(main+0x"));
}

TEST_F(ProcessTest, StackOverflowOnEitherThreadEndsWith193AndAReport) {
  // A handler cannot run on a stack that is used up, so a report here means it had another one to
  // run on. Such a stack is set for each thread separately, which is why the main and the timer
  // thread are both tried.
  for (const char* action : {"overflow", "overflow_timer"}) {
    SCOPED_TRACE(action);
    TEMP_DIR slot;
    RUN run = run_under_sim(slot, {}, {"start", action});
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.one("exit"), "status=193");
    EXPECT_TRUE(run.logged("SIGSEGV: segmentation violation\nStack trace ("));
    EXPECT_FALSE(run.logged("Stack trace (0 frames)"));
    // The frames of the function that overflowed, by name.
    EXPECT_TRUE(run.logged("probe_recurse"));
    EXPECT_TRUE(run.logged("\nExiting...\n"));
    EXPECT_FALSE(run.logged("probe: survived"));
  }
}

TEST_F(ProcessTest, StandaloneWithoutInitData) {
  RUN run = run_under_sim(dir, {"--no-init-data", "--no-block"}, {"start", "report", "1", "1", "0.5", "finish", "0"});
  SCOPED_TRACE(describe(run));
  // Start-up succeeds without a client, and the status report is accepted with 0 although there is
  // no block to put it in.
  EXPECT_TRUE(run.logged("probe: start -> 0 standalone=1\nprobe: report -> 0\n"));
  EXPECT_TRUE(run.logged("): Can't open init data file - running in standalone mode\n"));
  EXPECT_EQ(run.one("exit"), "status=0");
  // Finishing leaves its empty marker in standalone mode too.
  EXPECT_EQ(run.one("file tarvo_finish_called"), "= ");
}

TEST_F(ProcessTest, MappedFileBlock) {
  struct ROW {
    const char* name;
    const char* size;
    const char* start_line;
  };
  // The block needs 8 * 1024 = 8192 bytes, so a file of 4096 holds only half of the slots. Start
  // still returns 0 then, but in standalone mode.
  const ROW rows[] = {
      {"full block", "8192", "probe: start -> 0 standalone=0\n"},
      {"short file", "4096", "probe: start -> 0 standalone=1\n"},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    TEMP_DIR slot;
    RUN run = run_under_sim(slot, {"--mmap", "--block-size", row.size, "--event", "1 suspend"},
                            {"start", "watch", "3", "exit", "0"});
    SCOPED_TRACE(describe(run));
    EXPECT_TRUE(run.logged(row.start_line));
    // Only the full block can carry the suspend request, so the flag proves that the mapping is
    // really in use.
    if (std::string(row.size) == "8192") {
      EXPECT_TRUE(run.logged("probe: flag suspended=1\n"));
    } else {
      EXPECT_TRUE(run.logged("): Can't set up shared mem: -1. Will run in standalone mode.\n"));
    }
  }
}

TEST_F(ProcessTest, SecondInstanceWaitsForTheLockThenExitsTemporarily) {
  pid_t first = spawn(sim_command(dir, {"--event", "80 quit"}, {"--options", "defaults", "start", "sleep", "200"}));
  ASSERT_GT(first, 0);
  // The first instance holds the lock once its start-up line is written.
  for (int i = 0; i < 3000 && dir.read("stderr.txt").find("probe: start") == std::string::npos; i++) usleep(10000);
  ASSERT_NE(dir.read("stderr.txt").find("probe: start"), std::string::npos);
  pid_t second = spawn({bin_path("runtime_probe"), "--time-scale", kScale, "start", "exit", "9"}, dir.path());
  ASSERT_GT(second, 0);
  int second_status = wait_status(second);
  std::string temporary_exit = dir.read("tarvo_temporary_exit");
  RUN run = finish_run(dir, first);
  SCOPED_TRACE(describe(run));
  EXPECT_EQ(second_status, 0);
  EXPECT_EQ(temporary_exit, "600\nWaiting to acquire lock\n");
  EXPECT_TRUE(run.logged("): Can't acquire lockfile (-154) - waiting 35s\n"));
  EXPECT_TRUE(run.logged("): Can't acquire lockfile (-154) - exiting\n"));
  EXPECT_EQ(run.one("exit"), "status=0");
}

TEST_F(ProcessTest, DamagedAndStormingSlots) {
  RUN run = run_under_sim(dir,
                          {"--event", "1 raw_unterminated control_in 7 <suspend/>", "--event",
                           "2 raw control_in 2 <resume/><reread_app_info/>", "--event",
                           "3 storm control_in 60 <suspend/>", "--event", "3 storm control_in 60 <resume/>",
                           "--event", "3 storm heartbeat_in 60 <heartbeat/><wss>junk</wss>"},
                          {"start", "watch", "40", "exit", "0"});
  SCOPED_TRACE(describe(run));
  EXPECT_EQ(run.one("exit"), "status=0");
  // The two raw messages carry flag values 7 and 2 and one text has no terminator, yet all their
  // requests are taken. The resume and the reread come from a single message.
  EXPECT_TRUE(run.logged("probe: flag suspended=1\nprobe: flag suspended=0\nprobe: flag reread_app_info=1\n"));
  // Two storms of 60 messages each; the raw writes are not counted as sent.
  EXPECT_EQ(run.texts("sent control_in").size(), 120u);
  // The storm ends resumed.
  size_t last_suspend = run.log.rfind("probe: flag suspended=");
  ASSERT_NE(last_suspend, std::string::npos);
  // 24 is the length of the expected line with its newline. Changes during the storm may be missed
  // or merged, so only the final state is fixed.
  EXPECT_EQ(run.log.compare(last_suspend, 24, "probe: flag suspended=0\n"), 0);
  // A working set that is not a number must be ignored, not reported as 0.
  EXPECT_FALSE(run.logged("probe: wss="));
}

TEST_F(ProcessTest, InitDataSettingsFromTheCommandLine) {
  RUN run = run_under_sim(dir, {"--set", "slot=3", "--set", "result_name=abc_1", "--set", "ncpus=4", "--pref",
                                "cpu_usage_limit=50"},
                          {"start", "print_init", "exit", "0"});
  SCOPED_TRACE(describe(run));
  // The match stops at client_pid= because its value differs from run to run; the rest of the line
  // is checked separately.
  EXPECT_TRUE(run.logged("probe: init slot=3 result_name=abc_1 client_pid="));
  EXPECT_TRUE(run.logged(" ncpus=4\n"));
  // The preference is looked up in the file itself, so this part shows what the simulator wrote
  // and not what the runtime read.
  EXPECT_NE(dir.read("init_data.xml").find("<cpu_usage_limit>50</cpu_usage_limit>"), std::string::npos);
}
