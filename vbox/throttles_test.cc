// Throttles and counters against the fake runner: the command for each
// VirtualBox version, the cable flag, the statistics sums and the CPU time
// that never falls.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testlib/proc_fixture.h"
#include "testlib/vm_fixture.h"
#include "vbox/vbox_machine.h"

namespace {

// Checks what the machine's throttle, cable, counter and CPU time calls send, log, return and
// remember. The table tests install a scripted command runner for each row, set the machine's
// state and the reply, make the call, then compare the return code, the log and the commands.
// Replies and log capture must be in place before the call, because the call itself runs the
// command and writes the log. A failing command is run six times, which is where the counts of 6
// and 12 and the five second offset below come from. This text is the failure those rows reply
// with.
const char kFailure[] =
    "VBoxManage: error: Details: code NS_ERROR_FAILURE (0x80004005), component Machine\n";
// The code is above the largest int, so it is written unsigned and cast; the calls return it as
// the negative number -2147467259.
const int kFailureCode = static_cast<int>(0x80004005u);

// The base classes are constructed before vm and destroyed after it. A test that needs untouched
// per-machine state makes its own VBOX_MACHINE instead of using this one.
struct ThrottlesTest : ::testing::Test, VM_FIXTURE {
  VBOX_MACHINE vm;
  void SetUp() override {
    vm.vm_master_name = "corvane_wu_1";
    vm.vm_name = "corvane_wu_1";
  }
};

// The command changes form between 4.2.0 and 4.2.1: from 4.2.1 on the cap goes to the bandwidth
// group, before that to the adapter speed. A throttle of 0 means no cap: with groups it is sent as
// an explicit 1024G, without them as the plain number 0, yet both log 1024GB.
TEST_F(ThrottlesTest, NetworkThrottleByVersion) {
  struct ROW {
    const char* version;
    int kilobytes;
    const char* command;
    const char* item;
    const char* line;
  };
  const ROW rows[] = {
      {"4.3.12", 0,
       "VBoxManage -q bandwidthctl \"corvane_wu_1\" set \"corvane_wu_1_net\" --limit 1024G ",
       "network throttle (set default value)", "Setting network throttle for VM. (1024GB)\n"},
      {"4.3.12", 512,
       "VBoxManage -q bandwidthctl \"corvane_wu_1\" set \"corvane_wu_1_net\" --limit 512K ",
       "network throttle (set)", "Setting network throttle for VM. (512KB)\n"},
      {"4.2.1", 64,
       "VBoxManage -q bandwidthctl \"corvane_wu_1\" set \"corvane_wu_1_net\" --limit 64K ",
       "network throttle (set)", "Setting network throttle for VM. (64KB)\n"},
      {"4.2.0", 0, "VBoxManage -q modifyvm \"corvane_wu_1\" --nicspeed1 0 ", "network throttle",
       "Setting network throttle for VM. (1024GB)\n"},
      {"4.1.30", 256, "VBoxManage -q modifyvm \"corvane_wu_1\" --nicspeed1 256 ",
       "network throttle", "Setting network throttle for VM. (256KB)\n"},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(std::string(row.version) + " " + std::to_string(row.kilobytes));
    vm.use_version_output(row.version);
    FAKE_COMMAND_RUNNER fresh;
    // Declared after the runner it points to, so it goes out of scope first, while that runner
    // still exists.
    SCOPED_COMMAND_RUNNER use(&fresh);
    {
      // The inner block ends this capture before the second one of the row begins.
      CAPTURED_LOG capture;
      EXPECT_EQ(vm.set_network_throttle(row.kilobytes), 0);
      // The whole log is compared, so a command that succeeds may add nothing after the
      // announcement.
      EXPECT_EQ(capture.take(), prefix() + " " + row.line);
    }
    EXPECT_EQ(replay_lines(), std::vector<std::string>{row.command});
    // The item names the step in the error block.
    fresh.reply("", kFailure);
    CAPTURED_LOG capture;
    // The same call again, now with the failure reply in place: the code found in the command's
    // output comes back as the return value.
    EXPECT_EQ(vm.set_network_throttle(row.kilobytes), kFailureCode);
    EXPECT_NE(capture.take().find(std::string("Error in ") + row.item + " for VM:"),
              std::string::npos);
    // The next row expects exactly one command, so the lines of the failed tries are read off here
    // and dropped.
    replay_lines();
  }
}

// The 4.2.0 and 4.1.30 rows must return 0 without running anything, while 4.2.1 has bandwidth
// groups and still sends its command to a running VM.
TEST_F(ThrottlesTest, RunningVmWithoutBandwidthGroupsKeepsItsCreationSpeed) {
  // A running VM's adapter speed is locked with its settings; modifyvm
  // would fail after every retry (31 s) with an error block saying the
  // job will be aborted, which it is not.
  vm.online = true;
  struct ROW {
    const char* version;
    bool commands;  // the throttle is sent
  };
  const ROW rows[] = {{"4.2.0r80737", false}, {"4.1.30r91051", false}, {"4.2.1r81108", true}};
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.version);
    // A new machine for each row, because the flag that keeps the note from being repeated lives
    // in the machine: with a shared one the 4.1.30 row would find the flag already set and log
    // nothing.
    VBOX_MACHINE fresh_vm;
    fresh_vm.vm_name = "corvane_wu_1";
    fresh_vm.online = true;
    fresh_vm.use_version_output(row.version);
    FAKE_COMMAND_RUNNER fresh;
    SCOPED_COMMAND_RUNNER use(&fresh);
    // With a failure scripted, a result of 0 can only come from the early return, not from a
    // command that happened to succeed.
    fresh.reply("", kFailure);
    double before = clock.now;
    CAPTURED_LOG capture;
    int first = fresh_vm.set_network_throttle(512);
    // A second call with another value shows that the note is logged once per machine, not once
    // per call or per value.
    int second = fresh_vm.set_network_throttle(0);
    std::string log = capture.take();
    if (row.commands) {
      EXPECT_EQ(first, kFailureCode);
      // Two calls of six tries each.
      EXPECT_EQ(fresh.count("bandwidthctl"), 12);
      continue;
    }
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(fresh.commands.size(), 0u);
    EXPECT_EQ(clock.now, before);  // no retries, no pauses
    EXPECT_EQ(log, prefix() + " NOTE: This VirtualBox cannot change the network throttle of a "
                              "running VM; the throttle set when the VM was created stays.\n");
  }
}

