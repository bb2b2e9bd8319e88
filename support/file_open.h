// Existence tests and the stdio open with retries through which every file
// of the program is opened.
#ifndef CORVANE_SUPPORT_FILE_OPEN_H_
#define CORVANE_SUPPORT_FILE_OPEN_H_

#include <cstdio>
#include <string>

// True when stat() succeeds; follows symbolic links.
bool path_exists(const char* path);
inline bool path_exists(const std::string& path) { return path_exists(path.c_str()); }

// True when lstat() succeeds and the path is a symbolic link.
bool is_symlink(const char* path);
inline bool is_symlink(const std::string& path) { return is_symlink(path.c_str()); }

// Number of retries after a failed open before open_file_retrying gives up.
constexpr int kOpenRetries = 5;

// fopen with retries. A read mode on a missing path returns null at once.
// Every failure costs one random delay of up to 1 s (through
// sleep_seconds); only an open interrupted by a signal is tried again, at
// most kOpenRetries times. The returned stream has close-on-exec set, so
// child processes never inherit it; the caller closes it. Null on failure,
// with errno from the last attempt.
FILE* open_file_retrying(const char* path, const char* mode);
inline FILE* open_file_retrying(const std::string& path, const char* mode) {
  return open_file_retrying(path.c_str(), mode);
}

#endif  // CORVANE_SUPPORT_FILE_OPEN_H_
