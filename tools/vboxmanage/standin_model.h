// What the stand-in keeps between invocations: the registry of machines and
// media in the user home, each machine's settings file, and the lock that
// makes read-modify-write cycles of overlapping invocations safe.
#ifndef CORVANE_TOOLS_VBOXMANAGE_STANDIN_MODEL_H_
#define CORVANE_TOOLS_VBOXMANAGE_STANDIN_MODEL_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/vboxmanage/kv_file.h"

constexpr int kNicCount = 8;

struct STORAGE_CONTROLLER {
  std::string name;
  std::string bus;   // ide, sata, scsi, floppy, sas
  std::string type;  // PIIX4, IntelAhci, I82078, ...
  int port_count = 2;
  int instance = 0;
  bool host_io_cache = true;
  bool bootable = true;
};

struct ATTACHMENT {
  std::string controller;
  int port = 0;
  int device = 0;
  std::string type;  // hdd, dvddrive, fdd
  std::string medium_uuid;  // "" for an empty drive
  // Copies of the medium's registry entry, so that a settings file
  // registered again brings its media back (the per-machine media registry).
  std::string location, format;
};

struct NAT_RULE {
  std::string name, proto, host_ip, guest_ip;
  int host_port = 0;
  int guest_port = 0;
};

struct NIC {
  std::string attachment = "none";  // none, nat, bridged, hostonly, intnet
  std::string type = "Am79C973";
  std::string mac;
  bool cable = true;
  int speed = 0;
  bool dns_proxy = false;
  std::string bandwidth_group;
  std::vector<NAT_RULE> rules;
};

struct SHARED_FOLDER {
  std::string name, host_path;
  bool readonly = false;
  bool automount = false;
  bool transient = false;
};

struct BANDWIDTH_GROUP {
  std::string name, type;  // type Disk or Network
  long long limit = 0;     // bytes per second
};

struct SNAPSHOT {
  std::string uuid, name, description, parent;
  double time_stamp = 0;
  bool online = false;    // taken with a running or paused VM: restores to saved
  double guest_time = 0;  // guest progress at the moment of the snapshot
};

struct MACHINE {
  std::string uuid;  // without braces
  std::string name;
  std::string ostype = "Other";
  std::string settings_file;
  std::string description;
  bool accessible = true;

  int memory = 128;
  int vram = 8;
  int cpus = 1;
  int cpu_cap = 100;
  bool acpi = true;
  bool ioapic = false;
  bool hwvirtex = true;
  bool pae = false;
  std::string boot[4] = {"floppy", "dvd", "disk", "none"};
  NIC nics[kNicCount];
  bool usb = false;
  bool ehci = false;
  bool uart[2] = {false, false};
  bool lpt[2] = {false, false};
  std::string audio = "none";
  std::string clipboard = "disabled";
  std::string draganddrop = "disabled";
  bool vrde = false;
  std::string vrde_port = "3389";
  std::string vrde_extpack;
  std::string vrde_authtype = "null";
  std::string vrde_authlib = "VBoxAuth";
  std::vector<STORAGE_CONTROLLER> controllers;
  std::vector<ATTACHMENT> attachments;
  std::vector<SHARED_FOLDER> shared_folders;
  std::vector<BANDWIDTH_GROUP> bandwidth_groups;
  std::vector<SNAPSHOT> snapshots;  // in creation order; the tree is in parent
  std::string current_snapshot;
  std::vector<std::pair<std::string, std::string>> extra_data;

  // Run-time state, kept here because there is no service process.
  std::string state = "poweroff";
  double state_change_time = 0;
  pid_t vm_pid = 0;
  long long vm_pid_start = 0;  // start time of vm_pid (/proc), guards against reuse
  std::string session_type;
  std::string state_file;       // saved-state file while saved
  double start_guest_time = 0;  // where the guest resumes at the next start
  std::string powerup_error;    // set by the VM process when it fails to power up
  double stats_rx_offset = 0;   // debugvm --reset
  double stats_tx_offset = 0;
  std::string sticky_state;  // shown instead of state while sticky_calls allows
  int sticky_calls = 0;      // 0 = for ever
  int locked_calls = 0;      // write-lock commands refused while > 0

