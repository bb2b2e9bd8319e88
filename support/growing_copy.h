// A copy of a file that only ever grows (a log), kept up to date by
// appending what the source gained since the last refresh rather than by
// copying the whole file again each time.
#ifndef CORVANE_SUPPORT_GROWING_COPY_H_
#define CORVANE_SUPPORT_GROWING_COPY_H_

#include <cstddef>
#include <cstdint>

// Bytes compared at the start of the source and just before the end of
// what was copied, to see that the source is still the file copied.
constexpr size_t kGrowingCopySampleSize = 256;

// What the last refresh left behind. One record per pair of files; a fresh
// (or reset) record makes the next refresh copy whole. Not shared between
// threads.
struct GROWING_COPY {
  // Brings copy up to date with source. When the source is still the file
  // of the last refresh (same device and inode, not shorter, the same bytes
  // at its start and just before the old end) and the copy is still as
  // that refresh left it (same device, inode, size and modification time),
  // only the bytes added since are appended. Otherwise source is copied
  // whole, replacing copy, and copy takes the source's owner (when this
  // process may give it away). The copy is opened as open_slot_file opens
  // it (never through a link; anything but a plain file at its name is
  // replaced or refused, with a log line) and its permission bits are the
  // source's within kSlotFileMode. Returns 0; ERR_FOPEN when source or copy
  // cannot be opened;
  // ERR_FREAD or ERR_FWRITE when the transfer fails (the next refresh then
  // copies whole); ERR_MALLOC without memory for the transfer.
  int refresh(const char* source, const char* copy);
  // Forgets the last refresh.
  void reset();

  // True after a refresh that succeeded.
  bool valid = false;
  // Bytes of the source that the copy holds.
  int64_t copied = 0;
  // Bytes the last refresh wrote into the copy (0 when nothing was new).
  int64_t last_written = 0;
  // Refreshes that began the copy anew (copying whole): a reader of the
  // copy that saw another count is reading a different file now.
  uint64_t whole_copies = 0;
  // The source copied and the copy as written.
  uint64_t source_device = 0;
  uint64_t source_inode = 0;
  uint64_t copy_device = 0;
  uint64_t copy_inode = 0;
  int64_t copy_size = 0;
  int64_t copy_mtime_seconds = 0;
  int64_t copy_mtime_nanoseconds = 0;
  // The source's first bytes and the bytes just before copied.
  char head[kGrowingCopySampleSize] = {};
  size_t head_size = 0;
  char end[kGrowingCopySampleSize] = {};
  size_t end_size = 0;
};

#endif  // CORVANE_SUPPORT_GROWING_COPY_H_
