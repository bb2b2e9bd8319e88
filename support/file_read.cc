// Whole-file and tail reads; the program reads VirtualBox logs and its own
// side files with them.
#include "support/file_read.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/descriptor_io.h"
#include "support/error_codes.h"
#include "support/file_open.h"
#include "support/filesys.h"

int read_file_to_buffer(const char* path, char*& buf, size_t maxlen, bool tail) {
  double size = 0;
  int retval = file_size(path, size);
  if (retval) return retval;
  FILE* f = open_file_retrying(path, "rb");
  if (!f) return ERR_FOPEN;
  if (maxlen && size > static_cast<double>(maxlen)) {
    if (tail) fseeko(f, static_cast<off_t>(size - static_cast<double>(maxlen)), SEEK_SET);
    size = static_cast<double>(maxlen);
  }
  // A size that does not fit the address space cannot be allocated either
  // (a 32-bit process reading a file of 4 GiB or more).
  char* p = nullptr;
  size_t n = 0;
  if (size < static_cast<double>(SIZE_MAX)) {
    n = static_cast<size_t>(size);
    p = static_cast<char*>(malloc(n + 1));
  }
  if (!p) {
    fclose(f);
    return ERR_MALLOC;
  }
  // The file may have shrunk since its size was taken: terminate after what
  // actually came, never after what was expected.
  size_t got = fread(p, 1, n, f);
  p[got] = 0;
  fclose(f);
  buf = p;
  return 0;
}

int read_file_to_string(const char* path, std::string& text, size_t maxlen, bool tail) {
  text.clear();
  char* buf = nullptr;
  int retval = read_file_to_buffer(path, buf, maxlen, tail);
  if (retval) return retval;
  text = buf;
  free(buf);
  return 0;
}

bool read_first_line(int fd, char* line, size_t size) {
  if (size == 0) return false;
  ssize_t n = read_at(fd, line, size - 1, 0);
  line[n > 0 ? n : 0] = 0;
  char* end = strchr(line, '\n');
  if (end) *end = 0;
  return line[0] != 0;
}

bool read_first_line(const char* path, char* line, size_t size) {
  if (size) line[0] = 0;
  int fd;
  do {
    fd = open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  bool ok = read_first_line(fd, line, size);
  close(fd);
  return ok;
}
