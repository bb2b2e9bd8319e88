// One stream over a stdio file, a memory buffer or an MFILE.
#include "support/mio_stream.h"

MIO_STREAM::MIO_STREAM()
    : mfile(nullptr), out_buf(nullptr), out_len(0), in_cursor(nullptr), file(nullptr) {}
void MIO_STREAM::init_file(FILE* f) { file = f; }
void MIO_STREAM::init_mfile(MFILE* m) { mfile = m; }
void MIO_STREAM::init_buf_write(char* buf, int len) {
  out_buf = buf;
  out_len = len;
  if (len > 0) buf[0] = '\0';
}
void MIO_STREAM::init_buf_read(const char* text) { in_cursor = text; }
int MIO_STREAM::printf(const char*, ...) { return 0; }
int MIO_STREAM::getc() { return EOF; }
int MIO_STREAM::ungetc(int c) { return c; }
char* MIO_STREAM::fgets(char*, int) { return nullptr; }
