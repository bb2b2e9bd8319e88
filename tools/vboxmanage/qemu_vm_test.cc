// The real-VM mode's pure parts: QEMU's command line from a machine, the
// saved-machine file with its damage cases, the save of a running guest
// through a scripted monitor (retries while the guest holds its shared
// folder mounted, the disk-only fallback), and console lines.
#include "tools/vboxmanage/qemu_vm.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "testlib/fake_qmp_channel.h"
#include "testlib/temp_dir.h"
#include "tools/vboxmanage/qemu_headless.h"

namespace {

// A machine in which everything can be mapped: one disk, one floppy, one share, a TCP rule and a
// display port above 5900. Tests that need something unmappable change their own copy.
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

// Compares the whole argument vector, order included, so adding or moving an option in
// qemu_arguments means updating this list.
TEST(QemuPlan, MapsWhatTheWrapperConfigures) {
  SETTINGS s;
  s.values = {{"real_vm_kernel", "/g/vmlinuz"}, {"real_vm_initrd", "/g/initrd.gz"}, {"real_vm_append", "x=1"}};
  QEMU_PLAN plan;
  std::vector<std::string> notes;
  plan_qemu_run(job_machine(), s, "/home", plan, notes);
  // notes[0] is evaluated only when the expectation fails, that is, when there is a first note to
  // show.
  EXPECT_TRUE(notes.empty()) << notes[0];
  const std::string id = "0f0e0d0c-0000-4000-8000-000000000001";
  std::vector<std::string> expected = {
      "-accel", "tcg", "-name", "tarvo_job", "-m", "256", "-smp", "2", "-nodefaults", "-no-user-config",
      "-display", "none", "-no-reboot", "-no-shutdown",
      "-chardev", "stdio,id=console,signal=off", "-serial", "chardev:console",
      "-chardev", "socket,id=qmp_control,path=vboxsim-" + id + "-control,abstract=on,server=on,wait=off",
      "-mon", "chardev=qmp_control,mode=control",
      "-chardev", "socket,id=qmp_vm,path=vboxsim-" + id + "-vm,abstract=on,server=on,wait=off",
      "-mon", "chardev=qmp_vm,mode=control",
      "-kernel", "/g/vmlinuz", "-append", "console=ttyS0 panic=-1 quiet loglevel=1 x=1", "-initrd", "/g/initrd.gz",
      "-drive", "file=/home/standin-run/" + id + ".disk.qcow2,if=ide,format=qcow2",
      "-drive", "file=/slot/floppy.img,if=floppy,format=raw",
      "-fsdev", "local,id=share0,path=/slot/shared,security_model=none",
      "-device", "virtio-9p-pci,fsdev=share0,mount_tag=shared",
      "-netdev", "user,id=nic1,hostfwd=tcp:127.0.0.1:34567-:80", "-device", "e1000,netdev=nic1,romfile=",
      "-vnc", "127.0.0.1:34223"};
  EXPECT_EQ(qemu_arguments(plan), expected);
  // tail counts bytes from 1, so +65 starts after a 64-byte header.
  plan.incoming = "exec:tail -c +65 '/x.sav'";
  std::vector<std::string> resumed = qemu_arguments(plan);
  // The incoming options are added last, so the final three arguments are enough to check.
  std::vector<std::string> tail(resumed.end() - 3, resumed.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"-S", "-incoming", "exec:tail -c +65 '/x.sav'"}));
}

// Breaks one mapping of each kind (a second disk, a UDP rule, a port below 5900) and checks that
// each gives a note while the rest still reaches the command line.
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
  // The notes follow the order in which plan_qemu_run works: attachments, then port rules, then
  // the remote display.
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "only the first hard disk is attached to the real guest; /slot/data.vdi is left out",
                       "port rule dns: only TCP rules are forwarded",
                       "remote display port 3389 cannot be offered (VNC needs 5900 or above)"}));
  std::vector<std::string> args = qemu_arguments(plan);
  // args is captured by reference, so the lambda also sees the vector assigned to it further down.
  auto has = [&](const std::string& a) { return std::find(args.begin(), args.end(), a) != args.end(); };
  EXPECT_TRUE(has("user,id=nic1,hostfwd=tcp:127.0.0.1:34567-:80"));
  EXPECT_FALSE(has("-vnc"));
  EXPECT_FALSE(has("-kernel")) << "without a kernel the guest boots from its disk";

  m.nics[0].attachment = "none";
  m.vrde = false;
  // A new plan is needed because plan_qemu_run adds to what it is given; the old one would bring
  // its forwards and overlay along.
  QEMU_PLAN offline;
  notes.clear();
  plan_qemu_run(m, SETTINGS(), "/home", offline, notes);
  args = qemu_arguments(offline);
  EXPECT_FALSE(has("-netdev"));
  // The shared folder still brings a -device of its own, so the check has to look for the network
  // card's value.
  EXPECT_FALSE(has("-device") && std::find(args.begin(), args.end(), "e1000,netdev=nic1,romfile=") != args.end());
}

