// An advisory lock on a lock file: a non-blocking write lock over the whole
// file, held for as long as the descriptor stays open.
#ifndef CORVANE_SUPPORT_EXCLUSIVE_LOCK_H_
#define CORVANE_SUPPORT_EXCLUSIVE_LOCK_H_

#include <sys/types.h>

// Mode of a lock file the lock creates (before the umask).
constexpr mode_t kLockFileMode = 0664;

// States: no descriptor (fd -1) -> descriptor open, lock refused or not yet
// asked -> locked -> unlocked (descriptor closed, file deleted). The lock is
// per process: another EXCLUSIVE_LOCK in the same process on the same file
// does not see it, and closing any descriptor of the file in this process
// releases it. Destroying the object closes the descriptor (releasing the
// lock) but leaves the file. Not copyable; use from one thread at a time.
struct EXCLUSIVE_LOCK {
  EXCLUSIVE_LOCK() = default;
  ~EXCLUSIVE_LOCK();
  EXCLUSIVE_LOCK(const EXCLUSIVE_LOCK&) = delete;
  EXCLUSIVE_LOCK& operator=(const EXCLUSIVE_LOCK&) = delete;

  // Opens the file when no descriptor is open (creating it, close-on-exec)
  // and asks for the lock without waiting. 0 when held; ERR_OPEN (-121)
  // when the file cannot be opened (fd stays -1); ERR_FCNTL (-154) when
  // another process holds it, keeping the descriptor for a later try.
  int lock(const char* path);

  // Closes the descriptor, deletes the file (remove_file_retrying) when the
  // lock was held, and clears locked. Always 0, whatever the deletion gave.
  int unlock(const char* path);

  int fd = -1;
  bool locked = false;
};

#endif  // CORVANE_SUPPORT_EXCLUSIVE_LOCK_H_
