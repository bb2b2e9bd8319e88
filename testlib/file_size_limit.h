// A file size limit for the life of a scope: writes past it fail part-way
// with EFBIG, as on a full disk, for a regular file anywhere. The limit binds
// root as well, so failure-path tests made with it do not skip in CI. The
// signal the kernel sends at the limit is ignored meanwhile.
#ifndef CORVANE_TESTLIB_FILE_SIZE_LIMIT_H_
#define CORVANE_TESTLIB_FILE_SIZE_LIMIT_H_

#include <signal.h>
#include <sys/resource.h>

struct SCOPED_FILE_SIZE_LIMIT {
  explicit SCOPED_FILE_SIZE_LIMIT(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved);
    old_handler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = saved;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~SCOPED_FILE_SIZE_LIMIT() {
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, old_handler);
  }
  SCOPED_FILE_SIZE_LIMIT(const SCOPED_FILE_SIZE_LIMIT&) = delete;
  SCOPED_FILE_SIZE_LIMIT& operator=(const SCOPED_FILE_SIZE_LIMIT&) = delete;

  struct rlimit saved;
  void (*old_handler)(int);
};

#endif  // CORVANE_TESTLIB_FILE_SIZE_LIMIT_H_
