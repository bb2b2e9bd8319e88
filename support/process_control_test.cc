// Process functions: CPU seconds from a fixture process table, liveness,
// kill and wait on real children, and launch_program with the clock seam.
#include "support/process_control.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "support/clock.h"
#include "testlib/fake_clock.h"
#include "testlib/temp_dir.h"

namespace {

// Fields 3-13 are placeholders; user and system ticks go in 14 and 15.
std::string stat_line(const std::string& comm, unsigned long long user,
                      unsigned long long sys) {
  return "4242 (" + comm + ") S 1 4242 4242 0 -1 4194304 100 0 0 0 " +
         std::to_string(user) + " " + std::to_string(sys) +
         " 0 0 20 0 1 0 12345 1000000 200 18446744073709551615\n";
}

struct PROC_FIXTURE {
  TEMP_DIR root;
  void add(int pid, const std::string& contents) {
    std::string dir = root.file(std::to_string(pid));
    mkdir(dir.c_str(), 0755);
    root.write(std::to_string(pid) + "/stat", contents);
  }
};

TEST(ProcStatCpuSeconds, ReadsUserPlusSystemTicksFromFixtureFiles) {
  struct ROW {
    const char* name;
    std::string contents;
    double seconds;
  };
  const ROW rows[] = {
      {"plain name", stat_line("VBoxHeadless", 1234, 766), 20.0},
      {"blank in name", stat_line("Web Content", 150, 50), 2.0},
      {"parenthesis in name", stat_line("a) b (c", 300, 0), 3.0},
      {"zero ticks", stat_line("idle", 0, 0), 0.0},
      {"large tick counts", stat_line("long", 5000000000ULL, 1), 50000000.01},
      {"one number only",
       "4242 (short) S 1 4242 4242 0 -1 4194304 100 0 0 0 77\n", 0.0},
      {"no closing parenthesis", "4242 (broken S 1 2 3 4 5 6 7 8 9 10 11 12 13\n",
       0.0},
      {"empty file", "", 0.0},
  };
  PROC_FIXTURE proc;
  int pid = 100;
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    proc.add(pid, row.contents);
    EXPECT_DOUBLE_EQ(row.seconds, proc_stat_cpu_seconds(pid, proc.root.path().c_str()));
    pid++;
  }
}

TEST(ProcStatCpuSeconds, MissingProcessGivesZero) {
  PROC_FIXTURE proc;
  EXPECT_EQ(0.0, proc_stat_cpu_seconds(99999, proc.root.path().c_str()));
}

TEST(ProcStatCpuSeconds, LiveProcessTableReadsThisProcess) {
  // Burn a little CPU so the counters are at least readable; the value only
  // has to be sane, not exact.
  volatile double x = 0;
  for (int i = 0; i < 2000000; i++) x = x + i * 0.5;
  double seconds = proc_stat_cpu_seconds(getpid());
  EXPECT_GE(seconds, 0.0);
  double own = -1;
  ASSERT_EQ(0, process_cpu_seconds(own));
  EXPECT_GE(own, 0.0);
  // The kernel's tick count lags the resource usage by at most a tick or so.
  EXPECT_LE(seconds, own + 0.05);
}

pid_t spawn_sleeper() {
  pid_t child = fork();
  if (child == 0) {
    pause();
    _exit(0);
  }
  return child;
}

TEST(ProcessAlive, LiveChildDeadChildAndGroupIds) {
  EXPECT_TRUE(process_alive(getpid()));
  pid_t child = spawn_sleeper();
  ASSERT_GT(child, 0);
  EXPECT_TRUE(process_alive(child));
  ASSERT_EQ(0, kill_process_hard(child));
  int status = wait_for_exit_status(child);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(SIGKILL, WTERMSIG(status));
  // Reaped: the id no longer names a process.
  EXPECT_FALSE(process_alive(child));
  EXPECT_FALSE(process_alive(0));
  EXPECT_FALSE(process_alive(-1));
}

TEST(KillProcessHard, RefusesProcessGroupIds) {
  // 0 would kill this test's own process group and -1 every process the
  // user owns.
  for (int pid : {0, -1, -12345}) {
    SCOPED_TRACE(pid);
    errno = 0;
    EXPECT_EQ(-1, kill_process_hard(pid));
    EXPECT_EQ(EINVAL, errno);
  }
}

