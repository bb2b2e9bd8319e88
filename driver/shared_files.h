// Reading what the guest wrote in the "shared" directory. Every such file is
// reached beneath the directory without following a link on the way, and
// only a regular file with a single name is taken (support/beneath_open.h).
// A refused file is logged once, not on every look, and otherwise ignored.
#ifndef CORVANE_DRIVER_SHARED_FILES_H_
#define CORVANE_DRIVER_SHARED_FILES_H_

#include <map>
#include <string>

#include "support/beneath_open.h"

// Which names were refused, and why, since they were last fine or absent.
class SHARED_REFUSALS {
 public:
  // Logs "NOTE: ignoring the <what> '<name>' in the shared directory: <why>."
  // unless the name stands refused for the same reason already.
  void refused(const char* what, const std::string& name, BENEATH fault);
  // The name is fine or absent again: a later refusal is news.
  void cleared(const std::string& name) { logged_.erase(name); }

 private:
  std::map<std::string, BENEATH> logged_;
};

// The refusals of this process.
SHARED_REFUSALS& process_shared_refusals();

// When path (relative to the slot directory) lies in the shared directory,
// its part below it into below and true: "shared/x", "./shared//a/x".
bool path_in_shared(const std::string& path, std::string& below);

// Opens below (a path under the shared directory) for reading; OK with fd
// set. A refusal is logged once as the file of what; a missing file or
// directory is ABSENT, with nothing logged.
BENEATH open_shared_file(const std::string& below, const char* what, SHARED_REFUSALS& refusals,
                         int& fd);

// Looks at below the same way without opening it.
BENEATH look_at_shared_file(const std::string& below, const char* what, SHARED_REFUSALS& refusals);

#endif  // CORVANE_DRIVER_SHARED_FILES_H_
