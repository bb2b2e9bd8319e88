// Run control against the fake runner and the fake clock: the state table,
// state-change lines, the process-id wait, power-off and its time-out,
// pause and resume with the process priority, and the paths of run.
#include <signal.h>
#include <sys/stat.h>

#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/clock.h"
#include "support/error_codes.h"
#include "testlib/vm_fixture.h"
#include "testlib/vm_process_table.h"
#include "vbox/command_runner.h"
#include "vbox/vbox_machine.h"
#include "vbox/vm_state.h"

namespace {

// Only the text marks the command as failed: the methods under test return the code in
// parentheses, so a test makes a command fail by giving it this output as its reply.
const char kFailure[] =
    "VBoxManage: error: Details: code NS_ERROR_FAILURE (0x80004005), component Machine\n";
// The code does not fit a signed int, so the cast wraps it to -2147467259. That negative decimal
// form is also what the error line in the log is expected to show.
const int kFailureCode = static_cast<int>(0x80004005u);

// Builds the part of a machine-readable showvminfo answer that the poll reads. The last line also
// begins with VMState, but the marker searched for includes the equals sign and the opening quote,
// so VMStateChangeTime cannot be taken for the state.
std::string state_output(const char* state) {
  return std::string("name=\"corvane_wu_1\"\nVMState=\"") + state +
         "\"\nVMStateChangeTime=\"2026-12-22T14:00:00.000000000\"\n";
}

// The machine-readable lines of a VM that create_vm made whole for a job
// with the disk image only (no floppy, network rule or shared folder).
std::string whole_vm_description(const std::string& slot, const std::string& image) {
  return "acpi=\"on\"\nioapic=\"on\"\nboot1=\"disk\"\nnic1=\"nat\"\n"
         "storagecontrollername0=\"Hard Disk Controller\"\n"
         "\"Hard Disk Controller-0-0\"=\"" + slot + "/" + image + "\"\n";
}

// A clock that writes the VM log with a process id once the code has slept
// a given number of times, as the VM process does some seconds after
// startvm: the old log moved to VBox.log.1 and a new one begun. With
// in_place, the id goes into the log that was there (as if an earlier
// start had written it), which is no log of this start.
struct LOG_WRITING_CLOCK : FAKE_CLOCK {
  LOG_WRITING_CLOCK(std::string p, int after, bool same_file = false)
      : path(std::move(p)), sleeps_before(after), in_place(same_file) {}
  void sleep_seconds(double seconds) override {
    FAKE_CLOCK::sleep_seconds(seconds);
    if (++count == sleeps_before) {
      if (!in_place) rename(path.c_str(), (path + ".1").c_str());
      FILE* f = fopen(path.c_str(), in_place ? "r+" : "w");
      if (f) {
        fputs("00:00:00.000100 VirtualBox VM 4.3.12 r93733 linux.amd64\n"
              "00:00:00.000200 Process ID: 4242\n",
              f);
        fclose(f);
      }
    }
  }
  std::string path;
  int sleeps_before;
  bool in_place;
  int count = 0;
};

struct RunControlTest : ::testing::Test, VM_FIXTURE {
  // As a member of the derived class it is built after the VM_FIXTURE base and destroyed before
  // it, so the fixture's fakes outlive the machine.
  VBOX_MACHINE vm;

  // Sets up a named machine with a log folder on disk. Both names are set because most tests call
  // poll, start or poweroff directly, without run(), which is what copies the master name into
  // vm_name.
  void SetUp() override {
    vm.vm_master_name = "corvane_wu_1";
    vm.vm_name = "corvane_wu_1";
    vm.image_filename = "vm_image.vdi";
    vm.os_name = "Linux26";
    vm.use_version_output("4.3.12");
    // The last reported state is kept outside the machine object, so a new vm alone would not
    // reset it, and the expected old state in the change lines would depend on test order.
    set_last_reported_vm_state(kInitialReportedState);
    // mkdir creates one level at a time, so the VM folder must exist before its Logs folder. A
    // failed ASSERT ends the setup here.
    ASSERT_EQ(mkdir(dir.file("corvane_wu_1").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir.file("corvane_wu_1/Logs").c_str(), 0700), 0);
    // This log has no process id line, so a start finds no id until a test writes one.
    dir.write("corvane_wu_1/Logs/VBox.log", "00:00:00.000100 VirtualBox VM\n");
  }
  void TearDown() override { set_last_reported_vm_state(kInitialReportedState); }

  void write_pid_log(int pid) {
    dir.write("corvane_wu_1/Logs/VBox.log",
              "00:00:00.000100 VirtualBox VM\n00:00:00.000200 Process ID: " +
                  std::to_string(pid) + "\n");
  }
  // The new VM log a VM process begins, the last one moved aside.
  void rotate_in_pid_log(int pid) {
    rename(dir.file("corvane_wu_1/Logs/VBox.log").c_str(),
           dir.file("corvane_wu_1/Logs/VBox.log.1").c_str());
    write_pid_log(pid);
  }

