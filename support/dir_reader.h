// Directory scanning: the next real entry of an open stream, and a scanner
// that owns its stream and hides dot files.
#ifndef CORVANE_SUPPORT_DIR_READER_H_
#define CORVANE_SUPPORT_DIR_READER_H_

#include <dirent.h>

#include <cstddef>
#include <string>

// Reads entries of dir until one that is neither "." nor ".." and copies
// its name into name (cut to size - 1 bytes) unless name is null. 0, or
// ERR_READDIR (-143) when the directory has no more entries.
int next_directory_entry(char* name, DIR* dir, size_t size);

// One open directory stream, or none when the open failed. Closes the
// stream when destroyed. Not copyable; use from one thread at a time.
struct DIR_READER {
  explicit DIR_READER(const char* path);
  ~DIR_READER();
  DIR_READER(const DIR_READER&) = delete;
  DIR_READER& operator=(const DIR_READER&) = delete;

  // The name of the next entry that does not begin with '.' (so hidden
  // files are skipped as well as "." and ".."); false when no stream is
  // open or at the end.
  bool next(std::string& name);

  DIR* dirp;
};

#endif  // CORVANE_SUPPORT_DIR_READER_H_
