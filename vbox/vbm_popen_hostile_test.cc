// Hostile output and logs from VirtualBox: output trickling in while the
// runtime's interval timer interrupts the reader, NUL bytes and odd codes,
// unterminated values, very long listings and very large outputs and logs.
// Every case must give a defined result without reading past a buffer and
// with memory bounded by what the contract keeps.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/limits.h"
#include "testlib/fake_clock.h"
#include "testlib/fake_command_runner.h"
#include "testlib/quiet_stderr.h"
#include "testlib/scoped_env.h"
#include "testlib/vm_fixture.h"
#include "vbox/vbm_output.h"
#include "vbox/vbox_machine.h"

namespace {

volatile sig_atomic_t alarms = 0;
void count_alarm(int) { alarms = alarms + 1; }

// SIGALRM every period, delivered to this thread without SA_RESTART (as the
// runtime installs it), so every blocking read and wait is interrupted.
struct SCOPED_INTERVAL_TIMER {
  explicit SCOPED_INTERVAL_TIMER(double period) {
    struct sigaction sa = {};
    sa.sa_handler = count_alarm;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, &previous);
    struct itimerval it = {};
    it.it_interval.tv_sec = 0;
    it.it_interval.tv_usec = static_cast<suseconds_t>(period * 1e6);
    it.it_value = it.it_interval;
    setitimer(ITIMER_REAL, &it, nullptr);
  }
  ~SCOPED_INTERVAL_TIMER() {
    struct itimerval off = {};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &previous, nullptr);
  }
  struct sigaction previous;
};

// A VBoxManage of our own on PATH: a shell script with the given body.
struct SCRIPTED_VBOXMANAGE {
  SCRIPTED_VBOXMANAGE(const TEMP_DIR& dir, const std::string& body)
      : path_env("PATH", (dir.path() + "/bin:/usr/bin:/bin").c_str()) {
    mkdir((dir.path() + "/bin").c_str(), 0755);
    dir.write("bin/VBoxManage", "#!/bin/sh\n" + body);
    chmod(dir.file("bin/VBoxManage").c_str(), 0755);
  }
  SCOPED_ENV path_env;
};

struct VbmHostileTest : ::testing::Test {
  TEMP_DIR dir;
  SCOPED_CHDIR cd{dir.path()};
  FAKE_CLOCK clock;
  SCOPED_CLOCK clock_scope{&clock};
  VBOX_MACHINE vm;
  VbmHostileTest() {
    vm.vm_master_name = "vm1";
    vm.vm_name = "vm1";
  }
};

TEST_F(VbmHostileTest, SlowPiecesUnderTheIntervalTimerAreCapturedWhole) {
  // Twenty pieces 20 ms apart, the code last; the script notes that it
  // reached its end, which it cannot do if a write brought it SIGPIPE.
  SCRIPTED_VBOXMANAGE tool(dir,
                           "i=0\n"
                           "while [ $i -lt 20 ]; do printf 'piece%02d;' $i; sleep 0.02; i=$((i+1)); done\n"
                           "printf 'Details: code E_FAIL (0x80004005)'\n"
                           "echo finished > \"$PWD/script_end\"\n");
  VBM_COMMAND command;
  command.fixed("list vms");
  std::string output;
  alarms = 0;
  int r;
  {
    SCOPED_INTERVAL_TIMER timer(0.01);
    r = vm.vbm_popen(command, output, "slow", false, false, false);
  }
  EXPECT_GT(alarms, 5) << "the timer never interrupted the read";
  std::string expected;
  for (int i = 0; i < 20; ++i) {
    char piece[16];
    snprintf(piece, sizeof piece, "piece%02d;", i);
    expected += piece;
  }
  expected += "Details: code E_FAIL (0x80004005)";
  EXPECT_EQ(output, expected);
  EXPECT_EQ(r, static_cast<int>(0x80004005u));
  EXPECT_EQ(dir.read("script_end"), "finished\n");
}