  // Returns just what one poll logged. The capture lives only for this call, so lines from earlier
  // steps of a test cannot leak into the comparison.
  std::string poll_logged(bool log_state) {
    CAPTURED_LOG capture;
    vm.poll(log_state);
    return capture.take();
  }
};

TEST_F(RunControlTest, PollSetsFlagsFromTheStateTable) {
  struct ROW {
    const char* state;
    bool online, suspended, saving, restoring, crashed;
  };
  // Suspended, saving and restoring occur only together with online, and crashed only without it.
  // A state missing from the table, such as the unhyphenated "abortedsaved", clears all five
  // flags.
  const ROW rows[] = {
      {"running", 1, 0, 0, 0, 0},
      {"paused", 1, 1, 0, 0, 0},
      {"starting", 1, 0, 0, 0, 0},
      {"stopping", 1, 0, 0, 0, 0},
      {"saving", 1, 0, 1, 0, 0},
      {"restoring", 1, 0, 0, 1, 0},
      {"livesnapshotting", 1, 0, 0, 0, 0},
      {"deletingsnapshotlive", 1, 0, 0, 0, 0},
      {"deletingsnapshotlivepaused", 1, 0, 0, 0, 0},
      {"aborted", 0, 0, 0, 0, 1},
      {"gurumeditation", 0, 0, 0, 0, 1},
      // 5.0 and later: a snapshot being taken, where 4.x shows "saving".
      {"onlinesnapshotting", 1, 0, 1, 0, 0},
      {"snapshotting", 1, 0, 1, 0, 0},
      // 7.0: died with a saved state left behind.
      {"aborted-saved", 0, 0, 0, 0, 1},
      {"abortedsaved", 0, 0, 0, 0, 0},
      {"poweroff", 0, 0, 0, 0, 0},
      {"Running", 0, 0, 0, 0, 0},  // exact, case-sensitive
      {"", 0, 0, 0, 0, 0},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.state);
    // Every flag set beforehand: a successful poll writes all five.
    vm.online = vm.suspended = vm.saving = vm.restoring = vm.crashed = true;
    // A separate runner for each row keeps replies from piling up. The scoped object puts it in
    // use for this pass of the loop only.
    FAKE_COMMAND_RUNNER fresh;
    SCOPED_COMMAND_RUNNER use(&fresh);
    fresh.reply("showvminfo", state_output(row.state));
    // Even with state logging off the flags must be updated. The parameter controls the log lines
    // and the remembered state, not the query itself.
    poll_logged(false);
    EXPECT_EQ(vm.online, row.online);
    EXPECT_EQ(vm.suspended, row.suspended);
    EXPECT_EQ(vm.saving, row.saving);
    EXPECT_EQ(vm.restoring, row.restoring);
    EXPECT_EQ(vm.crashed, row.crashed);
  }
}

// The key sets of 5.2 and 6.1: more keys around the state, remote-desktop
// properties never set printed unquoted, and a saved VM without the
// guest's keys.
TEST_F(RunControlTest, PollReadsTheStateAmongLaterReleasesKeys) {
  const std::string dump =
      "name=\"corvane_wu_1\"\ngroups=\"/\"\nostype=\"Linux 2.6 / 3.x / 4.x (32-bit)\"\n"
      "memory=512\nhpet=\"off\"\ncpu-profile=\"host\"\nchipset=\"piix3\"\ncpus=1\n"
      "triplefaultreset=\"off\"\napic=\"on\"\nx2apic=\"on\"\nnested-hw-virt=\"off\"\n"
      "cpuid-portability-level=0\nbiosapic=\"apic\"\nparavirtprovider=\"default\"\n"
      "effparavirtprovider=\"kvm\"\nVMState=\"saved\"\n"
      "VMStateChangeTime=\"2026-12-22T14:00:00.000000000\"\n"
      "VMStateFile=\"/slot/corvane_wu_1/Snapshots/2026-12-22T14-00-00-000000000Z.sav\"\n"
      "vrde=\"on\"\nvrdeport=-1\nvrdeports=\"5021\"\n"
      "vrdeproperty[TCP/Ports]=\"5021\"\nvrdeproperty[VideoChannel/Enabled]=<not set>\n"
      "vrdeproperty[Security/Method]=<not set>\nxhci=\"off\"\nvcpenabled=\"off\"\n"
      "GuestMemoryBalloon=0\n";
  vm.online = vm.suspended = vm.saving = vm.restoring = vm.crashed = true;
  FAKE_COMMAND_RUNNER fresh;
  SCOPED_COMMAND_RUNNER use(&fresh);
  fresh.reply("showvminfo", dump);
  poll_logged(false);
  EXPECT_FALSE(vm.online);
  EXPECT_FALSE(vm.suspended);
  EXPECT_FALSE(vm.saving);
  EXPECT_FALSE(vm.restoring);
  EXPECT_FALSE(vm.crashed);
  fresh.reply("showvminfo", dump.substr(0, dump.find("VMState=")) + "VMState=\"running\"\n" +
                                dump.substr(dump.find("VMStateChangeTime=")));
  poll_logged(false);
  EXPECT_TRUE(vm.online);
}

// Keys a release added (7.1's NAT extras, a 7.2 global shared folder) or
// values it quotes differently do not disturb the state read.
TEST_F(RunControlTest, PollIgnoresKeysItDoesNotKnow) {
  vm.use_version_output("7.2.18r175137");
  vm.online = vm.suspended = false;
  FAKE_COMMAND_RUNNER fresh;
  SCOPED_COMMAND_RUNNER use(&fresh);
  fresh.reply("showvminfo",
              "name=\"corvane_wu_1\"\nplatformArchitecture=\"x86\"\nlocalhostReachable=\"on\"\n"
              "forwardBroadcast=\"off\"\nSharedFolderNameGlobalMapping1=\"tools\"\n"
              "SharedFolderPathGlobalMapping1=\"/srv/tools\"\nVMState=\"paused\"\n"
              "VMStateChangeTime=\"2026-12-22T14:00:00.000000000\"\nvrdeport=-1\n");
  poll_logged(false);
  EXPECT_TRUE(vm.online);
  EXPECT_TRUE(vm.suspended);
}

TEST_F(RunControlTest, PollKeepsFlagsWhenTheQueryFailsOrHasNoState) {
  // Three ways to learn nothing: an error, an answer without the marker, and an error whose text
  // still contains a state. The last one shows that the command's result is checked before its
  // text; otherwise "poweroff" would clear online.
  const std::string outputs[] = {kFailure, "name=\"corvane_wu_1\"\n",
                                 std::string(kFailure) + "VMState=\"poweroff\"\n"};
  for (const std::string& output : outputs) {
    SCOPED_TRACE(output);
    vm.online = true;
    vm.suspended = true;
    FAKE_COMMAND_RUNNER fresh;
    SCOPED_COMMAND_RUNNER use(&fresh);
    fresh.reply("showvminfo", output);
    // Logging is on, so a change line would appear if the failed query were wrongly taken as news.
    std::string log = poll_logged(true);
    EXPECT_TRUE(vm.online);
    EXPECT_TRUE(vm.suspended);
    EXPECT_EQ(log, "");  // query failures are quiet, no change is reported
    EXPECT_STREQ(last_reported_vm_state(), "poweroff");
    // Polling is not traced: it would grow the trace by a record a second.
    EXPECT_EQ(dir.read("vbox_trace.txt"), "");
  }
}

