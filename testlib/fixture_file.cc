// Locating and reading the shared test documents.
#include "testlib/fixture_file.h"

#include <cstdio>
#include <cstdlib>

std::string fixture_path(const char* name) {
  const char* src = getenv("CORVANE_SOURCE_DIR");
  std::string root;
  if (src && *src) {
    root = src;
  } else {
    // This file sits one folder below the source root.
    root = __FILE__;
    root = root.substr(0, root.rfind('/')) + "/..";
  }
  return root + "/testlib/fixtures/" + name;
}

std::string read_fixture(const char* name) {
  std::string text;
  FILE* f = fopen(fixture_path(name).c_str(), "rb");
  if (!f) return text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) text.append(buf, n);
  fclose(f);
  return text;
}
