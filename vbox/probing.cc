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
#include "vbox/kvm_host.h"
#include "vbox/vbox_machine.h"
#include "vbox/version_profile.h"

namespace {

bool contains(const std::string& text, const char* word) {
  return text.find(word) != std::string::npos;
}

// VirtualBox's own choice of its per-user directory when VBOX_USER_HOME is
// not set: the old ~/.VirtualBox while it exists (an installation that
// started before 4.3 keeps it), otherwise the XDG configuration folder.
std::string default_user_home(const char* home, const char* xdg_config_home) {
  std::string legacy = std::string(home) + "/.VirtualBox";
  if (is_directory_follow(legacy.c_str())) return legacy;
  std::string config = xdg_config_home && *xdg_config_home ? std::string(xdg_config_home)
                                                            : std::string(home) + "/.config";
  return config + "/VirtualBox";
}

// The warning the Linux wrapper prints before every answer when the
// kernel driver is missing, in the wording of the packager who built the
// installation, and the remedy that wording points to.
struct KERNEL_DRIVER_WARNING {
  const char* first_line;
  // A text that only this packager's warning holds ("" for none).
  const char* packager_mark;
  const char* advice;
};

// Looked for in order: the first whose line and mark are there decides.
const KERNEL_DRIVER_WARNING kKernelDriverWarnings[] = {
    // RPM Fusion keeps Oracle's first line, but the module comes from its
    // akmod package, which rebuilds it for the running kernel.
    {"WARNING: The vboxdrv kernel module is not loaded.", "akmod-VirtualBox",
     "Please install akmod-VirtualBox and the kernel-devel package of the running kernel, "
     "then load the vboxdrv kernel module."},
    // Debian and Ubuntu build the module with DKMS.
    {"WARNING: The character device /dev/vboxdrv does not exist.", "",
     "Please install the virtualbox-dkms package and the headers of the running kernel."},
    {"WARNING: The vboxdrv kernel module is not loaded.", "",
     "Please update/recompile VirtualBox kernel drivers."},
};

const KERNEL_DRIVER_WARNING* kernel_driver_warning(const std::string& output) {
  for (const KERNEL_DRIVER_WARNING& w : kKernelDriverWarnings) {
    if (contains(output, w.first_line) && contains(output, w.packager_mark)) return &w;
  }
  return nullptr;
}

}  // namespace

int VBOX_MACHINE::initialize() {
  // The record is large; it stays off the stack.
  std::unique_ptr<APP_INIT_DATA> aid(new APP_INIT_DATA);
  tarvo_copy_init_data(*aid);

  const char* user_home = getenv("VBOX_USER_HOME");
  const char* home = getenv("HOME");
  bool home_chosen_by_us = !user_home && home && !aid->using_sandbox;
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
  use_version_output(output);
  // Where VirtualBox keeps its service log without VBOX_USER_HOME depends
  // on its version, which is known only now.
  if (home_chosen_by_us && profile.xdg_user_home) {
    virtualbox_home_directory = default_user_home(home, getenv("XDG_CONFIG_HOME"));
  }
  return retval;
}

void VBOX_MACHINE::use_version_output(const std::string& output) {
  virtualbox_version.clear();
  for (char c : output) {
    if (c != '\r' && c != '\n') virtualbox_version += c;
  }
  profile = vbox_profile_from_output(output);
}

bool VBOX_MACHINE::virtualbox_newer_than(int major, int minor, int release) {
  return profile.known && version_newer_than(profile.version, major, minor, release);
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
  const KERNEL_DRIVER_WARNING* warning = kernel_driver_warning(output);
  if (warning) {
    char prefix[kStringSize];
    timestamp_prefix(prefix, sizeof prefix);
    log_line("%s\n%s WARNING: %s\n", warning->first_line, prefix, warning->advice);
    message = warning->advice;
    ok = false;
  }
  return ok;
}

namespace {

// Where the pack's block starts in `list extpacks` output, or npos.
size_t extension_pack_block(const std::string& output, const VBOX_PROFILE& profile) {
  size_t at = output.find(profile.extension_pack_name);
  if (at == std::string::npos && *profile.extension_pack_other_name) {
    at = output.find(profile.extension_pack_other_name);
  }
  return at;
}

// The pack's "Version:" value after its name; false when there is none.
bool extension_pack_version(const std::string& output, size_t block, VBOX_VERSION& version) {
  size_t at = output.find("\nVersion:", block);
  if (at == std::string::npos) return false;
  size_t value = output.find_first_not_of(" \t", at + 9);
  if (value == std::string::npos) return false;
  return parse_vbox_version(output.substr(value), version);
}

std::string version_text(const VBOX_VERSION& v) {
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.release);
}

}  // namespace

bool VBOX_MACHINE::has_extension_pack() {
  VBM_COMMAND command;
  command.fixed("list extpacks");
  std::string output;
  if (vbm_popen(command, output, "extpack detection", false, false, true) != 0) return false;
  if (!contains(output, "VBoxVRDP")) return false;
  return extension_pack_block(output, profile) != std::string::npos;
}

bool VBOX_MACHINE::remote_desktop_offered() {
  VBM_COMMAND command;
  command.fixed("list extpacks");
  std::string output;
  bool listed = vbm_popen(command, output, "extpack detection", false, false, true) == 0;
  size_t block = listed ? extension_pack_block(output, profile) : std::string::npos;
  bool pack = block != std::string::npos && contains(output, "VBoxVRDP");
  VBOX_VERSION pack_version;
  // A pack older than VirtualBox was reported to keep VMs from starting;
  // its server is not relied on.
  if (block != std::string::npos && profile.known &&
      extension_pack_version(output, block, pack_version) &&
      version_newer_than(profile.version, pack_version.major, pack_version.minor,
                         pack_version.release)) {
    if (profile.remote_desktop_in_base) {
      log_line("NOTE: The extension pack (%s) is older than VirtualBox (%s); the remote desktop is "
               "VirtualBox's own, but please update or remove the extension pack.\n",
               version_text(pack_version).c_str(), version_text(profile.version).c_str());
    } else {
      log_line("NOTE: The extension pack (%s) is older than VirtualBox (%s); remote desktop not "
               "enabled until the extension pack is updated.\n",
               version_text(pack_version).c_str(), version_text(profile.version).c_str());
    }
    return profile.remote_desktop_in_base;
  }
  if (pack) return true;
  if (profile.remote_desktop_in_base) {
    log_line("The remote desktop is part of this VirtualBox; no extension pack is needed.\n");
    return true;
  }
  log_line("Required extension pack not installed, remote desktop not enabled.\n");
  return false;
}

bool VBOX_MACHINE::check_kvm_host(std::string& reason) {
  KVM_VERDICT verdict = kvm_verdict(profile, read_kvm_host(host_root_from_environment()));
  if (!verdict.can_start) reason = verdict.reason;
  return verdict.can_start;
}

bool VBOX_MACHINE::slot_directory(std::string& path) {
  // A whole path buffer, not a record string: a slot directory deeper than
  // 255 bytes must not read as "no directory", which would put every slot
  // file at the file system's root.
  char buf[kPathSize];
  path = getcwd(buf, sizeof buf) ? buf : "";
  return !path.empty();
}
