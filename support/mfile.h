// MFILE: growable in-memory text that collects output and writes it to a
// stdio file in one piece, so a file is never left half-written by a slow
// sequence of small writes.
#ifndef CORVANE_SUPPORT_MFILE_H_
#define CORVANE_SUPPORT_MFILE_H_

#include <cstdarg>
#include <cstddef>
#include <cstdio>

// First allocation of an MFILE's buffer.
constexpr int kMfileBufferSize = 65536;
// Work buffer of MFILE::vprintf; a formatted text must be shorter.
constexpr int kMfileFormatSize = 100000;

// Not thread-safe; one owner at a time.
struct MFILE {
  // The collected text, NUL-terminated after `length` bytes; owned; null
  // until the first allocation and after take_buffer or close.
  char* buffer;
  int length;
  // Where flush writes; opened by open, closed by close.
  FILE* file;

  // Allocates a kMfileBufferSize-byte buffer.
  MFILE();
  // Frees the buffer without flushing; `file` is left as it is (close
  // flushes and closes it).
  ~MFILE();
  MFILE(const MFILE&) = delete;
  MFILE& operator=(const MFILE&) = delete;

  // Opens `file` with open_file_retrying. ERR_FOPEN when that fails, else 0;
  // allocates the buffer when it is null.
  int open(const char* path, const char* mode);

  // Appends size * nitems bytes; returns nitems, or 0 when the buffer could
  // not grow (a message goes to standard error and nothing is appended).
  size_t write(const void* data, size_t size, size_t nitems);

  // Formats into a kMfileFormatSize-byte work buffer and appends. Returns
  // the formatted length, or -1 (with messages on standard error, nothing
  // appended) when the text does not fit the work buffer or the buffer
  // could not grow.
  int vprintf(const char* format, va_list args) __attribute__((format(printf, 2, 0)));
  int printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Appends text without its NUL; returns its length, or -1 when the
  // buffer could not grow.
  int puts(const char* text);

  // Appends one byte; returns it as an unsigned char, or -1 when the buffer
  // could not grow.
  int _putchar(char c);

  // Writes the collected text to `file` and empties the buffer whatever
  // happens (unwritten text is dropped). 0, or the first failing step:
  // ERR_FWRITE for a short write, ERR_FFLUSH, ERR_FSYNC.
  int flush();

  // When `file` is set: flush, fclose, `file` null. Then frees the buffer.
  // Returns 0.
  int close();

  // File position of `file`, or -1 when there is no file.
  long tell() const;

  // Hands the buffer (caller frees it with free()) and its length to the
  // caller and leaves the MFILE empty; the next append allocates anew.
  void take_buffer(char*& text, int& text_length);

  // Grows the buffer to hold `more` further bytes; false when it cannot.
  bool reserve(size_t more);
};

#endif  // CORVANE_SUPPORT_MFILE_H_
