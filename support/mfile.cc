// Growable in-memory output text. Files are written in one piece by flush,
// so readers never see a half-written file for long.
#include "support/mfile.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "support/error_codes.h"
#include "support/file_open.h"

// Every append asks reserve for room before it copies, so a refused append leaves the collected
// text as it was. The text stays in memory until flush passes it to stdio or take_buffer gives it
// away. buffer can be null after a failed allocation, close or take_buffer, and open or the next
// append allocates it again. Whenever buffer is set, buffer[length] is a NUL between calls.
MFILE::MFILE() : buffer(static_cast<char*>(malloc(kMfileBufferSize))), length(0), file(nullptr) {
  if (buffer) buffer[0] = '\0';
}

MFILE::~MFILE() { free(buffer); }

// Overwrites file, so close an earlier one first. A failed allocation here still returns 0, as the
// next append tries again.
int MFILE::open(const char* path, const char* mode) {
  file = open_file_retrying(path, mode);
  if (!file) return ERR_FOPEN;
  if (!buffer) {
    buffer = static_cast<char*>(malloc(kMfileBufferSize));
    if (buffer) buffer[0] = '\0';
  }
  return 0;
}

// The limit keeps length + more + 1 within an int. Subtracting on the right avoids a wrapping sum:
// with length 4, the largest more accepted is INT_MAX - 5.
bool MFILE::reserve(size_t more) {
  // length is an int: a text that would pass INT_MAX cannot be held.
  if (more > static_cast<size_t>(INT_MAX) - 1 - static_cast<size_t>(length)) return false;
  size_t needed = static_cast<size_t>(length) + more + 1;
  if (!buffer) {
    size_t first = needed > static_cast<size_t>(kMfileBufferSize) ? needed : kMfileBufferSize;
    char* b = static_cast<char*>(malloc(first));
    if (!b) return false;
    b[0] = '\0';
    buffer = b;
    return true;
  }
  // The block becomes exactly needed bytes, even if it was larger, so no append may count on room
  // left by an earlier one.
  char* b = static_cast<char*>(realloc(buffer, needed));
  // A failed realloc leaves the old block valid, and buffer still points to it.
  if (!b) return false;
  buffer = b;
  return true;
}

size_t MFILE::write(const void* data, size_t size, size_t nitems) {
  // Dividing finds a product that would wrap without computing it.
  if (nitems != 0 && size > SIZE_MAX / nitems) {
    fprintf(stderr, "ERROR: realloc() failed in MFILE::write(); len %d size %lu nitems %lu\n",
            length, static_cast<unsigned long>(size), static_cast<unsigned long>(nitems));
    return 0;
  }
  size_t n = size * nitems;
  if (!reserve(n)) {
    fprintf(stderr, "ERROR: realloc() failed in MFILE::write(); len %d size %lu nitems %lu\n",
            length, static_cast<unsigned long>(size), static_cast<unsigned long>(nitems));
    return 0;
  }
  if (n) memcpy(buffer + length, data, n);
  length += static_cast<int>(n);
  buffer[length] = '\0';
  return nitems;
}

int MFILE::vprintf(const char* format, va_list args) {
  // On the heap: the runtime's timer thread has a small stack.
  char* work = static_cast<char*>(malloc(kMfileFormatSize));
  if (!work) {
    fprintf(stderr, "ERROR: realloc() failed in MFILE::vprintf(); len %d n %d\n", length, 0);
    return -1;
  }
  int k = vsnprintf(work, kMfileFormatSize, format, args);
  if (k < 0) {
    free(work);
    return k;
  }
  // vsnprintf returns the full length even when it cuts: 99999 characters plus the NUL just fit,
  // 100000 do not.
  if (k >= kMfileFormatSize) {
    fprintf(stderr, "ERROR: buffer too small in MFILE::vprintf()\n");
    fprintf(stderr, "ERROR: format: %s\n", format);
    fprintf(stderr, "ERROR: k=%d, BUFSIZE=%d\n", k, kMfileFormatSize);
    free(work);
    return -1;
  }
  if (!reserve(static_cast<size_t>(k))) {
    fprintf(stderr, "ERROR: realloc() failed in MFILE::vprintf(); len %d n %d\n", length, k);
    free(work);
    return -1;
  }
  memcpy(buffer + length, work, static_cast<size_t>(k) + 1);
  length += k;
  free(work);
  return k;
}

int MFILE::printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = vprintf(format, args);
  va_end(args);
  return n;
}

int MFILE::puts(const char* text) {
  size_t n = strlen(text);
  if (!reserve(n)) {
    fprintf(stderr, "ERROR: realloc() failed in MFILE::puts() len %d n %d\n", length,
            n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n));
    return -1;
  }
  // reserve may have moved the block, so text must not point into this MFILE's own buffer.
  memcpy(buffer + length, text, n + 1);
  length += static_cast<int>(n);
  return static_cast<int>(n);
}

int MFILE::_putchar(char c) {
  if (!reserve(1)) {
    fprintf(stderr, "ERROR: realloc() failed in MFILE::_putchar(); len %d\n", length);
    return -1;
  }
  buffer[length++] = c;
  buffer[length] = '\0';
  // Where char is signed, byte 0xFF would otherwise return as -1, the failure value.
  return static_cast<unsigned char>(c);
}

int MFILE::flush() {
  if (!file) return ERR_NULL;
  size_t want = static_cast<size_t>(length);
  size_t written = want && buffer ? fwrite(buffer, 1, want, file) : 0;
  // The text is dropped whatever happens: a retry would write it twice.
  length = 0;
  if (buffer) buffer[0] = '\0';
  if (written != want) return ERR_FWRITE;
  // fwrite may only fill stdio's buffer, so a full disk can first show here.
  if (fflush(file) != 0) return ERR_FFLUSH;
  if (fsync(fileno(file)) != 0) return ERR_FSYNC;
  return 0;
}

int MFILE::close() {
  int rc = 0;
  if (file) {
    rc = flush();
    // fclose runs even after a failed flush, whose error is the one kept.
    if (fclose(file) != 0 && rc == 0) rc = ERR_FFLUSH;
    file = nullptr;
  }
  free(buffer);
  buffer = nullptr;
  length = 0;
  return rc;
}

// Text not yet flushed is not counted.
long MFILE::tell() const { return file ? ftell(file) : -1; }

void MFILE::take_buffer(char*& text, int& text_length) {
  text = buffer;
  text_length = length;
  buffer = nullptr;
  length = 0;
}
