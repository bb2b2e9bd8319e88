// The system command runner on real processes, both ways it can start a
// program (posix_spawn and fork with exec): output capture, arguments
// passed whole, start failures, what the child inherits, and survival of
// the runtime's interval timer.
#include "vbox/command_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/clock.h"
#include "support/error_codes.h"
#include "testlib/fake_clock.h"
#include "testlib/fake_command_runner.h"
#include "testlib/log_prefix.h"
#include "testlib/run_in_child.h"
#include "testlib/scoped_env.h"
#include "testlib/temp_dir.h"
#include "vbox/child_environment.h"
#include "vbox/vbox_machine.h"

namespace {

using ARGS = std::vector<std::string>;

struct RUNNER_WAY {
  const char* name;
  COMMAND_RUNNER* (*runner)();
};

// Every test of a real process runs against both ways of starting it.
struct CommandRunnerTest : ::testing::TestWithParam<RUNNER_WAY> {
  int run(const ARGS& args, std::string& output, int* err = nullptr, int* status = nullptr) {
    int e = 0;
    return GetParam().runner()->run(args, output, err ? err : &e, status);
  }
};

INSTANTIATE_TEST_SUITE_P(Ways, CommandRunnerTest,
                         ::testing::Values(RUNNER_WAY{"system", &system_command_runner},
                                           RUNNER_WAY{"forking", &forking_command_runner}),
                         [](const ::testing::TestParamInfo<RUNNER_WAY>& way) {
                           return std::string(way.param.name);
                         });

TEST_P(CommandRunnerTest, CapturesStandardOutputAndErrorTogetherWithNulBytes) {
  std::string out = "old";
  ASSERT_EQ(run({"/bin/sh", "-c", "printf 'out\\000'; printf 'err\\n' >&2; printf '(0x80bb0007)'"},
                out),
            0);
  EXPECT_EQ(out, std::string("out\0err\n(0x80bb0007)", 20));
}

TEST_P(CommandRunnerTest, ExitStatusIsReportedBesideTheOutput) {
  struct ROW {
    const char* script;
    int status;
  };
  const ROW rows[] = {
      {"echo bye; exit 3", 3},
      {"echo bye; exit 0", 0},
      {"echo bye; exit 2", 2},
      {"echo bye; kill -9 $$", 128 + 9},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.script);
    std::string out;
    int status = -1;
    EXPECT_EQ(run({"/bin/sh", "-c", row.script}, out, nullptr, &status), 0);
    EXPECT_EQ(out, "bye\n");
    EXPECT_EQ(status, row.status);
  }
}

TEST_P(CommandRunnerTest, ExitStatusIsZeroWhenTheProgramDoesNotStart) {
  std::string out;
  int err = 0;
  int status = -1;
  EXPECT_EQ(run({"/nonexistent/program"}, out, &err, &status), ERR_FOPEN);
  EXPECT_EQ(status, 0);
}

TEST_P(CommandRunnerTest, ArgumentsArriveWholeAndUninterpreted) {
  const ARGS values = {"a b", "x\" --delete \"y", "$(touch pwned)", "`id`", "; echo hi", "",
                       "*", "tab\there"};
  ARGS args = {"/bin/sh", "-c", "for a in \"$@\"; do printf '[%s]' \"$a\"; done", "sh"};
  args.insert(args.end(), values.begin(), values.end());
  TEMP_DIR dir;
  SCOPED_CHDIR cd(dir.path());
  std::string out;
  ASSERT_EQ(run(args, out), 0);
  std::string expected;
  for (const std::string& v : values) expected += "[" + v + "]";
  EXPECT_EQ(out, expected);
  EXPECT_EQ(dir.read("pwned"), "");
  EXPECT_EQ(access(dir.file("pwned").c_str(), F_OK), -1);
}

