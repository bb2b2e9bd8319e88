// Directory scanning over readdir().
#include "support/dir_reader.h"

#include "support/error_codes.h"
#include "support/text_helpers.h"

int next_directory_entry(char* name, DIR* dir, size_t size) {
  for (;;) {
    struct dirent* entry = readdir(dir);
    // A null from readdir ends the scan whether it means the end or a read error.
    if (!entry) return ERR_READDIR;
    const char* n = entry->d_name;
    // Matches exactly "." and "..", so names such as ".hidden" or "..x" are still returned.
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    if (name) bounded_copy(name, n, size);
    return 0;
  }
}

DIR_READER::DIR_READER(const char* path) : dirp(opendir(path)) {}

DIR_READER::~DIR_READER() {
  // The stream is null when opendir failed, and closedir needs a real one.
  if (dirp) closedir(dirp);
}

bool DIR_READER::next(std::string& name) {
  if (!dirp) return false;
  for (;;) {
    struct dirent* entry = readdir(dirp);
    if (!entry) return false;
    if (entry->d_name[0] == '.') continue;
    name = entry->d_name;
    return true;
  }
}
