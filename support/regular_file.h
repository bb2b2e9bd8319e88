// Reading a file whose name, or whose content, comes from someone else (the
// job, the guest in the shared directory): it may have been replaced by a
// FIFO, a device, a link to either, or a huge or growing file. Opening never
// blocks, anything but a regular file is refused, and no more than a given
// number of bytes is read, so none of these can hold or spin the program.
#ifndef CORVANE_SUPPORT_REGULAR_FILE_H_
#define CORVANE_SUPPORT_REGULAR_FILE_H_

#include <cstddef>
#include <string>

// How a name may be reached.
enum class LINKS { FOLLOW, REFUSE };

// Opens path for reading without blocking (O_NONBLOCK) and, with
// LINKS::REFUSE, without following a symbolic link at its last component.
// 0 with fd set (close-on-exec); ERR_FOPEN (-108) when it cannot be opened
// or is not a regular file.
int open_regular_file(const char* path, LINKS links, int& fd);

// Reads at most max_bytes of the regular file into text (emptied first): its
// first bytes, or with tail its last ones. 0; ERR_FOPEN (-108) as above;
// ERR_READ (-102) when reading fails (text is then empty).
int read_regular_file(const char* path, LINKS links, size_t max_bytes, bool tail,
                      std::string& text);

// The same read from a descriptor already open (and left open).
int read_open_file(int fd, size_t max_bytes, bool tail, std::string& text);

#endif  // CORVANE_SUPPORT_REGULAR_FILE_H_