// Covers the four pairs of request and running state, then one failure for each way of sending the
// command. A row with no command text is a failing one, where the number of tries is checked
// instead.
TEST_F(ThrottlesTest, NetworkAccess) {
  // A VM that is not running has its settings changed; a running one's
  // settings are locked by its session, so its console changes the link.
  struct ROW {
    bool enabled;
    bool online;
    bool fails;
    const char* command;
    const char* line;
  };
  const ROW rows[] = {
      {false, false, false, "VBoxManage -q modifyvm \"corvane_wu_1\" --cableconnected1 off ",
       "Disabling network access for VM.\n"},
      {true, false, false, "VBoxManage -q modifyvm \"corvane_wu_1\" --cableconnected1 on ",
       "Enabling network access for VM.\n"},
      {false, true, false, "VBoxManage -q controlvm \"corvane_wu_1\" setlinkstate1 off ",
       "Disabling network access for VM.\n"},
      {true, true, false, "VBoxManage -q controlvm \"corvane_wu_1\" setlinkstate1 on ",
       "Enabling network access for VM.\n"},
      {false, false, true, nullptr, "Disabling network access for VM.\n"},
      {true, true, true, nullptr, "Enabling network access for VM.\n"},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(std::string(row.enabled ? "enable" : "disable") +
                 (row.online ? ", online" : "") + (row.fails ? ", fails" : ""));
    FAKE_COMMAND_RUNNER fresh;
    SCOPED_COMMAND_RUNNER use(&fresh);
    if (row.fails) fresh.reply("", kFailure);
    vm.online = row.online;
    // Starting from the opposite value makes the check below prove that the call wrote the flag.
    vm.network_suspended = row.enabled;  // the opposite of what is asked
    CAPTURED_LOG capture;
    EXPECT_EQ(vm.set_network_access(row.enabled), row.fails ? kFailureCode : 0);
    std::string log = capture.take();
    EXPECT_EQ(vm.network_suspended, !row.enabled);  // even when the command fails
    // Searching backwards from position 0 can match only at the very start, so this tests how the
    // log begins and leaves room for the error block after it. The announcement is written before
    // the command runs, so on failure its time is 5 seconds behind the clock, which the retries
    // have moved on.
    EXPECT_EQ(log.rfind(prefix_at(clock.now - (row.fails ? 5 : 0)) + " " + row.line, 0), 0u)
        << log;
    if (row.command) {
      EXPECT_EQ(replay_lines(), std::vector<std::string>{row.command});
    } else {
      EXPECT_EQ(fresh.commands.size(), 6u);  // every failure is retried
      replay_lines();
    }
  }
}