TEST_F(VbmHostileTest, CodesReadFromOddTexts) {
  struct ROW {
    const char* name;
    std::string output;
    int code;
  };
  const ROW rows[] = {
      {"nul bytes before the code", std::string("error\0\0\0 text (0x80bb0007)", 26), static_cast<int>(0x80BB0007u)},
      {"nul inside the marker", std::string("(\0x80bb0007) then (0x80004005)", 30), static_cast<int>(0x80004005u)},
      {"twenty hex digits", "code (0x80bb0007123456789abc)", -1},
      {"twenty zeros", "code (0x00000000000000000000)", 0},
      {"leading zeros then a small number", "code (0x000000000000000000000001)", 0},
      {"nothing after the marker", "code (0x", 0},
      {"no digit after the marker", "code (0x) and (0x80004005)", static_cast<int>(0x80004005u)},
      {"marker at the very end", "(0", 0},
      {"digits to the end without parenthesis", "code (0x80bb0007", static_cast<int>(0x80BB0007u)},
      {"high bytes after the code", "(0x8\xff\xfe)", 0},
      {"high bytes after a whole code", "(0x80bb0001\xff\xfe)", static_cast<int>(0x80BB0001u)},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    // Exactly the text's bytes on the heap, no terminator past them.
    std::string exact(row.output);
    exact.shrink_to_fit();
    EXPECT_EQ(vbm_result_code(exact), row.code);
  }
}

TEST_F(VbmHostileTest, UnterminatedOrOddMachineStatesLeaveNoFlagSet) {
  struct ROW {
    const char* name;
    std::string output;
  };
  const ROW rows[] = {
      {"cut inside the name", "name=\"vm1\"\nVMState=\"runn"},
      {"marker last", "name=\"vm1\"\nVMState=\""},
      {"nul inside", std::string("VMState=\"run\0ning\"\n", 19)},
      {"very long", "VMState=\"" + std::string(100000, 'r') + "\"\n"},
      {"high bytes", "VMState=\"\xff\xfe\x80\"\n"},
  };
  FAKE_COMMAND_RUNNER runner;
  SCOPED_COMMAND_RUNNER runner_scope(&runner);
  QUIET_STDERR quiet;
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    runner.replies.clear();
    runner.reply("showvminfo", row.output);
    vm.online = true;
    vm.suspended = true;
    vm.poll(true);
    EXPECT_FALSE(vm.online);
    EXPECT_FALSE(vm.suspended);
    EXPECT_FALSE(vm.crashed);
  }
  // A terminated state after all that is read as usual.
  runner.replies.clear();
  runner.reply("showvminfo", "VMState=\"running\"\n");
  vm.poll(true);
  EXPECT_TRUE(vm.online);
}

TEST_F(VbmHostileTest, TenThousandSnapshotsArePrunedNewestFirst) {
  const int count = 10000;
  std::string listing;
  for (int i = 0; i < count; ++i) {
    listing += std::string(static_cast<size_t>(i % 40), ' ') + "Name: tarvo_" + std::to_string(i) +
               " (UUID: uuid-" + std::to_string(i) + ")" + (i == count - 1 ? " *" : "") + "\n";
  }
  FAKE_COMMAND_RUNNER runner;
  SCOPED_COMMAND_RUNNER runner_scope(&runner);
  runner.reply("snapshot vm1 list", listing);
  QUIET_STDERR quiet;
  ASSERT_EQ(vm.delete_stale_snapshots(false), 0);
  ASSERT_EQ(runner.count("snapshot vm1 delete"), count - 1);
  // calls[0] is the listing; then the deletes, newest first.
  ASSERT_EQ(runner.commands.size(), static_cast<size_t>(count));
  EXPECT_EQ(runner.commands[1], "VBoxManage -q snapshot vm1 delete uuid-" + std::to_string(count - 2));
  EXPECT_EQ(runner.commands.back(), "VBoxManage -q snapshot vm1 delete uuid-0");
  EXPECT_EQ(runner.count("uuid-" + std::to_string(count - 1)), 0);
}

