// Resolution of logical file names through soft-link files.
#include "support/logical_name.h"

#include <unistd.h>

#include "support/error_codes.h"
#include "support/file_open.h"
#include "support/file_read.h"
#include "support/regular_file.h"
#include "support/text_helpers.h"
#include "support/xml_line.h"

// Reads the first line of a regular file into line; false when the name is
// a symbolic link (used as it is) or cannot be read. The file may be
// anything the project or someone else put there (a FIFO would block an
// ordinary open for ever), so it is opened without blocking, regular files
// only, and only the line's worth of it is read.
static bool soft_link_line(const char* name, char* line, size_t size) {
  if (is_symlink(name)) return false;
  int fd;
  if (open_regular_file(name, LINKS::REFUSE, fd) != 0) return false;
  bool ok = read_first_line(fd, line, size);
  close(fd);
  return ok;
}

int tarvo_resolve_logical_name(const char* name, char* dst, size_t size) {
  if (!name) return ERR_NULL;
  bounded_copy(dst, name, size);
  char line[kSoftLinkLineSize];
  if (soft_link_line(name, line, sizeof(line))) parse_line_str(line, "<soft_link>", dst, size);
  return 0;
}

int tarvo_resolve_logical_name(const char* name, std::string& dst) {
  if (!name) return ERR_NULL;
  dst = name;
  char line[kSoftLinkLineSize];
  if (soft_link_line(name, line, sizeof(line))) parse_line_str(line, "<soft_link>", dst);
  return 0;
}