// --- saving a guest through a scripted monitor

void no_nap(double) {}

// The path QEMU's migration appends to, from the migrate command's line.
std::string migration_target(const std::string& line) {
  // Undoes the quoting of save_stopped_guest: from exec:cat >> '/d/state.sav.tmp' it takes
  // /d/state.sav.tmp. With fewer than two quotes the result is empty.
  std::string uri = json_string_member(line, "uri");
  size_t a = uri.find('\'');
  size_t b = uri.rfind('\'');
  return a == std::string::npos || b <= a ? "" : uri.substr(a + 1, b - a - 1);
}

// Runs save_stopped_guest against a scripted monitor and real files in a temporary directory. The
// hook on the migrate command plays the part of QEMU's cat, so the tests can check the bytes of
// the finished file as well as the commands sent.
class SaveGuest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The length is given outright: 3 letters, one raw byte and 14 characters of text make the 18
    // that the tests expect as disk_size.
    dir.write("overlay.qcow2", std::string("QFI\xfb overlay bytes", 18));
    // Retries and polls then take no real time, while the timeout still adds up, as it counts the
    // naps asked for.
    policy.nap = no_nap;
    policy.attempts = 5;
    // QEMU appends its memory image where the migrate command says.
    fake.on_command = [this](const std::string& command, const std::string& line) {
      if (command != "migrate" || !migrate_writes) return;
      // Append mode matters: bytes left by an earlier attempt would stay in front of the new ones
      // unless write_head truncated the file. The hook does not look at the scripted reply, so it
      // writes for a refused migrate too.
      std::ofstream out(migration_target(line), std::ios::app | std::ios::binary);
      out << "RAM-STREAM";
    };
  }
  int save(std::string& note) {
    QMP_CLIENT qmp(fake);
    // No handshake is made here, so whatever the fake has queued is dropped before the first
    // command looks for its reply.
    fake.inbox.clear();
    return save_stopped_guest(qmp, dir.file("overlay.qcow2"), dir.file("state.sav"), policy, note);
  }
  // Holds both phrases that migration_blocked searches for, and the share's path that a test later
  // looks for in the note.
  std::string blocked =
      "{\"error\": {\"class\": \"GenericError\", \"desc\": \"Migration is disabled when VirtFS export path "
      "'/slot/shared' is mounted in the guest using mount_tag 'shared'\"}}";
  TEMP_DIR dir;
  FAKE_QMP_CHANNEL fake;
  SAVE_POLICY policy;
  bool migrate_writes = true;
};

TEST_F(SaveGuest, MemoryAndDiskGoIntoOneFile) {
  // "active" sends the poll loop round once more and "completed" ends it, hence two query-migrate
  // commands below.
  fake.reply("query-migrate", {"{\"return\": {\"status\": \"active\"}}", "{\"return\": {\"status\": \"completed\"}}"});
  std::string note;
  ASSERT_EQ(save(note), SAVE_WITH_RAM) << note;
  EXPECT_EQ(fake.commands, (std::vector<std::string>{"migrate", "query-migrate", "query-migrate"}));
  SAVED_STATE st;
  ASSERT_EQ(read_saved_state(dir.file("state.sav"), st), 0);
  EXPECT_TRUE(st.has_ram);
  EXPECT_EQ(st.disk_size, 18);
  std::string bytes = dir.read("state.sav");
  // The memory starts at 64 + 18 = 82, directly behind the disk and with no separator.
  EXPECT_EQ(bytes.substr(static_cast<size_t>(st.ram_offset)), "RAM-STREAM");
  ASSERT_EQ(extract_saved_disk(dir.file("state.sav"), st, dir.file("back.qcow2")), 0);
  EXPECT_EQ(dir.read("back.qcow2"), dir.read("overlay.qcow2"));
  // The temporary is gone because it was renamed to the final name, not copied.
  EXPECT_NE(access(dir.file("state.sav.tmp").c_str(), F_OK), 0);
}

