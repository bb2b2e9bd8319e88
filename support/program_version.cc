// The version line; the commit comes from a header the build writes.
#include "support/program_version.h"

#include <cstdio>

#include "corvane_build_commit.h"

const char* build_commit() { return CORVANE_BUILD_COMMIT; }

std::string version_line(const char* program) {
  char line[256];
  snprintf(line, sizeof line, "%s %d.%d.%d (commit %s)\n", program, kVersionMajor, kVersionMinor,
           kVersionRelease, build_commit());
  return line;
}
