// Lock file held with an fcntl() write lock.
#include "support/exclusive_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include "support/error_codes.h"
#include "support/filesys.h"

EXCLUSIVE_LOCK::~EXCLUSIVE_LOCK() {
  if (fd >= 0) close(fd);
}

int EXCLUSIVE_LOCK::lock(const char* path) {
  if (fd < 0) {
    // Close-on-exec: a VBoxManage child holding the descriptor would keep
    // the file open after this process is gone.
    fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, kLockFileMode);
    if (fd < 0) {
      fd = -1;
      return ERR_OPEN;
    }
  }
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  if (fcntl(fd, F_SETLK, &fl) != 0) return ERR_FCNTL;
  locked = true;
  return 0;
}

int EXCLUSIVE_LOCK::unlock(const char* path) {
  if (fd >= 0) close(fd);
  fd = -1;
  // Only the holder deletes the file: deleting it after a refused lock
  // would let a third process lock a fresh file beside the real holder.
  if (locked) remove_file_retrying(path);
  locked = false;
  return 0;
}
