// MIO_STREAM: one input or output stream that hides whether the data lives
// in a stdio file, in a memory buffer or in an MFILE.
#ifndef CORVANE_SUPPORT_MIO_STREAM_H_
#define CORVANE_SUPPORT_MIO_STREAM_H_

#include <cstdio>

struct MFILE;

// The stream owns nothing: the file, the MFILE and the buffers belong to the
// caller, who also closes the file. Used for reading or for writing, not
// both. Not thread-safe.
struct MIO_STREAM {
  MFILE* mfile;            // output target when set
  char* out_buf;           // fixed output buffer
  int out_len;             // size of out_buf in bytes
  const char* in_cursor;   // read position in NUL-terminated memory input
  FILE* file;              // file used for reading or writing

  MIO_STREAM();

  void init_file(FILE* f);
  void init_mfile(MFILE* m);
  // Writes append to buf, never more than len bytes in all; buf is set to
  // an empty string.
  void init_buf_write(char* buf, int len);
  // Reads from the NUL-terminated text, which must outlive the stream.
  void init_buf_read(const char* text);

  // Formatted output to the MFILE, else the file, else appended to out_buf
  // (the excess is cut off silently). Returns what the formatter returned.
  int printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Next character, or EOF. From memory the byte is returned as a signed
  // 8-bit value, so 0xFF reads as EOF; it and the terminating NUL end the
  // input for good (the cursor stays on them).
  int getc();

  // Pushes back the character just read (from memory the cursor moves back
  // one byte). EOF is never pushed back.
  int ungetc(int c);

  // Reads one line with its newline into buf (size > 0). From memory a
  // last line without a newline is never returned (null), and a line longer
  // than size - 1 bytes is cut, the rest of it skipped.
  char* fgets(char* buf, int size);
};

#endif  // CORVANE_SUPPORT_MIO_STREAM_H_
