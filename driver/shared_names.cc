// Checks on the job file's names of shared-directory files.
#include "driver/shared_names.h"

#include <cstdio>
#include <cstring>

#include "support/error_codes.h"
#include "support/timestamp_prefix.h"
#include "vbox/vbox_machine.h"

const char* shared_name_fault(const std::string& name) {
  if (name.empty()) return "the name is empty";
  if (name == "." || name == "..") return "the name is '.' or '..'";
  // A name with a '/' would lead out of the directory or below it.
  if (name.find('/') != std::string::npos) return "the name holds a '/'";
  // A NUL inside would make the path name a different file than checked.
  if (name.find('\0') != std::string::npos) return "the name holds a NUL byte";
  return nullptr;
}

int check_shared_name(const std::string& name) {
  return shared_name_fault(name) ? ERR_BAD_FILE_NAME : 0;
}

bool shared_path(const std::string& name, char* buf, size_t size) {
  if (!buf || size == 0) return false;
  buf[0] = '\0';
  if (check_shared_name(name)) return false;
  int n = snprintf(buf, size, "%s/%s", kSharedDirectory, name.c_str());
  if (n < 0 || static_cast<size_t>(n) >= size) {
    buf[0] = '\0';
    return false;
  }
  return true;
}

namespace {

// The error text of ERR_BAD_FILE_NAME names only an empty name and '..',
// so the line gives the fault itself.
bool refuse(const char* element, const std::string& name) {
  const char* fault = shared_name_fault(name);
  if (!fault) return false;
  log_line("NOTE: ignoring %s '%s' of the job file: %s\n", element, name.c_str(), fault);
  return true;
}

void drop_from(std::vector<std::string>& names, const char* element) {
  std::vector<std::string> kept;
  for (const std::string& name : names) {
    if (!refuse(element, name)) kept.push_back(name);
  }
  names.swap(kept);
}

}  // namespace

void drop_refused_shared_names(VBOX_MACHINE& vm) {
  drop_from(vm.copy_to_shared, "copy_to_shared");
  drop_from(vm.trickle_trigger_files, "trickle_trigger_file");
  // An empty completion trigger means there is none; only a set one is
  // checked.
  if (!vm.completion_trigger_file.empty() &&
      refuse("completion_trigger_file", vm.completion_trigger_file)) {
    vm.completion_trigger_file.clear();
  }
}
