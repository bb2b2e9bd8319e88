// The real-VM mode's plan: QEMU's command line from a machine, and what
// cannot be mapped.
#include "tools/vboxmanage/qemu_vm.h"

#include <gtest/gtest.h>
#include <algorithm>


namespace {

// Checks how a machine turns into a QEMU command line. Both tests start from the sample machine
// built here, run plan_qemu_run on it and expand the plan with qemu_arguments. The first expects
// everything to map without notes, the second changes the sample so that parts of it can't be
// mapped. The argument list is compared as a whole, so the order of options counts as much as
// their values.
MACHINE job_machine() {
  MACHINE m;
  m.uuid = "0f0e0d0c-0000-4000-8000-000000000001";
  m.name = "tarvo_job";
  m.memory = 256;
  m.cpus = 2;
  ATTACHMENT disk;
  disk.type = "hdd";
  disk.location = "/slot/vm_image.vdi";
  ATTACHMENT floppy;
  floppy.type = "fdd";
  floppy.location = "/slot/floppy.img";
  m.attachments = {disk, floppy};
  SHARED_FOLDER share;
  share.name = "shared";
  share.host_path = "/slot/shared";
  m.shared_folders = {share};
  m.nics[0].attachment = "nat";
  NAT_RULE web;
  web.name = "guest_web";
  web.proto = "tcp";
  web.host_ip = "127.0.0.1";
  web.host_port = 34567;
  web.guest_port = 80;
  m.nics[0].rules = {web};
  m.vrde = true;
  m.vrde_port = "40123";
  return m;
}

// Covers the full mapping with kernel, initrd and extra kernel arguments set, then the same plan
// again as a resumed machine.
TEST(QemuPlan, MapsWhatTheWrapperConfigures) {
  SETTINGS s;
  s.values = {{"real_vm_kernel", "/g/vmlinuz"}, {"real_vm_initrd", "/g/initrd.gz"}, {"real_vm_append", "x=1"}};
  QEMU_PLAN plan;
  std::vector<std::string> notes;
  plan_qemu_run(job_machine(), s, "/home", plan, notes);
  // The message is evaluated only when the expectation fails, which means that notes has a first
  // element to print.
  EXPECT_TRUE(notes.empty()) << notes[0];
  const std::string id = "0f0e0d0c-0000-4000-8000-000000000001";
  // The values trace back to job_machine: VRDE port 40123 less 5900 gives display 34223, and the
  // rule's empty guest address leaves nothing between the dash and ":80". The disk appears as the
  // overlay, not as the .vdi file.
  std::vector<std::string> expected = {
      "-accel", "tcg", "-name", "tarvo_job", "-m", "256", "-smp", "2", "-nodefaults", "-no-user-config",
      "-display", "none", "-no-reboot", "-no-shutdown",
      "-chardev", "stdio,id=console,signal=off", "-serial", "chardev:console",
      "-chardev", "socket,id=qmp0,path=vboxsim-" + id + "-control,abstract=on,server=on,wait=off",
      "-mon", "chardev=qmp0,mode=control",
      "-chardev", "socket,id=qmp1,path=vboxsim-" + id + "-vm,abstract=on,server=on,wait=off",
      "-mon", "chardev=qmp1,mode=control",
      "-kernel", "/g/vmlinuz", "-append", "console=ttyS0 panic=-1 quiet loglevel=1 x=1", "-initrd", "/g/initrd.gz",
      "-drive", "file=/home/standin-run/" + id + ".disk.qcow2,if=ide,format=qcow2",
      "-drive", "file=/slot/floppy.img,if=floppy,format=raw",
      "-fsdev", "local,id=share0,path=/slot/shared,security_model=none",
      "-device", "virtio-9p-pci,fsdev=share0,mount_tag=shared",
      "-netdev", "user,id=nic1,hostfwd=tcp:127.0.0.1:34567-:80", "-device", "e1000,netdev=nic1,romfile=",
      "-vnc", "127.0.0.1:34223"};
  EXPECT_EQ(qemu_arguments(plan), expected);
  // An incoming source must add -S and -incoming at the very end, so the last three arguments are
  // enough to check.
  plan.incoming = "exec:tail -c +65 '/x.sav'";
  std::vector<std::string> resumed = qemu_arguments(plan);
  std::vector<std::string> tail(resumed.end() - 3, resumed.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"-S", "-incoming", "exec:tail -c +65 '/x.sav'"}));
}

// The notes are expected in the order in which plan_qemu_run works: attachments, port rules,
// remote display.
TEST(QemuPlan, WhatCannotBeMappedIsNotedAndLeftOut) {
  MACHINE m = job_machine();
  ATTACHMENT second = m.attachments[0];
  second.location = "/slot/data.vdi";
  m.attachments.push_back(second);
  NAT_RULE udp = m.nics[0].rules[0];
  udp.name = "dns";
  udp.proto = "udp";
  m.nics[0].rules.push_back(udp);
  m.nics[0].rules[0].host_ip = "";  // bound to loopback all the same
  m.vrde_port = "3389";
  QEMU_PLAN plan;
  std::vector<std::string> notes;
  plan_qemu_run(m, SETTINGS(), "/home", plan, notes);
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "only the first hard disk is attached to the real guest; /slot/data.vdi is left out",
                       "port rule dns: only TCP rules are forwarded",
                       "remote display port 3389 cannot be offered (VNC needs 5900 or above)"}));
  std::vector<std::string> args = qemu_arguments(plan);
  // Captures args by reference, so the same helper looks at the offline machine's arguments once
  // args is reassigned below.
  auto has = [&](const std::string& a) { return std::find(args.begin(), args.end(), a) != args.end(); };
  EXPECT_TRUE(has("user,id=nic1,hostfwd=tcp:127.0.0.1:34567-:80"));
  EXPECT_FALSE(has("-vnc"));
  EXPECT_FALSE(has("-kernel")) << "without a kernel the guest boots from its disk";

  m.nics[0].attachment = "none";
  m.vrde = false;
  // A fresh plan is needed because shares and forwards are appended to whatever a plan already
  // holds.
  QEMU_PLAN offline;
  notes.clear();
  plan_qemu_run(m, SETTINGS(), "/home", offline, notes);
  args = qemu_arguments(offline);
  EXPECT_FALSE(has("-netdev"));
  // The shared folder still brings a -device option of its own, so the check has to look for the
  // network card's value too.
  EXPECT_FALSE(has("-device") && std::find(args.begin(), args.end(), "e1000,netdev=nic1,romfile=") != args.end());
}

}  // namespace
