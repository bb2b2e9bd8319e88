// The simulated VM process and guest: start, pause, resume, power-off,
// guest scripts, the floppy channel, traffic counters, snapshots that carry
// the guest's progress, crashes.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "floppyio/floppyio.h"
#include "testlib/planted_host.h"
#include "testlib/temp_dir.h"
#include "tools/vboxmanage/standin_harness.h"

namespace {

// The result of the read is dropped, so a caller can't tell a failed read from an empty file. The
// polls below call this on files that may not be there yet and judge just the text they get.
std::string read_text(const std::string& path) {
  std::string s;
  read_whole_file(path, s);
  return s;
}

// Any failure of stat reads as absent. stat follows symbolic links, so a link whose target is gone
// counts as absent too.
bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Field 3 of /proc/PID/stat: R, S, T (stopped), Z...
char process_state(pid_t pid) {
  std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  // The command name in parentheses may itself hold spaces or a closing parenthesis, so the last
  // one is taken. In "123 (VBoxHeadless) S 1" it is at index 17, and the state letter two further
  // on, at 19.
  size_t paren = stat.rfind(')');
  // '?' stands for a stat text that is missing or cut short. It differs from 'T', so a wait for
  // "not stopped" is also met by a process that has gone.
  return paren == std::string::npos || paren + 2 >= stat.size() ? '?' : stat[paren + 2];
}

// Fixture for one machine called "vm". home is the user home of the simulated program, where the
// guest script, settings and run records go; slot is the base folder with the disk, the floppy
// image, the shared folder and the machine's logs. googletest builds a new fixture for each test,
// so no state passes from one test to the next.
class StandinVm : public ::testing::Test {
 protected:
  // The steps run in order and each needs the ones before it: the machine must be registered
  // before it gets controllers, and a controller and its image file must exist before
  // storageattach joins them.
  void SetUp() override {
    mkdir(slot.file("shared").c_str(), 0755);
    slot.write("vm_image.vdi", std::string(4096, 'd'));
    // The tests open this image with F_NOCREATE, so it has to exist at its full 28672 bytes. All
    // zeros also means that neither message flag at its end is set.
    slot.write("vm_floppy.img", std::string(28672, '\0'));
    const std::vector<std::vector<std::string>> steps = {
        {"createvm", "--name", "vm", "--basefolder", slot.path(), "--ostype", "Linux26", "--register"},
        {"storagectl", "vm", "--name", "Hard Disk Controller", "--add", "ide", "--controller", "PIIX4"},
        {"storagectl", "vm", "--name", "Floppy Controller", "--add", "floppy"},
        {"storageattach", "vm", "--storagectl", "Hard Disk Controller", "--port", "0", "--device", "0", "--type",
         "hdd", "--medium", slot.file("vm_image.vdi")},
        {"storageattach", "vm", "--storagectl", "Floppy Controller", "--port", "0", "--device", "0", "--medium",
         slot.file("vm_floppy.img")},
        {"sharedfolder", "add", "vm", "--name", "shared", "--hostpath", slot.file("shared")},
    };
    // A fatal failure here ends SetUp, and googletest then skips the test body but still runs
    // TearDown. s[0] names the command that failed.
    for (const auto& s : steps) ASSERT_EQ(0, vbm(s).exit_status) << s[0];
  }
  // The VM processes are detached and would outlive the test, so they are killed before the two
  // folders go. Killing them first also means that the error files read next can no longer grow.
  void TearDown() override {
    kill_standin_vms(home.path());
    // The VM processes said nothing on their error stream.
    std::error_code ec;
    // With the error code argument, a standin-run folder that was never made gives an empty loop
    // instead of an exception, as for a test that started no VM.
    for (const auto& e : std::filesystem::directory_iterator(home.path() + "/standin-run", ec)) {
      if (e.path().extension() == ".stderr") {
        EXPECT_EQ("", read_text(e.path().string())) << e.path();
      }
    }
  }

  // Runs one command with -q in front of the given words, so the exact comparisons of out and err
  // in the tests are for output under -q. env holds "NAME=value" entries for that one call.
  VBM_RESULT vbm(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    std::vector<std::string> a = {"-q"};
    a.insert(a.end(), args.begin(), args.end());
    return run_vbm(home.path(), slot.path(), a, env);
  }
  std::string state() { return mr_value(vbm({"showvminfo", "vm", "--machinereadable"}).out, "VMState"); }
  // Asks through showvminfo on each try, so it sees the state a user would see. It returns false
  // at the limit and reports nothing itself, which is why callers wrap it in EXPECT_TRUE or
  // ASSERT_TRUE.
  bool wait_state(const std::string& s, double limit = 30) {
    return wait_until([&] { return state() == s; }, limit);
  }
  std::string log_text() { return read_text(slot.path() + "/vm/Logs/VBox.log"); }
  // Takes the pid from the log's "Process ID: " line, the label being 12 characters long; atol
  // stops at the line end. The result is 0 when the log or the line is missing.
  pid_t vm_pid() {
    std::string log = log_text();
    size_t p = log.find("Process ID: ");
    return p == std::string::npos ? 0 : static_cast<pid_t>(atol(log.c_str() + p + 12));
  }
  // The script must be on disk before startvm, because the VM process reads it once while
  // starting. The exact output is part of the check, so this helper suits just starts that succeed
  // on 4.x wording. An ASSERT that fails here leaves this helper and marks the test failed.
  void start(const std::string& script) {
    home.write("guest.txt", script);
    VBM_RESULT r = vbm({"startvm", "vm", "--type", "headless"});
    ASSERT_EQ(0, r.exit_status) << r.err;
    ASSERT_EQ("Waiting for VM \"vm\" to power on...\nVM \"vm\" has been successfully started.\n", r.out);
    ASSERT_EQ("", r.err);
  }

