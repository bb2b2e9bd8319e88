// File-system functions the rest of the program uses instead of raw calls:
// type tests, sizes and free space, creating and removing directories,
// deleting, renaming and copying files, and path helpers. Failures come back
// as the negative codes of error_codes.h; nothing here throws, and nothing
// prints except filesystem_space.
#ifndef CORVANE_SUPPORT_FILESYS_H_
#define CORVANE_SUPPORT_FILESYS_H_

#include <sys/types.h>

#include <cstddef>

#include "support/descriptor_io.h"
#include "support/limits.h"

// Path of the last file remove_file_retrying failed to delete. Exported
// under this unmangled name so that crash reports and outside tools can
// find it; written with a bounded copy, never cleared, not synchronised.
extern "C" char tarvo_failed_file[kPathSize];

// How long the retrying operations keep trying, and the longest single
// random pause between two attempts, in seconds.
constexpr double kRetryWindowSeconds = 5;
constexpr double kRetryMaxPauseSeconds = 2;

// Permission bits of every directory make_directory creates (rwxrwx--x),
// whatever the umask.
constexpr mode_t kDirectoryMode = 0771;

// --- Tests; none changes anything. ---

// lstat() succeeds: a dangling symbolic link exists.
bool link_exists(const char* path);
// stat() succeeds and the target is a regular file.
bool is_file(const char* path);
// lstat() succeeds and the path itself is a regular file (a link is not).
bool is_file_nofollow(const char* path);
// lstat() succeeds and the path itself is a directory (a link is not).
bool is_directory(const char* path);
// stat() succeeds and the target is a directory.
bool is_directory_follow(const char* path);
// 1 when the directory holds nothing but "." and "..", and also when it
// cannot be opened; else 0.
int directory_is_empty(const char* path);

// --- Sizes and space. ---

// Size in bytes from stat() (following links). 0, or ERR_NOT_FOUND (-161)
// when stat() fails; size is then left alone.
int file_size(const char* path, double& size);

// Sum of the sizes of the regular files in the directory (links and other
// types count nothing); with recursive set, subdirectories (not links to
// them) are added too. size is set to 0 first. 0, or ERR_OPENDIR (-111)
// when the directory cannot be opened. A subdirectory that cannot be opened
// adds nothing.
int directory_size(const char* path, double& size, bool recursive);

// Total and unprivileged-free bytes of the file system holding path. On
// failure prints the system error prefixed "statvfs" to standard error and
// returns ERR_STATFS (-236); else 0.
int filesystem_space(double& total, double& free_bytes, const char* path);

// --- Creating and removing. ---

// 0 at once when path is a directory (not a link to one). Otherwise creates
// it with kDirectoryMode regardless of the umask: 0, or ERR_MKDIR (-192).
// The bits are set on the new directory afterwards; the process-wide umask
// is never touched.
int make_directory(const char* path);

// Creates every directory named by a component of relpath that is followed
// by '/', below base ("base/x", "base/x/y" for "x/y/z.txt"); a last
// component without '/' names a file and is not created. Returns
// ERR_BUFFER_OVERFLOW (-118) when the two lengths add up to kPathSize or
// more, the first make_directory failure, or 0. Directories already made
// stay on failure.
int make_directory_path(const char* base, const char* relpath);

// rmdir(): 0 or ERR_RMDIR (-227).
int remove_directory(const char* path);

// Deletes a file or link (a dangling link too); 0 when it is gone already. A file briefly held by
// another process is tried again after random pauses of up to
// kRetryMaxPauseSeconds (through sleep_seconds) for kRetryWindowSeconds;
// then the path goes into tarvo_failed_file and ERR_UNLINK (-110) is
// returned. Uses rand().
int remove_file_retrying(const char* path);

// Deletes everything below the directory and keeps the directory. Symbolic
// links are removed as links, never followed. 0 when the directory cannot
// be opened or all went; else the first remove_file_retrying failure, with
// the rest left in place.
int remove_directory_contents(const char* path);

// Creates the file empty when the path does not exist: 0, or -1 when it
// cannot be created. An existing file is left untouched.
int touch_file(const char* path);

// Cuts or extends the file to size bytes: 0 or ERR_TRUNCATE (-218).
int truncate_file(const char* path, double size);

// Changes the file's group when gid is non-zero (owner unchanged): 0, or
// ERR_CHOWN (-223).
int change_group(const char* path, gid_t gid);

// --- Moving and copying. ---

// rename(); when that fails (another file system, a directory as target),
// runs "mv -- from to" directly (no shell, the paths as two arguments) and
// waits for it. 0, or ERR_RENAME (-109) when mv cannot be started or ends
// with a non-zero status.
int rename_file(const char* from, const char* to);

// rename_file, tried again after random pauses like remove_file_retrying
// for kRetryWindowSeconds; 0 or the last failure (-109).
int rename_file_retrying(const char* from, const char* to);

// Copies the bytes of source (read by offset, so a file, not a pipe) to
// destination (created or truncated), then gives the destination the owner,
// group and mode bits of the file that was read (even after a failed write;
// those calls' results are ignored).
// 0; ERR_FOPEN (-108) when either cannot be opened; ERR_FREAD (-104) or
// ERR_FWRITE (-105) when a read or write fails (the partial destination
// stays); ERR_MALLOC (-101) when the copy buffer cannot be had.
int copy_file(const char* source, const char* destination);

// Copies the regular file source to destination, which must not exist
// yet: a name already there, a symbolic link (even a dangling one)
// included, is never opened or written through. The copy is created with
// the source's permission bits (0777 of them), whatever the umask. 0;
// ERR_FOPEN (-108) when the source is not a readable regular file or the
// destination cannot be created new; ERR_FREAD (-104), ERR_FWRITE (-105) or
// ERR_MALLOC (-101) as copy_file, and then the partial copy is removed.
int copy_file_new(const char* source, const char* destination);
// The same with the destination named relative to the directory dir_fd
// (AT_FDCWD for the working directory).
int copy_file_new_at(const char* source, int dir_fd, const char* destination);

// --- Paths. ---

// The working directory into a buffer of kPathSize bytes: 0, or
// ERR_NOT_FOUND (-161) when it cannot be had (the buffer is then empty).
int current_directory(char* buffer);

// The working directory, then '/' and relpath when relpath is non-empty,
// cut to fit size bytes. 0, ERR_NOT_FOUND (-161) when the working directory
// cannot be had, or ERR_BUFFER_OVERFLOW (-118) when the text was cut.
int absolute_path(const char* relpath, char* output, size_t size = kPathSize);

#endif  // CORVANE_SUPPORT_FILESYS_H_