// Follows one machine from off to running and back, checking that a change is reported once, while
// the line about a state that is not running comes back at every logged poll.
TEST_F(RunControlTest, StateChangeLines) {
  runner.reply("showvminfo", state_output("running"));
  // One prefix serves the whole test, since polling does not sleep and the fake clock therefore
  // stands still.
  const std::string p = prefix() + " ";
  // A poll without logging leaves the remembered state alone. The change to running stays pending,
  // and the next logged poll still reports it.
  EXPECT_EQ(poll_logged(false), "");
  EXPECT_STREQ(last_reported_vm_state(), "poweroff");
  EXPECT_EQ(poll_logged(true),
            p + "VM state change detected. (old = 'poweroff', new = 'running')\n");
  EXPECT_EQ(poll_logged(true), "");
  EXPECT_STREQ(last_reported_vm_state(), "running");

  runner.reply("showvminfo", state_output("poweroff"));
  // The line about the state precedes the change line. Both appear here because "poweroff" is not
  // a known running state and also differs from the last reported one.
  EXPECT_EQ(poll_logged(true), p + "VM is no longer is a running state. It is in 'poweroff'.\n" +
                                   p +
                                   "VM state change detected. (old = 'running', new = "
                                   "'poweroff')\n");
  // The remembered state is now "poweroff", so only the line that does not depend on a change is
  // left.
  EXPECT_EQ(poll_logged(true), p + "VM is no longer is a running state. It is in 'poweroff'.\n");
}

TEST_F(RunControlTest, PollReportsAVanishedProcessAndRefreshesTheLog) {
  vm.vm_pid = 4242;
  vm.vm_started = true;  // guest lines are echoed for a VM this process started
  runner.reply("showvminfo", kFailure);
  dir.write("corvane_wu_1/Logs/VBox.log",
            "00:00:01.000000 Guest Log: job started\n00:00:02.000000 something\n");
  std::string log = poll_logged(false);
  const std::string p = prefix() + " ";
  EXPECT_EQ(log, p + "Status Report: virtualbox/vboxheadless is no longer running.\n" + p +
                     "Guest Log: job started\n");
  EXPECT_NE(vm.vm_log.find("something"), std::string::npos);
  EXPECT_EQ(vm.vm_pid, 4242);  // nothing else changes

  process.alive_pids.insert(4242);
  EXPECT_EQ(poll_logged(false), "");
}

TEST_F(RunControlTest, VanishedProcessLineNamesTheVersionsProcesses) {
  // 6.1 shows a VM's window from its own VirtualBoxVM process.
  const std::pair<const char*, const char*> rows[] = {
      {"5.2.44r139111", "virtualbox/vboxheadless"},
      {"6.1.50r161033", "virtualboxvm/vboxheadless"},
      {"7.1.4r165100", "virtualboxvm/vboxheadless"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.first);
    // Setting the version again on the same machine must replace the process names used in the
    // report.
    vm.use_version_output(row.first);
    vm.vm_pid = 4243;
    runner.reply("showvminfo", kFailure);
    std::string log = poll_logged(false);
    EXPECT_EQ(log, prefix() + " Status Report: " + row.second + " is no longer running.\n");
  }
}

TEST_F(RunControlTest, StartWaitsForTheProcessId) {
  struct ROW {
    const char* name;
    int pid_after_sleeps;  // 0: never
    bool in_place;         // written into the log of an earlier start
    int old_pid;
    int result;
    size_t sleeps;
  };
  const ROW rows[] = {
      {"id on the third look", 3, false, 0, 0, 3},
      {"id on the last look", 46, false, 0, 0, 46},
      {"no id within 46 looks", 0, false, 0, -182, 46},
      // Neither an id known from before nor one in the log that was there
      // before the start is this start's VM process.
      {"an earlier id does not end the wait", 0, false, 77, -182, 46},
      {"the earlier start's log is not read", 2, true, 0, -182, 46},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    dir.write("corvane_wu_1/Logs/VBox.log", "00:00:00.000100 VirtualBox VM\n");
    LOG_WRITING_CLOCK c(dir.file("corvane_wu_1/Logs/VBox.log"), row.pid_after_sleeps,
                        row.in_place);
    SCOPED_CLOCK use(&c);
    vm.vm_pid = row.old_pid;
    CAPTURED_LOG capture;
    EXPECT_EQ(vm.start(), row.result);
    std::string log = capture.take();
    EXPECT_EQ(c.sleeps.size(), row.sleeps);
    for (double s : c.sleeps) EXPECT_EQ(s, 1);
    const std::string start_line = prefix_at(c.now - row.sleeps) + " Starting VM.\n";
    EXPECT_EQ(log.rfind(start_line, 0), 0u) << log;
    if (row.result == 0) {
      int pid = 4242;
      EXPECT_EQ(vm.vm_pid, pid);
      EXPECT_NE(log.find(prefix_at(c.now) + " Successfully started VM. (PID = '" +
                         std::to_string(pid) + "')\n"),
                std::string::npos)
          << log;
    } else {
      EXPECT_EQ(vm.vm_pid, 0);
      EXPECT_NE(log.find(prefix_at(c.now) + " VM failed to start.\n"), std::string::npos);
    }
  }
}

TEST_F(RunControlTest, StartCommandTextAndFailure) {
  struct ROW {
    bool headless;
    const char* text;
  };
  const ROW rows[] = {{true, "VBoxManage -q startvm \"corvane_wu_1\" --type headless"},
                      {false, "VBoxManage -q startvm \"corvane_wu_1\""}};
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.text);
    FAKE_COMMAND_RUNNER fresh;
    SCOPED_COMMAND_RUNNER use(&fresh);
    fresh.reply("startvm", kFailure);
    // The fixture's clock is shared by both rows, so its record is emptied for the check that a
    // failed startvm leads to no waiting.
    clock.sleeps.clear();
    vm.headless = row.headless;
    CAPTURED_LOG capture;
    EXPECT_EQ(vm.start(), kFailureCode);
    std::string log = capture.take();
    // The replayed text keeps the quotes around the VM name, unlike the form in which the fake
    // runner records and matches commands.
    EXPECT_EQ(replay_lines(), std::vector<std::string>{row.text});
    EXPECT_TRUE(clock.sleeps.empty());  // not retried, no wait
    EXPECT_NE(log.find("Error in start VM for VM: " + std::to_string(kFailureCode)),
              std::string::npos);
    EXPECT_NE(log.find(prefix() + " VM failed to start.\n"), std::string::npos);
  }
}