  TEMP_DIR home;
  TEMP_DIR slot;
};

TEST_F(StandinVm, StartsDetachedWithItsLog) {
  start("cpu 30\n");
  EXPECT_EQ("running", state());
  pid_t pid = vm_pid();
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(process_alive(pid, 0));
  // A process whose session id equals its own pid leads that session, so the caller's terminal and
  // process group no longer reach it.
  EXPECT_EQ(pid, getsid(pid)) << "the VM process leads its own session";
  // The parent's pid is one of the numbers in this line. The spaces around the searched pid keep
  // 12 from matching inside 312.
  std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  EXPECT_EQ(std::string::npos, stat.find(" " + std::to_string(getpid()) + " ")) << "not a child of the caller";
  // None of the caller's streams stay open in it.
  char buf[256];
  // readlink adds no terminating zero, so the string is built from the returned length, and one
  // byte of the buffer is left spare.
  ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/fd/1").c_str(), buf, sizeof(buf) - 1);
  ASSERT_GT(n, 0);
  EXPECT_EQ("/dev/null", std::string(buf, static_cast<size_t>(n)));
  std::string log = log_text();
  // At offset 0 there is no time stamp: in 4.x the first line is written without one and the
  // second is the first to carry it. The version shows as "4.3.12 r93733", with a space put before
  // the r.
  EXPECT_EQ(0u, log.find("VirtualBox VM 4.3.12 r93733 linux.amd64 ("));
  EXPECT_NE(std::string::npos, log.find(" release log\n00:00:00."));
  EXPECT_NE(std::string::npos, log.find(" Log opened "));
  EXPECT_NE(std::string::npos, log.find(" Executable: /usr/lib/virtualbox/VBoxHeadless\n"));
  EXPECT_NE(std::string::npos, log.find("Changing the VM state from 'POWERING_ON' to 'RUNNING'\n"));
  // A small process tree burns real CPU.
  EXPECT_TRUE(wait_until([&] {
    std::string t = read_text("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    return t.find(' ') != std::string::npos;
  }));
  EXPECT_TRUE(wait_until([&] {
    std::string s = read_text("/proc/" + std::to_string(pid) + "/stat");
    size_t paren = s.rfind(')');
    std::vector<long long> f;
    // Counting starts at the state letter, which is field 3, so f[11] and f[12] are fields 14 and
    // 15. If stat can't be read, paren is npos and npos + 2 wraps round to 1, past the end of an
    // empty text; f stays empty and the wait goes on.
    size_t i = paren + 2;
    while (i < s.size()) {
      f.push_back(atoll(s.c_str() + i));
      size_t sp = s.find(' ', i);
      if (sp == std::string::npos) break;
      i = sp + 1;
    }
    return f.size() > 13 && f[11] + f[12] > 0;  // utime + stime in ticks
  }));
  // One running session makes startvm, modifyvm and unregistervm all fail with status 1, but the
  // first two word the lock differently, so each text is checked on its own.
  VBM_RESULT again = vbm({"startvm", "vm"});
  EXPECT_EQ(1, again.exit_status);
  EXPECT_NE(std::string::npos,
            again.err.find("The machine 'vm' is already locked by a session (or being locked or unlocked)"));
  VBM_RESULT locked = vbm({"modifyvm", "vm", "--cableconnected1", "on"});
  EXPECT_EQ(1, locked.exit_status);
  EXPECT_EQ(
      "VBoxManage: error: The machine 'vm' is already locked for a session (or being unlocked)\n"
      "VBoxManage: error: Details: code VBOX_E_INVALID_OBJECT_STATE (0x80bb0007), component Machine, interface "
      "IMachine, callee nsISupports\n"
      "VBoxManage: error: Context: \"LockMachine(a->session, LockType_Write)\" at line 471 of file "
      "VBoxManageModifyVM.cpp\n",
      locked.err);
  EXPECT_EQ(1, vbm({"unregistervm", "vm", "--delete"}).exit_status);
}

// All rows run against one VM that stays up throughout. The status and the text are listed apart
// because they don't follow from each other: adding a bandwidth group prints an error and still
// exits with 0.
TEST_F(StandinVm, WhatARunningMachineRefuses) {
  start("");
  struct {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* err_has;  // "" for silence
  } rows[] = {
      {"storagectl", {"storagectl", "vm", "--name", "Extra", "--add", "sata"}, 1,
       "already locked for a session (or being unlocked)"},
      {"permanent shared folder", {"sharedfolder", "add", "vm", "--name", "more", "--hostpath", "/tmp"}, 1,
       "already locked for a session (or being unlocked)"},
      {"transient shared folder", {"sharedfolder", "add", "vm", "--name", "more", "--hostpath", "/tmp", "--transient"},
       0, ""},
      {"bandwidth group add", {"bandwidthctl", "vm", "add", "g", "--type", "network", "--limit", "1M"}, 0,
       "VBoxManage: error: Bandwidth groups cannot be created while the VM is running"},
      {"disk attach", {"storageattach", "vm", "--storagectl", "Hard Disk Controller", "--port", "1", "--device", "0",
                        "--type", "hdd", "--medium", "none"}, 1, "Invalid machine state: Running"},
      {"unregister", {"unregistervm", "vm", "--delete"}, 1, "Cannot unregister the machine 'vm' while it is locked"},
      {"restore", {"snapshot", "vm", "restorecurrent"}, 1, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    VBM_RESULT r = vbm(row.args);
    EXPECT_EQ(row.status, r.exit_status);
    // Three cases: a given text must appear in the error output; an empty text with status 0
    // demands silence; an empty text with status 1, the restore row, checks the status alone.
    if (*row.err_has) {
      EXPECT_NE(std::string::npos, r.err.find(row.err_has)) << r.err;
    } else if (row.status == 0) {
      EXPECT_EQ("", r.err);
    }
  }
  // The permanent share named "more" was refused and the transient one accepted, so the name has
  // to show up as the first transient mapping. The last check proves that none of the refusals
  // disturbed the VM.
  EXPECT_EQ("more", mr_value(vbm({"showvminfo", "vm", "--machinereadable"}).out, "SharedFolderNameTransientMapping1"));
  EXPECT_EQ("running", state());
}

// Follows both sides of a pause: the state that showvminfo reports, and the kernel's view of the
// process. The commands may return before the kernel shows the change, so the process side is
// waited for while the reported state is checked at once.
TEST_F(StandinVm, PauseStopsTheProcessTreeAndPowerOffEndsIt) {
  start("");
  pid_t pid = vm_pid();
  ASSERT_EQ(0, vbm({"controlvm", "vm", "pause"}).exit_status);
  EXPECT_EQ("paused", state());
  EXPECT_TRUE(wait_until([&] { return process_state(pid) == 'T'; }));
  VBM_RESULT r = vbm({"controlvm", "vm", "pause"});
  // find returning 0 means that the error output starts with this text; more lines may follow it.
  EXPECT_EQ(0u, r.err.find("VBoxManage: error: Already paused\n"));
  ASSERT_EQ(0, vbm({"controlvm", "vm", "resume"}).exit_status);
  EXPECT_EQ("running", state());
  EXPECT_TRUE(wait_until([&] { return process_state(pid) != 'T'; }));
  r = vbm({"controlvm", "vm", "resume"});
  EXPECT_EQ(0u, r.err.find("VBoxManage: error: Cannot resume the machine as it is not paused (machine state: Running)\n"));
  ASSERT_EQ(0, vbm({"controlvm", "vm", "cpuexecutioncap", "40"}).exit_status);
  EXPECT_EQ("40", mr_value(vbm({"showvminfo", "vm", "--machinereadable"}).out, "cpuexecutioncap"));
  // Paused again on purpose, so that power-off is tried on a stopped process, which can't run a
  // SIGTERM handler until it is continued.
  ASSERT_EQ(0, vbm({"controlvm", "vm", "pause"}).exit_status);
  r = vbm({"controlvm", "vm", "poweroff"});
  EXPECT_EQ(0, r.exit_status);
  EXPECT_EQ("", r.out);
  // The progress goes to the error stream even on success, so callers can't take error output as a
  // sign of failure here.
  EXPECT_EQ("0%...10%...20%...30%...40%...50%...60%...70%...80%...90%...100%\n", r.err);
  EXPECT_EQ("poweroff", state());
  // The machine may read as powered off while its process is still leaving. The log is read after
  // the process has gone, so its last lines are in.
  EXPECT_TRUE(wait_until([&] { return !process_alive(pid, 0); }));
  EXPECT_NE(std::string::npos, log_text().find("Console: Machine state changed to 'PoweredOff'"));
}

// The numbers are seconds of guest time. Waiting for "poweroff" is enough before reading the log
// and files, because a guest that ends by itself records that state as its last act.
TEST_F(StandinVm, GuestScriptPlaysItsTimeline) {
  start(
      "0.05 log \"guest booted\"\n"
      "0.05 vmlog \"VMMDev: EXIT_OUT_OF_MEMORY\"\n"
      "0.1 fraction progress.txt 0.25\n"
      "0.15 file trickle_1.xml \"<trickle>1</trickle>\"\n"
      "0.15 file ../escape.txt \"no\"\n"
      "0.3 poweroff\n");
  ASSERT_TRUE(wait_state("poweroff"));
  std::string log = log_text();
  size_t p = log.find(" Guest Log: guest booted\n");
  // p is at the space before "Guest Log", so the text from the start of that line up to p is the
  // bare stamp, such as 00:00:00.051234: 15 characters with a colon at index 2 and a point at
  // index 8.
  ASSERT_NE(std::string::npos, p);
  // Every line starts with the elapsed time stamp.
  std::string line = log.substr(log.rfind('\n', p) + 1, p - log.rfind('\n', p) - 1);
  EXPECT_EQ(15u, line.size()) << line;
  EXPECT_EQ(':', line[2]);
  EXPECT_EQ('.', line[8]);
  EXPECT_NE(std::string::npos, log.find("VMMDev: EXIT_OUT_OF_MEMORY"));
  // The fraction action adds a line end to its value, while the file action writes its text as it
  // stands, so the two expected texts differ in that.
  EXPECT_EQ("0.25\n", read_text(slot.file("shared/progress.txt")));
  EXPECT_EQ("<trickle>1</trickle>", read_text(slot.file("shared/trickle_1.xml")));
  // Had the guest path been followed, "../escape.txt" would have led from the shared folder up
  // into slot, so that is where its absence is checked.
  EXPECT_FALSE(exists(slot.file("escape.txt")));
  EXPECT_NE(std::string::npos, log.find("refused guest path '../escape.txt'"));
}

// The fill counts 16 bytes a line for the stamp and its space but not the line end. "Guest Log:
// chatter" has 18 characters and counts as 34, so 3000 bytes take 89 lines, which are 35 bytes
// each on disk: 3115 in all. A register line has 83 characters and counts as 99, so 5000 takes 51
// lines, or 5100 bytes. The upper bounds leave room for that surplus.
TEST_F(StandinVm, FillsWriteAboutTheirBytes) {
  start(
      "0.05 logfill 3000 \"chatter\"\n"
      "0.05 vmlogfill 5000\n"
      "0.1 poweroff\n");
  ASSERT_TRUE(wait_state("poweroff"));
  std::string log = log_text();
  size_t guest = 0, dump = 0, guest_bytes = 0, dump_bytes = 0;
  // Each line is cut with its line end, so the sizes add up to bytes on disk. A last line with no
  // line end would not be counted.
  for (size_t at = 0, eol; (eol = log.find('\n', at)) != std::string::npos; at = eol + 1) {
    std::string line = log.substr(at, eol + 1 - at);
    if (line.find(" Guest Log: chatter\n") != std::string::npos) {
      guest++;
      guest_bytes += line.size();
    } else if (line.find(" rbx=0000000000000010 rcx=0000000000000000 rdx=") != std::string::npos) {
      dump++;
      dump_bytes += line.size();
    }
  }
  EXPECT_GT(guest, 10u);
  EXPECT_GE(guest_bytes, 3000u);
  EXPECT_LT(guest_bytes, 3200u);
  EXPECT_GE(dump_bytes, 5000u);
  EXPECT_LT(dump_bytes, 5200u);
  // Register lines from vmlogfill are written as the VM's own, without the guest prefix.
  EXPECT_EQ(std::string::npos, log.find("Guest Log: rax="));
  EXPECT_GT(dump, 0u);
}

// The rows share one machine, so each must leave it able to start again. After a crash the process
// is gone already; after a guru meditation or low host memory it lives on and holds the machine
// until it is powered off.
TEST_F(StandinVm, CrashesAndKills) {
  struct {
    const char* name;
    const char* script;
    const char* final_state;
    const char* log_text;
  } rows[] = {
      {"process dies", "0.1 crash\n", "aborted", ""},
      {"guru meditation", "0.1 guru VERR_EM_NO_MEMORY\n", "gurumeditation",
       "!!         VCPU0: Guru Meditation -1114 (VERR_EM_NO_MEMORY)"},
      {"host memory low", "0.1 hostmemlow\n", "paused", "errorID=HostMemoryLow"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    start(row.script);
    EXPECT_TRUE(wait_state(row.final_state));
    // Searching for an empty text gives 0, so the crash row, which has no log text to show, passes
    // here.
    EXPECT_NE(std::string::npos, log_text().find(row.log_text));
    if (std::string(row.final_state) != "aborted") {
      ASSERT_EQ(0, vbm({"controlvm", "vm", "poweroff"}).exit_status);
      EXPECT_EQ("poweroff", state());
    }
  }
  start("");
  pid_t pid = vm_pid();
  // The negative pid addresses the whole process group. The VM leads its own session and so its
  // own group, and its children die with it. It gets no chance to record a state, so "aborted" has
  // to be worked out by the command that looks.
  kill(-pid, SIGKILL);
  EXPECT_TRUE(wait_until([&] { return !process_alive(pid, 0); }));
  EXPECT_EQ("aborted", state());
  // This is the fourth start in the test, so earlier logs must have been moved aside to numbered
  // names.
  EXPECT_EQ("VBox.log.1", std::string(exists(slot.path() + "/vm/Logs/VBox.log.1") ? "VBox.log.1" : "none"));
}

// Each row plays one release and start type against the same scripted failure. The differences to
// keep are the exit status, whether the error block is printed, Console against ConsoleWrap, and
// rc= against hrc= in the log. A failed start leaves the machine powered off, so rows need no
// clean-up between them.
TEST_F(StandinVm, PowerUpFailure) {
  // 4.x's headless start says it started and prints no error block; the
  // failure is only in the log.
  struct {
    const char* version;
    const char* type;
    int status;
    const char* out;
    const char* err;
    const char* log_line;
  } rows[] = {
      {"4.3.12r93733", "headless", 0,
       "Waiting for VM \"vm\" to power on...\nVM \"vm\" has been successfully started.\n", "",
       "Power up failed (vrc=VERR_VMX_NO_VMX, rc=NS_ERROR_FAILURE (0X80004005))\n"},
      {"4.3.12r93733", "gui", 0, "Waiting for VM \"vm\" to power on...\n",
       "VBoxManage: error: VT-x is not available (VERR_VMX_NO_VMX)\n"
       "VBoxManage: error: Details: code NS_ERROR_FAILURE (0x80004005), component Console, interface IConsole\n",
       "Power up failed (vrc=VERR_VMX_NO_VMX, rc=NS_ERROR_FAILURE (0X80004005))\n"},
      {"5.0.8r103449", "headless", 1, "Waiting for VM \"vm\" to power on...\n",
       "VBoxManage: error: VT-x is not available (VERR_VMX_NO_VMX)\n"
       "VBoxManage: error: Details: code NS_ERROR_FAILURE (0x80004005), component ConsoleWrap, interface "
       "IConsole\n",
       "Power up failed (vrc=VERR_VMX_NO_VMX, rc=NS_ERROR_FAILURE (0X80004005))\n"},
      {"7.1.4r165100", "headless", 1, "Waiting for VM \"vm\" to power on...\n",
       "VBoxManage: error: VT-x is not available (VERR_VMX_NO_VMX)\n"
       "VBoxManage: error: Details: code NS_ERROR_FAILURE (0x80004005), component ConsoleWrap, interface "
       "IConsole\n",
       "Power up failed (vrc=VERR_VMX_NO_VMX, hrc=NS_ERROR_FAILURE (0X80004005))\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.version) + " " + row.type);
    home.write("guest.txt", "powerup-fail VERR_VMX_NO_VMX\n");
    VBM_RESULT r = vbm({"startvm", "vm", "--type", row.type}, {std::string("VBOXSIM_VERSION=") + row.version});
    EXPECT_EQ(row.status, r.exit_status);
    EXPECT_EQ(row.out, r.out);
    EXPECT_EQ(row.err, r.err);
    EXPECT_EQ("poweroff", state());
    std::string log = log_text();
    EXPECT_NE(std::string::npos, log.find(row.log_line)) << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
    // The VM was never created: no state changes, the log ends with the failure.
    EXPECT_EQ(std::string::npos, log.find("Changing the VM state")) << row.version;
    // The last occurrence starting exactly one line length before the end means that the log ends
    // with this line.
    EXPECT_EQ(log.size() - strlen(row.log_line), log.rfind(row.log_line));
  }
}

// A planted host whose KVM holds the extensions fails the power-up as the
// release played would, with its texts; hosts it can share start.
TEST_F(StandinVm, PowerUpOnAKvmHost) {
  const std::string kIntel =
      "VBoxManage: error: VT-x is being used by another hypervisor (VERR_VMX_IN_VMX_ROOT_MODE).\n"
      "VBoxManage: error: VirtualBox can't operate in VMX root mode. Please disable the KVM kernel "
      "extension, recompile your kernel and reboot (VERR_VMX_IN_VMX_ROOT_MODE)\n"
      "VBoxManage: error: Details: code NS_ERROR_FAILURE (0x80004005), component ConsoleWrap, interface IConsole\n";
  const std::string kAmd =
      "VBoxManage: error: VirtualBox can't enable the AMD-V extension. Please disable the KVM kernel "
      "extension, recompile your kernel and reboot (VERR_SVM_IN_USE)\n"
      "VBoxManage: error: Details: code NS_ERROR_FAILURE (0x80004005), component ConsoleWrap, interface IConsole\n";
  const std::string kSvme =
      "VBoxManage: error: Host API has not enabled SVME bit in EFER MSR. (VERR_SVM_HOST_SVME_NOT_ENABLED)\n"
      "VBoxManage: error: Details: code NS_ERROR_FAILURE (0x80004005), component ConsoleWrap, interface IConsole\n";
  // host fills a made-up host folder for the row. An empty err serves as the mark for a row that
  // must start; status is then unused.
  struct ROW {
    const char* name;
    const char* version;
    PLANTED_HOST host;
    std::string err;     // empty: the VM starts
    const char* status;  // in the log's "Power up failed" line
  };
  // Several rows keep the host and change just the release, so that the release decides: the AMD
  // 6.17 host fails with 7.2.0 and starts with 7.2.6, and the AMD 6.18 host fails with 7.2.18 and
  // starts with 7.2.8.
  const ROW rows[] = {
      {"Intel 6.14 Y, 7.2.6", "7.2.6r172322", {kvm_modules_lines("kvm_intel", 0), "Y\n", "6.14.0"}, kIntel,
       "VERR_VMX_IN_VMX_ROOT_MODE"},
      {"AMD 6.17 Y, 7.2.0", "7.2.0r170228", {kvm_modules_lines("kvm_amd", 0), "Y\n", "6.17.0"}, kAmd,
       "VERR_SVM_IN_USE"},
      {"AMD 6.17 Y, 7.2.6", "7.2.6r172322", {kvm_modules_lines("kvm_amd", 0), "Y\n", "6.17.0"}, "", ""},
      {"Intel 6.17 Y, 7.2.2", "7.2.2r170484", {kvm_modules_lines("kvm_intel", 0), "Y\n", "6.17.0"}, "", ""},
      {"AMD 6.18 N, 7.2.18", "7.2.18r175137", {kvm_modules_lines("kvm_amd", 0), "N\n", "6.18.2"}, kSvme,
       "VERR_SVM_HOST_SVME_NOT_ENABLED"},
      {"AMD 6.18 N, 7.2.8", "7.2.8r173730", {kvm_modules_lines("kvm_amd", 0), "N\n", "6.18.2"}, "", ""},
      {"a KVM guest runs, 7.2.18", "7.2.18r175137", {kvm_modules_lines("kvm_intel", 1), "Y\n", "6.18.2"},
       kIntel, "VERR_VMX_IN_VMX_ROOT_MODE"},
      {"no KVM, 7.1.4", "7.1.4r165100", {"ext4 1007616 1 - Live 0x0\n", "", "6.14.0"}, "", ""},
      {"idle KVM on 6.8, 4.3.12", "4.3.12r93733", {kvm_modules_lines("kvm_intel", 0), "", "6.8.0"}, "", ""},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    TEMP_DIR root;
    plant_host(root.path(), row.host);
    // Removing the log makes sure that the text read below was written by this row's start.
    std::remove((slot.path() + "/vm/Logs/VBox.log").c_str());
    home.write("guest.txt", "");
    VBM_RESULT r = vbm({"startvm", "vm", "--type", "headless"},
                       {std::string("VBOXSIM_VERSION=") + row.version, "CORVANE_HOST_ROOT=" + root.path()});
    if (row.err.empty()) {
      EXPECT_EQ(0, r.exit_status) << r.err;
      EXPECT_EQ("", r.err);
      ASSERT_TRUE(wait_state("running"));
      // The next row needs a stopped machine, so a row that starts must also power off and wait
      // for it.
      ASSERT_EQ(0, vbm({"controlvm", "vm", "poweroff"}).exit_status);
      ASSERT_TRUE(wait_state("poweroff"));
    } else {
      EXPECT_EQ(1, r.exit_status);
      EXPECT_EQ(row.err, r.err);
      EXPECT_EQ("poweroff", state());
      std::string log = log_text();
      EXPECT_NE(std::string::npos, log.find(std::string("Power up failed (vrc=") + row.status)) << log;
      // 7.2 names its new source files.
      EXPECT_EQ(std::string::npos, log.find("/VMMR3/HM.cpp(")) << log;
      EXPECT_NE(std::string::npos, log.find("7.2-lnx64-rel/src/VBox/VMM/VMMR3/")) << log;
    }
  }
}

// From 7.2.6 the server is VirtualBox's own: the pack lists none, a VM whose
// provider names the pack does not start, and the default provider's
// server is reported as not available.
TEST_F(StandinVm, RemoteDesktopServerByRelease) {
  struct ROW {
    const char* version;
    const char* vm_provider;       // modifyvm --vrdeextpack
    const char* default_provider;  // vrde_default_extpack
    bool starts;
    const char* line;
  };
  const char* kPack = "Oracle VirtualBox Extension Pack";
  const ROW rows[] = {
      {"7.1.4r165100", "default", "", true, "VRDE: loaded version 4 of the server."},
      {"7.2.4r170995", kPack, "", true, "VRDE: loaded version 4 of the server."},
      {"7.2.6r172322", "default", "", true, "VRDE: VirtualBox Remote Desktop Extension is not available."},
      {"7.2.6r172322", kPack, "", false,
       "VRDE: Failed: (VERR_GENERAL_FAILURE): Failed to launch the Remote Desktop Extension server"},
      {"7.2.18r175137", "default", kPack, false, "does not include a VRDE module"},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(std::string(row.version) + " " + row.vm_provider + " " + row.default_provider);
    // The version goes into the settings file, not the environment of one call, so that modifyvm,
    // startvm and the VM process all play the same release.
    home.write("standin.conf", std::string("version=") + row.version + "\nvrde_default_extpack=" +
                                   row.default_provider + "\n");
    // Changing the machine needs it unlocked, which is why rows that start end with a completed
    // power-off.
    ASSERT_EQ(0, vbm({"modifyvm", "vm", "--vrde", "on", "--vrdeextpack", row.vm_provider, "--vrdeport", "5901"})
                     .exit_status);
    std::remove((slot.path() + "/vm/Logs/VBox.log").c_str());
    home.write("guest.txt", "");
    VBM_RESULT r = vbm({"startvm", "vm", "--type", "headless"});
    EXPECT_EQ(row.starts ? 0 : 1, r.exit_status) << r.err;
    if (row.starts) {
      ASSERT_TRUE(wait_state("running"));
      ASSERT_EQ(0, vbm({"controlvm", "vm", "poweroff"}).exit_status);
      ASSERT_TRUE(wait_state("poweroff"));
    } else {
      EXPECT_NE(std::string::npos, r.err.find("Failed to launch the Remote Desktop Extension server")) << r.err;
    }
    EXPECT_NE(std::string::npos, log_text().find(row.line)) << log_text();
  }
  // The environment sets the pack's version to 7.2.4 while the settings file still says 7.2.18
  // from the last row, so the pack reports its own version and its VRDE module line stays blank.
  std::string extpacks = vbm({"list", "extpacks"}, {"VBOXSIM_EXTPACK_VERSION=7.2.4"}).out;
  EXPECT_NE(std::string::npos, extpacks.find("VRDE Module:    \nCrypto Module:  \n")) << extpacks;
  EXPECT_NE(std::string::npos, extpacks.find("Version:        7.2.4\n")) << extpacks;
  EXPECT_EQ(std::string::npos, extpacks.find("VBoxVRDP")) << extpacks;
}

// Host and guest use one image with separate areas for the two directions. The host side opens it
// without F_GUEST_LAYOUT, the VM process with it, so what one sends the other receives.
TEST_F(StandinVm, FloppyChannelBothWays) {
  start("0.2 floppy-send \"from the guest\"\n");
  FloppyIO host(slot.file("vm_floppy.img"), F_NOCREATE | F_KEEP_IMAGE);
  ASSERT_TRUE(host.ready());
  ASSERT_EQ(5, host.send("hello"));
  std::string record = home.path() + "/guest/vm/floppy.txt";
  // Waiting for floppy.txt covers floppy-1.txt as well, since the numbered copy is written first.
  ASSERT_TRUE(wait_until([&] { return exists(record); }));
  EXPECT_EQ("hello", read_text(record));
  EXPECT_EQ("hello", read_text(home.path() + "/guest/vm/floppy-1.txt"));
  std::string got;
  ASSERT_TRUE(wait_until([&] {
    FloppyIO peek(slot.file("vm_floppy.img"), F_NOCREATE | F_KEEP_IMAGE);
    std::string image = read_text(slot.file("vm_floppy.img"));
    // The last byte is the flag for a message to the host, so receive is called once that is set.
    // The size test comes first and keeps the index in range.
    if (image.size() != 28672 || image[28671] != 1) return false;
    return peek.receive(got) > 0;
  }));
  EXPECT_EQ("from the guest", got);
}

// The cable is pulled while the machine is off, as modifyvm is refused on a running one. The
// script's single 1000-byte transfer then falls in a time without a cable and must be lost, not
// added later.
TEST_F(StandinVm, TrafficCountsOnlyWithTheCableIn) {
  ASSERT_EQ(0, vbm({"modifyvm", "vm", "--cableconnected1", "off"}).exit_status);
  start("0 netrate 100000 50000\n0.01 net 1000 1000\n");
  nap_seconds(0.2);
  VBM_RESULT r = vbm({"debugvm", "vm", "statistics", "--pattern", "/Devices/*/ReceiveBytes"});
  EXPECT_EQ(0, r.exit_status);
  EXPECT_EQ(
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n<Statistics>\n"
      "<Counter c=\"0\" unit=\"bytes\" name=\"/Devices/PCNet0/ReceiveBytes\"/>\n</Statistics>\n\n",
      r.out);
  ASSERT_EQ(0, vbm({"controlvm", "vm", "setlinkstate1", "on"}).exit_status);
  auto counter = [&](const char* pattern) {
    std::string o = vbm({"debugvm", "vm", "statistics", "--pattern", pattern}).out;
    size_t p = o.find("c=\"");
    // Reads the first counter in the reply. With no counter it gives -1, which can't satisfy the
    // comparisons below.
    return p == std::string::npos ? -1.0 : atof(o.c_str() + p + 3);
  };
  // At 100000 bytes a second this needs about 0.05 seconds of running guest. The rate was set
  // while the cable was out and takes effect as soon as it is in.
  EXPECT_TRUE(wait_until([&] { return counter("/Devices/*/ReceiveBytes") > 5000; }));
  EXPECT_GT(counter("/Devices/*/TransmitBytes"), 0);
  std::string both = vbm({"debugvm", "vm", "statistics", "--pattern", "/Devices/*/ReceiveBytes|/Devices/*/TransmitBytes"}).out;
  EXPECT_NE(std::string::npos, both.find("TransmitBytes"));
  EXPECT_NE(std::string::npos, both.find("ReceiveBytes"));
  EXPECT_EQ(std::string::npos, vbm({"debugvm", "vm", "statistics", "--pattern", "/Nothing/*"}).out.find("<Counter"));
}

// The pause falls between the two steps, at 0.1 and 0.6 seconds, so the snapshot holds a guest
// that has done A and not B. After the restore the same script is given again, and just B may run.
TEST_F(StandinVm, SnapshotCarriesTheGuestProgress) {
  start(
      "0.1 log \"step A\"\n"
      "0.6 log \"step B\"\n");
  ASSERT_TRUE(wait_until([&] { return log_text().find("step A") != std::string::npos; }));
  ASSERT_EQ(0, vbm({"controlvm", "vm", "pause"}).exit_status);
  VBM_RESULT r = vbm({"snapshot", "vm", "take", "tarvo_1"});
  ASSERT_EQ(0, r.exit_status) << r.err;
  EXPECT_EQ("paused", state());
  ASSERT_EQ(0, vbm({"controlvm", "vm", "poweroff"}).exit_status);
  EXPECT_EQ(std::string::npos, log_text().find("step B"));
  r = vbm({"snapshot", "vm", "restorecurrent"});
  ASSERT_EQ(0, r.exit_status) << r.err;
  EXPECT_EQ("saved", state());
  EXPECT_NE("", mr_value(vbm({"showvminfo", "vm", "--machinereadable"}).out, "VMStateFile"));
  start(
      "0.1 log \"step A\"\n"
      "0.6 log \"step B\"\n");
  // LOADING in place of POWERING_ON shows that the saved state was used. The new start has a new
  // log, so a missing "step A" means that it was not played twice.
  EXPECT_NE(std::string::npos, log_text().find("Changing the VM state from 'CREATED' to 'LOADING'\n"));
  ASSERT_TRUE(wait_until([&] { return log_text().find("step B") != std::string::npos; }));
  EXPECT_EQ(std::string::npos, log_text().find("step A")) << "the restored guest goes on after A";
}

// The snapshot is taken while the machine is off so that there is something to restore; the
// refusal is then due to the running state alone. The progress line still goes to the output
// before the error.
TEST_F(StandinVm, RestoreWhileRunningIsRefused) {
  ASSERT_EQ(0, vbm({"snapshot", "vm", "take", "s"}).exit_status);
  start("");
  VBM_RESULT r = vbm({"snapshot", "vm", "restorecurrent"});
  EXPECT_EQ(1, r.exit_status);
  EXPECT_EQ(0u, r.out.find("Restoring snapshot "));
  EXPECT_EQ(0u, r.err.find("VBoxManage: error: Cannot delete the current state of the running machine (machine "
                           "state: Running)\n"));
  EXPECT_EQ("running", state());
}

TEST_F(StandinVm, SavedStateResumesTheGuest) {
  const char* script = "0.1 log \"step A\"\n0.6 log \"step B\"\n";
  start(script);
  EXPECT_NE(std::string::npos, vbm({"list", "runningvms"}).out.find("\"vm\" {"));
  ASSERT_TRUE(wait_until([&] { return log_text().find("step A") != std::string::npos; }));
  VBM_RESULT r = vbm({"controlvm", "vm", "savestate"});
  ASSERT_EQ(0, r.exit_status) << r.err;
  EXPECT_EQ("saved", state());
  EXPECT_EQ("", vbm({"list", "runningvms"}).out);
  // The path is kept now because the record of it is cleared when the machine starts again; the
  // last check needs it.
  std::string sav = mr_value(vbm({"showvminfo", "vm", "--machinereadable"}).out, "VMStateFile");
  EXPECT_TRUE(exists(sav)) << sav;
  // A snapshot of the saved machine restores to saved again.
  ASSERT_EQ(0, vbm({"snapshot", "vm", "take", "while_saved"}).exit_status);
  ASSERT_EQ(0, vbm({"snapshot", "vm", "restorecurrent"}).exit_status);
  EXPECT_EQ("saved", state());
  r = vbm({"modifyvm", "vm", "--cpus", "2"});
  EXPECT_EQ(1, r.exit_status);
  // A saved machine has no process, yet its hardware may not change, since the saved state belongs
  // to the present settings.
  EXPECT_EQ(0u, r.err.find("VBoxManage: error: The machine is not mutable (state is Saved)\n"));
  start(script);
  ASSERT_TRUE(wait_until([&] { return log_text().find("step B") != std::string::npos; }));
  EXPECT_EQ(std::string::npos, log_text().find("step A"));
  // The file is deleted in the same update that records "running", which comes before the script
  // goes on, so seeing "step B" is enough of a wait.
  EXPECT_FALSE(exists(sav)) << "the saved state is used up";
}

// start() takes no environment, so the steps are written out here. A VM that reaches its lifetime
// exits without recording a state, and so it reads as aborted.
TEST_F(StandinVm, ForgottenVmEndsByItself) {
  home.write("guest.txt", "");
  ASSERT_EQ(0, vbm({"startvm", "vm", "--type", "headless"}, {"VBOXSIM_VM_LIFETIME=0.2"}).exit_status);
  pid_t pid = vm_pid();
  EXPECT_TRUE(wait_until([&] { return !process_alive(pid, 0); }));
  EXPECT_EQ("aborted", state());
}

TEST_F(StandinVm, GuestPowerButton) {
  start("");
  ASSERT_EQ(0, vbm({"controlvm", "vm", "acpipowerbutton"}).exit_status);
  // The command just presses the button. The guest shuts down after a short delay, so the state is
  // waited for.
  EXPECT_TRUE(wait_state("poweroff"));
}

}  // namespace