TEST_F(SaveGuest, MountedSharedFolderIsWaitedOut) {
  // Two refusals and then a success, which stays within the five attempts the fixture allows.
  fake.reply("migrate", {blocked, blocked, "{\"return\": {}}"});
  fake.reply("query-migrate", {"{\"return\": {\"status\": \"completed\"}}"});
  std::string note;
  ASSERT_EQ(save(note), SAVE_WITH_RAM) << note;
  // The guest runs between attempts, and stands again for each one.
  EXPECT_EQ(fake.commands, (std::vector<std::string>{"migrate", "cont", "stop", "migrate", "cont", "stop", "migrate",
                                                     "query-migrate"}));
  SAVED_STATE st;
  ASSERT_EQ(read_saved_state(dir.file("state.sav"), st), 0);
  // Only the last attempt's memory is in the file.
  EXPECT_EQ(dir.read("state.sav").substr(static_cast<size_t>(st.ram_offset)), "RAM-STREAM");
}

TEST_F(SaveGuest, FolderThatStaysMountedGivesADiskOnlySave) {
  fake.reply("migrate", {blocked});
  // Nothing is appended this time, as QEMU writes no stream for a migration it refuses.
  migrate_writes = false;
  std::string note;
  ASSERT_EQ(save(note), SAVE_DISK_ONLY);
  EXPECT_NE(note.find("VirtFS export path '/slot/shared'"), std::string::npos) << note;
  // One scripted refusal answers all five attempts, so the count shows that the policy's limit
  // ended the loop.
  EXPECT_EQ(std::count(fake.commands.begin(), fake.commands.end(), "migrate"), 5);
  // cont is sent at the start of a further attempt, not after a refusal, so the last one leaves
  // the guest stopped.
  EXPECT_EQ(fake.commands.back(), "migrate") << "the guest must be left standing";
  SAVED_STATE st;
  ASSERT_EQ(read_saved_state(dir.file("state.sav"), st), 0);
  EXPECT_FALSE(st.has_ram);
  EXPECT_EQ(st.disk_size, 18);
}

// The hook still writes its stream here, so the temporary holds memory bytes when the failure is
// reported. The fallback has to start the file afresh with ram=0.
TEST_F(SaveGuest, FailedMigrationGivesADiskOnlySave) {
  fake.reply("query-migrate", {"{\"return\": {\"status\": \"failed\", \"error-desc\": \"cat: write error\"}}"});
  std::string note;
  ASSERT_EQ(save(note), SAVE_DISK_ONLY);
  EXPECT_EQ(note, "the migration ended failed: cat: write error");
  SAVED_STATE st;
  ASSERT_EQ(read_saved_state(dir.file("state.sav"), st), 0);
  EXPECT_FALSE(st.has_ram) << "a broken memory image must not be loaded";
}

TEST_F(SaveGuest, VanishedMonitorSavesNothing) {
  // The first migrate then returns QMP_IO. With no monitor left there is no disk-only fallback
  // either, and the temporary already written has to be removed.
  fake.gone = true;
  std::string note;
  EXPECT_EQ(save(note), SAVE_FAILED);
  EXPECT_NE(access(dir.file("state.sav").c_str(), F_OK), 0);
  EXPECT_NE(access(dir.file("state.sav.tmp").c_str(), F_OK), 0);
}

