// One stream over a stdio file, a memory buffer or an MFILE, so that the
// XML reader and writers work the same way on each.
#include "support/mio_stream.h"

#include <cstdarg>
#include <cstring>

#include "support/mfile.h"

MIO_STREAM::MIO_STREAM()
    : mfile(nullptr), out_buf(nullptr), out_len(0), in_cursor(nullptr), file(nullptr) {}

void MIO_STREAM::init_file(FILE* f) { file = f; }

void MIO_STREAM::init_mfile(MFILE* m) { mfile = m; }

void MIO_STREAM::init_buf_write(char* buf, int len) {
  out_buf = buf;
  out_len = len;
  if (buf && len > 0) buf[0] = '\0';
}

void MIO_STREAM::init_buf_read(const char* text) { in_cursor = text; }

int MIO_STREAM::printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n;
  if (mfile) {
    n = mfile->vprintf(format, args);
  } else if (file) {
    n = vfprintf(file, format, args);
  } else if (out_buf && out_len > 0) {
    size_t have = strnlen(out_buf, static_cast<size_t>(out_len));
    if (have >= static_cast<size_t>(out_len)) {
      // An unterminated buffer has no room left; keep it as the caller made it.
      n = vsnprintf(nullptr, 0, format, args);
    } else {
      n = vsnprintf(out_buf + have, static_cast<size_t>(out_len) - have, format, args);
    }
  } else {
    n = vsnprintf(nullptr, 0, format, args);
  }
  va_end(args);
  return n;
}

int MIO_STREAM::getc() {
  if (file) return fgetc(file);
  if (!in_cursor) return EOF;
  // The bytes are handed out signed, so 0xFF is EOF; both it and the NUL
  // end the input for good, the cursor staying on them.
  signed char c = static_cast<signed char>(*in_cursor);
  if (c == 0 || c == EOF) return EOF;
  in_cursor++;
  return c;
}

int MIO_STREAM::ungetc(int c) {
  if (c == EOF) return EOF;
  if (file) return ::ungetc(c, file);
  if (!in_cursor) return EOF;
  in_cursor--;
  return c;
}

char* MIO_STREAM::fgets(char* buf, int size) {
  if (size <= 0) return nullptr;
  if (file) return ::fgets(buf, size, file);
  if (!in_cursor) return nullptr;
  const char* nl = strchr(in_cursor, '\n');
  if (!nl) return nullptr;
  size_t line = static_cast<size_t>(nl - in_cursor) + 1;
  size_t k = line < static_cast<size_t>(size) - 1 ? line : static_cast<size_t>(size) - 1;
  memcpy(buf, in_cursor, k);
  buf[k] = '\0';
  in_cursor = nl + 1;
  return buf;
}
