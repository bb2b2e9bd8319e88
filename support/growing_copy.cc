// Incremental copies of growing files. A VM log is copied into the slot
// directory on every one-second pass; copying it whole made each pass cost
// as much as the log was long, so a pass now appends only what is new and
// starts over only when the source was replaced, cut short or rewritten, or
// when someone else changed the copy.
#include "support/growing_copy.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/descriptor_io.h"
#include "support/error_codes.h"
#include "support/file_open.h"
#include "support/slot_file.h"

namespace {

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

  // The copy sits in the slot directory, where anything may have been put
  // at its name: it is never written through a link, and it is not
  // writable by group or others whatever the source allows.
  const mode_t mode = ss.st_mode & kSlotFileMode;
  int to = -1;
  if (append) {
    to = open_slot_file(copy, O_RDWR, mode);
    struct stat cs;
    // The copy may have been replaced since it was looked at.
    if (to >= 0 && (fstat(to, &cs) != 0 || !same_copy(*this, cs))) {
      close(to);
      to = -1;
    }
  }
  if (to < 0) {
    append = false;
    to = open_slot_file(copy, O_TRUNC, mode);
  }
  if (to < 0) {
    fclose(src);
    reset();
    return ERR_FOPEN;
  }

  if (!append) ++whole_copies;
  int64_t offset = append ? copied : 0;
  int64_t moved = 0;
  // Up to the source's size when it was opened: a log written faster than
  // it is copied must not keep the copy going.
  int retval = copy_range(from, to, offset, static_cast<int64_t>(ss.st_size), moved);
  last_written = moved;
  if (!append) {
    // The owner is that of the file actually read, taken from its
    // descriptor; the mode was set from it when the copy was opened.
    if (fchown(to, ss.st_uid, ss.st_gid) != 0) {
      // Only a privileged process may give a file away; the mode still
      // applies.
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
  close(to);
  fclose(src);
  return retval;
}
