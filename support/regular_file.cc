// Bounded, non-blocking reads of files others control. A regular file never
// blocks a read, so O_NONBLOCK matters only for the open: that of a FIFO
// without a writer would otherwise wait for ever.
#include "support/regular_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "support/descriptor_io.h"
#include "support/error_codes.h"
#include "support/limits.h"

int open_regular_file(const char* path, LINKS links, int& fd) {
  fd = -1;
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
  if (links == LINKS::REFUSE) flags |= O_NOFOLLOW;
  int opened;
  do {
    opened = open(path, flags);
  } while (opened < 0 && errno == EINTR);
  if (opened < 0) return ERR_FOPEN;
  struct stat st;
  if (fstat(opened, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(opened);
    return ERR_FOPEN;
  }
  fd = opened;
  return 0;
}

int read_regular_file(const char* path, LINKS links, size_t max_bytes, bool tail,
                      std::string& text) {
  text.clear();
  int fd;
  int retval = open_regular_file(path, links, fd);
  if (retval) return retval;
  retval = read_open_file(fd, max_bytes, tail, text);
  close(fd);
  return retval;
}

int read_open_file(int fd, size_t max_bytes, bool tail, std::string& text) {
  text.clear();
  int retval = 0;
  off_t offset = 0;
  struct stat st;
  if (tail && fstat(fd, &st) == 0 && st.st_size > static_cast<off_t>(max_bytes)) {
    offset = st.st_size - static_cast<off_t>(max_bytes);
  }
  char chunk[kPathSize];
  while (text.size() < max_bytes) {
    size_t want = std::min(sizeof chunk, max_bytes - text.size());
    ssize_t n = read_at(fd, chunk, want, offset);
    if (n < 0) {
      retval = ERR_READ;
      text.clear();
      break;
    }
    if (n == 0) break;
    text.append(chunk, static_cast<size_t>(n));
    offset += n;
  }
  return retval;
}