  std::string folder() const;  // directory of the settings file
  std::string log_folder() const { return folder() + "/Logs"; }
  std::string snapshot_folder() const { return folder() + "/Snapshots"; }
  const STORAGE_CONTROLLER* find_controller(const std::string& ctl) const;
  const SNAPSHOT* find_snapshot(const std::string& name_or_uuid) const;
  const SNAPSHOT* snapshot_by_uuid(const std::string& uuid) const;
  void set_state(const std::string& new_state, double now);
  // The state callers see: a sticky state wins while it lasts.
  std::string visible_state() const;
};

struct MEDIUM {
  std::string uuid, location;
  std::string device;  // HardDisk, DVD, Floppy
  std::string format;  // VDI, VMDK, VHD, RAW
};

struct MACHINE_ENTRY {
  std::string uuid, settings_file;
};

// The whole world as one invocation sees it.
struct REGISTRY {
  std::string home;
  std::vector<MACHINE_ENTRY> entries;
  std::vector<MACHINE> machines;  // one per entry, in entry order
  std::vector<MEDIUM> media;
  long long call_counter = 0;
  // Calls matched per fault rule, keyed by the rule's text, so that an
  // edited rule starts counting afresh.
  std::vector<std::pair<std::string, long long>> rule_hits;
  long long& hits_of(const std::string& rule_text);

  int load(const std::string& home_dir);
  int save();
  int save_machine(const MACHINE& m);

  MACHINE* find_machine(const std::string& name_or_uuid);
  MEDIUM* find_medium_by_location(const std::string& path, const std::string& device);
  MEDIUM* find_medium(const std::string& path_or_uuid, const std::string& device);
  // Names of machines that use a medium.
  std::vector<const MACHINE*> users_of(const std::string& medium_uuid) const;
  // Marks machines whose VM process vanished as aborted (as the stand-in's
  // version names it); returns true if any.
  bool reap_dead_sessions(double now, const std::string& version);
};

// VBOX_USER_HOME, else $HOME/.VirtualBox, or from 4.3 (by VBOXSIM_VERSION)
// the XDG configuration folder's VirtualBox when $HOME/.VirtualBox does not
// exist; created when missing.
std::string resolve_user_home();

// An flock on the home's lock file, held for the life of the object.
struct HOME_LOCK {
  explicit HOME_LOCK(const std::string& home);
  ~HOME_LOCK();
  HOME_LOCK(const HOME_LOCK&) = delete;
  HOME_LOCK& operator=(const HOME_LOCK&) = delete;
  void release();
  void acquire();
  int fd = -1;
  std::string path;
};

// Machine (de)serialisation for the settings file.
void machine_to_kv(const MACHINE& m, KV_FILE& kv);
void machine_from_kv(const KV_FILE& kv, MACHINE& m);
int load_machine_file(const std::string& path, MACHINE& m);

// A machine name made fit for a file name, as VirtualBox does when it
// composes the machine folder: characters a file name cannot hold become
// '_', and "." or ".." cannot climb out of the folder.
std::string sanitise_file_name(const std::string& name);

std::string new_uuid();
bool is_uuid(const std::string& s);
std::string strip_braces(const std::string& s);
bool process_alive(pid_t pid, long long expected_start);
long long process_start_time(pid_t pid);
bool state_is_online(const std::string& state);
std::string absolute_path(const std::string& p);
std::string iso_time(double t, bool with_z);

// Run-time file the VM process keeps for a machine (guest time, counters).
std::string runtime_file(const std::string& home, const std::string& uuid);
// Folder where the guest leaves what it saw (floppy messages).
std::string guest_record_folder(const std::string& home, const std::string& vm_name);

#endif  // CORVANE_TOOLS_VBOXMANAGE_STANDIN_MODEL_H_
