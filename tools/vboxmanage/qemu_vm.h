// The real-VM mode of the stand-in: with the setting real_vm = qemu, the VM
// process is a QEMU guest instead of the simulated one. This file maps the
// machine's settings onto a QEMU plan (qemu/qemu_plan.h, which the
// product's QEMU backend uses too), and gives VBoxManage its operations on
// a running real VM (pause, resume, power off, link state, save) over QMP.
#ifndef CORVANE_TOOLS_VBOXMANAGE_QEMU_VM_H_
#define CORVANE_TOOLS_VBOXMANAGE_QEMU_VM_H_

#include <string>
#include <vector>

#include "qemu/qemu_plan.h"
#include "qemu/qmp_client.h"
#include "qemu/saved_machine.h"
#include "tools/vboxmanage/standin_model.h"
#include "tools/vboxmanage/standin_settings.h"

// True when the settings ask for real VMs.
bool real_vm_wanted(const SETTINGS& settings);

// Fills plan from the machine (disk image, floppy, shared folders, NAT
// rules, remote display) and the real_vm_* settings. home locates the disk
// overlay. Notes about what cannot be mapped go to notes, one a line.
void plan_qemu_run(const MACHINE& m, const SETTINGS& s, const std::string& home, QEMU_PLAN& plan,
                   std::vector<std::string>& notes);

// Names of the two QMP monitors of a machine's VM process: one for
// VBoxManage invocations, one for the VM process's own console keeper.
std::string qmp_control_socket(const std::string& uuid);
std::string qmp_vm_socket(const std::string& uuid);

// The qcow2 overlay a machine's guest writes to, so that the registered
// image stays as it was and the disk can be saved with the machine.
std::string disk_overlay_path(const std::string& home, const std::string& uuid);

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