// The percentage is neither clamped nor checked on the way: 250 and -5 reach both the log and the
// command as given, so the range is up to the caller.
TEST_F(ThrottlesTest, CpuThrottlePassesTheValueOn) {
  const int values[] = {50, 100, 0, 250, -5};
  for (int v : values) {
    SCOPED_TRACE(v);
    CAPTURED_LOG capture;
    EXPECT_EQ(vm.set_cpu_throttle(v), 0);
    EXPECT_EQ(capture.take(),
              prefix() + " Setting CPU throttle for VM. (" + std::to_string(v) + "%)\n");
    EXPECT_EQ(replay_lines(), std::vector<std::string>{
                                  "VBoxManage -q controlvm \"corvane_wu_1\" cpuexecutioncap " +
                                  std::to_string(v) + " "});
  }
}

TEST_F(ThrottlesTest, TrafficCounters) {
  // None of the attributes in this header ends in the letter c, so the marker c=" finds nothing in
  // it and the header adds nothing to a sum.
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n<Statistics>\n";
  struct ROW {
    const char* name;
    std::string output;
    double bytes;
  };
  // The sum takes every c value in the listing and does not look at the counter's name. 1000 and
  // 2500 give 3500; "abc" counts 0 beside 7; the unterminated 40 is still read and makes 45 with
  // the 5. The large counter does not fit in 32 bits but is held exactly by a double.
  const ROW rows[] = {
      {"two devices", head +
                          "<Counter c=\"1000\" unit=\"bytes\" name=\"/Devices/PCNet0/X\"/>\n"
                          "<Counter c=\"2500\" unit=\"bytes\" name=\"/Devices/E1k0/X\"/>\n"
                          "</Statistics>\n\n",
       3500},
      {"no counters", head + "</Statistics>\n\n", 0},
      {"large counter", head + "<Counter c=\"12345678901234\" unit=\"bytes\"/>\n", 12345678901234.0},
      {"value that is not a number counts 0", "<Counter c=\"abc\"/><Counter c=\"7\"/>", 7},
      {"leading number of a value", "<Counter c=\"12kB\"/>", 12},
      {"unterminated value runs to the end", "<Counter c=\"5\"/><Counter c=\"40", 45},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    FAKE_COMMAND_RUNNER fresh;
    SCOPED_COMMAND_RUNNER use(&fresh);
    // Both queries are debugvm commands, so this one reply serves them both.
    fresh.reply("debugvm", row.output);
    // The start value of -1 shows that a listing without counters really stores 0 rather than
    // leaving the variable alone.
    double received = -1, sent = -1;
    EXPECT_EQ(vm.get_network_bytes_received(received), 0);
    EXPECT_EQ(vm.get_network_bytes_sent(sent), 0);
    EXPECT_DOUBLE_EQ(received, row.bytes);
    EXPECT_DOUBLE_EQ(sent, row.bytes);
  }
}