// 4.x's headless start says "successfully started" also when the power-up
// failed; the VM log, header first, then the failure, tells.
TEST_F(RunControlTest, StartThatSaysItStartedButFailedInTheLog) {
  struct ROW {
    const char* name;
    std::string log_tail;
    int result;
  };
  const ROW rows[] = {
      {"4.3 power-up failure",
       "00:00:00.038726 Power up failed (vrc=VERR_VMX_MSR_ALL_VMX_DISABLED, rc=NS_ERROR_FAILURE "
       "(0X80004005))\n",
       kFailureCode},
      {"a failure with a code of its own",
       "00:00:00.038726 Power up failed (vrc=VERR_VMX_NO_VMX, rc=E_ACCESSDENIED (0X80070005))\n",
       static_cast<int>(0x80070005u)},
      {"running", "00:00:01.918203 Changing the VM state from 'POWERING_ON' to 'RUNNING'\n", 0},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    FAKE_COMMAND_RUNNER fresh;
    SCOPED_COMMAND_RUNNER use(&fresh);
    // The VM process begins a new log while startvm runs.
    fresh.reply("startvm",
                "Waiting for VM \"corvane_wu_1\" to power on...\n"
                "VM \"corvane_wu_1\" has been successfully started.\n")
        .action = [this, &row] {
      rename(dir.file("corvane_wu_1/Logs/VBox.log").c_str(),
             dir.file("corvane_wu_1/Logs/VBox.log.1").c_str());
      dir.write("corvane_wu_1/Logs/VBox.log",
                "VirtualBox VM 4.3.36_Ubuntu r105129 linux.amd64 (Jan 12 2016 17:23:10) release log\n"
                "00:00:00.015430 Process ID: 1712\n"
                "00:00:00.016279 Installed Extension Packs:\n" + row.log_tail);
    };
    vm.vm_pid = 0;
    CAPTURED_LOG capture;
    EXPECT_EQ(vm.start(), row.result);
    std::string log = capture.take();
    EXPECT_EQ(log.find(" VM failed to start.\n") != std::string::npos, row.result != 0) << log;
    EXPECT_EQ(log.find(" Successfully started VM.") != std::string::npos, row.result == 0) << log;
  }
}

// A remote-desktop provider that names a pack without a server fails the
// start; the VM is started once more without the remote desktop.
TEST_F(RunControlTest, StartAgainWithoutRemoteDesktopWhenItsProviderFails) {
  const std::string kPackFailure =
      "VBoxManage: error: The extension pack 'Oracle VirtualBox Extension Pack' does not include "
      "a VRDE module\nVBoxManage: error: Details: code NS_ERROR_FAILURE (0x80004005), component "
      "ConsoleWrap, interface IConsole\n";
  const std::string kLaunchFailure =
      "00:00:00.300000 VRDE: Failed: (VERR_GENERAL_FAILURE): Failed to launch the Remote "
      "Desktop Extension server (VERR_GENERAL_FAILURE)\n"
      "00:00:00.310000 Power up failed (vrc=VERR_GENERAL_FAILURE, hrc=NS_ERROR_FAILURE "
      "(0X80004005))\n";
  const std::string kInUse =
      "VBoxManage: error: AMD-V is being used by another hypervisor (VERR_SVM_IN_USE).\n"
      "VBoxManage: error: Details: code NS_ERROR_FAILURE (0x80004005), component ConsoleWrap, "
      "interface IConsole\n";
  struct ROW {
    const char* name;
    int rd_port;
    std::string first_output;
    std::string log_extra;  // in the VM log after the failed start
    bool second_fails;
    int starts;
    int result;
  };
  const ROW rows[] = {
      {"pack named in the error", 5902, kPackFailure, "", false, 2, 0},
      {"server failure in the log only", 5902, kFailure, kLaunchFailure, false, 2, 0},
      {"no remote desktop asked", 0, kPackFailure, "", false, 1, kFailureCode},
      {"another failure", 5902, kInUse, "", false, 1, kFailureCode},
      {"the second start fails too", 5902, kPackFailure, "", true, 2, kFailureCode},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    FAKE_COMMAND_RUNNER fresh;
    SCOPED_COMMAND_RUNNER use(&fresh);
    const std::string header = "00:00:00.000100 VirtualBox VM\n00:00:00.000200 Process ID: 4242\n";
    // Each VM process begins a log of its own, the old one rotated away.
    auto new_log = [&](const std::string& text) {
      rename(dir.file("corvane_wu_1/Logs/VBox.log").c_str(),
             dir.file("corvane_wu_1/Logs/VBox.log.1").c_str());
      dir.write("corvane_wu_1/Logs/VBox.log", text);
    };
    fresh.reply_once("startvm", row.first_output).action = [&] {
      new_log(header + row.log_extra);
    };
    fresh.reply("startvm", row.second_fails ? kFailure : "").action = [&] { new_log(header); };
    dir.write("corvane_wu_1/Logs/VBox.log", header);
    vm.rd_host_port = row.rd_port;
    vm.vm_pid = 0;
    CAPTURED_LOG capture;
    int started = vm.start();
    std::string log = capture.take();
    EXPECT_EQ(started, row.result) << log;
    EXPECT_EQ(fresh.count("startvm"), row.starts) << log;
    const std::string note = " NOTE: The remote-desktop provider has no server; starting the VM "
                             "once more without the remote desktop.\n";
    if (row.starts == 2) {
      std::vector<std::string> replay = replay_lines();
      ASSERT_EQ(replay.size(), 3u);
      EXPECT_EQ(replay[1], "VBoxManage -q modifyvm \"corvane_wu_1\" --vrde off ");
      EXPECT_EQ(vm.rd_host_port, 0);
      EXPECT_NE(log.find(note), std::string::npos) << log;
    } else {
      EXPECT_EQ(fresh.count("--vrde"), 0);
      EXPECT_EQ(vm.rd_host_port, row.rd_port);
      EXPECT_EQ(log.find("NOTE"), std::string::npos) << log;
    }
    unlink(dir.file("vbox_replay.txt").c_str());
  }
}

