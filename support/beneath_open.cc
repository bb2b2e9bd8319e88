// A single openat() with O_NOFOLLOW guards only the last component; every
// directory on the way is therefore opened by itself, with O_NOFOLLOW and
// O_DIRECTORY, from the one before it.
#include "support/beneath_open.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <vector>

namespace {

int open_retrying(int dir_fd, const char* name, int flags) {
  int fd;
  do {
    fd = openat(dir_fd, name, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

BENEATH from_errno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return BENEATH::ABSENT;
    case ELOOP:
      return BENEATH::LINK;
    default:
      return BENEATH::FAILED;
  }
}

BENEATH judge(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return BENEATH::LINK;
  if (!S_ISREG(st.st_mode)) return BENEATH::NOT_REGULAR;
  // A file removed after it was found is as good as absent.
  if (st.st_nlink == 0) return BENEATH::ABSENT;
  if (st.st_nlink > 1) return BENEATH::MANY_NAMES;
  return BENEATH::OK;
}

bool split(const std::string& relpath, std::vector<std::string>& parts) {
  if (relpath.empty() || relpath[0] == '/') return false;
  size_t start = 0;
  while (start <= relpath.size()) {
    size_t slash = relpath.find('/', start);
    if (slash == std::string::npos) slash = relpath.size();
    std::string part = relpath.substr(start, slash - start);
    if (part == "..") return false;
    if (!part.empty() && part != ".") parts.push_back(part);
    start = slash + 1;
  }
  return !parts.empty();
}

}  // namespace

const char* beneath_fault_text(BENEATH result) {
  switch (result) {
    case BENEATH::OK:
    case BENEATH::ABSENT:
      return "";
    case BENEATH::LINK:
      return "it is a symbolic link or its path passes through one";
    case BENEATH::MANY_NAMES:
      return "it has more than one name (a hard link)";
    case BENEATH::NOT_REGULAR:
      return "it is not a regular file";
    case BENEATH::BAD_PATH:
      return "its path leads out of the directory";
    case BENEATH::FAILED:
      break;
  }
  return "it cannot be looked at";
}

int open_directory_nofollow(const char* dir) {
  return open_retrying(AT_FDCWD, dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

BENEATH open_parent_beneath(int dir_fd, const std::string& relpath, int& parent_fd,
                            std::string& leaf) {
  parent_fd = -1;
  leaf.clear();
  std::vector<std::string> parts;
  if (!split(relpath, parts)) return BENEATH::BAD_PATH;
  int current = fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (current < 0) return BENEATH::FAILED;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    int next =
        open_retrying(current, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      int error = errno;
      // Kernels differ in what a link opened with O_DIRECTORY gives
      // (ELOOP or ENOTDIR): a look at the component itself tells.
      struct stat st;
      if (fstatat(current, parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode)) {
        error = ELOOP;
      }
      close(current);
      return from_errno(error);
    }
    close(current);
    current = next;
  }
  parent_fd = current;
  leaf = parts.back();
  return BENEATH::OK;
}

BENEATH stat_beneath(int dir_fd, const std::string& relpath, struct stat* st) {
  int parent;
  std::string leaf;
  BENEATH result = open_parent_beneath(dir_fd, relpath, parent, leaf);
  if (result != BENEATH::OK) return result;
  struct stat seen;
  int rc = fstatat(parent, leaf.c_str(), &seen, AT_SYMLINK_NOFOLLOW);
  int error = errno;
  close(parent);
  if (rc != 0) return from_errno(error);
  result = judge(seen);
  if (result == BENEATH::OK && st) *st = seen;
  return result;
}

BENEATH open_file_beneath(int dir_fd, const std::string& relpath, int& fd) {
  fd = -1;
  int parent;
  std::string leaf;
  BENEATH result = open_parent_beneath(dir_fd, relpath, parent, leaf);
  if (result != BENEATH::OK) return result;
  // Looked at before it is opened: opening a device or a FIFO can have
  // effects of its own.
  struct stat st;
  if (fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    int error = errno;
    close(parent);
    return from_errno(error);
  }
  result = judge(st);
  if (result != BENEATH::OK) {
    close(parent);
    return result;
  }
  // It may have been swapped since the look; the flags and the check of
  // the opened file cover that.
  int opened = open_retrying(parent, leaf.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  int error = errno;
  close(parent);
  if (opened < 0) return from_errno(error);
  result = check_opened_file(opened);
  if (result != BENEATH::OK) {
    close(opened);
    return result;
  }
  fd = opened;
  return BENEATH::OK;
}

BENEATH check_opened_file(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return BENEATH::FAILED;
  return judge(st);
}
