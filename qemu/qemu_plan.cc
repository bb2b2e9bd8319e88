// QEMU's command line from a plan.
#include "qemu/qemu_plan.h"

// Turns a QEMU_PLAN into the argument list for the emulator, whose name is chosen by the pointer
// size of this build. Options are appended group by group, and a plan field left empty, false or
// negative leaves its group out. Parts that belong together, such as a drive and its device, are
// tied by an id made here.
const char* qemu_system_program() {
  return sizeof(void*) == 4 ? "qemu-system-i386" : "qemu-system-x86_64";
}

std::vector<std::string> qemu_arguments(const QEMU_PLAN& p) {
  std::vector<std::string> a = {"-accel", p.accel};
  if (!p.cpu_model.empty()) a.insert(a.end(), {"-cpu", p.cpu_model});
  // With -nodefaults QEMU adds no serial port, monitor or network card of its own, so what the
  // guest needs must be named below.
  a.insert(a.end(), {"-name", p.name, "-m", std::to_string(p.memory_mb), "-smp", std::to_string(p.cpus), "-nodefaults",
                     "-no-user-config", "-display", "none"});
  if (p.no_reboot) a.push_back("-no-reboot");
  a.push_back("-no-shutdown");
  if (p.console_file.empty()) {
    a.insert(a.end(), {"-chardev", "stdio,id=console,signal=off", "-serial", "chardev:console"});
  } else {
    a.insert(a.end(), {"-chardev", "file,id=console,path=" + p.console_file, "-serial", "chardev:console"});
  }
  // With wait=off QEMU starts without waiting for a client to connect.
  for (size_t i = 0; i < p.monitors.size(); ++i) {
    std::string id = "qmp" + std::to_string(i);
    a.insert(a.end(), {"-chardev", "socket,id=" + id + ",path=" + p.monitors[i] + ",abstract=on,server=on,wait=off",
                       "-mon", "chardev=" + id + ",mode=control"});
  }
  if (!p.kernel.empty()) {
    a.insert(a.end(), {"-kernel", p.kernel, "-append", p.append});
    if (!p.initrd.empty()) a.insert(a.end(), {"-initrd", p.initrd});
  }
  if (!p.disk.empty()) {
    if (p.disk_bus == "sata") {
      // if=none leaves the drive unattached until ide-hd claims it; the ahci controller comes
      // first because ide-hd names its bus.
      a.insert(a.end(), {"-device", "ahci,id=ahci", "-drive", "file=" + p.disk + ",if=none,id=disk0,format=qcow2",
                         "-device", "ide-hd,drive=disk0,bus=ahci.0"});
    } else {
      a.insert(a.end(), {"-drive", "file=" + p.disk + ",if=ide,format=qcow2"});
    }
  }
  if (!p.floppy.empty()) a.insert(a.end(), {"-drive", "file=" + p.floppy + ",if=floppy,format=raw"});
  for (size_t i = 0; i < p.shares.size(); ++i) {
    std::string id = "share" + std::to_string(i);
    std::string ro = p.shares[i].readonly ? ",readonly=on" : "";
    a.insert(a.end(), {"-fsdev", "local,id=" + id + ",path=" + p.shares[i].host_path + ",security_model=none" + ro,
                       "-device", "virtio-9p-pci,fsdev=" + id + ",mount_tag=" + p.shares[i].name});
  }
  if (p.network) {
    std::string netdev = "user,id=nic1";
    for (const auto& r : p.forwards) {
      netdev += ",hostfwd=tcp:" + std::string(r.host_ip.empty() ? "127.0.0.1" : r.host_ip) + ":" +
                std::to_string(r.host_port) + "-" + r.guest_ip + ":" + std::to_string(r.guest_port);
    }
    // No boot ROM: the guest never boots from the network, and the ROM's
    // probe costs seconds of emulated time.
    a.insert(a.end(), {"-netdev", netdev, "-device", "e1000,netdev=nic1,romfile="});
  }
  if (p.panic_device) a.insert(a.end(), {"-device", "pvpanic"});
  // Display 0 is valid, so only a negative number means none. Display N listens on TCP port 5900 +
  // N, so 101 gives 6001.
  if (p.vnc_display >= 0) {
    // -nodefaults leaves the guest without a screen to show.
    if (p.display_device) a.insert(a.end(), {"-device", "VGA"});
    a.insert(a.end(), {"-vnc", "127.0.0.1:" + std::to_string(p.vnc_display)});
  }
  if (!p.incoming.empty()) a.insert(a.end(), {"-S", "-incoming", p.incoming});
  return a;
}