TEST(SavedState, FilesThatAreNotSavedMachinesAreRefused) {
  TEMP_DIR dir;
  std::string good = "VBOXSIM-QEMU-STATE disk=00000000000000000004 ram=1";
  // 63 characters and the newline make the 64-byte header. With the 4 bytes "DISK" behind it, the
  // memory starts at 68 and "RAM" fills the rest of the 71 bytes.
  good.resize(63, ' ');
  good += "\nDISKRAM";
  dir.write("good.sav", good);
  SAVED_STATE st;
  ASSERT_EQ(read_saved_state(dir.file("good.sav"), st), 0);
  EXPECT_EQ(st.ram_offset, 68);
  // The rows fail at different checks: the first two are shorter than a header, the third claims
  // 9999 disk bytes in a 71-byte file, the fourth has a flag above 1 and the last another magic.
  struct {
    const char* name;
    std::string bytes;
  } rows[] = {
      // The simulated VM's saved state.
      {"simulated", "saved state of tarvo_job\n"},
      {"short", good.substr(0, 40)},
      {"disk_beyond_end", std::string(good).replace(25, 20, "00000000000000009999")},
      {"bad_flag", std::string(good).replace(50, 1, "2")},
      {"other_magic", std::string(good).replace(0, 6, "QEMUXX")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    dir.write(row.name, row.bytes);
    SAVED_STATE damaged;
    EXPECT_EQ(read_saved_state(dir.file(row.name), damaged), -1);
  }
  // A file cut after the disk has no memory image to load.
  dir.write("no_ram.sav", good.substr(0, 68));
  // The header still says ram=1, but the file's 68 bytes equal ram_offset. It is accepted as a
  // disk-only save, not refused.
  ASSERT_EQ(read_saved_state(dir.file("no_ram.sav"), st), 0);
  EXPECT_FALSE(st.has_ram);
}

TEST(ConsoleLines, BecomeCleanLogLines) {
  // The literal is split before "cpartial" because c is a hex digit and would otherwise be read as
  // part of the escape \x1b. The input also covers an empty line, which gives no log line, and a
  // tab, which becomes a space.
  std::string pending = "\x1b[?7l\x1b[2JSeaBIOS (version 1)\r\n\r\nguest: step 1\tof 4\n\x1b" "cpartial";
  std::vector<std::string> lines;
  take_console_lines(pending, lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"SeaBIOS (version 1)", "guest: step 1 of 4"}));
  // An unfinished line stays as it came, escape included, so a sequence cut in two by a read can
  // be judged once the line is complete.
  EXPECT_EQ(pending, "\x1b" "cpartial");
  pending += " line\n";
  lines.clear();
  take_console_lines(pending, lines);
  // The escape and its letter c are gone, and the two halves have become one line.
  EXPECT_EQ(lines, (std::vector<std::string>{"partial line"}));
}

TEST(QmpClient, RepliesEventsAndErrors) {
  FAKE_QMP_CHANNEL fake;
  QMP_CLIENT qmp(fake);
  ASSERT_EQ(qmp.handshake(), 0);
  EXPECT_EQ(fake.sent, (std::vector<std::string>{"{\"execute\": \"qmp_capabilities\"}"}));
  fake.reply("query-status", {"{\"return\": {\"status\": \"running\", \"running\": true}}"});
  // Queues an event ahead of the reply, so execute has to set it aside and go on to the answer
  // that belongs to its command.
  fake.on_command = [&](const std::string& c, const std::string&) {
    if (c == "query-status") fake.inbox.push_back("{\"timestamp\": {}, \"event\": \"STOP\"}");
  };
  std::string reply;
  ASSERT_EQ(qmp.execute("query-status", "", reply), 0);
  // The reply is the bare value of "return" without its wrapper, which is why save_stopped_guest
  // can look up "status" in it directly.
  EXPECT_EQ(reply, "{\"status\": \"running\", \"running\": true}");
  EXPECT_EQ(json_string_member(reply, "status"), "running");
  fake.on_command = nullptr;
  fake.reply("set_link", {"{\"error\": {\"class\": \"DeviceNotFound\", \"desc\": \"Device 'nic9' not found\"}}"});
  EXPECT_EQ(qmp.execute("set_link", "{\"name\": \"nic9\", \"up\": false}", reply), QMP_ERROR);
  // On an error the reply holds the description alone; migration_blocked and the notes of a save
  // rely on that.
  EXPECT_EQ(reply, "Device 'nic9' not found");
  EXPECT_EQ(fake.sent.back(), "{\"execute\": \"set_link\", \"arguments\": {\"name\": \"nic9\", \"up\": false}}");
  // The event that came before a reply is handed out later.
  std::string event;
  ASSERT_EQ(qmp.next_event(event, 0), 0);
  EXPECT_EQ(json_string_member(event, "event"), "STOP");
  // The event was handed out once and nothing else is waiting, so a zero timeout gives QMP_IO, the
  // same code as for a monitor that is gone.
  EXPECT_EQ(qmp.next_event(event, 0), QMP_IO);
  fake.gone = true;
  EXPECT_EQ(qmp.execute("cont", "", reply), QMP_IO);
}

}  // namespace