TEST_P(CommandRunnerTest, ChildRunsInTheCLocaleWithTheRestOfTheEnvironment) {
  // VirtualBox 7 would translate what the program reads; the job's own
  // variables (and its other locale settings) reach the child unchanged.
  SCOPED_ENV all("LC_ALL", "ru_RU.UTF-8");
  SCOPED_ENV lang("LANG", "ru_RU.UTF-8");
  SCOPED_ENV job("CORVANE_JOB_VALUE", "a b=c");
  std::string out;
  ASSERT_EQ(run({"/usr/bin/env"}, out), 0);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    lines.push_back(out.substr(start, end - start));
    start = end + 1;
  }
  auto count = [&](const std::string& line) {
    return std::count(lines.begin(), lines.end(), line);
  };
  EXPECT_EQ(count("LC_ALL=C"), 1) << out;
  EXPECT_EQ(count("LC_ALL=ru_RU.UTF-8"), 0) << out;
  EXPECT_EQ(count("LANG=ru_RU.UTF-8"), 1) << out;
  EXPECT_EQ(count("CORVANE_JOB_VALUE=a b=c"), 1) << out;
  // The program's own environment is not changed.
  EXPECT_STREQ(getenv("LC_ALL"), "ru_RU.UTF-8");
}

TEST(ChildEnvironment, ReplacesEveryLcAllAndKeepsTheOrderOfTheRest) {
  const char* parent[] = {"PATH=/bin", "LC_ALL=de_DE", "LC_ALLX=kept", "LC_MESSAGES=fr_FR",
                          "LC_ALL=", "HOME=/h", nullptr};
  EXPECT_EQ(child_environment(parent),
            (std::vector<std::string>{"PATH=/bin", "LC_ALLX=kept", "LC_MESSAGES=fr_FR", "HOME=/h",
                                      "LC_ALL=C"}));
  EXPECT_EQ(child_environment(nullptr), std::vector<std::string>{"LC_ALL=C"});
  const char* empty[] = {nullptr};
  EXPECT_EQ(child_environment(empty), std::vector<std::string>{"LC_ALL=C"});
}

TEST_P(CommandRunnerTest, StartFailures) {
  TEMP_DIR dir;
  dir.write("not_executable", "#!/bin/sh\necho no\n");
  // Both pass the search in PATH; only exec itself can refuse them.
  dir.write("no_format", "just text, no interpreter line\n");
  ASSERT_EQ(chmod(dir.file("no_format").c_str(), 0755), 0);
  dir.write("missing_interpreter", "#!/nonexistent/corvane-shell\n");
  ASSERT_EQ(chmod(dir.file("missing_interpreter").c_str(), 0755), 0);
  struct ROW {
    const char* name;
    ARGS args;
    int start_errno;
  };
  const ROW rows[] = {
      {"missing absolute path", {dir.file("missing")}, ENOENT},
      {"not executable", {dir.file("not_executable")}, EACCES},
      {"not in PATH", {"corvane-no-such-program-here"}, ENOENT},
      {"empty argument list", {}, EINVAL},
      {"executable of no known format", {dir.file("no_format")}, ENOEXEC},
      {"interpreter missing", {dir.file("missing_interpreter")}, ENOENT},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    std::string out = "old";
    int err = 0;
    EXPECT_EQ(run(row.args, out, &err), -108);
    EXPECT_EQ(err, row.start_errno);
    EXPECT_EQ(out, "");
  }
}

TEST_P(CommandRunnerTest, FindsTheProgramInPath) {
  TEMP_DIR dir;
  dir.write("VBoxManage", "#!/bin/sh\necho \"stand-in $*\"\n");
  ASSERT_EQ(chmod(dir.file("VBoxManage").c_str(), 0755), 0);
  const char* old = getenv("PATH");
  std::string saved = old ? old : "";
  setenv("PATH", ("/nonexistent:" + dir.path() + ":/bin:/usr/bin").c_str(), 1);
  std::string out;
  int r = run({"VBoxManage", "-q", "--version"}, out);
  setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(out, "stand-in -q --version\n");
}

