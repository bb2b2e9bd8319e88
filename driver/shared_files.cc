// The guest's files in the shared directory, taken only when they are
// plainly its own.
#include "driver/shared_files.h"

#include <unistd.h>

#include <vector>

#include "driver/shared_names.h"
#include "support/timestamp_prefix.h"

// Entries are keyed by name alone, so two callers that use different words in what for the same
// file share one record, and the second is silent while the fault stays the same. A changed fault
// replaces the entry and is logged.
void SHARED_REFUSALS::refused(const char* what, const std::string& name, BENEATH fault) {
  auto at = logged_.find(name);
  if (at != logged_.end() && at->second == fault) return;
  logged_[name] = fault;
  log_line("NOTE: ignoring the %s '%s' in the shared directory: %s.\n", what, name.c_str(),
           beneath_fault_text(fault));
}

SHARED_REFUSALS& process_shared_refusals() {
  static SHARED_REFUSALS refusals;
  return refusals;
}

// Works on the text only: ".." is not resolved, so "shared/../init_data.xml" gives true with
// "../init_data.xml" below. The caller must still open the result beneath the directory.
bool path_in_shared(const std::string& path, std::string& below) {
  below.clear();
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(start, slash - start);
    start = slash + 1;
    // Skips "." and the empty parts that doubled slashes leave. An empty part ending at position 0
    // means a leading slash or an empty path, and both are refused.
    if (part.empty() || part == ".") {
      // An absolute path is not the slot's.
      if (part.empty() && slash == 0) return false;
      continue;
    }
    if (part != kSharedDirectory) return false;
    while (start < path.size() && path[start] == '/') ++start;
    // For "shared" or "shared/" below stays empty although the answer is true.
    if (start < path.size()) below = path.substr(start);
    return true;
  }
  return false;
}

namespace {

BENEATH settle(BENEATH result, const char* what, const std::string& below,
               SHARED_REFUSALS& refusals) {
  // ABSENT clears the record too, so a bad file that is removed and comes back is logged again.
  if (result == BENEATH::OK || result == BENEATH::ABSENT) {
    refusals.cleared(below);
  } else {
    refusals.refused(what, below, result);
  }
  return result;
}

}  // namespace

BENEATH open_shared_file(const std::string& below, const char* what, SHARED_REFUSALS& refusals,
                         int& fd) {
  fd = -1;
  int shared = open_directory_nofollow(kSharedDirectory);
  // Returns before settle, so earlier refusals stay on record while the directory cannot be
  // opened.
  if (shared < 0) return BENEATH::ABSENT;
  BENEATH result = open_file_beneath(shared, below, fd);
  close(shared);
  return settle(result, what, below, refusals);
}

BENEATH look_at_shared_file(const std::string& below, const char* what, SHARED_REFUSALS& refusals) {
  int shared = open_directory_nofollow(kSharedDirectory);
  if (shared < 0) return BENEATH::ABSENT;
  BENEATH result = stat_beneath(shared, below);
  close(shared);
  return settle(result, what, below, refusals);
}
