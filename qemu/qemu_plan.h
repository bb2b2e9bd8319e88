// Everything QEMU is started with, and QEMU's command line made from it.
// The product's backend and the stand-in's real-VM mode both fill a plan
// from their own view of the machine, so that the mapping of disk,
// floppy, shared folder, NAT forwards, remote display and monitors onto
// QEMU's options exists once.
#ifndef CORVANE_QEMU_QEMU_PLAN_H_
#define CORVANE_QEMU_QEMU_PLAN_H_

#include <string>
#include <vector>

// A host folder exported to the guest over virtio-9p under its name.
struct QEMU_SHARE {
  std::string name;
  std::string host_path;
  bool readonly = false;
};

// A TCP port of the guest forwarded from a host address.
struct QEMU_FORWARD {
  std::string host_ip;  // empty: 127.0.0.1
  int host_port = 0;
  std::string guest_ip;  // empty: the guest's own address
  int guest_port = 0;
};

struct QEMU_PLAN {
  std::string qemu = "qemu-system-x86_64";
  std::string accel = "tcg";
  std::string cpu_model;  // -cpu; empty leaves QEMU's default
  std::string name;
  int memory_mb = 128;
  int cpus = 1;
  std::string kernel, initrd, append;  // direct kernel boot when kernel is set
  std::string disk;                    // qcow2 image the guest writes to
  std::string disk_bus = "ide";        // "ide" or "sata"
  std::string floppy;                  // the floppy image, raw
  std::vector<QEMU_SHARE> shares;
  bool network = false;  // one e1000 adapter on user networking, named nic1
  std::vector<QEMU_FORWARD> forwards;
  int vnc_display = -1;  // remote display: VNC display number, -1 none
  // Where the guest's serial console goes: a file QEMU appends to, or,
  // when empty, QEMU's standard output.
  std::string console_file;
  // Abstract UNIX socket names of QMP monitors, one each.
  std::vector<std::string> monitors;
  // A guest that reboots ends as a power-off (-no-reboot).
  bool no_reboot = true;
  // A guest crash is reported as a GUEST_PANICKED event (pvpanic).
  bool panic_device = false;
  // A graphics card for the remote display to show.
  bool display_device = false;
  std::string incoming;  // -incoming source of a resumed machine; starts it stopped (-S)
};

// QEMU's argument vector (without the program name) for the plan. A guest
// that powers off stops rather than ending QEMU (-no-shutdown), so that its
// keeper sees the SHUTDOWN event before the process goes.
std::vector<std::string> qemu_arguments(const QEMU_PLAN& plan);

// The QEMU system emulator for this build's host: the 64-bit one, or the
// 32-bit one on a 32-bit host.
const char* qemu_system_program();

#endif  // CORVANE_QEMU_QEMU_PLAN_H_
