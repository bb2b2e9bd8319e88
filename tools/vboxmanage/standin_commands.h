// The commands of the stand-in. One invocation: the arguments after the
// global options, the user home with its registry (loaded under the home
// lock), the settings, and the recorded output.
#ifndef CORVANE_TOOLS_VBOXMANAGE_STANDIN_COMMANDS_H_
#define CORVANE_TOOLS_VBOXMANAGE_STANDIN_COMMANDS_H_

#include <memory>
#include <string>
#include <vector>

#include "tools/vboxmanage/standin_model.h"
#include "tools/vboxmanage/standin_output.h"
#include "tools/vboxmanage/standin_profile.h"
#include "tools/vboxmanage/standin_settings.h"

struct INVOCATION {
  std::vector<std::string> args;  // args[0] is the command
  std::string home;
  SETTINGS settings;
  STANDIN_PROFILE profile;  // of settings.version()
  STANDIN_SHAPES shapes;    // of the same, and of the host the settings play
  OUTPUT out;
  REGISTRY reg;
  std::unique_ptr<HOME_LOCK> lock;
  std::string target_uuid;  // machine the command addressed, once known
  int notready_lines = -1;  // fault: showvminfo stops after this many lines
  std::string self_dir;     // folder of this executable (for VBoxHeadless)

  double now() const;
  // Drops the lock, and later takes it again and reloads the registry, so
  // that waits for the VM process do not block everybody.
  void unlock();
  void relock();
  int save() { return reg.save(); }
};

// Runs args (command first); sets inv.out.exit_status.
void run_command(INVOCATION& inv);

// Command groups, in their own sources.
void cmd_list(INVOCATION& inv);
void cmd_showvminfo(INVOCATION& inv);
void cmd_showhdinfo(INVOCATION& inv);
void cmd_createvm(INVOCATION& inv);
void cmd_registervm(INVOCATION& inv);
void cmd_unregistervm(INVOCATION& inv);
void cmd_closemedium(INVOCATION& inv);
void cmd_modifyvm(INVOCATION& inv);
void cmd_storagectl(INVOCATION& inv);
void cmd_storageattach(INVOCATION& inv);
void cmd_bandwidthctl(INVOCATION& inv);
void cmd_sharedfolder(INVOCATION& inv);
void cmd_setextradata(INVOCATION& inv);
void cmd_getextradata(INVOCATION& inv);
void cmd_startvm(INVOCATION& inv);
void cmd_controlvm(INVOCATION& inv);
void cmd_snapshot(INVOCATION& inv);
void cmd_debugvm(INVOCATION& inv);

// Shared helpers of the command sources.

// Finds a machine or prints the not-found block (wording by name or UUID).
MACHINE* find_machine_or_error(INVOCATION& inv, const std::string& arg, const ERROR_SITE& site);
// Machine state as VirtualBox's console names it ("PoweredOff", "Running").
std::string console_state_name(const std::string& state);
// The "already locked for a session" block; true when the write lock
// cannot be had (running VM or a fault-held session).
bool refuse_write_lock(INVOCATION& inv, MACHINE& m, const char* file, int line);
// The value after the option at inv.args[i], with i moved onto it; false,
// after the "Missing argument" error, when the option is the last word.
bool take_option_value(INVOCATION& inv, size_t& i, std::string& out);
bool parse_on_off(const std::string& v, bool& out);
bool parse_int_arg(const std::string& v, long long& out);
std::string machine_state_human(const std::string& state);
// "Linux 2.6 / 3.x (64-bit)" for "Linux26_64"; empty when unknown.
std::string os_type_description(const std::string& id);
std::string canonical_os_type(const std::string& id);
// Device type of storageattach --type: HardDisk, DVD, Floppy.
std::string device_of_attachment_type(const std::string& type);
std::string medium_format_of(const std::string& path);
// Makes the file at an absolute path a known medium with a fresh UUID; a
// hard disk's format follows the file, any other device's is RAW.
MEDIUM* add_medium(INVOCATION& inv, const std::string& location, const std::string& device);
double file_size_mb(const std::string& path);
bool file_exists(const std::string& path);
// The SnapshotName/SnapshotUUID/Current* keys of the machine-readable forms.
void write_snapshot_keys(const MACHINE& m, std::string& out);

#endif  // CORVANE_TOOLS_VBOXMANAGE_STANDIN_COMMANDS_H_
