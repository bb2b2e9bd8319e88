// The real-VM mode of the stand-in: with the setting real_vm = qemu, the VM
// process is a QEMU guest instead of the simulated one. This file maps the
// machine's settings onto QEMU's command line, keeps the saved-machine file
// format, and gives VBoxManage its operations on a running real VM (pause,
// resume, power off, link state, save) over QMP.
#ifndef CORVANE_TOOLS_VBOXMANAGE_QEMU_VM_H_
#define CORVANE_TOOLS_VBOXMANAGE_QEMU_VM_H_

#include <string>
#include <vector>

#include "tools/vboxmanage/qmp_client.h"
#include "tools/vboxmanage/standin_model.h"
#include "tools/vboxmanage/standin_settings.h"

// True when the settings ask for real VMs.
bool real_vm_wanted(const SETTINGS& settings);

// Everything QEMU is started with, taken from the machine and the settings.
struct QEMU_PLAN {
  std::string qemu = "qemu-system-x86_64";
  std::string accel = "tcg";
  std::string name;
  int memory_mb = 128;
  int cpus = 1;
  std::string kernel, initrd, append;  // direct kernel boot when kernel is set
  std::string disk;                    // qcow2 overlay over the machine's disk image
  std::string floppy;                  // the floppy image, raw
  std::vector<SHARED_FOLDER> shares;   // each a 9p export under its own name
  bool network = false;                // adapter 1 attached to NAT
  std::vector<NAT_RULE> forwards;      // its TCP port rules
  int vnc_display = -1;                // remote display: VNC display number, -1 none
  std::string control_socket, vm_socket;
  std::string incoming;                // -incoming source of a resumed machine
};

// Fills plan from the machine (disk image, floppy, shared folders, NAT
// rules, remote display) and the real_vm_* settings. home locates the disk
// overlay. Notes about what cannot be mapped go to notes, one a line.
void plan_qemu_run(const MACHINE& m, const SETTINGS& s, const std::string& home, QEMU_PLAN& plan,
                   std::vector<std::string>& notes);

// QEMU's argument vector (without the program name) for the plan.
std::vector<std::string> qemu_arguments(const QEMU_PLAN& plan);

// Names of the two QMP monitors of a machine's VM process: one for
// VBoxManage invocations, one for the VM process's own console keeper.
std::string qmp_control_socket(const std::string& uuid);
std::string qmp_vm_socket(const std::string& uuid);

// The qcow2 overlay a machine's guest writes to, so that the registered
// image stays as it was and the disk can be saved with the machine.
std::string disk_overlay_path(const std::string& home, const std::string& uuid);

// A saved machine is one file (so that the snapshot code can copy it like
// any saved state): a fixed-width header line, the disk overlay, then QEMU's
// migration stream, which is missing for a disk-only save.
struct SAVED_STATE {
  long long disk_offset = 0;
  long long disk_size = 0;
  long long ram_offset = 0;  // where the migration stream starts
  bool has_ram = false;
};
// Reads the header. 0, or -1 when the file is not a saved real machine.
int read_saved_state(const std::string& path, SAVED_STATE& state);
// Copies the saved disk out to overlay. 0 or -1.
int extract_saved_disk(const std::string& path, const SAVED_STATE& state, const std::string& overlay);

// How the save of a running guest retries while the guest holds its shared
// folder mounted (QEMU refuses to save it then).
struct SAVE_POLICY {
  int attempts = 40;
  double retry_pause = 0.1;        // seconds the guest runs between attempts
  double migrate_timeout = 120;    // seconds for one migration
  void (*nap)(double seconds) = nullptr;  // null: a real sleep
};

enum : int {
  SAVE_WITH_RAM = 0,
  SAVE_DISK_ONLY = 1,  // the migration stayed blocked or failed: a fresh boot resumes it
  SAVE_FAILED = -1,
};

// Saves the stopped guest behind qmp, with the disk overlay, into sav
// (written beside it and renamed). Leaves the guest stopped. Returns a code
// above; note tells why a save is disk-only.
int save_stopped_guest(QMP_CLIENT& qmp, const std::string& overlay, const std::string& sav, const SAVE_POLICY& policy,
                       std::string& note);

// --- VBoxManage's operations on a running real VM. Each returns false when
// the machine has no real VM process (the caller falls back to the model).

// SIGSTOP pauses, SIGCONT resumes, SIGUSR2 presses the power button,
// SIGTERM and SIGUSR1 end the VM process, as the simulated VM process
// reads these signals.
bool real_vm_signal(const MACHINE& m, int sig);
// Link state of adapter nic (1-based; QEMU's only adapter is the first).
bool real_vm_set_link(const MACHINE& m, int nic, bool on);
// Stops the guest and saves it into sav. note as for save_stopped_guest.
bool real_vm_save(const std::string& home, const MACHINE& m, const std::string& sav, const SETTINGS& s,
                  std::string& note);

#endif  // CORVANE_TOOLS_VBOXMANAGE_QEMU_VM_H_
