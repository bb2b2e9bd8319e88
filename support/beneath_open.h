// Reaching a file below a directory that someone else writes (the guest, in
// the shared directory) without ever leaving it: the path is walked one
// component at a time from the directory's descriptor, no symbolic link is
// followed anywhere on the way, and the file at the end must be a regular
// file with a single name. A hard link is refused because its other name
// may be any file of the host on the same file system; a directory link on
// the way because it would lead out of the directory.
#ifndef CORVANE_SUPPORT_BENEATH_OPEN_H_
#define CORVANE_SUPPORT_BENEATH_OPEN_H_

#include <sys/stat.h>

#include <string>

// What became of a look beneath a directory.
enum class BENEATH {
  OK,
  ABSENT,       // no such name, or a component on the way is not a directory
  LINK,         // a symbolic link on the way or at the end
  MANY_NAMES,   // the file has more than one name (a hard link)
  NOT_REGULAR,  // a directory, FIFO, device or socket
  BAD_PATH,     // empty, absolute, or holding a ".." component
  FAILED,       // the system refused for another reason
};

// Why the file was refused, as a phrase for the log; "" for OK and ABSENT.
const char* beneath_fault_text(BENEATH result);

// Opens the directory dir (relative to the working directory or absolute)
// without following a link at its last component. The descriptor, or -1.
int open_directory_nofollow(const char* dir);

// Walks every component of relpath but the last beneath dir_fd ("." and
// empty components are skipped) and gives the descriptor of the directory
// that holds the last one, which the caller closes, and that last name.
BENEATH open_parent_beneath(int dir_fd, const std::string& relpath, int& parent_fd,
                            std::string& leaf);

// Looks at relpath beneath dir_fd without opening the file: OK only for a
// regular file with one name; st (when given) is then filled.
BENEATH stat_beneath(int dir_fd, const std::string& relpath, struct stat* st = nullptr);

// Opens relpath beneath dir_fd for reading. Nothing but a regular file is
// opened (so a FIFO or device is never touched), the open never blocks or
// follows a link, and the opened file is checked again: regular, one name.
// OK with fd set (close-on-exec), else fd is -1.
BENEATH open_file_beneath(int dir_fd, const std::string& relpath, int& fd);

// The opened file is a regular file with exactly one name.
BENEATH check_opened_file(int fd);

#endif  // CORVANE_SUPPORT_BENEATH_OPEN_H_
