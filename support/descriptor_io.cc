// Whole-buffer descriptor reads, writes and range copies.
#include "support/descriptor_io.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "support/error_codes.h"

ssize_t read_at(int fd, char* buf, size_t size, off_t offset) {
  size_t got = 0;
  while (got < size) {
    // Both the buffer position and the file offset advance by got, so a short count resumes where
    // it stopped.
    ssize_t n = pread(fd, buf + got, size - got, offset + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    // An error discards the count, even when earlier passes had already read some bytes.
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

bool write_at(int fd, const char* buf, size_t size, off_t offset) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = pwrite(fd, buf + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    // A zero count is treated as failure, since retrying it could loop for ever.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

int copy_range(int from, int to, int64_t offset, int64_t limit, int64_t& moved) {
  moved = 0;
  char* buf = static_cast<char*>(malloc(kCopyChunkSize));
  if (!buf) return ERR_MALLOC;
  int retval = 0;
  while (limit == kToEndOfFile || offset + moved < limit) {
    size_t want = kCopyChunkSize;
    // The remainder is compared as 64-bit before it is narrowed. With offset 0 and limit 100000,
    // the passes ask for 65536 and then 34464 bytes.
    if (limit != kToEndOfFile && limit - offset - moved < static_cast<int64_t>(want)) {
      want = static_cast<size_t>(limit - offset - moved);
    }
    off_t at = static_cast<off_t>(offset + moved);
    ssize_t n = read_at(from, buf, want, at);
    if (n < 0) {
      retval = ERR_FREAD;
      break;
    }
    if (n == 0) break;
    if (!write_at(to, buf, static_cast<size_t>(n), at)) {
      retval = ERR_FWRITE;
      break;
    }
    // Counted only after the whole chunk is written, so a failed chunk adds nothing to moved.
    moved += n;
    // A short read is the end of the file.
    if (static_cast<size_t>(n) < want) break;
  }
  free(buf);
  return retval;
}
