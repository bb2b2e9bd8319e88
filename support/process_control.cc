// Process functions over the POSIX calls. The child side of launch_program
// uses _exit so that stdio buffers the parent still holds are not written
// twice.
#include "support/process_control.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "support/clock.h"
#include "support/error_codes.h"
#include "support/file_open.h"
#include "support/limits.h"

int process_cpu_seconds(double& seconds) {
  struct rusage ru;
  if (getrusage(RUSAGE_SELF, &ru) != 0) return ERR_GETRUSAGE;
  seconds = static_cast<double>(ru.ru_utime.tv_sec) +
            static_cast<double>(ru.ru_utime.tv_usec) / 1e6 +
            static_cast<double>(ru.ru_stime.tv_sec) +
            static_cast<double>(ru.ru_stime.tv_usec) / 1e6;
  return 0;
}

double proc_stat_cpu_seconds(int pid, const char* proc_root) {
  char path[kPathSize];
  snprintf(path, sizeof(path), "%s/%d/stat", proc_root, pid);
  FILE* f = open_file_retrying(path, "r");
  if (!f) return 0;
  char line[kSlotSize];
  size_t n = fread(line, 1, sizeof(line) - 1, f);
  fclose(f);
  line[n] = 0;
  // Field 2 is the command name in parentheses and may itself hold blanks
  // or ')', so counting blank-separated fields from the start would read
  // the wrong numbers for such a process. The last ')' ends it.
  const char* rest = strrchr(line, ')');
  if (!rest) return 0;
  unsigned long long user_ticks = 0, system_ticks = 0;
  // Fields 3 to 13 are skipped; 14 and 15 are user and system time.
  int got = sscanf(rest + 1, "%*s%*s%*s%*s%*s%*s%*s%*s%*s%*s%*s%llu%llu",
                   &user_ticks, &system_ticks);
  if (got < 2) return 0;
  return static_cast<double>(user_ticks + system_ticks) / kProcTicksPerSecond;
}

bool process_alive(int pid) {
  if (pid <= 0) return false;
  if (kill(pid, 0) == 0) return true;
  return errno != ESRCH;
}

int kill_process_hard(int pid) {
  if (pid <= 0) {
    errno = EINVAL;
    return -1;
  }
  return kill(pid, SIGKILL);
}

int wait_for_exit_status(int pid) {
  int status = 0;
  for (;;) {
    if (waitpid(pid, &status, 0) == pid) return status;
    if (errno != EINTR) return -1;
  }
}

int launch_program(const char* dir, const char* path, int /*argc*/,
                   char* const argv[], double wait, int& pid) {
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (dir && chdir(dir) != 0) _exit(errno);
    execv(path, argv);
    int err = errno;
    perror("execv");
    _exit(err);
  }
  if (wait != 0) {
    sleep_seconds(kLaunchCheckDelay);
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) return -1;
  }
  pid = static_cast<int>(child);
  return 0;
}
