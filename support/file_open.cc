// stat-based existence tests and the retrying stdio open.
#include "support/file_open.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "support/clock.h"

bool path_exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0;
}

bool is_symlink(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

static FILE* with_cloexec(FILE* f) {
  // The VBoxManage children must not inherit our files.
  int fd = fileno(f);
  int flags = fcntl(fd, F_GETFD);
  if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  return f;
}

FILE* open_file_retrying(const char* path, const char* mode) {
  if (strchr(mode, 'r') && !path_exists(path)) return nullptr;
  FILE* f = fopen(path, mode);
  if (f) return with_cloexec(f);
  for (int i = 0; i < kOpenRetries; i++) {
    int saved = errno;
    // A random pause spreads out retries of processes competing for the file.
    sleep_seconds(static_cast<double>(rand()) / 2147483647.0);
    if (saved != EINTR) {
      errno = saved;
      return nullptr;
    }
    f = fopen(path, mode);
    if (f) return with_cloexec(f);
  }
  return nullptr;
}
