// The build's program folder for process-running tests.
#include "testlib/bin_dir.h"

#include <unistd.h>

#include <cstdlib>

// Resolves the folder from the environment first, then from the /proc/self/exe link, and falls
// back to "bin" when that link cannot be read.
std::string build_bin_dir() {
  const char* dir = getenv("CORVANE_BIN_DIR");
  if (dir && *dir) return dir;
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "bin";
  // readlink writes no terminating NUL, so n must set the length.
  std::string path(self, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}
