// Writing the program's own files in the slot directory. Others can write
// there too (the project's other programs, a task gone wrong, the client's
// user), so a symbolic link, a FIFO, a directory or a second name of some
// other file may sit at any of our names. A file is created or replaced
// without following a link at its last component; whatever other than a
// plain file of its own sits at the name is replaced, or refused when it
// cannot be (a directory), with a log line, and never written through.
// Modes are set explicitly, whatever the umask.
#ifndef CORVANE_SUPPORT_SLOT_FILE_H_
#define CORVANE_SUPPORT_SLOT_FILE_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdio>

#include "support/timestamp_prefix.h"

// Owner read-write, group and others read only: the client (possibly
// another user of the same group) reads these files, nobody else writes
// them.
constexpr mode_t kSlotFileMode = 0644;

// How the slot-file functions report what they found at a name: a
// printf-like line writer that adds its own prefix (log_line for the
// driver and the controller, log_message for the runtime).
typedef void (*SLOT_FILE_LOG)(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Opens path for writing, creating it when missing. flags adds O_APPEND,
// O_TRUNC or O_RDWR (reading as well); the truncation happens only once the
// name is known to be a plain file with no other name. A symbolic link,
// FIFO, socket or device at the name, or a file with a second name (a hard
// link), is unlinked and a new file made in its place, with a log line; a
// directory, or a name that cannot be unlinked, is refused with a log line.
// The file's permission bits are set to mode when this process owns it.
// Returns the descriptor (close-on-exec, blocking), or ERR_FOPEN with errno
// set.
int open_slot_file(const char* path, int flags, mode_t mode, SLOT_FILE_LOG log = log_line);

// open_slot_file as a stdio stream: appending when append is set, else
// truncated. Null on failure.
FILE* open_slot_stream(const char* path, bool append, mode_t mode, SLOT_FILE_LOG log = log_line);

// Replaces path whole with size bytes of data. They are written to path +
// ".tmp" (any old object there removed first, then made afresh,
// exclusively), flushed to disk when sync is set, and the file is renamed
// over path; so path holds either its old content or all of the new, and
// whatever sat at path (a link, a FIFO) is replaced without being written
// through, with a log line when it was not a plain file. Returns 0;
// ERR_FOPEN when the temporary file cannot be made (a directory at its
// name, logged); ERR_FWRITE when the bytes cannot be written; ERR_RENAME
// when the rename fails (a directory at path, logged). The temporary file
// never outlives a failure.
int replace_slot_file(const char* path, const char* data, size_t size, mode_t mode, bool sync,
                      SLOT_FILE_LOG log = log_line);

#endif  // CORVANE_SUPPORT_SLOT_FILE_H_