// The two queries differ only in the counter name of the pattern. The text keeps the double quotes
// around the pattern, while the argument that is run has lost them.
TEST_F(ThrottlesTest, CounterCommandTexts) {
  double bytes = 0;
  vm.get_network_bytes_received(bytes);
  vm.get_network_bytes_sent(bytes);
  EXPECT_EQ(replay_lines(), (std::vector<std::string>{
                                "VBoxManage -q debugvm \"corvane_wu_1\" statistics --pattern "
                                "\"/Devices/*/ReceiveBytes\" ",
                                "VBoxManage -q debugvm \"corvane_wu_1\" statistics --pattern "
                                "\"/Devices/*/TransmitBytes\" "}));
  EXPECT_EQ(runner.calls[0].back(), "/Devices/*/ReceiveBytes");  // no shell sees the star
}

// The reply carries a counter of 99 after the error, so the test would notice if a failed
// command's output were summed. Both calls return before they touch the caller's variable, which
// keeps its earlier figure.
TEST_F(ThrottlesTest, FailedCounterLeavesTheValue) {
  runner.reply("debugvm", "VBoxManage: error: Machine is not running\n"
                          "VBoxManage: error: Details: code VBOX_E_INVALID_VM_STATE (0x80bb0002)\n"
                          "<Counter c=\"99\"/>\n");
  double received = 123, sent = 456;
  CAPTURED_LOG capture;
  EXPECT_EQ(vm.get_network_bytes_received(received), static_cast<int>(0x80bb0002u));
  EXPECT_EQ(vm.get_network_bytes_sent(sent), static_cast<int>(0x80bb0002u));
  std::string log = capture.take();
  EXPECT_EQ(received, 123);
  EXPECT_EQ(sent, 456);
  EXPECT_NE(log.find("Error in get bytes received for VM:"), std::string::npos);
  EXPECT_NE(log.find("Error in get bytes sent for VM:"), std::string::npos);
}

// Follows the highest figure seen through a missing process id, a growing tree, an ended process
// and a smaller tree.
TEST_F(ThrottlesTest, CpuTimeNeverFalls) {
  PROC_FIXTURE tree;
  tree.add(4242, 1, 300, 100);   // the VM process: 4 s
  tree.add(4243, 4242, 50, 50);  // its child: 1 s
  tree.add(4300, 1, 9999, 0);    // unrelated
  // With 100 ticks a second, 300 + 100 ticks make the 4 s of the VM process and 50 + 50 the 1 s of
  // its child, 5 s for the tree.
  FAKE_PROCESS_ENV env(tree.root(), 100);
  SCOPED_PROCESS_ENV use(&env);

  EXPECT_EQ(vm.measure_vm_cpu_time(), 0);  // no process id yet
  vm.vm_pid = 4242;
  EXPECT_DOUBLE_EQ(vm.measure_vm_cpu_time(), 5);
  // The process now has 500 ticks, 5 s, and with the child's 1 s the tree reaches 6 s.
  tree.add(4242, 1, 400, 100);
  EXPECT_DOUBLE_EQ(vm.measure_vm_cpu_time(), 6);
  EXPECT_DOUBLE_EQ(vm.current_cpu_time, 6);

  // The VM process has ended: its time can no longer be read.
  tree.add_empty("9999");
  vm.vm_pid = 9999;
  EXPECT_DOUBLE_EQ(vm.measure_vm_cpu_time(), 6);
  // This tree alone amounts to 1 s, which is below the stored 6, so the stored figure is returned.
  vm.vm_pid = 4243;  // a smaller tree
  EXPECT_DOUBLE_EQ(vm.measure_vm_cpu_time(), 6);
}

}  // namespace
