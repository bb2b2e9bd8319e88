// Creating and replacing the program's files in the slot directory without
// writing through whatever someone else left at their names.
#include "support/slot_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/descriptor_io.h"
#include "support/error_codes.h"

namespace {

// What sits at a name, for the log line; null for a plain file with no
// other name, which is ours to write.
const char* foreign_kind(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return st.st_nlink > 1 ? "a second name of another file" : nullptr;
  if (S_ISLNK(st.st_mode)) return "a symbolic link";
  if (S_ISDIR(st.st_mode)) return "a directory";
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  return "a device";
}

void note(SLOT_FILE_LOG log, const char* format, const char* path, const char* kind) {
  if (!log) return;
  int saved = errno;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  log(format, path, kind);
#pragma GCC diagnostic pop
  errno = saved;
}

constexpr const char kReplacedLine[] = "NOTE: '%s' was %s; replaced it with a new file.\n";
constexpr const char kRefusedLine[] = "WARNING: '%s' is %s; not writing to it.\n";

// Clears the name of anything that is not a plain file of its own: 0 when
// the name is free or holds such a file, ERR_FOPEN (logged) when what is
// there cannot be removed.
int clear_foreign(const char* path, SLOT_FILE_LOG log) {
  struct stat st;
  if (lstat(path, &st) != 0) return 0;
  const char* kind = foreign_kind(st);
  if (!kind) return 0;
  if (S_ISDIR(st.st_mode) || unlink(path) != 0) {
    note(log, kRefusedLine, path, kind);
    if (S_ISDIR(st.st_mode)) errno = EISDIR;
    return ERR_FOPEN;
  }
  note(log, kReplacedLine, path, kind);
  return 0;
}

int open_retrying_interrupts(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void set_mode(int fd, mode_t mode) {
  if (fchmod(fd, mode) != 0) {
    // Only the owner may change the bits; a file of another user that we
    // may write keeps its own.
  }
}

}  // namespace

int open_slot_file(const char* path, int flags, mode_t mode, SLOT_FILE_LOG log) {
  if (clear_foreign(path, log) != 0) return ERR_FOPEN;
  const bool truncate = (flags & O_TRUNC) != 0;
  int access_mode = (flags & O_RDWR) ? O_RDWR : O_WRONLY;
  // Without O_NONBLOCK a FIFO planted since the look would block the open
  // until someone reads it.
  int fd = open_retrying_interrupts(
      path, access_mode | (flags & O_APPEND) | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) {
    if (errno == ELOOP) note(log, kRefusedLine, path, "a symbolic link");
    return ERR_FOPEN;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return ERR_FOPEN;
  }
  // Something was put there between the look and the open.
  if (const char* kind = foreign_kind(st)) {
    close(fd);
    note(log, kRefusedLine, path, kind);
    errno = EEXIST;
    return ERR_FOPEN;
  }
  int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  if (truncate && ftruncate(fd, 0) != 0) {
    int saved = errno;
    close(fd);
    errno = saved;
    return ERR_FOPEN;
  }
  set_mode(fd, mode);
  return fd;
}

FILE* open_slot_stream(const char* path, bool append, mode_t mode, SLOT_FILE_LOG log) {
  int fd = open_slot_file(path, append ? O_APPEND : O_TRUNC, mode, log);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, append ? "a" : "w");
  if (!f) {
    int saved = errno;
    close(fd);
    errno = saved;
  }
  return f;
}

int replace_slot_file(const char* path, const char* data, size_t size, mode_t mode, bool sync,
                      SLOT_FILE_LOG log) {
  std::string temp = std::string(path) + ".tmp";
  // A temporary file of an earlier, interrupted save or anything planted
  // there goes first: the new one is always made afresh.
  struct stat st;
  if (lstat(temp.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      note(log, kRefusedLine, temp.c_str(), "a directory");
      return ERR_FOPEN;
    }
    unlink(temp.c_str());
  }
  int fd = open_retrying_interrupts(temp.c_str(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return ERR_FOPEN;
  set_mode(fd, mode);
  bool written = write_at(fd, data, size, 0) && (!sync || fsync(fd) == 0);
  if (close(fd) != 0) written = false;
  if (!written) {
    unlink(temp.c_str());
    return ERR_FWRITE;
  }
  const char* kind = lstat(path, &st) == 0 ? foreign_kind(st) : nullptr;
  if (rename(temp.c_str(), path) != 0) {
    if (kind) note(log, kRefusedLine, path, kind);
    unlink(temp.c_str());
    return ERR_RENAME;
  }
  if (kind) note(log, kReplacedLine, path, kind);
  if (sync) {
    // The rename itself must reach the disk too.
    std::string where = path;
    size_t slash = where.rfind('/');
    where = slash == std::string::npos ? "." : slash == 0 ? "/" : where.substr(0, slash);
    int dir = open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      fsync(dir);
      close(dir);
    }
  }
  return 0;
}