TEST_F(RunControlTest, PauseAndResumeWithPriorities) {
  vm.vm_pid = 4242;
  const std::string p = prefix() + " ";
  {
    CAPTURED_LOG capture;
    EXPECT_EQ(vm.pause(), 0);
    // The priority line is the only one expected: a successful pause or resume writes nothing
    // about itself.
    EXPECT_EQ(capture.take(), p + "Restoring VM Process priority.\n");
  }
  EXPECT_TRUE(vm.suspended);
  {
    CAPTURED_LOG capture;
    EXPECT_EQ(vm.resume(), 0);
    EXPECT_EQ(capture.take(), p + "Lowering VM Process priority.\n");
  }
  EXPECT_FALSE(vm.suspended);
  // Pairs of process id and nice value. Pausing comes first and sets the normal 0, then resuming
  // sets 10, the lower priority of a running VM.
  EXPECT_EQ(process.priorities,
            (std::vector<std::pair<int, int>>{{4242, 0}, {4242, 10}}));
  EXPECT_EQ(replay_lines(), (std::vector<std::string>{
                                "VBoxManage -q controlvm \"corvane_wu_1\" pause",
                                "VBoxManage -q controlvm \"corvane_wu_1\" resume"}));
}

TEST_F(RunControlTest, FailedPauseOrResumeKeepsTheFlag) {
  // The pattern matches both the pause and the resume command, so one reply makes both fail.
  runner.reply("controlvm", kFailure);
  vm.suspended = false;
  {
    CAPTURED_LOG capture;
    EXPECT_EQ(vm.pause(), kFailureCode);
  }
  EXPECT_FALSE(vm.suspended);
  vm.suspended = true;
  {
    CAPTURED_LOG capture;
    EXPECT_EQ(vm.resume(), kFailureCode);
  }
  EXPECT_TRUE(vm.suspended);
  // The total covers both calls: six runs of pause and six of resume. Start and power-off pass a
  // different flag to the runner and are run once.
  EXPECT_EQ(runner.count("controlvm"), 12);  // every failure is retried
}

TEST_F(RunControlTest, PrioritiesNeedAProcessId) {
  // Zero stands for an unknown process. Both methods return before touching the priority or
  // writing their line, so the log does not claim a change that was not made.
  vm.vm_pid = 0;
  CAPTURED_LOG capture;
  vm.lower_process_priority();
  vm.restore_process_priority();
  EXPECT_EQ(capture.take(), "");
  EXPECT_TRUE(process.priorities.empty());
}

TEST_F(RunControlTest, PoweroffWhenOfflineOnlyLogs) {
  // Power-off relies on the flag left by the last poll and does not ask VirtualBox first, which is
  // why not even a query is expected.
  vm.online = false;
  CAPTURED_LOG capture;
  EXPECT_EQ(vm.poweroff(), 0);
  EXPECT_EQ(capture.take(), prefix() + " Powering off VM.\n");
  EXPECT_TRUE(runner.commands.empty());
}

// Guru meditation is not online, yet the VM's process holds its session:
// it is powered off like a running one, so that it can be removed.
TEST_F(RunControlTest, PoweroffOfAVmStuckInGuruMeditation) {
  vm.online = true;
  runner.reply("showvminfo", state_output("gurumeditation"));
  vm.poll(false);
  ASSERT_FALSE(vm.online);
  runner.reply("showvminfo", state_output("poweroff"));
  CAPTURED_LOG capture;
  EXPECT_EQ(vm.poweroff(), 0);
  EXPECT_EQ(runner.count("controlvm corvane_wu_1 poweroff"), 1);
  EXPECT_NE(capture.take().find(" Successfully powered off VM.\n"), std::string::npos);
  EXPECT_FALSE(vm.stuck);
}

TEST_F(RunControlTest, PoweroffWaits) {
  struct ROW {
    const char* name;
    std::vector<const char*> states;  // one poll each; the last repeats
    bool command_fails;
    int result;
    size_t sleeps;
  };
  // The result -148 is ERR_EXEC. The wait goes on while the time is at or before the deadline, so
  // after 300 one-second sleeps it is exactly at the limit and sleeps once more, giving 301.
  // Aborted ends the wait because it clears online, just as poweroff does.
  const ROW rows[] = {
      {"off at the first look", {"poweroff"}, false, 0, 0},
      {"off after three seconds", {"stopping", "stopping", "stopping", "poweroff"}, false, 0, 3},
      {"saving keeps the wait going", {"saving", "saving", "poweroff"}, false, 0, 2},
      {"aborted counts as off", {"stopping", "aborted"}, false, 0, 1},
      {"never off: gives up after 300 s", {"running"}, false, -148, 301},
      {"command fails: no wait", {"running"}, true, -148, 0},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    FAKE_COMMAND_RUNNER fresh;
    SCOPED_COMMAND_RUNNER use(&fresh);
    if (row.command_fails) fresh.reply("controlvm", kFailure);
    // The standing reply holds the last state. The single-use replies added below are served
    // before it, in the order given, so three "stopping" replies are followed by "poweroff" from
    // then on.
    fresh.reply("showvminfo", state_output(row.states.back()));
    // Adding 1 to the index leaves the last state out without subtracting from an unsigned size.
    for (size_t i = 0; i + 1 < row.states.size(); ++i) {
      fresh.reply_once("showvminfo", state_output(row.states[i]));
    }
    clock.sleeps.clear();
    // Without this, poweroff() would return before sending its command.
    vm.online = true;
    double started = clock.wall_time();
    CAPTURED_LOG capture;
    EXPECT_EQ(vm.poweroff(), row.result);
    std::string log = capture.take();
    EXPECT_EQ(clock.sleeps.size(), row.sleeps);
    EXPECT_LE(clock.wall_time() - started, 301);
    EXPECT_EQ(fresh.count("controlvm corvane_wu_1 poweroff"), 1);
    // One look comes before the first sleep and one after each sleep, so three sleeps mean four
    // queries. When the command itself fails, the state is not queried at all.
    EXPECT_EQ(fresh.count("showvminfo"), row.command_fails ? 0 : static_cast<int>(row.sleeps) + 1);
    const std::string last = row.result == 0 ? " Successfully powered off VM.\n"
                                             : " VM did not power off when requested.\n";
    // The prefix is taken after the call and so carries the end time. That matches, because
    // nothing sleeps after the closing line is written.
    EXPECT_NE(log.find(prefix() + last), std::string::npos) << log;
  }
}