TEST(WaitForExitStatus, ExitCodeAndNonChild) {
  pid_t child = fork();
  if (child == 0) _exit(7);
  int status = wait_for_exit_status(child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(7, WEXITSTATUS(status));
  EXPECT_EQ(-1, wait_for_exit_status(child));
}

// A clock whose sleep returns once some child has ended (without reaping
// it), so "the child died during the delay" needs no real three seconds.
struct CHILD_EXIT_CLOCK : FAKE_CLOCK {
  void sleep_seconds(double seconds) override {
    siginfo_t info;
    waitid(P_ALL, 0, &info, WEXITED | WNOWAIT);
    FAKE_CLOCK::sleep_seconds(seconds);
  }
};

TEST(LaunchProgram, RunsInTheGivenDirectoryAndReturnsThePid) {
  TEMP_DIR dir;
  char sh[] = "/bin/sh";
  char flag[] = "-c";
  char script[] = "pwd > where.txt; exit 3";
  char* argv[] = {sh, flag, script, nullptr};
  FAKE_CLOCK clock;
  SCOPED_CLOCK use(&clock);
  int pid = 0;
  ASSERT_EQ(0, launch_program(dir.path().c_str(), "/bin/sh", 3, argv, 0, pid));
  ASSERT_GT(pid, 0);
  int status = wait_for_exit_status(pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(3, WEXITSTATUS(status));
  char real[4096];
  ASSERT_NE(nullptr, realpath(dir.path().c_str(), real));
  EXPECT_EQ(std::string(real) + "\n", dir.read("where.txt"));
  EXPECT_TRUE(clock.sleeps.empty());
}

TEST(LaunchProgram, ChildFailuresEndItWithTheErrorNumber) {
  struct ROW {
    const char* name;
    const char* dir;
    const char* path;
    int status;
    bool prints_execv;
  };
  const ROW rows[] = {
      {"missing directory", "/nonexistent/dir/for/launch", "/bin/true", ENOENT, false},
      {"missing program", nullptr, "/nonexistent/program", ENOENT, true},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    char name[] = "program";
    char* argv[] = {name, nullptr};
    int pid = 0;
    testing::internal::CaptureStderr();
    ASSERT_EQ(0, launch_program(row.dir, row.path, 1, argv, 0, pid));
    int status = wait_for_exit_status(pid);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(row.status, WEXITSTATUS(status));
    EXPECT_EQ(row.prints_execv, err.find("execv: ") != std::string::npos) << err;
  }
}

TEST(LaunchProgram, WaitReportsAChildThatEndedDuringTheDelay) {
  // The clock wakes for any ended child; reap strays left by earlier tests
  // so that only the launched one can wake it.
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  CHILD_EXIT_CLOCK clock;
  SCOPED_CLOCK use(&clock);
  char name[] = "false";
  char* argv[] = {name, nullptr};
  int pid = -77;
  EXPECT_EQ(-1, launch_program(nullptr, "/bin/false", 1, argv, 1.0, pid));
  EXPECT_EQ(-77, pid);
  ASSERT_EQ(1u, clock.sleeps.size());
  EXPECT_EQ(kLaunchCheckDelay, clock.sleeps[0]);
}

TEST(LaunchProgram, WaitKeepsAChildThatIsStillRunning) {
  FAKE_CLOCK clock;
  SCOPED_CLOCK use(&clock);
  char name[] = "sleep";
  char seconds[] = "30";
  char* argv[] = {name, seconds, nullptr};
  int pid = 0;
  // Any non-zero wait value means the same fixed delay.
  ASSERT_EQ(0, launch_program(nullptr, "/bin/sleep", 2, argv, 0.25, pid));
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(process_alive(pid));
  ASSERT_EQ(1u, clock.sleeps.size());
  EXPECT_EQ(kLaunchCheckDelay, clock.sleeps[0]);
  EXPECT_EQ(0, kill_process_hard(pid));
  EXPECT_TRUE(WIFSIGNALED(wait_for_exit_status(pid)));
}

}  // namespace
