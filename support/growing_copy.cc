// Incremental copies of growing files. A VM log is copied into the slot
// directory on every one-second pass; copying it whole made each pass cost
// as much as the log was long, so a pass now appends only what is new and
// starts over only when the source was replaced, cut short or rewritten, or
// when someone else changed the copy.
#include "support/growing_copy.h"

#include <errno.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/error_codes.h"
#include "support/file_open.h"

namespace {

// On the heap: copies may be made from threads with small stacks.
constexpr size_t kTransferChunkSize = 64 * 1024;

// Reads up to size bytes at offset, through interruptions; the count read
// (short only at the end of the file), or -1.
ssize_t read_at(int fd, char* buf, size_t size, off_t offset) {
  size_t got = 0;
  while (got < size) {
    ssize_t n = pread(fd, buf + got, size - got, offset + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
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
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Takes the source's first bytes (at_end false) or the bytes just before
// `length` (at_end true), kGrowingCopySampleSize of them at most; false
// when they cannot be read whole.
bool take_sample(int fd, int64_t length, bool at_end, char* buf, size_t& size) {
  int64_t want = length < static_cast<int64_t>(kGrowingCopySampleSize)
                     ? length
                     : static_cast<int64_t>(kGrowingCopySampleSize);
  int64_t start = at_end ? length - want : 0;
  size = static_cast<size_t>(want);
  return read_at(fd, buf, size, static_cast<off_t>(start)) == static_cast<ssize_t>(want);
}

bool sample_matches(int fd, int64_t start, const char* expected, size_t size) {
  char buf[kGrowingCopySampleSize];
  if (read_at(fd, buf, size, static_cast<off_t>(start)) != static_cast<ssize_t>(size)) return false;
  return memcmp(buf, expected, size) == 0;
}

bool same_copy(const GROWING_COPY& c, const struct stat& st) {
  return static_cast<uint64_t>(st.st_dev) == c.copy_device &&
         static_cast<uint64_t>(st.st_ino) == c.copy_inode &&
         static_cast<int64_t>(st.st_size) == c.copy_size &&
         static_cast<int64_t>(st.st_mtim.tv_sec) == c.copy_mtime_seconds &&
         static_cast<int64_t>(st.st_mtim.tv_nsec) == c.copy_mtime_nanoseconds;
}

// Moves the source's bytes from offset up to limit (its size when it was
// opened: a log written faster than it is copied must not keep the copy
// going) into the copy at the same offsets. The bytes moved go into moved,
// also when the transfer fails half way.
int transfer(int from, int to, int64_t offset, int64_t limit, int64_t& moved) {
  moved = 0;
  char* buf = static_cast<char*>(malloc(kTransferChunkSize));
  if (!buf) return ERR_MALLOC;
  int retval = 0;
  while (offset + moved < limit) {
    int64_t left = limit - offset - moved;
    size_t want = left < static_cast<int64_t>(kTransferChunkSize) ? static_cast<size_t>(left)
                                                                    : kTransferChunkSize;
    off_t at = static_cast<off_t>(offset + moved);
    ssize_t n = read_at(from, buf, want, at);
    if (n < 0) {
      retval = ERR_FREAD;
      break;
    }
    // Cut short since it was opened: what is there is copied.
    if (n == 0) break;
    if (!write_at(to, buf, static_cast<size_t>(n), at)) {
      retval = ERR_FWRITE;
      break;
    }
    moved += n;
  }
  free(buf);
  return retval;
}

}  // namespace

void GROWING_COPY::reset() {
  valid = false;
  copied = 0;
  head_size = 0;
  end_size = 0;
}

int GROWING_COPY::refresh(const char* source, const char* copy) {
  last_written = 0;
  FILE* src = open_file_retrying(source, "rb");
  if (!src) {
    reset();
    return ERR_FOPEN;
  }
  int from = fileno(src);
  struct stat ss;
  if (fstat(from, &ss) != 0) {
    fclose(src);
    reset();
    return ERR_FOPEN;
  }

  bool append = valid && static_cast<uint64_t>(ss.st_dev) == source_device &&
                static_cast<uint64_t>(ss.st_ino) == source_inode &&
                static_cast<int64_t>(ss.st_size) >= copied &&
                sample_matches(from, 0, head, head_size) &&
                sample_matches(from, copied - static_cast<int64_t>(end_size), end, end_size);
  if (append) {
    struct stat cs;
    append = stat(copy, &cs) == 0 && same_copy(*this, cs);
    if (append && static_cast<int64_t>(ss.st_size) == copied) {
      // Nothing new; the copy is as it should be.
      fclose(src);
      return 0;
    }
  }

  FILE* dst = nullptr;
  if (append) {
    dst = open_file_retrying(copy, "r+b");
    struct stat cs;
    // The copy may have been replaced since it was looked at.
    if (dst && (fstat(fileno(dst), &cs) != 0 || !same_copy(*this, cs))) {
      fclose(dst);
      dst = nullptr;
    }
  }
  if (!dst) {
    append = false;
    dst = open_file_retrying(copy, "wb");
  }
  if (!dst) {
    fclose(src);
    reset();
    return ERR_FOPEN;
  }
  int to = fileno(dst);

  int64_t offset = append ? copied : 0;
  int64_t moved = 0;
  int retval = transfer(from, to, offset, static_cast<int64_t>(ss.st_size), moved);
  last_written = moved;
  if (!append) {
    // The attributes are those of the file actually read, taken from its
    // descriptor: a source that is a symbolic link would otherwise hand its
    // link bits (0777) to the copy.
    if (fchown(to, ss.st_uid, ss.st_gid) != 0) {
      // Only a privileged process may give a file away; the mode still
      // applies.
    }
    if (fchmod(to, ss.st_mode & 07777) != 0) {
      // Nothing more can be done; the bytes are what matters.
    }
  }

  struct stat cs;
  if (retval == 0 && fstat(to, &cs) == 0) {
    copied = offset + moved;
    source_device = static_cast<uint64_t>(ss.st_dev);
    source_inode = static_cast<uint64_t>(ss.st_ino);
    copy_device = static_cast<uint64_t>(cs.st_dev);
    copy_inode = static_cast<uint64_t>(cs.st_ino);
    copy_size = static_cast<int64_t>(cs.st_size);
    copy_mtime_seconds = static_cast<int64_t>(cs.st_mtim.tv_sec);
    copy_mtime_nanoseconds = static_cast<int64_t>(cs.st_mtim.tv_nsec);
    valid = copy_size == copied && take_sample(from, copied, false, head, head_size) &&
            take_sample(from, copied, true, end, end_size);
    if (!valid) reset();
  } else {
    reset();
  }
  fclose(dst);
  fclose(src);
  return retval;
}
