// Small process functions: CPU time of this process and of another one,
// liveness, hard kill, waiting, and starting a program.
#ifndef CORVANE_SUPPORT_PROCESS_CONTROL_H_
#define CORVANE_SUPPORT_PROCESS_CONTROL_H_

// The process table read by proc_stat_cpu_seconds; tests pass a directory of
// fixture files laid out the same way.
constexpr const char* kProcRoot = "/proc";

// Clock ticks per second in the per-process stat files.
constexpr double kProcTicksPerSecond = 100.0;

// Seconds before launch_program checks whether the child died at once.
constexpr double kLaunchCheckDelay = 3.0;

// User plus system CPU seconds of this process into seconds. 0, or
// ERR_GETRUSAGE (-132) when the query fails (seconds is then untouched).
int process_cpu_seconds(double& seconds);

// User plus system CPU seconds of process pid, from <proc_root>/<pid>/stat.
// 0 when the file cannot be read or does not hold both times. The command
// name in the file may contain blanks and parentheses; the fields are
// counted from its closing parenthesis.
double proc_stat_cpu_seconds(int pid, const char* proc_root = kProcRoot);

// True when signal 0 can be sent to pid, or when sending fails for any
// reason other than the process not existing (a process of another user is
// alive). Ids of 0 and below name process groups, not a process: false.
bool process_alive(int pid);

// Sends SIGKILL to pid and returns kill()'s result. Ids of 0 and below
// would hit whole process groups; they are refused with -1 and EINVAL.
int kill_process_hard(int pid);

// Blocks until child pid ends and returns its raw wait status (for
// WIFEXITED and friends); -1 when pid is not a child of this process.
int wait_for_exit_status(int pid);

// Forks and runs the program at path with argv (null-terminated; argc is
// not used) in dir, or the current directory when dir is null. The child
// ends with errno as its exit status when it cannot change into dir or
// execute the program ("execv" is printed with the system error in the
// latter case). When wait is non-zero the parent sleeps kLaunchCheckDelay
// seconds (through sleep_seconds) and returns -1, leaving pid untouched, if
// the child has already ended. Otherwise stores the child's id in pid and
// returns 0; -1 also when fork fails. The caller reaps the child.
int launch_program(const char* dir, const char* path, int argc,
                   char* const argv[], double wait, int& pid);

#endif  // CORVANE_SUPPORT_PROCESS_CONTROL_H_
