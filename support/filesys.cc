// File-system functions over POSIX calls. Deleting and renaming retry for a
// few seconds because the VM's processes and the client may hold a file in
// the slot directory for a moment.
#include "support/filesys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/clock.h"
#include "support/dir_reader.h"
#include "support/error_codes.h"
#include "support/file_open.h"
#include "support/text_helpers.h"

char tarvo_failed_file[kPathSize];

namespace {

// Random pause of 0 to kRetryMaxPauseSeconds from the process-wide rand(),
// so that two processes fighting over one file fall out of step.
void random_pause() {
  sleep_seconds(kRetryMaxPauseSeconds * rand() / 2147483647.0);
}

// "dir/name" into out; false when it does not fit, because a cut path names
// some other file and must never be acted on.
bool join_path(char* out, size_t size, const char* dir, const char* name) {
  int n = snprintf(out, size, "%s/%s", dir, name);
  return n >= 0 && static_cast<size_t>(n) < size;
}

// Runs mv with the two paths as separate arguments, no shell in between, so
// that no character of a path is ever interpreted. "--" keeps a path that
// begins with '-' from being read as an option.
int run_mv(const char* from, const char* to) {
  pid_t pid = fork();
  if (pid < 0) return ERR_RENAME;
  if (pid == 0) {
    char* argv[] = {const_cast<char*>("mv"), const_cast<char*>("--"),
                    const_cast<char*>(from), const_cast<char*>(to), nullptr};
    execvp("mv", argv);
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return ERR_RENAME;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return ERR_RENAME;
  return 0;
}

}  // namespace

bool link_exists(const char* path) {
  struct stat sb;
  return lstat(path, &sb) == 0;
}

bool is_file(const char* path) {
  struct stat sb;
  return stat(path, &sb) == 0 && S_ISREG(sb.st_mode);
}

bool is_file_nofollow(const char* path) {
  struct stat sb;
  return lstat(path, &sb) == 0 && S_ISREG(sb.st_mode);
}

bool is_directory(const char* path) {
  struct stat sb;
  return lstat(path, &sb) == 0 && S_ISDIR(sb.st_mode);
}

bool is_directory_follow(const char* path) {
  struct stat sb;
  return stat(path, &sb) == 0 && S_ISDIR(sb.st_mode);
}

int directory_is_empty(const char* path) {
  DIR* dir = opendir(path);
  if (!dir) return 1;
  int retval = next_directory_entry(nullptr, dir, 0) == 0 ? 0 : 1;
  closedir(dir);
  return retval;
}

int file_size(const char* path, double& size) {
  struct stat sb;
  if (stat(path, &sb) != 0) return ERR_NOT_FOUND;
  size = static_cast<double>(sb.st_size);
  return 0;
}

int directory_size(const char* path, double& size, bool recursive) {
  size = 0;
  DIR* dir = opendir(path);
  if (!dir) return ERR_OPENDIR;
  char name[kPathSize];
  char subpath[kPathSize];
  while (next_directory_entry(name, dir, sizeof(name)) == 0) {
    if (!join_path(subpath, sizeof(subpath), path, name)) continue;
    if (is_file_nofollow(subpath)) {
      double x = 0;
      if (file_size(subpath, x) == 0) size += x;
    } else if (recursive && is_directory(subpath)) {
      double x = 0;
      if (directory_size(subpath, x, true) == 0) size += x;
    }
  }
  closedir(dir);
  return 0;
}

int filesystem_space(double& total, double& free_bytes, const char* path) {
  struct statvfs fs;
  if (statvfs(path, &fs) != 0) {
    perror("statvfs");
    return ERR_STATFS;
  }
  total = static_cast<double>(fs.f_frsize) * static_cast<double>(fs.f_blocks);
  free_bytes = static_cast<double>(fs.f_frsize) * static_cast<double>(fs.f_bavail);
  return 0;
}

int make_directory(const char* path) {
  if (is_directory(path)) return 0;
  // mkdir applies the umask, so the exact bits are set afterwards through a
  // descriptor of the new directory. Clearing the umask instead would make
  // files that other threads create meanwhile world-writable.
  if (mkdir(path, kDirectoryMode) != 0) return ERR_MKDIR;
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return ERR_MKDIR;
  int retval = fchmod(fd, kDirectoryMode) == 0 ? 0 : ERR_MKDIR;
  close(fd);
  return retval;
}

int make_directory_path(const char* base, const char* relpath) {
  if (strlen(base) + strlen(relpath) >= kPathSize) return ERR_BUFFER_OVERFLOW;
  char dir[kPathSize];
  bounded_copy(dir, base, sizeof(dir));
  const char* p = relpath;
  for (;;) {
    const char* slash = strchr(p, '/');
    if (!slash) break;
    // Each component takes the place of its own '/' plus the one added, so
    // the text stays within base + relpath + 1 bytes and is never cut.
    bounded_append(dir, "/", sizeof(dir));
    size_t len = strlen(dir);
    size_t take = static_cast<size_t>(slash - p);
    memcpy(dir + len, p, take);
    dir[len + take] = 0;
    int retval = make_directory(dir);
    if (retval) return retval;
    p = slash + 1;
  }
  return 0;
}

int remove_directory(const char* path) { return rmdir(path) == 0 ? 0 : ERR_RMDIR; }

int remove_file_retrying(const char* path) {
  // lstat, not stat: a link whose target is gone is still there to delete.
  if (!link_exists(path)) return 0;
  if (unlink(path) == 0) return 0;
  double start = monotonic_time();
  do {
    random_pause();
    if (unlink(path) == 0) return 0;
  } while (monotonic_time() - start < kRetryWindowSeconds);
  bounded_copy(tarvo_failed_file, path, sizeof(tarvo_failed_file));
  return ERR_UNLINK;
}

int remove_directory_contents(const char* path) {
  DIR* dir = opendir(path);
  if (!dir) return 0;
  char name[kPathSize];
  char subpath[kPathSize];
  int retval = 0;
  while (next_directory_entry(name, dir, sizeof(name)) == 0) {
    if (!join_path(subpath, sizeof(subpath), path, name)) {
      retval = ERR_BUFFER_OVERFLOW;
      break;
    }
    if (is_directory(subpath)) {
      // A failure below has already waited out its retries; waiting again
      // on the directory that still holds it would only add delay.
      retval = remove_directory_contents(subpath);
      if (retval) break;
      remove_directory(subpath);
    }
    retval = remove_file_retrying(subpath);
    if (retval) break;
  }
  closedir(dir);
  return retval;
}

int touch_file(const char* path) {
  if (path_exists(path)) return 0;
  FILE* f = open_file_retrying(path, "w");
  if (!f) return -1;
  fclose(f);
  return 0;
}

int truncate_file(const char* path, double size) {
  return truncate(path, static_cast<off_t>(size)) == 0 ? 0 : ERR_TRUNCATE;
}

int change_group(const char* path, gid_t gid) {
  if (gid == 0) return 0;
  return chown(path, static_cast<uid_t>(-1), gid) == 0 ? 0 : ERR_CHOWN;
}

int rename_file(const char* from, const char* to) {
  if (rename(from, to) == 0) return 0;
  return run_mv(from, to);
}

int rename_file_retrying(const char* from, const char* to) {
  int retval = rename_file(from, to);
  if (retval == 0) return 0;
  double start = monotonic_time();
  do {
    random_pause();
    retval = rename_file(from, to);
    if (retval == 0) return 0;
  } while (monotonic_time() - start < kRetryWindowSeconds);
  return retval;
}

int copy_file(const char* source, const char* destination) {
  FILE* src = open_file_retrying(source, "r");
  if (!src) return ERR_FOPEN;
  FILE* dst = open_file_retrying(destination, "w");
  if (!dst) {
    fclose(src);
    return ERR_FOPEN;
  }
  int64_t moved = 0;
  int retval = copy_range(fileno(src), fileno(dst), 0, kToEndOfFile, moved);
  // The attributes are those of the file actually read, taken from its
  // descriptor: a source that is a symbolic link would otherwise hand its
  // link bits (0777) to the copy.
  struct stat sb;
  if (fstat(fileno(src), &sb) == 0) {
    if (fchown(fileno(dst), sb.st_uid, sb.st_gid) != 0) {
      // Only a privileged process may give a file away; the mode still
      // applies.
    }
    if (fchmod(fileno(dst), sb.st_mode & 07777) != 0) {
      // Nothing more can be done; the copy itself is complete.
    }
  }
  fclose(src);
  if (fclose(dst) != 0 && retval == 0) retval = ERR_FWRITE;
  return retval;
}

int copy_file_new(const char* source, const char* destination) {
  return copy_file_new_at(source, AT_FDCWD, destination);
}

int copy_file_new_at(const char* source, int dir_fd, const char* destination) {
  // The job names the source: a FIFO there must not block the open.
  int in = open(source, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return ERR_FOPEN;
  struct stat st;
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(in);
    return ERR_FOPEN;
  }
  // Whoever else writes the destination's directory (a guest, for the
  // shared one) may have put anything there meanwhile: never write through
  // a link or into an existing file.
  int out = openat(dir_fd, destination, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   st.st_mode & 0777);
  if (out < 0) {
    close(in);
    return ERR_FOPEN;
  }
  int64_t moved = 0;
  int retval = copy_range(in, out, 0, kToEndOfFile, moved);
  if (fchmod(out, st.st_mode & 0777) != 0) {
    // Keeps the umask's bits; the copy is still usable.
  }
  if (close(out) != 0 && !retval) retval = ERR_FWRITE;
  close(in);
  if (retval) unlinkat(dir_fd, destination, 0);
  return retval;
}

int current_directory(char* buffer) {
  if (!getcwd(buffer, kPathSize)) {
    buffer[0] = 0;
    return ERR_NOT_FOUND;
  }
  return 0;
}

int absolute_path(const char* relpath, char* output, size_t size) {
  char cwd[kPathSize];
  if (size) output[0] = 0;
  int retval = current_directory(cwd);
  if (retval) return retval;
  size_t n = bounded_copy(output, cwd, size);
  if (relpath[0]) {
    bounded_append(output, "/", size);
    n = bounded_append(output, relpath, size);
  }
  return n >= size ? ERR_BUFFER_OVERFLOW : 0;
}
