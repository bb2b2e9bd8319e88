// corvane-guest: the program a job's VM image carries to read the init data
// from the floppy and to report progress, trickle-ups and completion to the
// wrapper through the shared folder.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "guest/guest_commands.h"
#include "guest/guest_options.h"
#include "support/program_version.h"

static const char* lookup_env(const char* name) { return getenv(name); }

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (args.size() == 2 && args[1] == "--version") {
    fputs(version_line("corvane-guest").c_str(), stdout);
    return 0;
  }
  for (const auto& a : args) {
    if (a == "-h" || a == "--help") {
      fputs(guest_usage(), stdout);
      return 0;
    }
  }
  GUEST_OPTIONS options;
  std::string bad;
  if (parse_guest_options(args, lookup_env, options, bad) != 0) {
    fprintf(stderr, "corvane-guest: %s\n%s", bad.c_str(), guest_usage());
    return GUEST_USAGE;
  }
  std::string out, err;
  int rc = run_guest_command(options, stdin, out, err);
  // A value the caller never got is a failure too (a full disk, a closed
  // pipe).
  bool printed = fwrite(out.data(), 1, out.size(), stdout) == out.size();
  printed = fflush(stdout) == 0 && printed;
  if (!err.empty()) fprintf(stderr, "corvane-guest: %s", err.c_str());
  if (!printed) {
    fprintf(stderr, "corvane-guest: cannot write the output\n");
    if (rc == GUEST_OK) rc = GUEST_FAILED;
  }
  return rc;
}