TEST_F(VbmHostileTest, SixtyFourMegabytesOfOutputKeepTheCodeAtTheEnd) {
  // 64 MiB of text, then the state and a code; read through the real runner.
  SCRIPTED_VBOXMANAGE tool(dir,
                           "head -c 67108864 /dev/zero | tr '\\000' 'x'\n"
                           "printf '\\nVMState=\"running\"\\n'\n");
  VBM_COMMAND command;
  command.fixed("showvminfo \"").value("vm1").fixed("\" --machinereadable");
  std::string output;
  int r = vm.vbm_popen(command, output, "big", false, false, false);
  EXPECT_EQ(r, 0);
  const size_t expected = 67108864u + strlen("\nVMState=\"running\"\n");
  EXPECT_EQ(output.size(), expected);
  // Growth by doubling at most: no copy of the whole text per piece kept.
  EXPECT_LE(output.capacity(), 2 * expected + 4096);
  QUIET_STDERR quiet;
  vm.poll(false);
  EXPECT_TRUE(vm.online);
}

TEST_F(VbmHostileTest, HundredMegabyteVmLogIsReadByItsEnds) {
  // The header with the process id, 100 MiB of filler lines, then a guest
  // line and a failure text at the end.
  mkdir("vm1", 0755);
  mkdir("vm1/Logs", 0755);
  FILE* f = fopen("vm1/Logs/VBox.log", "w");
  ASSERT_NE(f, nullptr);
  fputs("VirtualBox VM 4.3.12 r93733 linux.amd64 release log\n00:00:00.000100 Process ID: 4321\n", f);
  std::string chunk;
  while (chunk.size() < 1024 * 1024) chunk += "00:00:01.000000 filler line of a long-running VM\n";
  for (int i = 0; i < 100; ++i) ASSERT_EQ(fwrite(chunk.data(), 1, chunk.size(), f), chunk.size());
  fputs("01:02:03.000400 Guest Log: near the end\n01:02:04.000000 EXIT_OUT_OF_MEMORY\n", f);
  fclose(f);

  FAKE_COMMAND_RUNNER runner;
  SCOPED_COMMAND_RUNNER runner_scope(&runner);
  FAKE_VM_PROCESS process;
  process.alive_pids.insert(4321);
  SCOPED_VM_PROCESS process_scope(&process);
  runner.reply("showvminfo", "VMState=\"running\"\n");
  vm.vm_started = true;
  std::string log;
  {
    CAPTURED_LOG captured;
    ASSERT_EQ(vm.get_process_id(), 0);
    vm.poll(false);
    log = captured.take();
  }
  EXPECT_EQ(vm.vm_pid, 4321);
  EXPECT_LE(vm.vm_log.size(), kLogTailSize);
  EXPECT_TRUE(vm.is_guest_out_of_memory());
  EXPECT_NE(log.find("Guest Log: near the end\n"), std::string::npos) << log;
}

TEST_F(VbmHostileTest, LogWithARunOfNulBytesGivesAnEmptyTail) {
  // A log cut off by a host crash often ends in zeros. The tail is the text
  // before its first NUL: here nothing, so nothing is echoed, and nothing
  // past the buffer is read. The recognisers read every byte of the log,
  // zeros and all: the line VirtualBox wrote after them is still its own.
  mkdir("vm1", 0755);
  mkdir("vm1/Logs", 0755);
  std::string text = "00:00:00.000100 Process ID: 77\n01:00:00.000000 Guest Log: before\n";
  text += std::string(20000, '\0');
  text += "01:00:01.000000 EXIT_OUT_OF_MEMORY\n";
  dir.write("vm1/Logs/VBox.log", text);
  FAKE_COMMAND_RUNNER runner;
  SCOPED_COMMAND_RUNNER runner_scope(&runner);
  FAKE_VM_PROCESS process;
  process.alive_pids.insert(77);
  SCOPED_VM_PROCESS process_scope(&process);
  runner.reply("showvminfo", "VMState=\"running\"\n");
  CAPTURED_LOG captured;
  ASSERT_EQ(vm.get_process_id(), 0);
  EXPECT_EQ(vm.vm_pid, 77);
  vm.poll(false);
  EXPECT_EQ(vm.vm_log, "");
  EXPECT_TRUE(vm.is_guest_out_of_memory());
}

}  // namespace
