// The seam through which the program runs other programs: one program with
// an argument vector, its standard output and standard error captured
// together. The real runner spawns the program; tests install a fake
// (testlib/fake_command_runner.h) that scripts replies and records calls.
#ifndef CORVANE_VBOX_COMMAND_RUNNER_H_
#define CORVANE_VBOX_COMMAND_RUNNER_H_

#include <string>
#include <vector>

// When a running command must have ended, asked again and again while it
// runs (a request that arrives meanwhile may bring the time forward).
struct COMMAND_DEADLINE {
  virtual ~COMMAND_DEADLINE() = default;
  // Seconds of the monotonic clock (support/clock.h).
  virtual double end_time() = 0;
};

struct COMMAND_RUNNER {
  virtual ~COMMAND_RUNNER() = default;

  // Runs arguments[0] (looked up in PATH when it holds no slash) with the
  // whole vector as its arguments, and blocks until it has ended. Output
  // receives everything the program wrote to standard output and standard
  // error, NUL bytes included; it is cleared first. Returns 0 when the
  // program ran (whatever its exit status), or -108 when it could not be
  // started, with the system's errno for the failure in *start_errno.
  // *exit_status receives the program's exit status, 128 + the signal's
  // number when a signal ended it, and 0 when it did not run. Either
  // pointer may be null.
  virtual int run(const std::vector<std::string>& arguments, std::string& output,
                  int* start_errno, int* exit_status) = 0;

  // The same, bounded: once the deadline's end time has passed and the
  // program is still running, its process group is ended (SIGTERM, SIGKILL
  // a moment later) and ERR_TIMEOUT (-182) is returned with the output
  // read so far. The command's end is the program's exit: what it wrote is
  // then read for at most kCommandDrainSeconds more, so a process it left
  // behind holding the pipe cannot hold the caller. The default ignores the
  // deadline, for runners whose commands always end.
  // *exit_status is left 0 when the program had to be ended.
  virtual int run_bounded(const std::vector<std::string>& arguments, std::string& output,
                          int* start_errno, int* exit_status, COMMAND_DEADLINE& deadline) {
    (void)deadline;
    return run(arguments, output, start_errno, exit_status);
  }
};

// Seconds the pipe is still read after the program exited.
constexpr double kCommandDrainSeconds = 2;
// Seconds between the polite signal to an overdue command's process group
// and SIGKILL, and again the most that is waited for it to be reaped.
constexpr double kCommandKillGraceSeconds = 2;

// Asked while a command runs: the monotonic time by which any running
// command must end whatever its own limit, or 0 when there is none. The
// driver installs one so that the client's requests do not wait for a
// command's full limit.
struct COMMAND_WATCH {
  virtual ~COMMAND_WATCH() = default;
  virtual double cut_off() = 0;
};

// Installs the watch (null: none) and returns the previous one. The caller
// keeps ownership. Main thread only.
COMMAND_WATCH* set_command_watch(COMMAND_WATCH* watch);
// The watch's cut-off now, 0 without a watch.
double command_cut_off();
// The watch's cut-off has come: waits between commands (for a VM to power
// off or to name its process) stop too.
bool command_cut_off_passed();
// Pauses for seconds (a retry's back-off, a wait between two looks at the
// VM), but no later than the watch's cut-off. While a watch is installed
// the pause is slept in steps of at most kPauseLookSeconds, so that a
// request arriving meanwhile brings its end forward. True when the whole
// pause was slept, false when the cut-off ended it (or had come before).
bool pause_within_cut_off(double seconds);
// The longest step of such a pause.
constexpr double kPauseLookSeconds = 1;

// The system runner. The child gets /dev/null as standard input, one pipe as
// standard output and standard error, no other descriptor of ours, no
// signal blocked or ignored, a process group of its own (so that an overdue
// command can be ended with whatever it started, and a terminal's signals
// reach only this program), and the parent's environment with LC_ALL=C
// (vbox/child_environment.h). Reading the pipe
// and waiting for the child carry on through interrupting signals (the
// runtime's 0.1 s interval timer), so output is never cut short and the
// child is always reaped. It starts programs with posix_spawn where the C
// library can close the child's other descriptors (glibc 2.34 and later),
// by fork and exec otherwise.
COMMAND_RUNNER* system_command_runner();
// The fork and exec runner with the same contract, which the system runner
// falls back on; reachable on its own so that both ways are tested.
COMMAND_RUNNER* forking_command_runner();

// Installs a runner for the whole process and returns the previous one; null
// restores the system runner. The caller keeps ownership. Called from the
// main thread only, like every user of the runner.
COMMAND_RUNNER* set_command_runner(COMMAND_RUNNER* runner);

// The runner in force.
COMMAND_RUNNER* command_runner();

#endif  // CORVANE_VBOX_COMMAND_RUNNER_H_