TEST_P(CommandRunnerTest, ChildInheritsNoDescriptorAndReadsNothing) {
  // A descriptor of ours without close-on-exec, at a number the child can
  // test for.
  int fd = open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(dup2(fd, 57), 57);
  ASSERT_EQ(dup2(fd, 1000), 1000);
  close(fd);
  std::string out;
  ASSERT_EQ(run({"/bin/sh", "-c",
                 "for n in 57 1000; do if [ -e /dev/fd/$n ]; then echo leaked; else echo closed; "
                 "fi; done; readlink /proc/self/fd/0; cat"},
                out),
            0);
  close(57);
  close(1000);
  EXPECT_EQ(out, "closed\nclosed\n/dev/null\n");
}

TEST_P(CommandRunnerTest, ChildStartsWithNoSignalsBlocked) {
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  sigaddset(&block, SIGTERM);
  ASSERT_EQ(sigprocmask(SIG_BLOCK, &block, &old), 0);
  std::string out;
  int r = run({"/bin/sh", "-c", "grep SigBlk /proc/self/status"}, out);
  sigprocmask(SIG_SETMASK, &old, nullptr);
  ASSERT_EQ(r, 0);
  EXPECT_EQ(out, "SigBlk:\t0000000000000000\n");
}

// An ignored disposition survives exec; a VBoxManage that inherited an
// ignored SIGPIPE or SIGTERM would not stop when it should.
TEST_P(CommandRunnerTest, ChildStartsWithNoSignalsIgnored) {
  struct sigaction ignore = {}, old_pipe, old_term;
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &old_pipe), 0);
  ASSERT_EQ(sigaction(SIGTERM, &ignore, &old_term), 0);
  std::string out;
  int r = run({"/bin/sh", "-c", "sed -n 's/^SigIgn:\t//p' /proc/self/status"}, out);
  sigaction(SIGPIPE, &old_pipe, nullptr);
  sigaction(SIGTERM, &old_term, nullptr);
  ASSERT_EQ(r, 0);
  unsigned long long ignored = strtoull(out.c_str(), nullptr, 16);
  // The C library keeps the signals between 31 and SIGRTMIN for itself (no
  // program can name them) and its posix_spawn leaves them ignored; a new
  // program's C library sets them up afresh.
  for (int sig = 32; sig < SIGRTMIN; ++sig) ignored &= ~(1ull << (sig - 1));
  EXPECT_EQ(ignored, 0u) << out;
}

// A client may start the wrapper with its standard streams closed; the
// pipe and /dev/null then land on 0-2 and must still end up in place.
TEST_P(CommandRunnerTest, WorksWithOurStandardStreamsClosed) {
  COMMAND_RUNNER* runner = GetParam().runner();
  TEMP_DIR dir;
  const std::string result = dir.file("result");
  int status = run_in_child([&]() {
    close(0);
    close(1);
    close(2);
    std::string out;
    int e = 0;
    int r = runner->run({"/bin/sh", "-c", "echo out; echo err >&2; readlink /proc/self/fd/0"},
                        out, &e, nullptr);
    FILE* f = fopen(result.c_str(), "w");
    if (!f) return 2;
    fprintf(f, "%d|%s", r, out.c_str());
    fclose(f);
    return 0;
  });
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(dir.read("result"), "0|out\nerr\n/dev/null\n");
}

volatile sig_atomic_t alarms = 0;
void count_alarm(int) { alarms = alarms + 1; }

