// Whole controller operations against the VirtualBox stand-in: what run,
// create_vm, start, poll, pause, resume, poweroff, the snapshots, removal
// and the throttles leave in the simulated VirtualBox. The stand-in's VM
// runs for real (on its fast timelines); the controller's own waits go
// through the fake clock.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/file_open.h"
#include "support/process_control.h"
#include "testlib/fake_clock.h"
#include "testlib/bin_dir.h"
#include "testlib/fake_vm_process.h"
#include "testlib/log_prefix.h"
#include "testlib/scoped_env.h"
#include "testlib/temp_dir.h"
#include "testlib/vm_fixture.h"
#include "vbox/command_runner.h"
#include "vbox/vbox_machine.h"
#include "vbox/vm_state.h"

namespace {

std::string standin_dir() { return build_bin_dir() + "/standin"; }

// A process that exists and has not ended; an ended VM process may stay a
// zombie for a while where nobody reaps orphans.
bool running(int pid) {
  // A machine that has not started holds vm_pid 0, so zero and negative ids count as no process
  // instead of being looked up.
  if (pid <= 0) return false;
  std::string stat;
  FILE* f = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!f) return false;
  char buf[512];
  // One byte of the buffer stays unused and no terminator is written; the string below is built
  // from the byte count n, so it holds just what was read.
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  stat.assign(buf, n);
  // The line reads "pid (name) state ...", and the name may itself hold blanks and parentheses, so
  // the last ')' is the one to count from. In "412 (VBox) S 1" it stands at index 9 and the state
  // letter at 11. A line with no ')' or no state letter counts as not running.
  size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Real liveness (the VM is the stand-in's own process; a zombie has ended,
// and where nothing reaps orphans it stays one), recorded priority
// changes: the tests never renice anything.
struct RECORDING_VM_PROCESS : FAKE_VM_PROCESS {
  bool alive(int pid) override { return running(pid); }
};

// Members are built in this order and destroyed in reverse, and the order matters: PATH needs dir,
// VBOX_USER_HOME needs home, the directory change needs slot, and the clock and process scopes
// take the address of the object just before them. vm comes last, so it is gone before anything it
// works with. Tests stand in for a later controller process by making a second VBOX_MACHINE over
// the same slot and home.
struct StandinTest : ::testing::Test {
  TEMP_DIR slot;
  TEMP_DIR home;
  std::string dir = standin_dir();
  // When PATH is not set, getenv returns null, which must not be joined to a string; the usual
  // system directories take its place.
  SCOPED_ENV path{"PATH", (dir + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin")).c_str()};
  SCOPED_ENV user_home{"VBOX_USER_HOME", home.path().c_str()};
  SCOPED_ENV no_settings{"VBOXSIM_VERSION", nullptr};
  SCOPED_CHDIR cd{slot.path()};
  SCOPED_UTC utc;
  FAKE_CLOCK clock;
  SCOPED_CLOCK clock_scope{&clock};
  SCOPED_COMMAND_RUNNER system_runner{system_command_runner()};
  RECORDING_VM_PROCESS process;
  SCOPED_VM_PROCESS process_scope{&process};
  VBOX_MACHINE vm;

  void SetUp() override {
    // Missing programs are a broken build, never a reason to pass.
    ASSERT_TRUE(path_exists(dir + "/VBoxManage")) << "no VirtualBox stand-in in " << dir;
    // The last reported state is kept outside VBOX_MACHINE, so it would carry over from the test
    // before. Tests that expect "old = 'poweroff'" in their first poll rely on this reset.
    set_last_reported_vm_state(kInitialReportedState);
    slot.write("vm_image.vdi", std::string(4096, 'd'));
    ASSERT_EQ(mkdir(slot.file("shared").c_str(), 0700), 0);
    // The client facts are loaded and the job's fields filled in before initialize().
    // CreateVmJobSettings keeps the same order for each of its rows.
    load_init_data(CLIENT_FACTS());
    configure(vm);
    CAPTURED_LOG capture;
    ASSERT_EQ(vm.initialize(), 0) << capture.take();
  }

  void TearDown() override {
    // Nothing may outlive the test: stop every VM the stand-in runs.
    std::istringstream in(vbm({"list", "runningvms"}));
    std::string line;
    while (std::getline(in, line)) {
      // A line looks like "corvane_wu_1" {uuid}. Searching from the end finds the id's braces even
      // if the VM's name holds some, and the id then names the VM without any need to unquote its
      // name. Lines without both braces are passed over.
      size_t open = line.rfind('{');
      size_t close = line.rfind('}');
      if (open == std::string::npos || close == std::string::npos) continue;
      vbm({"controlvm", line.substr(open + 1, close - open - 1), "poweroff"});
    }
  }

  // The job shared by the tests. A second machine must be configured the same way, since the VM
  // name is what leads it to the VM left by the first. Tests change single fields after this call,
  // as with enable_floppyio, without which the floppy file name alone asks for no drive.
  void configure(VBOX_MACHINE& m) {
    m.vm_master_name = "corvane_wu_1";
    m.vm_master_description = "Job wu_1";
    m.vm_cpu_count = "2";
    m.memory_size_mb = "256";
    m.image_filename = "vm_image.vdi";
    m.floppy_image_filename = "floppy.img";
    m.os_name = "Linux26";
  }

  // Both files go to the directory that VBOX_USER_HOME names. A fault rule is a quoted command
  // pattern followed by what happens to a matching command; tests write an empty text to end the
  // faults.
  void settings(const std::string& text) { home.write("standin.conf", text); }
  void faults(const std::string& text) { home.write("faults.txt", text); }

  // The facts travel as they do for the program: as init_data.xml in the current directory, which
  // the fixture has set to slot. Calling this again with other facts replaces those loaded in
  // SetUp.
  void load_init_data(const CLIENT_FACTS& f) {
    slot.write("init_data.xml", client_facts_xml(f));
    CAPTURED_LOG capture;
    EXPECT_EQ(tarvo_load_init_data(), 0);
  }

  // Runs the stand-in directly, for looking at what it holds.
  std::string vbm(std::vector<std::string> args) {
    // The argument list starts with the program's own name. The exit code is dropped, so a command
    // that fails shows only through its output.
    args.insert(args.begin(), "VBoxManage");
    std::string output;
    int err = 0;
    command_runner()->run(args, output, &err, nullptr);
    return output;
  }

  // The machine-readable information of a VM as key -> value, quotes
  // removed.
  std::map<std::string, std::string> info(const std::string& name = "corvane_wu_1") {
    std::map<std::string, std::string> kv;
    std::istringstream in(vbm({"showvminfo", name, "--machinereadable"}));
    std::string line;
    while (std::getline(in, line)) {
      // Keys come bare, as in memory=256, or quoted, as in "Hard Disk Controller-0-0"="/disk". A
      // quoted key is split at the quote and equals sign together, so an equals sign inside it
      // does no harm, and the step forward then puts eq on the sign itself. The check of the first
      // character keeps a bare key from being split inside its value.
      size_t eq = line.find("\"=");
      if (eq == std::string::npos || line[0] != '"') eq = line.find('=');
      else ++eq;
      if (eq == std::string::npos) continue;
      std::string k = line.substr(0, eq), v = line.substr(eq + 1);
      // Quotes come off only as a pair: "on" in quotes becomes on, a bare 256 stays as it is, and
      // a lone quote mark is left alone because of the size check.
      auto unquote = [](std::string& s) {
        if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
      };
      unquote(k);
      unquote(v);
      kv[k] = v;
    }
    return kv;
  }

  std::string registered_vms() { return vbm({"list", "vms"}); }

  // Keeps the controller's log out of the test output. The text replaces what *log held before, so
  // a string used for two runs shows the second one only.
  int run(VBOX_MACHINE& m, bool restore, std::string* log = nullptr) {
    CAPTURED_LOG capture;
    int r = m.run(restore);
    std::string text = capture.take();
    if (log) *log = text;
    return r;
  }
};

TEST_F(StandinTest, RunCreatesAndStartsANewVm) {
  std::string log;
  ASSERT_EQ(run(vm, false, &log), 0) << log;
  EXPECT_GT(vm.vm_pid, 0);
  EXPECT_TRUE(running(vm.vm_pid));
  EXPECT_NE(log.find(" Create VM. (corvane_wu_1, slot#3) \n"), std::string::npos);
  EXPECT_NE(log.find(" Successfully started VM. (PID = '" + std::to_string(vm.vm_pid) + "')\n"),
            std::string::npos)
      << log;
  auto kv = info();
  EXPECT_EQ(kv["VMState"], "running");
  EXPECT_EQ(kv["cpus"], "2");
  EXPECT_EQ(kv["memory"], "256");
  EXPECT_EQ(kv["description"], "Job wu_1");
  EXPECT_EQ(kv["cableconnected1"], "off");
  EXPECT_EQ(kv["usb"], "off");
  EXPECT_EQ(kv["audio"], "none");
  EXPECT_EQ(kv["storagecontrollername0"], "Hard Disk Controller");
  EXPECT_EQ(kv["Hard Disk Controller-0-0"], slot.file("vm_image.vdi"));
  EXPECT_NE(kv["BandwidthGroup0"].find("corvane_wu_1_net"), std::string::npos);
  EXPECT_TRUE(path_exists(slot.file("corvane_wu_1/corvane_wu_1.vbox")));

  {
    CAPTURED_LOG capture;
    // No poll has come before this one, so the old state in the message is the one SetUp put
    // there.
    vm.poll(true);
    std::string poll_log = capture.take();
    EXPECT_NE(poll_log.find(" VM state change detected. (old = 'poweroff', new = 'running')\n"),
              std::string::npos)
        << poll_log;
  }
  EXPECT_TRUE(vm.online);
  EXPECT_FALSE(vm.suspended);
}

TEST_F(StandinTest, RunStartsARegisteredVmWithoutCreatingIt) {
  // With register_only, run() stops once the VM is registered and returns -108. That leaves a
  // powered-off VM for the second machine to find.
  vm.register_only = true;
  ASSERT_EQ(run(vm, false), -108);  // registered, not started
  EXPECT_EQ(info()["VMState"], "poweroff");
  EXPECT_EQ(vm.vm_pid, 0);

  VBOX_MACHINE again;
  configure(again);
  // The test does not call initialize() on this machine; it hands over the version that vm already
  // holds.
  again.use_version_output(vm.virtualbox_version);
  std::string log;
  ASSERT_EQ(run(again, false, &log), 0) << log;
  EXPECT_EQ(log.find("Create VM."), std::string::npos);
  EXPECT_EQ(log.find("Register VM."), std::string::npos);
  EXPECT_EQ(info()["VMState"], "running");
}

TEST_F(StandinTest, RunRegistersAVmFolderLeftUnregistered) {
  vm.register_only = true;
  ASSERT_EQ(run(vm, false), -108);
  vbm({"unregistervm", "corvane_wu_1"});  // the folder stays
  // This and the next check pin down the starting point: no registration, but a settings file on
  // disk. Without them the run could take the path for a new or a registered VM.
  ASSERT_EQ(registered_vms().find("corvane_wu_1"), std::string::npos);
  ASSERT_TRUE(path_exists(slot.file("corvane_wu_1/corvane_wu_1.vbox")));

  VBOX_MACHINE again;
  configure(again);
  again.use_version_output(vm.virtualbox_version);
  std::string log;
  ASSERT_EQ(run(again, false, &log), 0) << log;
  EXPECT_NE(log.find(" Register VM. (corvane_wu_1, slot#3) \n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Create VM."), std::string::npos);
  EXPECT_EQ(info()["VMState"], "running");
}

TEST_F(StandinTest, RunPowersOffAVmLeftRunning) {
  ASSERT_EQ(run(vm, false), 0);
  int first_pid = vm.vm_pid;

  VBOX_MACHINE again;
  configure(again);
  again.use_version_output(vm.virtualbox_version);
  std::string log;
  ASSERT_EQ(run(again, false, &log), 0) << log;
  EXPECT_NE(log.find(" Successfully powered off VM.\n"), std::string::npos) << log;
  // Both VMs read as "running", so only a different process id shows that the old one was ended
  // and a new one started.
  EXPECT_NE(again.vm_pid, first_pid);
  EXPECT_EQ(info()["VMState"], "running");
}

TEST_F(StandinTest, RunReplacesAVmThatStillHoldsTheDisk) {
  // A VM of another name from an earlier run still has the disk attached.
  vbm({"createvm", "--name", "old_vm", "--basefolder", slot.path(), "--register"});
  vbm({"storagectl", "old_vm", "--name", "IDE", "--add", "ide"});
  vbm({"storageattach", "old_vm", "--storagectl", "IDE", "--port", "0", "--device", "0",
       "--type", "hdd", "--medium", slot.file("vm_image.vdi")});
  // The disk must be known to VirtualBox through old_vm, or the run below would meet no conflict
  // and the test would show nothing.
  ASSERT_NE(vbm({"showhdinfo", slot.file("vm_image.vdi")}).find("(UUID: "), std::string::npos);

  std::string log;
  ASSERT_EQ(run(vm, false, &log), 0) << log;
  std::string vms = registered_vms();
  EXPECT_EQ(vms.find("old_vm"), std::string::npos) << vms;
  EXPECT_NE(vms.find("corvane_wu_1"), std::string::npos) << vms;
  EXPECT_TRUE(path_exists(slot.file("vm_image.vdi")));  // the disk survived
  // run() has dealt with old_vm on the way, yet the machine must end up with the job's own name.
  EXPECT_EQ(vm.vm_name, "corvane_wu_1");
}

TEST_F(StandinTest, CreateVmJobSettings) {
  struct ROW {
    const char* name;
    // A plain function pointer is enough, since the rows' lambdas capture nothing. Each one
    // adjusts a machine that configure() has already filled in.
    void (*setup)(VBOX_MACHINE&);
    const char* standin_settings;
    CLIENT_FACTS facts;
    int result;
    std::vector<std::pair<std::string, std::string>> expected;  // key, value ("" = absent)
  };
  CLIENT_FACTS normal;
  CLIENT_FACTS no_extensions;
  // The list holds neither vmx nor svm, the flags for VT-x and AMD-V. A 32-bit guest is then made
  // with hwvirtex off, while a 64-bit guest is refused with -178 before it gets a storage
  // controller.
  no_extensions.p_features = "fpu sse2";
  CLIENT_FACTS legacy;
  legacy.major = 7;
  legacy.minor = 2;
  legacy.release = 16;
  // The two bandwidth rows stand on either side of the version rule: 4.2.1 is newer than 4.2.0 and
  // gets a group, 4.2.0 itself does not. The group's limit of 1099511627776 is 1024 to the fourth
  // power, the same value that a network throttle of 0 sets.
  const ROW rows[] = {
      {"sata controller", [](VBOX_MACHINE& m) {
         m.vm_disk_controller_type = "sata";
         m.vm_disk_controller_model = "IntelAhci";
       }, "", normal, 0,
       {{"storagecontrollertype0", "IntelAhci"}, {"storagecontrollerportcount0", "1"}}},
      {"floppy", [](VBOX_MACHINE& m) { m.enable_floppyio = true; }, "", normal, 0,
       {{"storagecontrollername1", "Floppy Controller"}}},
      {"network with a port rule", [](VBOX_MACHINE& m) {
         m.enable_network = true;
         m.pf_guest_port = 80;
         m.pf_host_port = 0;
       }, "", normal, 0, {{"cableconnected1", "on"}}},
      {"network without a port rule", [](VBOX_MACHINE& m) { m.enable_network = true; }, "",
       normal, 0, {{"cableconnected1", "on"}, {"Forwarding(0)", ""}}},
      {"remote desktop", [](VBOX_MACHINE& m) { m.enable_remotedesktop = true; }, "", normal, 0,
       {{"vrde", "on"}, {"vrdeauthtype", "null"}}},
      {"remote desktop without the extension pack",
       [](VBOX_MACHINE& m) { m.enable_remotedesktop = true; }, "extpack=0\n", normal, 0,
       {{"vrde", "off"}}},
      {"shared folder", [](VBOX_MACHINE& m) { m.enable_shared_directory = true; }, "", normal, 0,
       {{"SharedFolderNameMachineMapping1", "shared"}}},
      {"32-bit guest without acceleration", [](VBOX_MACHINE&) {}, "", no_extensions, 0,
       {{"hwvirtex", "off"}}},
      {"64-bit guest without acceleration", [](VBOX_MACHINE& m) { m.os_name = "Linux26_64"; },
       "", no_extensions, -178, {{"storagecontrollername0", ""}}},
      {"legacy client with one cpu", [](VBOX_MACHINE& m) { m.vm_cpu_count = "1"; }, "", legacy,
       0, {{"hwvirtex", "off"}, {"cpus", "1"}}},
      {"accelerated", [](VBOX_MACHINE&) {}, "", normal, 0, {{"hwvirtex", "on"}}},
      {"bandwidth group on 4.2.1", [](VBOX_MACHINE&) {}, "version=4.2.1r80871\n", normal, 0,
       {{"BandwidthGroup0", "corvane_wu_1_net,Network,1099511627776"}}},
      {"no bandwidth group on 4.2.0", [](VBOX_MACHINE&) {}, "version=4.2.0r80737\n", normal, 0,
       {{"BandwidthGroup0", ""}}},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    // The row before ended with deregister_vm(true), which does not keep the media, so each row
    // starts with a new image.
    slot.write("vm_image.vdi", std::string(4096, 'd'));
    settings(row.standin_settings);
    load_init_data(row.facts);
    VBOX_MACHINE m;
    configure(m);
    row.setup(m);
    {
      CAPTURED_LOG capture;
      m.initialize();
    }
    std::string log;
    {
      CAPTURED_LOG capture;
      // A wrong result is noted without leaving the test, so the row is still cleaned up and the
      // later rows still run.
      EXPECT_EQ(m.create_vm(), row.result);
      log = capture.take();
    }
    auto kv = info();
    for (const auto& e : row.expected) {
      // count() looks without adding anything, whereas kv[...] would create the key with an empty
      // value; an absent key and an empty one could then not be told apart.
      if (e.second.empty()) {
        EXPECT_EQ(kv.count(e.first), 0u) << e.first << "=" << kv[e.first];
      } else {
        EXPECT_EQ(kv[e.first], e.second) << e.first << "\n" << log;
      }
    }
    if (m.enable_network && m.pf_guest_port) {
      EXPECT_EQ(kv["Forwarding(0)"],
                "corvane,tcp,127.0.0.1," + std::to_string(m.pf_host_port) + ",,80");
    }
    if (m.enable_remotedesktop && kv["vrde"] == "on") {
      EXPECT_EQ(kv["vrdeports"], std::to_string(m.rd_host_port));
    }
    {
      CAPTURED_LOG capture;
      // Every row uses the same VM name, so nothing may be left for the next one. This holds for
      // the refused 64-bit row as well, whose creation stops early.
      m.deregister_vm(true);
    }
    EXPECT_EQ(registered_vms(), "") << row.name;
    EXPECT_FALSE(path_exists(slot.file("corvane_wu_1")));
  }
}

TEST_F(StandinTest, StartWaitsForTheProcessIdUntilItGivesUp) {
  {
    CAPTURED_LOG capture;
    ASSERT_EQ(vm.create_vm(), 0);
  }
  // startvm claims success but no VM process appears, so no log names one.
  faults("\"startvm *\" output \"VM has been successfully started.\\n\"\n");
  // Drops the waits that create_vm() may have recorded, so the count below belongs to start()
  // alone.
  clock.sleeps.clear();
  CAPTURED_LOG capture;
  EXPECT_EQ(vm.start(), -182);
  std::string log = capture.take();
  // The waits go to the fake clock, which records them, so giving up takes 46 recorded sleeps and
  // hardly any real time.
  EXPECT_EQ(clock.sleeps.size(), 46u);
  EXPECT_EQ(vm.vm_pid, 0);
  EXPECT_NE(log.find(" VM failed to start.\n"), std::string::npos) << log;
}

TEST_F(StandinTest, PauseResumeAndTheirPriorities) {
  ASSERT_EQ(run(vm, false), 0);
  const int pid = vm.vm_pid;
  {
    CAPTURED_LOG capture;
    ASSERT_EQ(vm.pause(), 0);
    vm.poll(true);
    std::string log = capture.take();
    // The running state was never polled, so the first change reported goes straight from
    // 'poweroff' to 'paused'.
    EXPECT_NE(log.find("(old = 'poweroff', new = 'paused')"), std::string::npos) << log;
  }
  EXPECT_TRUE(vm.suspended);
  EXPECT_TRUE(vm.online);
  EXPECT_EQ(info()["VMState"], "paused");
  {
    CAPTURED_LOG capture;
    ASSERT_EQ(vm.resume(), 0);
    vm.poll(true);
    std::string log = capture.take();
    EXPECT_NE(log.find("(old = 'paused', new = 'running')"), std::string::npos) << log;
  }
  EXPECT_FALSE(vm.suspended);
  EXPECT_EQ(info()["VMState"], "running");
  // The whole list is compared: priority 0 first, then 10, both for the VM's process. It also
  // shows that run() itself changed no priority.
  EXPECT_EQ(process.priorities, (std::vector<std::pair<int, int>>{{pid, 0}, {pid, 10}}));
}

TEST_F(StandinTest, PoweroffAndItsWait) {
  ASSERT_EQ(run(vm, false), 0);
  // The poll makes sure that online is true beforehand, so that finding it false later shows
  // poweroff() cleared it.
  vm.poll(false);
  ASSERT_TRUE(vm.online);
  const int pid = vm.vm_pid;
  {
    CAPTURED_LOG capture;
    EXPECT_EQ(vm.poweroff(), 0);
    EXPECT_NE(capture.take().find(" Successfully powered off VM.\n"), std::string::npos);
  }
  EXPECT_FALSE(vm.online);
  EXPECT_EQ(info()["VMState"], "poweroff");
  EXPECT_FALSE(running(pid));
}

TEST_F(StandinTest, PoweroffGivesUpAfterFiveMinutes) {
  ASSERT_EQ(run(vm, false), 0);
  vm.poll(false);
  ASSERT_TRUE(vm.online);
  // The VM reads as running whatever happens to it.
  faults("\"showvminfo *\" stick running\n");
  info();  // the rule sticks from the next read on
  const int pid = vm.vm_pid;
  double started = clock.monotonic_time();
  clock.sleeps.clear();
  CAPTURED_LOG capture;
  EXPECT_EQ(vm.poweroff(), -148);
  std::string log = capture.take();
  EXPECT_NE(log.find(" VM did not power off when requested.\n"), std::string::npos) << log;
  // The wait's one-second looks; any looks at an ending VM process after
  // them depend on how soon it dies.
  EXPECT_EQ(std::count(clock.sleeps.begin(), clock.sleeps.end(), 1.0), 301);
  // This is time on the fake clock: 301 sleeps of one second carry it past the 300 seconds of the
  // wait.
  EXPECT_GE(clock.monotonic_time() - started, 300);
  // No VM process is left (the stand-in's power-off ended it, or its pid
  // did): it is gone within moments of real time.
  for (int i = 0; i < 500 && running(pid); ++i) usleep(10000);
  EXPECT_FALSE(running(pid));
  // Ends the stuck answer before TearDown sends its own commands.
  faults("");
}

TEST_F(StandinTest, SnapshotsTakenPrunedAndRestored) {
  ASSERT_EQ(run(vm, false), 0);
  {
    CAPTURED_LOG capture;
    // Snapshots are named by whole seconds, so the time 200.2 gives tarvo_200. Taking the second
    // one removes the first, which is why only tarvo_200 may be listed, and the VM must be running
    // again afterwards.
    ASSERT_EQ(vm.create_snapshot(100.7), 0) << capture.take();
  }
  {
    CAPTURED_LOG capture;
    ASSERT_EQ(vm.create_snapshot(200.2), 0) << capture.take();
  }
  std::string list = vbm({"snapshot", "corvane_wu_1", "list"});
  EXPECT_EQ(list.find("tarvo_100"), std::string::npos) << list;
  EXPECT_NE(list.find("tarvo_200"), std::string::npos) << list;
  EXPECT_EQ(info()["VMState"], "running");
  EXPECT_FALSE(vm.suspended);

  // A later process restores the newest snapshot before it starts the VM.
  {
    CAPTURED_LOG capture;
    ASSERT_EQ(vm.poweroff(), 0);
  }
  VBOX_MACHINE again;
  configure(again);
  again.use_version_output(vm.virtualbox_version);
  // The same time that the second snapshot was taken at, so the checkpoint and the snapshot belong
  // together and the log must hold no "NOTE:".
  again.checkpoint_elapsed_time = 200.2;
  std::string log;
  ASSERT_EQ(run(again, true, &log), 0) << log;
  EXPECT_NE(log.find(" Restore completed.\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("NOTE:"), std::string::npos) << log;
  EXPECT_EQ(info()["CurrentSnapshotName"], "tarvo_200");
}

// Waits (really: the VM process runs on its own) until the VM's log holds
// text; false after about ten seconds.
bool vm_log_shows(const TEMP_DIR& slot, const std::string& text) {
  for (int i = 0; i < 1000; ++i) {
    if (slot.read("corvane_wu_1/Logs/VBox.log").find(text) != std::string::npos) return true;
    struct timespec nap = {0, 10 * 1000 * 1000};
    nanosleep(&nap, nullptr);
  }
  return false;
}

// A restart starts a new VM log whose time stamps begin again: the earlier
// run's guest lines are not echoed again, and the new ones not dropped for
// being older than them.
TEST_F(StandinTest, OnlyThisRunsGuestLinesAreEchoed) {
  home.write("guest.txt", "1 log \"from the first run\"\n");
  ASSERT_EQ(run(vm, false), 0);
  // The VM writes its log in its own time, and the single poll below can only echo what is already
  // there.
  ASSERT_TRUE(vm_log_shows(slot, "from the first run"));
  {
    CAPTURED_LOG capture;
    vm.poll(false);
    EXPECT_NE(capture.take().find("Guest Log: from the first run\n"), std::string::npos);
    ASSERT_EQ(vm.poweroff(), 0);
  }
  // The time 0.1 lies before the first run's 1, so a time limit carried over from that run would
  // drop this line.
  home.write("guest.txt", "0.1 log \"from the second run\"\n");
  VBOX_MACHINE again;
  configure(again);
  again.use_version_output(vm.virtualbox_version);
  std::string log;
  ASSERT_EQ(run(again, false, &log), 0) << log;
  ASSERT_TRUE(vm_log_shows(slot, "from the second run"));
  {
    CAPTURED_LOG capture;
    again.poll(false);
    // The text of run() and of the poll are joined, so the checks hold for an echo made during
    // either.
    log += capture.take();
  }
  EXPECT_EQ(log.find("from the first run"), std::string::npos) << log;
  EXPECT_NE(log.find("Guest Log: from the second run\n"), std::string::npos) << log;
}

// A creation stopped part-way (here by a failing step; a SIGKILL leaves the
// same) leaves a registered VM without its later settings; the next start
// makes it afresh instead of starting it as it is, and keeps the disk.
TEST_F(StandinTest, HalfMadeVmIsMadeAfreshBeforeItIsUsed) {
  // All three machines must describe the same job, or the comparison with the registered VM would
  // find differences that the test did not intend.
  auto whole_job = [](VBOX_MACHINE& m) {
    m.enable_floppyio = true;
    m.enable_shared_directory = true;
    m.enable_network = true;
    m.pf_guest_port = 80;
  };
  whole_job(vm);
  // The step that adds the shared folder fails after the VM has been registered, which leaves the
  // half-made VM that the two checks further down confirm.
  faults("\"sharedfolder add *\" code 0x80004005\n");
  ASSERT_NE(run(vm, false), 0);
  faults("");
  ASSERT_NE(registered_vms().find("corvane_wu_1"), std::string::npos);
  ASSERT_EQ(info()["SharedFolderNameMachineMapping1"], "");

  VBOX_MACHINE again;
  configure(again);
  whole_job(again);
  // The host port is taken from the earlier machine, so the forwarding rule is the same in both
  // jobs.
  again.pf_host_port = vm.pf_host_port;
  again.use_version_output(vm.virtualbox_version);
  std::string log;
  ASSERT_EQ(run(again, false, &log), 0) << log;
  EXPECT_NE(log.find(" NOTE: The registered VM does not match the job (no shared folder 'shared'): "
                     "removing it and creating it again.\n"),
            std::string::npos)
      << log;
  EXPECT_TRUE(again.vm_made_afresh);
  auto kv = info();
  EXPECT_EQ(kv["VMState"], "running");
  EXPECT_EQ(kv["SharedFolderNameMachineMapping1"], "shared");
  EXPECT_EQ(kv["Hard Disk Controller-0-0"], slot.file("vm_image.vdi"));
  EXPECT_EQ(kv["Floppy Controller-0-0"], slot.file("floppy.img"));
  // Comparing the content, not just the presence of the file, shows that removing the VM did not
  // put a new image in place of the old.
  EXPECT_EQ(slot.read("vm_image.vdi"), std::string(4096, 'd'));

  // What create_vm made passes the check: the next start uses it as it is,
  // and sends it the init data all the same.
  {
    CAPTURED_LOG capture;
    ASSERT_EQ(again.poweroff(), 0);
  }
  VBOX_MACHINE third;
  configure(third);
  whole_job(third);
  third.pf_host_port = again.pf_host_port;
  third.use_version_output(vm.virtualbox_version);
  ASSERT_EQ(run(third, false, &log), 0) << log;
  EXPECT_EQ(log.find("does not match"), std::string::npos) << log;
  EXPECT_EQ(log.find("Create VM."), std::string::npos) << log;
  EXPECT_FALSE(third.vm_made_afresh);
  // A machine that takes over an existing VM must still have its floppy object. The check stops
  // the test before a null pointer would be used.
  ASSERT_TRUE(third.floppy);
  EXPECT_EQ(third.write_floppy("init data"), 0);
}

TEST_F(StandinTest, TearDownLeavesNothingRegistered) {
  vm.enable_floppyio = true;
  ASSERT_EQ(run(vm, false), 0);
  {
    CAPTURED_LOG capture;
    ASSERT_EQ(vm.create_snapshot(60), 0);
  }
  // Saved first, so the later check does not depend on what tear_down() leaves in vm_pid.
  const int pid = vm.vm_pid;
  {
    CAPTURED_LOG capture;
    vm.tear_down();
  }
  EXPECT_EQ(registered_vms(), "");
  // A snapshot adds a differencing disk of its own, so an empty list means that this one and the
  // base image are both gone.
  EXPECT_EQ(vbm({"list", "hdds"}), "");
  EXPECT_FALSE(path_exists(slot.file("vm_image.vdi")));  // media deleted
  EXPECT_FALSE(running(pid));
  EXPECT_EQ(clock.sleeps.back(), 5);
}

TEST_F(StandinTest, DeregisterKeepsTheMediaWhenAsked) {
  {
    CAPTURED_LOG capture;
    ASSERT_EQ(vm.create_vm(), 0);
    EXPECT_EQ(vm.deregister_vm(false), 0);
  }
  EXPECT_EQ(registered_vms(), "");
  EXPECT_TRUE(path_exists(slot.file("vm_image.vdi")));
}

TEST_F(StandinTest, ThrottlesAndCounters) {
  // Gives the guest processor load and network traffic from the start, without which the counters
  // further down would stay at zero.
  home.write("guest.txt", "cpu 30\n0 netrate 100000 50000\n");
  vm.enable_network = true;
  ASSERT_EQ(run(vm, false), 0);
  {
    CAPTURED_LOG capture;
    EXPECT_EQ(vm.set_cpu_throttle(50), 0);
    EXPECT_EQ(vm.set_network_throttle(512), 0);
  }
  auto kv = info();
  EXPECT_EQ(kv["cpuexecutioncap"], "50");
  // The throttle is given in units of 1024 bytes: 512 * 1024 = 524288.
  EXPECT_EQ(kv["BandwidthGroup0"], "corvane_wu_1_net,Network,524288");
  {
    CAPTURED_LOG capture;
    EXPECT_EQ(vm.set_network_throttle(0), 0);
  }
  EXPECT_EQ(info()["BandwidthGroup0"], "corvane_wu_1_net,Network,1099511627776");

  // The guest moves some traffic while it runs.
  // Waited for, up to half a minute of a loaded machine.
  double received = 0, sent = 0;
  // 1500 rounds of 20 ms make 30 seconds. The sleep is a real one because the VM process does not
  // follow the fake clock, and the loop ends as soon as both counters have moved.
  for (int i = 0; i < 1500 && (received == 0 || sent == 0); ++i) {
    usleep(20000);
    CAPTURED_LOG capture;
    ASSERT_EQ(vm.get_network_bytes_received(received), 0) << capture.take();
    ASSERT_EQ(vm.get_network_bytes_sent(sent), 0);
  }
  EXPECT_GT(received, 0);
  EXPECT_GT(sent, 0);

  // While it runs, its settings are locked by its session: the link is
  // changed through its console.
  {
    CAPTURED_LOG capture;
    vm.poll(false);
    ASSERT_TRUE(vm.online);
    // Cleared right before the call, so that the empty list afterwards shows set_network_access()
    // succeeded without waiting to try again.
    clock.sleeps.clear();
    EXPECT_EQ(vm.set_network_access(false), 0) << capture.take();
  }
  EXPECT_TRUE(vm.network_suspended);
  EXPECT_EQ(info()["cableconnected1"], "off");
  EXPECT_TRUE(clock.sleeps.empty());  // no retries
  {
    CAPTURED_LOG capture;
    EXPECT_EQ(vm.set_network_access(true), 0);
  }
  EXPECT_FALSE(vm.network_suspended);
  EXPECT_EQ(info()["cableconnected1"], "on");

  double cpu = 0;
  for (int i = 0; i < 1500 && cpu == 0; ++i) {
    usleep(20000);
    cpu = vm.measure_vm_cpu_time();
  }
  EXPECT_GT(cpu, 0);
  {
    CAPTURED_LOG capture;
    ASSERT_EQ(vm.poweroff(), 0);
  }
  // With the VM gone there is no process left to measure, so the call gives back the stored total,
  // which must not be less than the last value seen while it ran.
  EXPECT_EQ(vm.measure_vm_cpu_time(), vm.current_cpu_time);
  EXPECT_GE(vm.current_cpu_time, cpu);
}

}  // namespace
