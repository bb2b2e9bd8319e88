// A scratch directory for fuzz targets that read real files: made once under
// TMPDIR (so a long run can keep it in memory, e.g. TMPDIR=/dev/shm), made
// the current directory, and removed with everything in it at exit.
#ifndef CORVANE_FUZZ_FUZZ_SCRATCH_H_
#define CORVANE_FUZZ_FUZZ_SCRATCH_H_

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

inline std::string& fuzz_scratch_path() {
  static std::string path;
  return path;
}

inline int fuzz_scratch_remove_one(const char* path, const struct stat*, int, struct FTW*) {
  remove(path);
  return 0;
}

inline void fuzz_scratch_remove() {
  if (fuzz_scratch_path().empty()) return;
  if (chdir("/") != 0) return;
  nftw(fuzz_scratch_path().c_str(), fuzz_scratch_remove_one, 16, FTW_DEPTH | FTW_PHYS);
}

// Aborts when the directory cannot be had: a target writing into whatever
// directory it was started in would litter the source tree.
inline void enter_fuzz_scratch(const char* tag) {
  const char* base = getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/" + tag + ".XXXXXX";
  const char* dir = mkdtemp(&templ[0]);
  if (!dir || chdir(dir) != 0) abort();
  fuzz_scratch_path() = dir;
  atexit(fuzz_scratch_remove);
}

#endif  // CORVANE_FUZZ_FUZZ_SCRATCH_H_
