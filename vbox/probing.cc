// Finding out about the VirtualBox installation: its per-user home, its
// version, whether the hypervisor answers with its kernel module loaded,
// and whether the remote-desktop extension pack is there.
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <string>

#include "runtime/app_init_data.h"
#include "runtime/init_data_access.h"
#include "support/file_open.h"
#include "support/filesys.h"
#include "support/limits.h"
#include "support/timestamp_prefix.h"
#include "vbox/vbox_machine.h"

namespace {

// Reads "%d.%d.%d" from the front of text, clamping values that do not fit
// an int. False when fewer than three numbers are there.
bool read_version(const char* text, int numbers[3]) {
  const char* p = text;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (*p != '.') return false;
      ++p;
    }
    char* end = nullptr;
    long v = strtol(p, &end, 10);
    if (end == p) return false;
    if (v > INT_MAX) v = INT_MAX;
    if (v < INT_MIN) v = INT_MIN;
    numbers[i] = static_cast<int>(v);
    p = end;
  }
  return true;
}

bool contains(const std::string& text, const char* word) {
  return text.find(word) != std::string::npos;
}

}  // namespace

int VBOX_MACHINE::initialize() {
  // The record is large; it stays off the stack.
  std::unique_ptr<APP_INIT_DATA> aid(new APP_INIT_DATA);
  tarvo_copy_init_data(*aid);

  const char* user_home = getenv("VBOX_USER_HOME");
  const char* home = getenv("HOME");
  if (user_home) {
    virtualbox_home_directory = user_home;
  } else if (home) {
    virtualbox_home_directory = std::string(home) + "/.VirtualBox";
  }
  // A sandboxed client runs us as a user whose home is not ours to use;
  // VirtualBox then keeps its data beside the project, and every later
  // VBoxManage learns where through the environment.
  if (aid->using_sandbox || !home) {
    virtualbox_home_directory = std::string(aid->project_dir) + "/../virtualbox";
    if (!path_exists(virtualbox_home_directory)) {
      make_directory(virtualbox_home_directory.c_str());
    }
    if (setenv("VBOX_USER_HOME", virtualbox_home_directory.c_str(), 1) != 0) {
      log_line("Failed to modify the VBOX_USER_HOME path.\n");
    }
  }

  VBM_COMMAND command;
  command.fixed("--version ");
  std::string output;
  int retval = vbm_popen(command, output, "version check", true, true, true);
  virtualbox_version.clear();
  for (char c : output) {
    if (c != '\r' && c != '\n') virtualbox_version += c;
  }
  return retval;
}

bool VBOX_MACHINE::virtualbox_newer_than(int major, int minor, int release) {
  int v[3];
  if (!read_version(virtualbox_version.c_str(), v)) return false;
  if (v[0] != major) return v[0] > major;
  if (v[1] != minor) return v[1] > minor;
  return v[2] > release;
}

bool VBOX_MACHINE::check_host_info(std::string& message) {
  bool ok = false;
  VBM_COMMAND command;
  command.fixed("list hostinfo ");
  std::string output;
  if (vbm_popen(command, output, "host info", true, true, true) == 0) ok = true;

  if (output.empty()) {
    log_line("WARNING: Communication with VM Hypervisor failed. (Possibly Out of Memory).\n");
    message = "Communication with VM Hypervisor failed. (Possibly Out of Memory).";
    ok = false;
  }
  if (!contains(output, "Processor count:")) {
    log_line("WARNING: Communication with VM Hypervisor failed.\n");
    message = "Communication with VM Hypervisor failed.";
    ok = false;
  }
  if (contains(output, "WARNING: The vboxdrv kernel module is not loaded.")) {
    char prefix[kStringSize];
    timestamp_prefix(prefix, sizeof prefix);
    log_line("WARNING: The vboxdrv kernel module is not loaded.\n"
             "%s WARNING: Please update/recompile VirtualBox kernel drivers.\n",
             prefix);
    message = "Please update/recompile VirtualBox kernel drivers.";
    ok = false;
  }
  return ok;
}

bool VBOX_MACHINE::has_extension_pack() {
  VBM_COMMAND command;
  command.fixed("list extpacks");
  std::string output;
  if (vbm_popen(command, output, "extpack detection", false, false, true) != 0) return false;
  return contains(output, "Oracle VM VirtualBox Extension Pack") && contains(output, "VBoxVRDP");
}

bool VBOX_MACHINE::slot_directory(std::string& path) {
  // A whole path buffer, not a record string: a slot directory deeper than
  // 255 bytes must not read as "no directory", which would put every slot
  // file at the file system's root.
  char buf[kPathSize];
  path = getcwd(buf, sizeof buf) ? buf : "";
  return !path.empty();
}