// The runtime fires SIGALRM every 0.1 s on the main thread. Here a faster
// timer, with a handler installed without SA_RESTART so that every read and
// wait really is interrupted, runs during a command that writes slowly and
// then lingers after closing its output.
TEST_P(CommandRunnerTest, SurvivesAnIntervalTimer) {
  struct sigaction sa = {}, old_sa;
  sa.sa_handler = count_alarm;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  ASSERT_EQ(sigaction(SIGALRM, &sa, &old_sa), 0);
  struct itimerval every = {{0, 20000}, {0, 20000}}, off = {}, old_timer;
  ASSERT_EQ(setitimer(ITIMER_REAL, &every, &old_timer), 0);
  alarms = 0;

  std::string out;
  int r = run({"/bin/sh", "-c",
               "echo $$; printf 'start '; sleep 0.15; printf 'middle '; sleep 0.15; "
               "printf '(0x80bb0007)'; exec >&- 2>&-; sleep 0.15"},
              out);

  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &old_sa, nullptr);
  int seen = alarms;

  ASSERT_EQ(r, 0);
  EXPECT_GE(seen, 5);
  size_t eol = out.find('\n');
  ASSERT_NE(eol, std::string::npos);
  EXPECT_EQ(out.substr(eol + 1), "start middle (0x80bb0007)");
  // The child was reaped, not left as a zombie.
  int pid = atoi(out.c_str());
  ASSERT_GT(pid, 0);
  EXPECT_EQ(kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

// A clock that runs fifty times faster than real time, so the runner's
// drain and kill graces cost a few tens of milliseconds.
struct FAST_CLOCK : CLOCK {
  double wall_time() override {
    double now = system_clock()->wall_time();
    return base + (now - base) * 50;
  }
  double monotonic_time() override {
    double now = system_clock()->monotonic_time();
    return steady_base + (now - steady_base) * 50;
  }
  void sleep_seconds(double seconds) override { system_clock()->sleep_seconds(seconds / 50); }
  double base = system_clock()->wall_time();
  double steady_base = system_clock()->monotonic_time();
};

// Ends a fixed number of seconds (on the installed clock) after it is made,
// or when told to, whichever comes first.
struct TEST_DEADLINE : COMMAND_DEADLINE {
  explicit TEST_DEADLINE(double seconds) : end(monotonic_time() + seconds) {}
  double end_time() override {
    ++asked;
    return end;
  }
  double end;
  int asked = 0;
};

// The process id a command wrote into a file, 0 when there is none.
int read_pid(const std::string& pid_file) {
  FILE* f = fopen(pid_file.c_str(), "r");
  if (!f) return 0;
  int pid = 0;
  if (fscanf(f, "%d", &pid) != 1) pid = 0;
  fclose(f);
  return pid;
}

// The process of a pid file's number no longer runs (gone, or a zombie
// waiting for its new parent).
bool process_ended(const std::string& pid_file) {
  int pid = read_pid(pid_file);
  if (pid <= 0) return false;
  // Up to half a minute of a loaded machine.
  for (int i = 0; i < 3000; ++i) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", pid);
    FILE* st = fopen(path, "r");
    if (!st) return true;
    char state = 0;
    int ignored = 0;
    char name[256];
    bool parsed = fscanf(st, "%d %255s %c", &ignored, name, &state) == 3;
    fclose(st);
    if (parsed && state == 'Z') return true;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  return false;
}

TEST_P(CommandRunnerTest, CommandPastItsDeadlineIsEndedWithItsWholeProcessGroup) {
  FAST_CLOCK fast;
  SCOPED_CLOCK clock_scope(&fast);
  TEMP_DIR dir;
  std::string pid_file = dir.path() + "/pid";
  // A process the command started, which the program never knew of, goes too.
  ARGS args = {"/bin/sh", "-c", "sleep 600 & echo $! > '" + pid_file + "'; echo started; exec sleep 600"};
  TEST_DEADLINE deadline(5);
  std::string out;
  int e = 0;
  double real_start = system_clock()->wall_time();
  EXPECT_EQ(GetParam().runner()->run_bounded(args, out, &e, nullptr, deadline), ERR_TIMEOUT);
  EXPECT_LT(system_clock()->wall_time() - real_start, 5.0);
  EXPECT_EQ(out, "started\n");
  EXPECT_TRUE(process_ended(pid_file));
}

TEST_P(CommandRunnerTest, OverdueCommandThatIgnoresSigtermIsKilled) {
  FAST_CLOCK fast;
  SCOPED_CLOCK clock_scope(&fast);
  TEMP_DIR dir;
  std::string pid_file = dir.path() + "/pid";
  // The whole group ignores the polite signal (an ignored disposition is
  // inherited): only SIGKILL ends it.
  ARGS args = {"/bin/sh", "-c",
               "trap '' TERM; echo $$ > '" + pid_file + "'; echo started; while :; do sleep 1; done"};
  TEST_DEADLINE deadline(5);
  std::string out;
  int e = 0;
  EXPECT_EQ(GetParam().runner()->run_bounded(args, out, &e, nullptr, deadline), ERR_TIMEOUT);
  EXPECT_EQ(out, "started\n");
  EXPECT_TRUE(process_ended(pid_file));
}

TEST_P(CommandRunnerTest, WhatAnOverdueCommandStartedIsKilledThoughTheCommandItselfEnded) {
  FAST_CLOCK fast;
  SCOPED_CLOCK clock_scope(&fast);
  TEMP_DIR dir;
  std::string pid_file = dir.path() + "/pid";
  // The command ends on SIGTERM; what it started ignores it and stays in
  // its process group.
  ARGS args = {"/bin/sh", "-c",
               "(trap '' TERM; exec sleep 600) & echo $! > '" + pid_file +
                   "'; echo started; exec sleep 600"};
  TEST_DEADLINE deadline(5);
  std::string out;
  int e = 0;
  EXPECT_EQ(GetParam().runner()->run_bounded(args, out, &e, nullptr, deadline), ERR_TIMEOUT);
  EXPECT_EQ(out, "started\n");
  EXPECT_TRUE(process_ended(pid_file));
}

TEST_P(CommandRunnerTest, ChildReapedBySomeoneElseStillEndsTheCommand) {
  // With SIGCHLD ignored the kernel reaps children itself, and waiting for
  // one that has ended fails with ECHILD: that is its end, not a command
  // that runs on until its deadline.
  FAST_CLOCK fast;
  SCOPED_CLOCK clock_scope(&fast);
  struct sigaction ignore, previous;
  memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(sigaction(SIGCHLD, &ignore, &previous), 0);
  TEST_DEADLINE deadline(60);
  std::string out;
  int e = 0;
  int r = GetParam().runner()->run_bounded({"/bin/sh", "-c", "echo done"}, out, &e, nullptr, deadline);
  sigaction(SIGCHLD, &previous, nullptr);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(out, "done\n");
}

TEST_P(CommandRunnerTest, WallClockStepsDoNotEndACommand) {
  // The wall clock leaps ahead a day at every reading (NTP, a host waking
  // up); the command's deadline is on the monotonic clock and is not near.
  struct LEAPING_CLOCK : CLOCK {
    double wall_time() override { return system_clock()->wall_time() + 86400 * ++leaps; }
    double monotonic_time() override { return system_clock()->monotonic_time(); }
    void sleep_seconds(double seconds) override { system_clock()->sleep_seconds(seconds); }
    int leaps = 0;
  } leaping;
  SCOPED_CLOCK clock_scope(&leaping);
  TEST_DEADLINE deadline(60);
  std::string out;
  int e = 0;
  EXPECT_EQ(GetParam().runner()->run_bounded({"/bin/sh", "-c", "sleep 0.2; echo done"}, out, &e,
                                             nullptr, deadline),
            0);
  EXPECT_EQ(out, "done\n");
}

TEST_P(CommandRunnerTest, CommandEndsWithItsProgramThoughAnotherProcessHoldsThePipe) {
  FAST_CLOCK fast;
  SCOPED_CLOCK clock_scope(&fast);
  TEMP_DIR dir;
  std::string pid_file = dir.path() + "/pid";
  // The left-over process keeps standard output open for ten minutes; the
  // command's end is its program's exit, plus the short drain.
  ARGS args = {"/bin/sh", "-c", "sleep 600 & echo $! > '" + pid_file + "'; echo '(0x80bb0007)'"};
  TEST_DEADLINE deadline(1e9);
  std::string out;
  int e = 0;
  double start = wall_time();
  EXPECT_EQ(GetParam().runner()->run_bounded(args, out, &e, nullptr, deadline), 0);
  double took = wall_time() - start;
  EXPECT_EQ(out, "(0x80bb0007)\n");
  EXPECT_GE(took, kCommandDrainSeconds);
  // Well before the 600 s for which the left-over holds the pipe, with room
  // for a loaded machine's slow start of the shell (fifty times over on
  // this clock).
  EXPECT_LT(took, 300);
  // A process a command leaves behind (a service it started) is not ours
  // to end once the command itself has ended.
  int pid = read_pid(pid_file);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(kill(pid, 0), 0);
  kill(pid, SIGKILL);
}

TEST_P(CommandRunnerTest, DeadlineBroughtForwardWhileTheCommandRunsEndsIt) {
  FAST_CLOCK fast;
  SCOPED_CLOCK clock_scope(&fast);
  // The deadline moves from far away to now after a few looks, as when a
  // request arrives during a command.
  struct MOVING : COMMAND_DEADLINE {
    double end_time() override { return ++asked > 5 ? monotonic_time() - 1 : 1e18; }
    int asked = 0;
  } deadline;
  std::string out;
  int e = 0;
  double real_start = system_clock()->wall_time();
  EXPECT_EQ(GetParam().runner()->run_bounded({"/bin/sleep", "600"}, out, &e, nullptr, deadline),
            ERR_TIMEOUT);
  EXPECT_LT(system_clock()->wall_time() - real_start, 5.0);
  EXPECT_GT(deadline.asked, 5);
}

TEST_P(CommandRunnerTest, QuickCommandWithinItsDeadlineKeepsAllItsOutput) {
  TEST_DEADLINE deadline(60);
  std::string out;
  int e = 0;
  // More than a pipe holds, so the program blocks until it is read.
  ASSERT_EQ(GetParam().runner()->run_bounded(
                {"/bin/sh", "-c", "head -c 200000 /dev/zero | tr '\\0' x; printf end"}, out, &e,
                nullptr, deadline),
            0);
  EXPECT_EQ(out.size(), 200003u);
  EXPECT_EQ(out.substr(out.size() - 3), "end");
}

TEST_P(CommandRunnerTest, CommandRunsInAProcessGroupOfItsOwn) {
  std::string out;
  ASSERT_EQ(run({"/bin/sh", "-c", "ps -o pgid= -p $$; echo $$"}, out), 0);
  int pgid = 0, pid = 0;
  ASSERT_EQ(sscanf(out.c_str(), "%d %d", &pgid, &pid), 2) << out;
  EXPECT_EQ(pgid, pid);
  EXPECT_NE(pgid, static_cast<int>(getpgrp()));
}

TEST(SystemCommandRunner, SeamInstallsAndRestores) {
  FAKE_COMMAND_RUNNER fake;
  EXPECT_EQ(command_runner(), system_command_runner());
  {
    SCOPED_COMMAND_RUNNER scope(&fake);
    EXPECT_EQ(command_runner(), &fake);
  }
  EXPECT_EQ(command_runner(), system_command_runner());
  COMMAND_RUNNER* previous = set_command_runner(&fake);
  EXPECT_EQ(set_command_runner(nullptr), &fake);
  EXPECT_EQ(previous, system_command_runner());
  EXPECT_EQ(command_runner(), system_command_runner());
}

// The whole runner path with a real program: a VBoxManage of our own in
// PATH that prints a session-lock failure, under the fake clock.
TEST(SystemCommandRunner, VbmPopenRunsVboxManageFromPath) {
  TEMP_DIR dir;
  SCOPED_CHDIR cd(dir.path());
  dir.write("VBoxManage",
            "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done\n"
            "echo 'VBoxManage: error: Details: code VBOX_E_FILE_ERROR (0x80bb0004)' >&2\n");
  ASSERT_EQ(chmod(dir.file("VBoxManage").c_str(), 0755), 0);
  const char* old = getenv("PATH");
  std::string saved = old ? old : "";
  setenv("PATH", (dir.path() + ":/bin:/usr/bin").c_str(), 1);
  FAKE_CLOCK clock;
  SCOPED_CLOCK clock_scope(&clock);

  VBOX_MACHINE vm;
  VBM_COMMAND c;
  c.fixed("modifyvm \"").value("my \"vm\"").fixed("\" ").fixed("--description \"")
      .value("a; b").fixed("\" ");
  std::string output;
  int r = vm.vbm_popen(c, output, "modifydescription", false, false, true);
  setenv("PATH", saved.c_str(), 1);

  EXPECT_EQ(r, static_cast<int>(0x80BB0004u));
  EXPECT_EQ(output,
            "[-q][modifyvm][my \"vm\"][--description][a; b]"
            "VBoxManage: error: Details: code VBOX_E_FILE_ERROR (0x80bb0004)\n");
  EXPECT_EQ(c.text(), "VBoxManage -q modifyvm \"my \"vm\"\" --description \"a; b\" ");
  EXPECT_EQ(dir.read("vbox_replay.txt"), c.text() + "\n");
}

// A VBoxManage that is found in PATH but that exec refuses: the failure
// comes back from the spawn itself, as -108 with the one log line.
TEST(SystemCommandRunner, VbmPopenReportsAVboxManageThatExecRefuses) {
  TEMP_DIR dir;
  SCOPED_CHDIR cd(dir.path());
  dir.write("VBoxManage", "no interpreter line, no binary format\n");
  ASSERT_EQ(chmod(dir.file("VBoxManage").c_str(), 0755), 0);
  const char* old = getenv("PATH");
  std::string saved = old ? old : "";
  setenv("PATH", (dir.path() + ":/bin:/usr/bin").c_str(), 1);
  SCOPED_UTC utc;
  FAKE_CLOCK clock;
  SCOPED_CLOCK clock_scope(&clock);
  double start = clock.now;

  VBOX_MACHINE vm;
  VBM_COMMAND c;
  c.fixed("--version ");
  std::string output = "stale";
  ::testing::internal::CaptureStderr();
  int r = vm.vbm_popen(c, output, "version check", false, false, false);
  std::string log = ::testing::internal::GetCapturedStderr();
  setenv("PATH", saved.c_str(), 1);

  EXPECT_EQ(r, -108);
  EXPECT_EQ(output, "");
  EXPECT_EQ(log, prefix_at(start) + " vbm_popen popen failed! errno = " +
                     std::to_string(ENOEXEC) + "\n");
}

TEST(SystemCommandRunner, CodesAfterNulBytesAreFoundThroughTheWholePath) {
  TEMP_DIR dir;
  SCOPED_CHDIR cd(dir.path());
  struct ROW {
    const char* name;
    const char* script;
    int result;
  };
  const ROW rows[] = {
      {"code after NUL", "printf 'x\\000y\\000 (0x80bb0007)'", static_cast<int>(0x80BB0007u)},
      {"server text after NUL", "printf 'x\\000 RPC_S_SERVER_UNAVAILABLE'",
       static_cast<int>(0x800706BAu)},
  };
  FAKE_CLOCK clock;
  SCOPED_CLOCK clock_scope(&clock);
  const char* old = getenv("PATH");
  std::string saved = old ? old : "";
  setenv("PATH", (dir.path() + ":/bin:/usr/bin").c_str(), 1);
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    dir.write("VBoxManage", std::string("#!/bin/sh\n") + row.script + "\n");
    ASSERT_EQ(chmod(dir.file("VBoxManage").c_str(), 0755), 0);
    VBOX_MACHINE vm;
    VBM_COMMAND c;
    c.fixed("list vms");
    std::string output;
    EXPECT_EQ(vm.vbm_popen(c, output, "item", false, false, false), row.result);
  }
  setenv("PATH", saved.c_str(), 1);
}

}  // namespace