TEST_F(RunControlTest, VmThatWouldNotPowerOffIsEndedThroughItsProcessId) {
  struct ROW {
    const char* name;
    std::set<int> dies_of;
    std::vector<std::pair<int, int>> signals;
    const char* last_line;
  };
  const ROW rows[] = {
      {"ends on SIGTERM", {SIGTERM}, {{4242, SIGTERM}}, " The VM process (PID = '4242') has ended.\n"},
      {"needs SIGKILL", {SIGKILL}, {{4242, SIGTERM}, {4242, SIGKILL}},
       " The VM process (PID = '4242') has ended.\n"},
      {"cannot be ended", {}, {{4242, SIGTERM}, {4242, SIGKILL}},
       " The VM process (PID = '4242') did not end.\n"},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    FAKE_COMMAND_RUNNER fresh;
    SCOPED_COMMAND_RUNNER use(&fresh);
    fresh.reply("controlvm", kFailure);
    VM_PROCESS_TABLE table;
    process.alive_pids.clear();
    table.add_vm_process(vm, 4242, process);
    process.dies_of = row.dies_of;
    process.signals.clear();
    vm.vm_pid = 4242;
    vm.online = true;
    double started = clock.monotonic_time();
    CAPTURED_LOG capture;
    EXPECT_EQ(vm.poweroff(), -148);
    std::string log = capture.take();
    EXPECT_EQ(process.signals, row.signals);
    // Two graces of 5 s, whatever the process does: the last look comes at
    // the end of each, not a step after it.
    EXPECT_LE(clock.monotonic_time() - started, 2 * 5);
    EXPECT_NE(log.find(" VM did not power off when requested.\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" Ending the VM process (PID = '4242') with SIGTERM.\n"), std::string::npos)
        << log;
    EXPECT_EQ(log.find(" with SIGKILL.\n") != std::string::npos, row.signals.size() > 1) << log;
    EXPECT_EQ(log.substr(log.size() - strlen(row.last_line)), row.last_line) << log;
  }
  // Without a known process, or one already gone, nothing is signalled.
  for (int pid : {0, 4343}) {
    SCOPED_TRACE(pid);
    FAKE_COMMAND_RUNNER fresh;
    SCOPED_COMMAND_RUNNER use(&fresh);
    fresh.reply("controlvm", kFailure);
    process.alive_pids.clear();
    process.signals.clear();
    vm.vm_pid = pid;
    vm.online = true;
    CAPTURED_LOG capture;
    EXPECT_EQ(vm.poweroff(), -148);
    capture.take();
    EXPECT_TRUE(process.signals.empty());
  }
}

// A watch whose cut-off is a fixed time, as while the driver leaves for a
// request.
struct FIXED_WATCH : COMMAND_WATCH {
  double cut_off() override { return at; }
  // An absolute wall-clock time, not a duration, so the test adds its allowance to the current
  // time before each call.
  double at = 0;
};

TEST_F(RunControlTest, WaitsBetweenCommandsStopAtTheWatchsCutOff) {
  FIXED_WATCH watch;
  COMMAND_WATCH* previous = set_command_watch(&watch);
  // Power-off: the VM keeps running; the wait stops at the cut-off, not
  // after 300 s, and the VM process is ended.
  {
    FAKE_COMMAND_RUNNER fresh;
    SCOPED_COMMAND_RUNNER use(&fresh);
    fresh.reply("showvminfo", state_output("running"));
    VM_PROCESS_TABLE table;
    process.alive_pids.clear();
    table.add_vm_process(vm, 4242, process);
    process.dies_of = {SIGTERM};
    process.signals.clear();
    vm.vm_pid = 4242;
    vm.online = true;
    double started = clock.wall_time();
    watch.at = started + 20;
    CAPTURED_LOG capture;
    EXPECT_EQ(vm.poweroff(), -148);
    capture.take();
    EXPECT_LE(clock.wall_time() - started, 21 + 5);
    EXPECT_EQ(process.signals.size(), 1u);
  }
  // Start: the wait for the process id stops too.
  {
    FAKE_COMMAND_RUNNER fresh;
    SCOPED_COMMAND_RUNNER use(&fresh);
    vm.vm_pid = 0;
    double started = clock.wall_time();
    watch.at = started + 3;
    CAPTURED_LOG capture;
    EXPECT_EQ(vm.start(), ERR_TIMEOUT);
    capture.take();
    EXPECT_LE(clock.wall_time() - started, 4);
  }
  set_command_watch(previous);
}

// run: the paths from an unknown, a left-over or a running VM to a start.
TEST_F(RunControlTest, RunPaths) {
  const char kNotFound[] =
      "VBoxManage: error: Could not find a registered machine named 'corvane_wu_1'\n"
      "VBoxManage: error: Details: code VBOX_E_OBJECT_NOT_FOUND (0x80bb0001)\n";
  struct ROW {
    const char* name;
    bool registered;
    bool settings_file;
    const char* hdd_info;  // null: the disk is not known
    const char* state;     // at the first poll
    bool restore;
    bool register_only;
    const char* failing;  // pattern of a command that fails, or null
    int result;
    bool whole;  // the registered VM is all the job needs
    std::vector<const char*> expected;  // commands that must run, in order
    std::vector<const char*> absent;    // commands that must not run
  };
  const ROW rows[] = {
      {"registered, powered off",
       true, false, nullptr, "poweroff", false, false, nullptr, 0, true,
       {"showvminfo corvane_wu_1 --machinereadable", "startvm corvane_wu_1 --type headless"},
       {"createvm", "registervm", "controlvm", "restorecurrent"}},
      {"registered, restored first",
       true, false, nullptr, "poweroff", true, false, nullptr, 0, true,
       {"snapshot corvane_wu_1 restorecurrent", "startvm"},
       {"createvm"}},
      {"restore fails",
       true, false, nullptr, "poweroff", true, false, "restorecurrent", kFailureCode, true,
       {"restorecurrent"},
       {"startvm"}},
      {"still running: powered off first",
       true, false, nullptr, "running", false, false, nullptr, 0, true,
       {"controlvm corvane_wu_1 poweroff", "startvm"},
       {}},
      {"still running and will not stop",
       true, false, nullptr, "running", false, false, "controlvm", -149, true,
       {"controlvm corvane_wu_1 poweroff"},
       {"startvm"}},
      {"folder left unregistered",
       false, true, nullptr, "poweroff", false, false, nullptr, 0, true,
       {"registervm", "startvm"},
       {"createvm", "showhdinfo"}},
      {"registration fails",
       false, true, nullptr, "poweroff", false, false, "registervm", kFailureCode, true,
       {"registervm"},
       {"startvm"}},
      {"new VM",
       false, false, kFailure, "poweroff", false, false, nullptr, 0, true,
       {"showhdinfo", "createvm", "startvm"},
       {"registervm", "closemedium"}},
      {"stale disk without a VM",
       false, false, "UUID:           0976d403\n", "poweroff", false, false, nullptr, 0, true,
       {"showhdinfo", "showhdinfo", "closemedium disk", "createvm", "startvm"},
       {"unregistervm"}},
      {"creation fails",
       false, false, kFailure, "poweroff", false, false, "createvm", kFailureCode, true,
       {"createvm"},
       {"startvm"}},
      {"register only, after creating",
       false, false, kFailure, "poweroff", false, true, nullptr, -108, true,
       {"createvm"},
       {"startvm"}},
      {"register only, already registered",
       true, false, nullptr, "poweroff", false, true, nullptr, -108, true,
       {},
       {"startvm", "createvm"}},
      {"registered, half-made: made afresh, nothing restored",
       true, false, nullptr, "poweroff", true, false, nullptr, 0, false,
       {"showvminfo corvane_wu_1 --machinereadable", "storagectl corvane_wu_1 --name Hard Disk "
        "Controller --remove", "unregistervm corvane_wu_1", "createvm", "startvm"},
       {"restore", "--delete"}},  // the job's disk and the VM's files are kept by VirtualBox
      {"new VM asked to restore: restored as always",
       false, false, kFailure, "poweroff", true, false, nullptr, 0, true,
       {"createvm", "restorecurrent", "startvm"},
       {}},
  };
  std::string slot;
  ASSERT_TRUE(vm.slot_directory(slot));
  const std::string whole_vm = whole_vm_description(slot, "vm_image.vdi");
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    FAKE_COMMAND_RUNNER fresh;
    SCOPED_COMMAND_RUNNER use(&fresh);
    fresh.reply("showvminfo", state_output(row.state) + (row.whole ? whole_vm : ""));
    if (!row.registered) fresh.reply_once("showvminfo", kNotFound);
    if (std::string(row.state) == "running") {
      // Once powered off, the VM reads as off.
      fresh.reply("controlvm", "").action = [&fresh]() {
        fresh.reply("showvminfo", state_output("poweroff"));
      };
    }
    fresh.reply("showhdinfo", row.hdd_info ? row.hdd_info : kFailure);
    if (row.failing) fresh.reply(row.failing, kFailure);
    remove(dir.file("corvane_wu_1/corvane_wu_1.vbox").c_str());
    if (row.settings_file) dir.write("corvane_wu_1/corvane_wu_1.vbox", "<VirtualBox/>\n");
    write_pid_log(77);
    fresh.reply("startvm", "").action = [this] { rotate_in_pid_log(4242); };
    vm.vm_pid = 0;
    vm.online = false;
    vm.vm_name = "leftover";
    vm.register_only = row.register_only;
    CAPTURED_LOG capture;
    EXPECT_EQ(vm.run(row.restore), row.result);
    std::string log = capture.take();
    size_t at = 0;
    for (const char* c : row.expected) {
      bool found = false;
      for (; at < fresh.commands.size(); ++at) {
        if (fresh.commands[at].find(c) != std::string::npos) {
          found = true;
          ++at;
          break;
        }
      }
      EXPECT_TRUE(found) << "missing or out of order: " << c;
    }
    for (const char* c : row.absent) EXPECT_EQ(fresh.count(c), 0) << c;
    if (row.result == 0) {
      EXPECT_EQ(vm.vm_pid, 4242);
      EXPECT_EQ(vm.vm_name, "corvane_wu_1");
      EXPECT_EQ(vm.vm_made_afresh, !row.whole);
    }
    if (!row.whole) {
      EXPECT_NE(log.find("NOTE: The registered VM does not match the job (no NAT network adapter): "
                         "removing it and creating it again.\n"),
                std::string::npos)
          << log;
    }
  }
}

TEST_F(RunControlTest, PoweroffDoesNotTrustAStaleFlagWhileTheVmProcessLives) {
  // The last look said the VM is off (it failed, or was cut short), but
  // this start's VM process is alive: the power-off runs as for a running
  // VM, and ends the process when VirtualBox does not.
  struct ROW {
    const char* name;
    bool command_fails;
    bool dies_of_poweroff;
    std::vector<std::pair<int, int>> signals;
    int result;
  };
  const ROW rows[] = {
      {"VirtualBox powers it off", false, true, {}, 0},
      {"the power-off fails: ended by its pid", true, false, {{4242, SIGTERM}}, -148},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    FAKE_COMMAND_RUNNER fresh;
    SCOPED_COMMAND_RUNNER use(&fresh);
    fresh.reply("showvminfo", kFailure);
    VM_PROCESS_TABLE table;
    process.alive_pids.clear();
    process.signals.clear();
    table.add_vm_process(vm, 4242, process);
    process.dies_of = {SIGTERM};
    if (row.command_fails) {
      fresh.reply("controlvm", kFailure);
    } else {
      fresh.reply("controlvm", "").action = [this] { process.alive_pids.erase(4242); };
    }
    vm.vm_pid = 4242;
    vm.online = false;
    CAPTURED_LOG capture;
    EXPECT_EQ(vm.poweroff(), row.result);
    std::string log = capture.take();
    EXPECT_EQ(fresh.count("controlvm corvane_wu_1 poweroff"), 1);
    EXPECT_EQ(process.signals, row.signals);
    EXPECT_TRUE(process.alive_pids.empty()) << log;
  }
}

TEST_F(RunControlTest, OnlyThisStartsVmProcessIsSignalled) {
  // A pid from a VM log may since have been given to another process: it
  // is signalled only while the process table shows this start's VM
  // process, and the log says why it is not.
  struct ROW {
    const char* name;
    long ticks_after_start;  // when the process started
    std::vector<std::string> arguments;
    bool in_table;
    const char* reason;  // null: signalled
  };
  const std::vector<std::string> vm_process = {"/usr/lib/virtualbox/VBoxHeadless", "--comment",
                                               "corvane_wu_1", "--startvm", "uuid"};
  const ROW rows[] = {
      {"this start's VM process", 30, vm_process, true, nullptr},
      {"started in the start's own tick", 0, vm_process, true, nullptr},
      {"older than the start", -1, vm_process, true, "the process is older than this start of the VM"},
      {"another VM's process", 30,
       {"/usr/lib/virtualbox/VBoxHeadless", "--comment", "corvane_wu_2", "--startvm", "other"},
       true, "its command line does not name this VM"},
      {"a name that only contains this VM's", 30, {"/usr/bin/editor", "corvane_wu_1.log"}, true,
       "its command line does not name this VM"},
      {"not in the process table", 30, vm_process, false, "no such process"},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    FAKE_COMMAND_RUNNER fresh;
    SCOPED_COMMAND_RUNNER use(&fresh);
    fresh.reply("controlvm", kFailure);
    VM_PROCESS_TABLE table;
    table.start_vm(vm);
    process.alive_pids = {4242};
    process.dies_of = {SIGTERM};
    process.signals.clear();
    if (row.in_table) table.add(4242, row.ticks_after_start, row.arguments, process);
    vm.vm_pid = 4242;
    vm.online = true;
    CAPTURED_LOG capture;
    EXPECT_EQ(vm.poweroff(), -148);
    std::string log = capture.take();
    if (row.reason) {
      EXPECT_TRUE(process.signals.empty());
      EXPECT_NE(log.find(" Not signalling process 4242: it is not this VM's process (" +
                         std::string(row.reason) + ").\n"),
                std::string::npos)
          << log;
    } else {
      EXPECT_EQ(process.signals, (std::vector<std::pair<int, int>>{{4242, SIGTERM}})) << log;
    }
  }
}

TEST_F(RunControlTest, StartCutShortOrFailedLearnsThePidFromThisStartsLog) {
  // VirtualBox had launched the VM process when startvm was ended or
  // failed: the way out must know its pid to end it.
  for (bool cut_short : {true, false}) {
    SCOPED_TRACE(cut_short);
    FAKE_COMMAND_RUNNER fresh;
    SCOPED_COMMAND_RUNNER use(&fresh);
    write_pid_log(77);  // the earlier start's log
    FAKE_COMMAND_RUNNER::REPLY& r =
        cut_short ? fresh.time_out("startvm") : fresh.reply("startvm", kFailure);
    r.action = [this] { rotate_in_pid_log(4242); };
    vm.vm_pid = 0;
    CAPTURED_LOG capture;
    EXPECT_NE(vm.start(), 0);
    capture.take();
    EXPECT_EQ(vm.vm_pid, 4242);
  }
  // Without a log of this start, the earlier start's id is not taken.
  FAKE_COMMAND_RUNNER fresh;
  SCOPED_COMMAND_RUNNER use(&fresh);
  write_pid_log(77);
  fresh.time_out("startvm");
  vm.vm_pid = 0;
  CAPTURED_LOG capture;
  EXPECT_EQ(vm.start(), ERR_TIMEOUT);
  capture.take();
  EXPECT_EQ(vm.vm_pid, 0);
}

TEST_F(RunControlTest, AVmProcessThatOutlivesSigkillCostsItsGraceOnce) {
  // Stuck in the kernel: SIGKILL does not end it. Power-off and removal
  // both try to end it; only the first pays the two graces.
  FAKE_COMMAND_RUNNER fresh;
  SCOPED_COMMAND_RUNNER use(&fresh);
  fresh.reply("controlvm", kFailure);
  VM_PROCESS_TABLE table;
  process.alive_pids.clear();
  table.add_vm_process(vm, 4242, process);
  process.dies_of.clear();
  process.signals.clear();
  vm.vm_pid = 4242;
  vm.online = true;
  double started = clock.monotonic_time();
  CAPTURED_LOG capture;
  EXPECT_EQ(vm.poweroff(), -148);
  EXPECT_EQ(vm.poweroff(), -148);
  std::string log = capture.take();
  EXPECT_EQ(process.signals, (std::vector<std::pair<int, int>>{{4242, SIGTERM}, {4242, SIGKILL}}));
  EXPECT_DOUBLE_EQ(clock.monotonic_time() - started, 2 * 5);
}

TEST_F(RunControlTest, ProcessEndGracesAreExactWhenEachLookTakesTime) {
  // On a loaded host each look at the process takes a while; the graces
  // still end at 5 s, their last look not a whole step after it.
  struct SLOW_LOOKS : FAKE_VM_PROCESS {
    explicit SLOW_LOOKS(FAKE_CLOCK& c) : clock(c) {}
    bool alive(int pid) override {
      clock.advance(0.1);
      return FAKE_VM_PROCESS::alive(pid);
    }
    FAKE_CLOCK& clock;
  } slow(clock);
  SCOPED_VM_PROCESS use(&slow);
  VM_PROCESS_TABLE table;
  table.add_vm_process(vm, 4242, slow);
  vm.vm_pid = 4242;
  double started = clock.monotonic_time();
  CAPTURED_LOG capture;
  vm.end_vm_process();
  capture.take();
  EXPECT_EQ(slow.signals, (std::vector<std::pair<int, int>>{{4242, SIGTERM}, {4242, SIGKILL}}));
  // The first look, then each grace and the look that ends it.
  EXPECT_LE(clock.monotonic_time() - started, 0.1 + 2 * (5 + 0.1) + 1e-6);
}

}  // namespace
