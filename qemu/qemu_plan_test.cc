// QEMU's command line as the product's backend plans it: the console into
// a file, one monitor, a SATA disk, the crash device, a screen for VNC.
#include "qemu/qemu_plan.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

bool has_pair(const std::vector<std::string>& a, const std::string& option, const std::string& value) {
  for (size_t i = 0; i + 1 < a.size(); ++i) {
    if (a[i] == option && a[i + 1] == value) return true;
  }
  return false;
}

TEST(QemuArguments, ProductPlan) {
  QEMU_PLAN p;
  p.accel = "kvm";
  p.cpu_model = "host";
  p.name = "tarvo_job";
  p.memory_mb = 512;
  p.cpus = 2;
  p.disk = "qemu_disk.qcow2";
  p.disk_bus = "sata";
  p.floppy = "vm_floppy_0.img";
  p.shares = {{"shared", "/slot/shared", false}};
  p.network = true;
  QEMU_FORWARD web;
  web.host_ip = "127.0.0.1";
  web.host_port = 40000;
  web.guest_port = 80;
  p.forwards = {web};
  p.vnc_display = 101;
  p.display_device = true;
  p.console_file = "qemu_console.txt";
  p.monitors = {"corvane-qmp-0123"};
  p.no_reboot = false;
  p.panic_device = true;
  std::vector<std::string> a = qemu_arguments(p);
  EXPECT_TRUE(has_pair(a, "-accel", "kvm"));
  EXPECT_TRUE(has_pair(a, "-cpu", "host"));
  EXPECT_TRUE(has_pair(a, "-m", "512"));
  EXPECT_TRUE(has_pair(a, "-smp", "2"));
  // A guest may reboot, as under VirtualBox; a power-off stops QEMU for
  // its event to be read.
  EXPECT_EQ(std::count(a.begin(), a.end(), "-no-reboot"), 0);
  EXPECT_EQ(std::count(a.begin(), a.end(), "-no-shutdown"), 1);
  EXPECT_TRUE(has_pair(a, "-chardev", "file,id=console,path=qemu_console.txt"));
  EXPECT_TRUE(has_pair(a, "-chardev", "socket,id=qmp0,path=corvane-qmp-0123,abstract=on,server=on,wait=off"));
  EXPECT_TRUE(has_pair(a, "-drive", "file=qemu_disk.qcow2,if=none,id=disk0,format=qcow2"));
  EXPECT_TRUE(has_pair(a, "-device", "ide-hd,drive=disk0,bus=ahci.0"));
  EXPECT_TRUE(has_pair(a, "-drive", "file=vm_floppy_0.img,if=floppy,format=raw"));
  EXPECT_TRUE(has_pair(a, "-device", "virtio-9p-pci,fsdev=share0,mount_tag=shared"));
  EXPECT_TRUE(has_pair(a, "-netdev", "user,id=nic1,hostfwd=tcp:127.0.0.1:40000-:80"));
  EXPECT_TRUE(has_pair(a, "-device", "pvpanic"));
  EXPECT_TRUE(has_pair(a, "-device", "VGA"));
  // Loopback only: nobody else on the network may take the console.
  EXPECT_TRUE(has_pair(a, "-vnc", "127.0.0.1:101"));
  EXPECT_EQ(std::count(a.begin(), a.end(), "-S"), 0);

  p.disk_bus = "ide";
  p.vnc_display = -1;
  p.display_device = false;
  p.incoming = "exec:tail -c +65 'qemu_checkpoint.sav'";
  a = qemu_arguments(p);
  EXPECT_TRUE(has_pair(a, "-drive", "file=qemu_disk.qcow2,if=ide,format=qcow2"));
  EXPECT_EQ(std::count(a.begin(), a.end(), "-vnc"), 0);
  EXPECT_EQ(std::count(a.begin(), a.end(), "VGA"), 0);
  std::vector<std::string> tail(a.end() - 3, a.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"-S", "-incoming", "exec:tail -c +65 'qemu_checkpoint.sav'"}));
}

}  // namespace
