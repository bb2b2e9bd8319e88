// Building the child's environment for the command runner.
#include "vbox/child_environment.h"

#include <cstring>

std::vector<std::string> child_environment(const char* const* parent) {
  static const char kName[] = "LC_ALL=";
  std::vector<std::string> env;
  for (const char* const* p = parent; p && *p; ++p) {
    if (strncmp(*p, kName, sizeof kName - 1) == 0) continue;
    env.emplace_back(*p);
  }
  env.emplace_back("LC_ALL=C");
  return env;
}
