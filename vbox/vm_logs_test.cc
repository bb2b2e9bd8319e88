// The log readers with their copies in the slot directory, tails that start
// on a whole line, the process id, guest log echoes and the recognisers.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/file_open.h"
#include "testlib/fake_clock.h"
#include "testlib/fake_command_runner.h"
#include "testlib/log_prefix.h"
#include "testlib/temp_dir.h"
#include "testlib/vm_fixture.h"
#include "vbox/vbox_machine.h"

namespace {

// Runs the log readers of VBOX_MACHINE against real files in a temporary directory and checks what
// they return, what they copy and what they print on stderr. A test usually writes a log under
// tarvo_vm/Logs or vbox_home, calls a reader or read_whole_vm_log, then looks at the copy beside
// them or asks the recognisers. Tests of code that works on text already read set vm_log and
// start_output directly. The members depend on their order: the directory must exist before it is
// entered, and the clock and the runner before the scopes that take their addresses.
struct VmLogsTest : ::testing::Test {
  TEMP_DIR dir;
  SCOPED_CHDIR cd{dir.path()};
  SCOPED_UTC utc;
  FAKE_CLOCK clock;
  SCOPED_CLOCK clock_scope{&clock};
  FAKE_COMMAND_RUNNER runner;
  SCOPED_COMMAND_RUNNER runner_scope{&runner};
  VBOX_MACHINE vm;
  // Taken once, at construction, so it matches the prefix of a logged line as long as a test
  // leaves the clock alone. A test that advances clock.now can use it just for what was logged
  // before the first advance.
  std::string p = prefix_at(clock.now);

  // vm_master_name is relative, so the log path built from it resolves in the directory the
  // fixture has entered; the mkdir relies on that as well. ASSERT stops the test here, since
  // without these directories the failures that followed would say nothing about the readers.
  void SetUp() override {
    vm.vm_master_name = "tarvo_vm";
    vm.virtualbox_home_directory = dir.file("vbox_home");
    ASSERT_EQ(system("mkdir -p tarvo_vm/Logs vbox_home"), 0);
  }

  // Numbered lines of a VBox.log, about size bytes in all.
  static std::string log_of_size(size_t size) {
    // The text passes size by less than one line, since it stops growing at the first line that
    // reaches it. The same size gives the same bytes, and a shorter log is a prefix of a longer
    // one. The seconds wrap at 60, so the stamps do not rise throughout: this text suits tests of
    // copying and cutting, not of time order.
    std::string text = "VirtualBox VM 4.3.12 r93733 linux.amd64 release log\n";
    for (int i = 0; text.size() < size; ++i) {
      char line[80];
      snprintf(line, sizeof line, "00:00:%02d.%06d line number %d of the log\n", i % 60, i, i);
      text += line;
    }
    return text;
  }
};

// Covers the four combinations of source and copy for both readers. The result is about the copy
// alone: a missing source costs one message but still gives 0 when an older copy can be read, and
// -161 comes back when there is no copy either. The message about the source comes before the one
// about the copy, because read_log_copy looks at the source first.
TEST_F(VmLogsTest, ReadersRefreshTheCopyAndFallBackToIt) {
  struct ROW {
    const char* name;
    bool source;
    bool copy;
    int result;
    std::string text;
    std::string log;
  };
  using READ = int (VBOX_MACHINE::*)(std::string&, bool);
  struct READER {
    const char* name;
    READ read;
    const char* source;
    const char* copy;
    const char* what;
  };
  const READER readers[] = {
      {"vm log", &VBOX_MACHINE::read_vm_log, "tarvo_vm/Logs/VBox.log", "VBox.log", "VM"},
      {"system log", &VBOX_MACHINE::read_system_log, "vbox_home/VBoxSVC.log", "VBoxSVC.log",
       "System"},
  };
  for (const READER& reader : readers) {
    const std::string used = p + " ERROR: Stale VirtualBox " + reader.what + " Log used.\n";
    const std::string lost = p + " ERROR: Stale VirtualBox " + reader.what + " Log Not Found.\n";
    const ROW rows[] = {
        {"source and copy: the copy is refreshed", true, true, 0, "fresh\n", ""},
        {"source only: the copy is made", true, false, 0, "fresh\n", ""},
        {"copy only: the older copy is used", false, true, 0, "older\n", used},
        {"neither", false, false, -161, "", used + lost},
    };
    for (const ROW& row : rows) {
      SCOPED_TRACE(std::string(reader.name) + ": " + row.name);
      unlink(reader.source);
      unlink(reader.copy);
      if (row.source) dir.write(reader.source, "fresh\n");
      if (row.copy) dir.write(reader.copy, "older\n");
      // Filled beforehand to show that the reader clears its output: with neither file present the
      // caller must get an empty string, not what an earlier read left there.
      std::string text = "stale text";
      ::testing::internal::CaptureStderr();
      int r = (vm.*reader.read)(text, false);
      std::string log = ::testing::internal::GetCapturedStderr();
      EXPECT_EQ(r, row.result);
      EXPECT_EQ(text, row.text);
      EXPECT_EQ(log, row.log);
      // The text alone could have come straight from the source. This checks that the copy itself
      // was rewritten, so \"older\" is gone from it, or was made where there was none.
      if (row.source) {
        EXPECT_EQ(dir.read(reader.copy), "fresh\n");
      }
    }
  }
}

// The copies are refreshed on every poll: growth is appended, a log that
// VirtualBox replaced (rotated away, or started afresh) is copied whole,
// and the copy always ends as the log is.
TEST_F(VmLogsTest, CopiesFollowTheirLogsThroughGrowthAndReplacement) {
  using READ = int (VBOX_MACHINE::*)(std::string&, bool);
  struct READER {
    const char* name;
    READ read;
    const char* source;
    const char* copy;
    // Points at the state that belongs to the reader, because the VM log and the service log are
    // followed separately; last_written tells an append from a copy made anew, which the contents
    // of the copy cannot show.
    GROWING_COPY VBOX_MACHINE::*state;
  };
  const READER readers[] = {
      {"vm log", &VBOX_MACHINE::read_vm_log, "tarvo_vm/Logs/VBox.log", "VBox.log",
       &VBOX_MACHINE::vm_log_copy},
      {"system log", &VBOX_MACHINE::read_system_log, "vbox_home/VBoxSVC.log", "VBoxSVC.log",
       &VBOX_MACHINE::system_log_copy},
  };
  struct STEP {
    const char* name;
    std::string log;   // the source after the step
    bool rotate;       // the old log is renamed away first
    size_t written;    // bytes the refresh writes into the copy
  };
  const std::string first = log_of_size(3000);
  const std::string grown = first + "00:01:00.000000 one more line\n";
  const std::string fresh = "VirtualBox VM 4.3.12 r93733 linux.amd64 release log\n00:00:00.1 new\n";
  const std::string big = log_of_size(20000);
  // The steps build on each other and must run in this order. The grown log is 30 bytes longer
  // than the first, so that refresh may write 30 bytes and no more. The two rotations cover a new
  // log shorter than the copy and one longer than it; the longer one could be mistaken for growth
  // if size were all that counted. The last step adds the 5 bytes of \"tail\" and its line end.
  const STEP steps[] = {
      {"first read copies whole", first, false, first.size()},
      {"growth is appended", grown, false, grown.size() - first.size()},
      {"nothing new writes nothing", grown, false, 0},
      {"rotated for a shorter new log", fresh, true, fresh.size()},
      {"rotated for a longer new log", big, true, big.size()},
      {"growth after the rotation is appended", big + "tail\n", false, 5},
  };
  for (const READER& reader : readers) {
    for (const STEP& step : steps) {
      SCOPED_TRACE(std::string(reader.name) + ": " + step.name);
      if (step.rotate) {
        // The old log lives on under the .1 name, so its inode stays in use and the file written
        // next is bound to get another one. Deleting it instead could hand the same inode number
        // to the new log.
        ASSERT_EQ(rename(reader.source, (std::string(reader.source) + ".1").c_str()), 0);
      }
      // When the step changes nothing the file is left untouched, so the step that expects 0 bytes
      // written really polls an unchanged log.
      if (step.rotate || dir.read(reader.source) != step.log) dir.write(reader.source, step.log);
      std::string text;
      ASSERT_EQ((vm.*reader.read)(text, false), 0);
      EXPECT_EQ(text, step.log);
      EXPECT_EQ(dir.read(reader.copy), step.log);
      EXPECT_EQ((vm.*reader.state).last_written, static_cast<int64_t>(step.written));
    }
    // Gone: the copy stays and is used; a log that comes back is new.
    unlink(reader.source);
    std::string text;
    ::testing::internal::CaptureStderr();
    ASSERT_EQ((vm.*reader.read)(text, false), 0);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(text, big + "tail\n");
    // This begins with exactly what the copy holds and adds 6 bytes, so by its contents it looks
    // like growth. It must still be copied whole, because the read that found the source missing
    // reset the state; last_written is therefore the full size and not 6.
    const std::string back = big + "tail\nafter\n";
    dir.write(reader.source, back);
    ASSERT_EQ((vm.*reader.read)(text, false), 0);
    EXPECT_EQ(dir.read(reader.copy), back);
    EXPECT_EQ((vm.*reader.state).last_written, static_cast<int64_t>(back.size()));
  }
}

// get_process_id and read_vm_log pass the same vm_log_copy to read_log_copy. The first call copies
// the head, so the second has just the added line, 30 bytes, to write. With a state of its own
// each reader would copy the log from the start again.
TEST_F(VmLogsTest, ProcessIdAndPollShareOneCopy) {
  const std::string head = "VirtualBox VM 4.3.12 r93733 linux.amd64 release log\n"
                           "00:00:00.454559 Process ID: 4242\n";
  dir.write("tarvo_vm/Logs/VBox.log", head);
  ASSERT_EQ(vm.get_process_id(), 0);
  EXPECT_EQ(vm.vm_pid, 4242);
  const std::string line = "00:00:01.000000 Guest Log: up\n";
  // Opened for appending, so the log keeps its inode and its earlier bytes, as a log does while a
  // VM is writing it. Anything else could count as a new log and be copied whole.
  FILE* f = fopen("tarvo_vm/Logs/VBox.log", "a");
  ASSERT_NE(f, nullptr);
  fputs(line.c_str(), f);
  fclose(f);
  std::string text;
  ASSERT_EQ(vm.read_vm_log(text, true), 0);
  EXPECT_EQ(text, head + line);
  EXPECT_EQ(vm.vm_log_copy.last_written, static_cast<int64_t>(line.size()));
}

// read_trace_log hands read_log_copy no state and no messages: the trace in the slot directory is
// read where it lies, with nothing to refresh it from. A missing trace is therefore reported by
// -161 alone, without a line on stderr.
TEST_F(VmLogsTest, TraceLogHasNoSourceAndNoMessage) {
  std::string text;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(vm.read_trace_log(text, true), -161);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  dir.write("vbox_trace.txt", "trace\n");
  EXPECT_EQ(vm.read_trace_log(text, true), 0);
  EXPECT_EQ(text, "trace\n");
}

TEST_F(VmLogsTest, TailsStartOnAWholeLine) {
  struct ROW {
    const char* name;
    size_t size;
    bool tail;
  };
  // The second row is barely longer than the 8192 bytes a tail holds, so its tail starts 108 bytes
  // or slightly more into the log, most likely inside a line. The third stays under the 7999
  // threshold and comes back untouched, and the last shows that without tail neither the size
  // limit nor the cut applies.
  const ROW rows[] = {
      {"20000 bytes with tail", 20000, true},
      {"just over 8192 bytes with tail", 8300, true},
      {"short log with tail is whole", 3000, true},
      {"20000 bytes without tail is whole", 20000, false},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string log = log_of_size(row.size);
    dir.write("tarvo_vm/Logs/VBox.log", log);
    std::string text;
    ASSERT_EQ(vm.read_vm_log(text, row.tail), 0);
    // Same bound as kLogTailWholeLineThreshold in the reader: a text of up to 7999 bytes is not
    // cut.
    if (!row.tail || log.size() <= 7999) {
      EXPECT_EQ(text, log);
      continue;
    }
    EXPECT_LE(text.size(), 8192u);
    // The cut removes at most the first line of the tail, and the lines log_of_size writes are
    // shorter than 80 bytes. A smaller result would mean that more than one line was lost.
    EXPECT_GT(text.size(), 8192u - 80u);
    ASSERT_LT(text.size(), log.size());
    EXPECT_EQ(log.substr(log.size() - text.size()), text);
    // The byte in the log just before the returned text is a line end, which together with the
    // suffix check above means that the text starts on a whole line.
    EXPECT_EQ(log[log.size() - text.size() - 1], '\n');
  }
}

// The log is 11 + 8050 + 6 = 8067 bytes: it fits in the 8192 bytes of a tail, so the read returns
// all of it, starting on a whole line. The cut goes by the length of the text alone, and as 8067
// is over 7999 the first line is dropped all the same. This pins that behaviour between the two
// sizes.
TEST_F(VmLogsTest, TailBetween8000And8192BytesLosesItsFirstLine) {
  const std::string log = "first line\n" + std::string(8050, 'x') + "\nlast\n";
  dir.write("tarvo_vm/Logs/VBox.log", log);
  std::string text;
  ASSERT_EQ(vm.read_vm_log(text, true), 0);
  EXPECT_EQ(text, std::string(8050, 'x') + "\nlast\n");
}

// With no line end to cut at, the reader keeps the 8192 bytes it has instead of returning nothing.
// The text then starts inside a line.
TEST_F(VmLogsTest, TailWithoutAnyLineEndIsKept) {
  dir.write("tarvo_vm/Logs/VBox.log", std::string(9000, 'y'));
  std::string text;
  ASSERT_EQ(vm.read_vm_log(text, true), 0);
  EXPECT_EQ(text, std::string(8192, 'y'));
}

// A VM log that has grown to 100 MB over a long run: the tail read takes
// 8192 bytes, not the file, into memory.
TEST_F(VmLogsTest, HugeLogIsReadWithBoundedMemory) {
  FILE* f = fopen(dir.file("tarvo_vm/Logs/VBox.log").c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::string block(1 << 20, 'z');
  // Gives lines of 99 characters, so the tail has line ends to be cut at and the scan passes over
  // ordinary lines. The block is written 100 times, which makes the 100 MB without holding them in
  // memory here.
  for (size_t i = 0; i < block.size(); i += 100) block[i] = '\n';
  for (int i = 0; i < 100; ++i) ASSERT_EQ(fwrite(block.data(), 1, block.size(), f), block.size());
  fputs("\n00:10:00.000000 Guest Log: the very end\n", f);
  fclose(f);

  struct rusage before, after;
  // ru_maxrss is the highest memory use so far and does not fall again. It is taken after the 1 MB
  // block was allocated, so the difference shows what the read added to the peak. The refresh and
  // the scan do go through all 100 MB here, but piece by piece; holding the file in memory would
  // exceed the 32 MB allowed.
  getrusage(RUSAGE_SELF, &before);
  std::string text;
  ASSERT_EQ(vm.read_vm_log(text, true), 0);
  getrusage(RUSAGE_SELF, &after);
  EXPECT_LE(text.size(), 8192u);
  EXPECT_NE(text.find("Guest Log: the very end\n"), std::string::npos);
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 32 * 1024);  // kilobytes
  // The log and its copy take about 100 MB of disk each, so both go as soon as they have been
  // measured.
  unlink(dir.file("tarvo_vm/Logs/VBox.log").c_str());
  unlink(dir.file("VBox.log").c_str());
}

TEST_F(VmLogsTest, ProcessIdFromTheLog) {
  struct ROW {
    const char* name;
    std::string log;
    int result;
    int pid;
  };
  const std::string head = "VirtualBox VM 4.3.12 r93733 linux.amd64 release log\n"
                           "00:00:00.454423 Log opened 2016-08-29T07:21:51.813706000Z\n";
  // The 9 in the refused rows is the id set before the call: a refusal must leave vm_pid as it
  // was. The value is parsed by strtoll, which stops at the first character that is no digit, so
  // \"4242abc\" gives 4242 and \"abc\" gives 0. An id of 0 is accepted here, and
  // collect_vm_exit_status does not wait on it. 4294967295 would become -1 when narrowed to int,
  // hence the check against INT_MAX, which is itself still allowed.
  const ROW rows[] = {
      {"id and line end", head + "00:00:00.454559 Process ID: 4242\n00:00:00.5 more\n", 0, 4242},
      {"id at the end without line end", head + "00:00:00.454559 Process ID: 77", 0, 77},
      {"first of two", head + "Process ID: 10\nProcess ID: 20\n", 0, 10},
      {"no id line", head, -161, 9},
      {"empty id", head + "Process ID: \n", -161, 9},
      {"not a number reads as 0", head + "Process ID: abc\n", 0, 0},
      {"leading digits", head + "Process ID: 4242abc\n", 0, 4242},
      {"negative id is refused", head + "Process ID: -1\n", -161, 9},
      {"id that would wrap to a negative int is refused", head + "Process ID: 4294967295\n", -161,
       9},
      {"largest id", head + "Process ID: 2147483647\n", 0, 2147483647},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    dir.write("tarvo_vm/Logs/VBox.log", row.log);
    vm.vm_pid = 9;
    EXPECT_EQ(vm.get_process_id(), row.result);
    EXPECT_EQ(vm.vm_pid, row.pid);
  }
}

// With neither log nor copy the error of read_log_copy is passed on before any parsing, and the id
// known from before is kept.
TEST_F(VmLogsTest, ProcessIdWithoutAnyLog) {
  vm.vm_pid = 5;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(vm.get_process_id(), -161);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log, p + " ERROR: Stale VirtualBox VM Log used.\n" + p +
                     " ERROR: Stale VirtualBox VM Log Not Found.\n");
  EXPECT_EQ(vm.vm_pid, 5);
}

TEST_F(VmLogsTest, GuestLogLinesAreEchoedOnce) {
  struct POLL {
    const char* name;
    std::string vm_log;
    std::string echoed;
  };
  // The polls share last_guest_log_time and must run in this order. A line is echoed if its stamp
  // is later than the last one echoed, so the line at 00:01:02.003 is silent on the second poll,
  // 00:01:02.004 passes and 00:00:59.999 does not. The echo starts at \"Guest Log:\", which drops
  // the stamp and any \"VMMDev:\" before it.
  const POLL polls[] = {
      {"first poll",
       "00:01:01.000 Changing the VM state\n00:01:02.003 Guest Log: BIOS: VirtualBox 4.3.12\n",
       p + " Guest Log: BIOS: VirtualBox 4.3.12\n"},
      {"the same line again",
       "00:01:02.003 Guest Log: BIOS: VirtualBox 4.3.12\n00:01:02.003 other\n", ""},
      {"one millisecond later, and an older one",
       "00:01:02.003 Guest Log: BIOS: VirtualBox 4.3.12\n"
       "00:01:02.004 VMMDev: Guest Log: next\n00:00:59.999 Guest Log: older\n",
       p + " Guest Log: next\n"},
      {"last line without a line end is not examined", "00:02:00.000 Guest Log: partial", ""},
      {"without a time stamp", "Guest Log: no stamp\n", ""},
      {"hours count first", "01:59:59.999 Guest Log: late\n02:00:00.000 Guest Log: later\n",
       p + " Guest Log: late\n" + p + " Guest Log: later\n"},
  };
  for (const POLL& poll : polls) {
    SCOPED_TRACE(poll.name);
    vm.vm_log = poll.vm_log;
    ::testing::internal::CaptureStderr();
    vm.dump_guest_log();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), poll.echoed);
  }
  // The time kept is that of the last line echoed, 02:00:00.000. The partial line at 00:02:00.000
  // and the line without a stamp left no mark on it.
  EXPECT_EQ(vm.last_guest_log_time.hours, 2);
}

TEST_F(VmLogsTest, GuestLogFloodIsEchoedWithinItsAllowance) {
  // A guest writing 100 lines a second, polled once a second; stamps start
  // after 0:0:0.0, which counts as already echoed.
  int stamp = 1;
  // Each line gets a stamp one millisecond after the one before, also across calls, because stamp
  // is captured by reference. Stamp 6001 becomes 00:00:06.001. With equal stamps the lines after
  // the first would be dropped as already echoed and would not be counted as skipped, and the
  // totals below would be wrong.
  auto second_of_lines = [&] {
    std::string text;
    for (int i = 0; i < 100; i++, stamp++) {
      char line[80];
      snprintf(line, sizeof line, "00:%02d:%02d.%03d Guest Log: line %d\n", stamp / 60000, stamp / 1000 % 60,
               stamp % 1000, stamp);
      text += line;
    }
    return text;
  };
  ::testing::internal::CaptureStderr();
  // The log's own stamps advance by 0.1 s a poll, but the windows go by the clock, which advances
  // by one second. 180 polls therefore fill three windows of 60 seconds, with 6000 lines in each.
  for (int second = 0; second < 3 * kGuestLogEchoWindow; second++) {
    vm.vm_log = second_of_lines();
    vm.dump_guest_log();
    clock.now += 1;
  }
  // The note on skipped lines is written by the first call after a window has ended. The clock now
  // stands at the end of the third window, so this empty poll brings out its note; without it
  // there would be two.
  vm.vm_log = "";
  vm.dump_guest_log();
  std::string log = ::testing::internal::GetCapturedStderr();
  size_t echoed = 0, notes = 0;
  for (size_t at = log.find(" Guest Log: "); at != std::string::npos; at = log.find(" Guest Log: ", at + 1)) echoed++;
  // Three windows, each with its allowance and one line for the rest.
  EXPECT_EQ(echoed, static_cast<size_t>(3 * kGuestLogEchoLines));
  // In each window 6000 lines come and 60 are echoed, which leaves 5940 for the note. The count
  // starts again with each window: a running total would give 11880 in the second note, and this
  // search would not find it.
  std::string note = " NOTE: " + std::to_string(100 * static_cast<int>(kGuestLogEchoWindow) - kGuestLogEchoLines) +
                     " guest log lines not echoed: more than 60 in 60 seconds.\n";
  for (size_t at = log.find(note); at != std::string::npos; at = log.find(note, at + 1)) notes++;
  EXPECT_EQ(notes, 3u) << log.substr(0, 2000);
  // The first window's echo is its first lines, in order.
  EXPECT_EQ(log.rfind(p + " Guest Log: line 1\n" + p + " Guest Log: line 2\n", 0), 0u) << log.substr(0, 300);
  EXPECT_NE(log.find("Guest Log: line 60\n"), std::string::npos);
  EXPECT_EQ(log.find("Guest Log: line 61\n"), std::string::npos);
  // A bound on the size of it all: 180 echoed lines of at most 80 bytes and three notes of at most
  // 200, so 15000 bytes for 18000 guest lines.
  EXPECT_LT(log.size(), 3u * 60 * 80 + 3 * 200);
}

// The same VBOX_MACHINE serves all rows, so a sign found in one row must be gone in the next. That
// works because the rewritten log makes the refresh begin a new copy, and examine_copy_growth then
// resets the scan. Every row asks all five recognisers, so a status name that answered a second
// one would fail too.
TEST_F(VmLogsTest, Recognisers) {
  using CHECK = bool (VBOX_MACHINE::*)();
  struct ROW {
    const char* text;
    CHECK check;
  };
  const ROW rows[] = {
      {"EXIT_OUT_OF_MEMORY", &VBOX_MACHINE::is_guest_out_of_memory},
      {"VERR_EM_NO_MEMORY", &VBOX_MACHINE::is_host_out_of_memory},
      {"VERR_NO_MEMORY", &VBOX_MACHINE::is_host_out_of_memory},
      {"VERR_VMX_NO_VMX", &VBOX_MACHINE::is_vm_extensions_unsupported},
      {"VERR_SVM_NO_SVM", &VBOX_MACHINE::is_vm_extensions_unsupported},
      {"VERR_VMX_IN_VMX_ROOT_MODE", &VBOX_MACHINE::is_vm_extensions_in_use},
      {"VERR_SVM_IN_USE", &VBOX_MACHINE::is_vm_extensions_in_use},
      {"VERR_VMX_MSR_LOCKED_OR_DISABLED", &VBOX_MACHINE::is_vm_extensions_disabled},
      {"VERR_SVM_DISABLED", &VBOX_MACHINE::is_vm_extensions_disabled},
      {"VERR_VMX_MSR_VMXON_DISABLED", &VBOX_MACHINE::is_vm_extensions_disabled},
      {"VERR_VMX_MSR_SMX_VMXON_DISABLED", &VBOX_MACHINE::is_vm_extensions_disabled},
  };
  const CHECK all[] = {&VBOX_MACHINE::is_guest_out_of_memory, &VBOX_MACHINE::is_host_out_of_memory,
                       &VBOX_MACHINE::is_vm_extensions_unsupported,
                       &VBOX_MACHINE::is_vm_extensions_in_use,
                       &VBOX_MACHINE::is_vm_extensions_disabled};
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.text);
    // As VirtualBox writes them near the end of a failed start.
    dir.write("tarvo_vm/Logs/VBox.log",
              std::string("00:00:02.880000 VMSetError: HM.cpp(441) rc=") + row.text +
                  "\n00:00:02.885000 Power up failed (vrc=" + row.text +
                  ", rc=NS_ERROR_FAILURE (0X80004005))\n");
    vm.read_whole_vm_log();
    for (CHECK check : all) {
      // Each text answers exactly one recogniser.
      EXPECT_EQ((vm.*check)(), check == row.check);
    }
    // The same text in the guest's lines answers none: the guest cannot
    // pass for VirtualBox and choose how the job ends.
    dir.write("tarvo_vm/Logs/VBox.log",
              std::string("00:00:02.880000 VMMDev: Guest Log: rc=") + row.text +
                  "\n00:00:02.885000 Guest Log: Power up failed (vrc=" + row.text +
                  "\n00:00:02.890000 VMMDev: Guest Additions information report: Version 6.0.0 r1 '" +
                  row.text + "'\n");
    vm.read_whole_vm_log();
    for (CHECK check : all) {
      // Save the guest's own report of running out of memory, which only
      // the guest writes.
      bool guests_word = check == &VBOX_MACHINE::is_guest_out_of_memory &&
                         row.check == &VBOX_MACHINE::is_guest_out_of_memory;
      EXPECT_EQ((vm.*check)(), guests_word);
    }
  }
  // Comes last on purpose: after all those failures a log without any of the names must turn every
  // recogniser back to false.
  dir.write("tarvo_vm/Logs/VBox.log", "00:00:01.000000 all is well\n");
  vm.read_whole_vm_log();
  for (CHECK check : all) EXPECT_FALSE((vm.*check)());
}

// Real logs put the dumps of a pause, a power-off or a guru meditation
// after the cause: 38 KB and more of them. The cause is found however far
// back they push it, by the loop's looks while the VM runs and by the
// reading after it is gone.
TEST_F(VmLogsTest, ACauseFarBeforeTheEndIsFound) {
  // Register lines without any status name, 79 bytes each. They push the cause out of the
  // 8192-byte tail and give the recognisers nothing of their own to find.
  auto dump = [](size_t size) {
    std::string text;
    for (int i = 0; text.size() < size; i++) {
      char line[96];
      snprintf(line, sizeof line, "00:12:02.%06d rax=%016x rbx=0000000000000010 rcx=0000000000000000\n", i, i);
      text += line;
    }
    return text;
  };
  const std::string head = "VirtualBox VM 5.2.22 r126460 linux.amd64 (Nov  9 2018 08:48:19) release log\n"
                           "00:00:00.000100 Process ID: 4242\n";
  const std::string handy =
      "00:12:01.000000 PGM: Failed to procure handy pages; rc=VERR_NO_MEMORY rcAlloc=VINF_SUCCESS "
      "rcSeed=VINF_SUCCESS cHandyPages=0x0\n"
      "00:12:01.000100 VM: Raising runtime error 'HostMemoryLow' (fFlags=0x2)\n"
      "00:12:01.000200 Changing the VM state from 'RUNNING' to 'SUSPENDING'\n";
  const std::string guru =
      "00:12:01.000000 !!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n"
      "00:12:01.000000 !!\n"
      "00:12:01.000000 !!         VCPU0: Guru Meditation -1114 (VERR_EM_NO_MEMORY)\n"
      "00:12:01.000000 !!\n";
  struct ROW {
    const char* name;
    std::string cause;
    size_t after;
    bool looked_while_running;  // the loop read the log before the cause came
  } rows[] = {
      {"low host memory 38 KB before the end, read after", handy, 38 * 1024, false},
      {"low host memory 38 KB before the end, followed", handy, 38 * 1024, true},
      {"guru banner and 300 KB of dump, read after", guru, 300 * 1024, false},
      {"guru banner and 300 KB of dump in one look", guru, 300 * 1024, true},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    // A new machine for each row, and no copy on disk, so neither a sign nor a copy state from the
    // row before can answer for this one.
    VBOX_MACHINE m;
    m.vm_master_name = "tarvo_vm";
    unlink("VBox.log");
    dir.write("tarvo_vm/Logs/VBox.log", head + dump(20000));
    if (row.looked_while_running) {
      // The first look copies and examines the log while there is no cause in it. Cause and dump
      // are then appended together, so by the second look the cause is already far outside the
      // tail, and only the examination of the copy's growth can find it.
      m.read_vm_log_and_signs();
      FILE* f = fopen("tarvo_vm/Logs/VBox.log", "a");
      ASSERT_NE(f, nullptr);
      fputs((row.cause + dump(row.after)).c_str(), f);
      fclose(f);
      m.read_vm_log_and_signs();
      // Asked before read_whole_vm_log, whose second reading of the copy would find the cause too
      // and hide a failure to follow the log.
      EXPECT_TRUE(m.is_host_out_of_memory());
    } else {
      dir.write("tarvo_vm/Logs/VBox.log", head + dump(20000) + row.cause + dump(row.after));
    }
    m.read_whole_vm_log();
    EXPECT_TRUE(m.is_host_out_of_memory());
    // Guards the test itself: if the tail still held the cause, the checks above would say nothing
    // about reading further back.
    EXPECT_EQ(std::string::npos, m.vm_log.find("VERR_")) << "the cause is out of the tail";
  }
}

// After the VM is gone the copy is read whole, though its source is gone
// and nothing was followed: its last kWholeVmLogReadSize bytes, starting on
// a whole line, and its last line even without a line end.
TEST_F(VmLogsTest, TheWholeLogIsReadUpToItsLimit) {
  const std::string filler_line = "00:10:00.000000 filler line of a long-running VM, VirtualBox's own\n";
  auto filler = [&](size_t size) {
    std::string text;
    text.reserve(size + filler_line.size());
    while (text.size() < size) text += filler_line;
    return text;
  };
  struct ROW {
    const char* name;
    std::string log;
    bool found;
  } rows[] = {
      {"cause 1 MB before the end", "00:00:01.0 rc=VERR_NO_MEMORY\n" + filler(1 << 20), true},
      {"cause just inside the limit",
       "00:00:01.0 rc=VERR_NO_MEMORY\n" + filler(kWholeVmLogReadSize - 2 * filler_line.size()), true},
      {"cause past the limit", "00:00:01.0 rc=VERR_NO_MEMORY\n" + filler(kWholeVmLogReadSize + 100), false},
      {"a guest line cut by the limit is not read as VirtualBox's",
       "00:00:01.0 VMMDev: Guest Log: " + std::string(200, 'g') + " rc=VERR_NO_MEMORY\n" +
           filler(kWholeVmLogReadSize - 100),
       false},
      {"last line without a line end", filler(1000) + "00:00:09.0 Power up failed (vrc=VERR_NO_MEMORY", true},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    // With no source, the refresh has nothing to copy and the VBox.log written below is what gets
    // read. As the machine is new, the scan has followed nothing either, so a sign can come only
    // from the second reading in read_whole_vm_log.
    unlink("tarvo_vm/Logs/VBox.log");
    dir.write("VBox.log", row.log);
    VBOX_MACHINE m;
    m.vm_master_name = "tarvo_vm";
    ::testing::internal::CaptureStderr();
    m.read_whole_vm_log();
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(row.found, m.is_host_out_of_memory());
  }
  unlink("VBox.log");
}

// A start that fails before its VM process begins a new log leaves the
// log of the one before in place: that one's failure is not this start's,
// however far back it is read.
TEST_F(VmLogsTest, AFailedStartIsJudgedOnWhatItsStartWrote) {
  // The cause stands near the front and at least 40000 bytes are in the log, so it is outside the
  // tail. It is found first through the scan, which shows that the sign was really set before the
  // start has to clear it.
  std::string before = "VirtualBox VM 4.3.12 r93733 linux.amd64 release log\n"
                       "00:00:00.000100 Process ID: 4242\n"
                       "00:12:01.000000 PGM: Failed to procure handy pages; rc=VERR_NO_MEMORY\n";
  while (before.size() < 40000) before += "00:12:02.000000 rax=0000000000001401 rbx=0000000000000010\n";
  dir.write("tarvo_vm/Logs/VBox.log", before);
  vm.vm_name = "tarvo_vm";
  ASSERT_EQ(vm.read_vm_log(vm.vm_log, true), 0);
  ASSERT_TRUE(vm.is_host_out_of_memory());
  // The canned reply makes startvm fail without a VM process, so nobody touches VBox.log. The test
  // then depends on start() doing what mark_vm_log_start does: clear the signs and remember the
  // size of the copy. read_whole_vm_log starts at that size, which is the end of the log, and
  // finds nothing.
  runner.reply("startvm", "VBoxManage: error: Details: code NS_ERROR_FAILURE (0x80004005)\n");
  ::testing::internal::CaptureStderr();
  EXPECT_NE(vm.start(), 0);
  vm.read_whole_vm_log();
  ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(vm.is_host_out_of_memory());
  // What is written after the start is its own, in the same log.
  FILE* f = fopen("tarvo_vm/Logs/VBox.log", "a");
  ASSERT_NE(f, nullptr);
  // The log before ended with a line end, so the remembered offset is the start of this line.
  // scan_file begins one byte earlier, meets that line end at once and passes over nothing else;
  // the new line is examined in full.
  fputs("00:00:01.000000 Power up failed (vrc=VERR_VMX_NO_VMX, rc=NS_ERROR_FAILURE (0X80004005))\n", f);
  fclose(f);
  vm.read_whole_vm_log();
  EXPECT_TRUE(vm.is_vm_extensions_unsupported());
  EXPECT_FALSE(vm.is_host_out_of_memory());
  // A new log of the next start is all its own.
  vm.mark_vm_log_start();
  dir.write("new.log", "00:00:00.1 Process ID: 4243\n00:00:01.0 rc=VERR_NO_MEMORY\n");
  // new.log was written while the old log still existed, so the two have different inodes and the
  // refresh sees another file. It begins a new copy, whole_copies no longer equals the number
  // noted at the start, and the remembered offset does not apply: the short new log is read from
  // its first byte.
  ASSERT_EQ(rename("new.log", "tarvo_vm/Logs/VBox.log"), 0);
  vm.read_whole_vm_log();
  EXPECT_TRUE(vm.is_host_out_of_memory());
  EXPECT_FALSE(vm.is_vm_extensions_unsupported());
}

// Another hypervisor holding the extensions is known by the status name,
// in startvm's output or in the VM log's power-up failure line, whatever
// the sentences around it and whatever source file the log names.
TEST_F(VmLogsTest, ExtensionsInUseByStatusName) {
  struct ROW {
    const char* name;
    const char* start_output;
    const char* log;
    const char* status;  // "" when none
  };
  // Each of the four names counts anywhere in startvm's output and in a \"Power up failed\" line
  // of the log. VERR_VMX_IN_VMX_ROOT_MODE and VERR_SVM_IN_USE also count in any other line
  // VirtualBox wrote itself; the two SVM_HOST names do not, which the row with the NEM line shows.
  const ROW rows[] = {
      {"Intel, two lines on stderr",
       "VBoxManage: error: VT-x is being used by another hypervisor (VERR_VMX_IN_VMX_ROOT_MODE).\n"
       "VBoxManage: error: VirtualBox can't operate in VMX root mode. Please disable the KVM "
       "kernel extension, recompile your kernel and reboot (VERR_VMX_IN_VMX_ROOT_MODE)\n",
       "", "VERR_VMX_IN_VMX_ROOT_MODE"},
      {"AMD, one line on stderr",
       "VBoxManage: error: VirtualBox can't enable the AMD-V extension. Please disable the KVM "
       "kernel extension, recompile your kernel and reboot (VERR_SVM_IN_USE)\n",
       "", "VERR_SVM_IN_USE"},
      {"7.2.10 AMD, the log of a 7.2 build",
       "",
       "00:00:00.401000 VMSetError: /build/src/VBox/VMM/VMMR3/VMR3.cpp(341) int VMR3Create(...); "
       "rc=VERR_SVM_HOST_SVME_NOT_ENABLED\n"
       "00:00:00.401100 VMSetError: Host API has not enabled SVME bit in EFER MSR.\n"
       "00:00:00.402000 Power up failed (vrc=VERR_SVM_HOST_SVME_NOT_ENABLED, "
       "hrc=NS_ERROR_FAILURE (0X80004005))\n",
       "VERR_SVM_HOST_SVME_NOT_ENABLED"},
      {"the host-state area, on stderr",
       "VBoxManage: error: Host API has not set a valid physical address of host-state area. "
       "(VERR_SVM_HOST_VM_HSAVE_PA_INVALID)\n",
       "", "VERR_SVM_HOST_VM_HSAVE_PA_INVALID"},
      {"the new names outside the power-up line do not count",
       "", "00:00:00.401000 NEM: probing VERR_SVM_HOST_SVME_NOT_ENABLED\n", ""},
      {"the sentence alone does not count",
       "VBoxManage: error: AMD-V is being used by another hypervisor.\n",
       "00:00:00.401100 VMSetError: VT-x is being used by another hypervisor\n", ""},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    vm.start_output = row.start_output;
    // Set directly, with no log on disk and nothing scanned, so is_vm_extensions_in_use has to get
    // its answer from vm_extensions_in_use_status, the second half of its condition.
    vm.vm_log = row.log;
    EXPECT_EQ(vm.vm_extensions_in_use_status(), row.status);
    EXPECT_EQ(vm.is_vm_extensions_in_use(), *row.status != 0);
    // None of them reads as the firmware switching the extensions off.
    EXPECT_FALSE(vm.is_vm_extensions_disabled());
    EXPECT_FALSE(vm.is_kernel_driver_unusable());
  }
}

TEST_F(VmLogsTest, KernelModulesThatDoNotFit) {
  struct ROW {
    const char* start_output;
    const char* log;
    bool unusable;
  };
  // VERR_SYMBOL_NOT_FOUND needs SUPR0EnableHwvirt in the same text, since the name alone can stand
  // for some other symbol. The code counts when no digit follows it: \"rc=-1908)\" matches,
  // \"rc=-19080\" does not. In the log only VirtualBox's own lines are searched, whereas startvm's
  // output is searched as it is.
  const ROW rows[] = {
      {"VBoxManage: error: Failed to load R0 module /usr/lib64/virtualbox/VMMR0.r0: Unable to "
       "locate imported symbol 'SUPR0EnableHwvirt' for module 'VMMR0.r0' (VERR_SYMBOL_NOT_FOUND)\n",
       "", true},
      {"VBoxManage: error: The virtual machine 'x' has terminated unexpectedly during startup\n",
       "00:00:00.100000 SUP: Kernel driver not installed (rc=-1908)\n", true},
      {"", "00:00:00.100000 Power up failed (vrc=VERR_VM_DRIVER_NOT_ACCESSIBLE, rc=...)\n", true},
      {"VBoxManage: error: ... (VERR_SYMBOL_NOT_FOUND)\n", "", false},  // another symbol
      {"", "00:00:00.100000 rc=-19080\n", false},  // another code
      // The guest's words are not VirtualBox's.
      {"", "00:00:00.100000 VMMDev: Guest Log: Power up failed (vrc=VERR_VM_DRIVER_NOT_ACCESSIBLE)\n",
       false},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.start_output + std::string(row.log));
    vm.start_output = row.start_output;
    vm.vm_log = row.log;
    EXPECT_EQ(vm.is_kernel_driver_unusable(), row.unusable);
    EXPECT_FALSE(vm.is_vm_extensions_in_use());
  }
}

TEST_F(VmLogsTest, RemoteDesktopNotAvailableForgetsThePort) {
  struct ROW {
    const char* log;
    int port_after;
  };
  const ROW rows[] = {
      {"00:00:00.200000 VRDE: VirtualBox Remote Desktop Extension is not available.\n", 0},
      {"00:00:00.200000 VRDE: loaded version 4 of the server.\n", 5902},
      // The guest's words are not VirtualBox's.
      {"00:00:00.200000 VMMDev: Guest Log: VRDE: VirtualBox Remote Desktop Extension is not "
       "available.\n",
       5902},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.log);
    // The 20000 bytes after the line put it outside an 8192-byte tail. It is found because
    // confirm_remote_desktop reads the front of the log, as get_process_id does.
    dir.write("tarvo_vm/Logs/VBox.log", std::string("00:00:00.000100 Process ID: 77\n") + row.log +
                                            log_of_size(20000));
    // Set anew for each row: the first one clears the port, and with a port of 0
    // confirm_remote_desktop returns before it reads the log.
    vm.rd_host_port = 5902;
    CAPTURED_LOG capture;
    vm.confirm_remote_desktop();
    std::string log = capture.take();
    EXPECT_EQ(vm.rd_host_port, row.port_after);
    EXPECT_EQ(log, row.port_after ? std::string()
                                  : p + " NOTE: VirtualBox reports that its remote-desktop server "
                                        "is not available; no remote desktop port is published "
                                        "for this VM.\n");
  }
}

// The code is compared as a signed int. 0x80BB0007 is 2159738887 unsigned, and less 4294967296 it
// is -2135228409, so the first two lines ask about the same value in its two spellings. The third
// differs in the last digit alone and must not match.
TEST_F(VmLogsTest, SessionLockCode) {
  EXPECT_TRUE(vm.is_session_lock_error(static_cast<int>(0x80BB0007u)));
  EXPECT_TRUE(vm.is_session_lock_error(-2135228409));
  EXPECT_FALSE(vm.is_session_lock_error(static_cast<int>(0x80BB0001u)));
  EXPECT_FALSE(vm.is_session_lock_error(0));
}

// The blank lines come from both sides: each log ends with its own line end and the format adds
// another before the next heading. With include_logs false the three logs are still read and their
// copies refreshed, but nothing is printed, as both sources exist and there is no exit status to
// show.
TEST_F(VmLogsTest, ReportWritesTheThreeLogsInOrder) {
  dir.write("vbox_home/VBoxSVC.log", "service\n");
  dir.write("tarvo_vm/Logs/VBox.log", "machine\n");
  dir.write("vbox_trace.txt", "trace\n");
  ::testing::internal::CaptureStderr();
  vm.report_vm_logs(true);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "\n    Hypervisor System Log:\n\nservice\n\n    VM Execution Log:\n\nmachine\n\n"
            "    VM Trace Log:\n\ntrace\n");
  ::testing::internal::CaptureStderr();
  vm.report_vm_logs(false);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(VmLogsTest, ReportShowsTheExitCodeOfAVmProcessThatEnded) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // _exit leaves the child at once, without running the exit handlers or flushing the buffers it
  // inherited from the test program.
  if (child == 0) _exit(3);
  // Let it end without collecting it.
  siginfo_t info;
  // collect_vm_exit_status uses WNOHANG, so a child still running would give no status and the
  // test would depend on timing. WNOWAIT leaves the ended child to be collected by the call under
  // test.
  ASSERT_EQ(waitid(P_PID, child, &info, WEXITED | WNOWAIT), 0);
  vm.vm_pid = child;
  ::testing::internal::CaptureStderr();
  vm.report_vm_logs(false);
  // The number is the raw status from waitpid, in which an exit code of 3 stands in the second
  // byte: 3 * 256 = 768, or 0x300. The stale-log messages come first and in reading order, service
  // log before VM log, because the logs are read even when they are not to be printed; the missing
  // trace says nothing.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            p + " ERROR: Stale VirtualBox System Log used.\n" + p +
                " ERROR: Stale VirtualBox System Log Not Found.\n" + p +
                " ERROR: Stale VirtualBox VM Log used.\n" + p +
                " ERROR: Stale VirtualBox VM Log Not Found.\n"
                "\n    VM Exit Code: 768 (0x300)\n\n");
}

TEST_F(VmLogsTest, ExitStatusWithoutAVmProcessCollectsNothing) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  siginfo_t info;
  ASSERT_EQ(waitid(P_PID, child, &info, WEXITED | WNOWAIT), 0);
  // Passed on to waitpid, 0 would mean any child in the caller's process group, and the child
  // forked above would be collected by mistake. The function returns before that, after setting
  // status to 0 in place of the 99 given here.
  vm.vm_pid = 0;
  int status = 99;
  EXPECT_EQ(vm.collect_vm_exit_status(status), 0);
  EXPECT_EQ(status, 0);
  // The unrelated child is still there to be collected by its owner.
  EXPECT_EQ(waitpid(child, nullptr, WNOHANG), child);
}

// Failed power-ups as 5.0 and later write them: no state-change line, the
// console's 'Starting' and 'PoweredOff', the error in {ConsoleWrap}, then
// "Power up failed" (7.x with hrc=).
TEST_F(VmLogsTest, RecognisersReadFailedPowerUpsInTheirRealShape) {
  using CHECK = bool (VBOX_MACHINE::*)();
  struct ROW {
    const char* name;
    std::string log;
    CHECK check;
  };
  const std::string head =
      "00:00:00.912004 Console: Machine state changed to 'Starting'\n"
      "00:00:01.304118 ************************* CFGM dump *************************\n"
      "00:00:01.304126   HMEnabled         <integer> = 0x0000000000000001 (1)\n"
      "00:00:01.305502 ********************* End of CFGM dump **********************\n";
  // The status name comes up several times in each log, in the error lines and again in the
  // power-up line, yet just one recogniser may answer. The last row has an error text that runs
  // over two lines, the second without a time stamp, and it asks to \"disable the KVM kernel
  // extension\": those words must not read as VT-x being disabled.
  const ROW rows[] = {
      {"VT-x off in the firmware, 5.2",
       head +
           "00:00:01.305791 VMSetError: /home/vbox/tinderbox/5.2-lnx64-rel/src/VBox/VMM/VMMR3/HM.cpp(712) "
           "int HMR3Init(PVM); rc=VERR_VMX_MSR_ALL_VMX_DISABLED\n"
           "00:00:01.305840 VMSetError: VT-x is disabled in the BIOS for all CPU modes\n"
           "00:00:01.422619 ERROR [COM]: aRC=NS_ERROR_FAILURE (0x80004005) "
           "aIID={5e3b4c2a-91d7-4f08-b6e2-0c7a9d13f5e4} aComponent={ConsoleWrap} aText={VT-x is "
           "disabled in the BIOS for all CPU modes (VERR_VMX_MSR_ALL_VMX_DISABLED)}, "
           "preserve=false aResultDetail=0\n"
           "00:00:01.422901 Console: Machine state changed to 'PoweredOff'\n"
           "00:00:02.010337 Power up failed (vrc=VERR_VMX_MSR_ALL_VMX_DISABLED, rc=NS_ERROR_FAILURE "
           "(0X80004005))\n",
       &VBOX_MACHINE::is_vm_extensions_disabled},
      {"VT-x off in the firmware, 7.1",
       head +
           "00:00:01.412006 VMSetError: /build/src/VBox/VMM/VMMR3/HM.cpp(713) int "
           "HMR3Init(PVM); rc=VERR_VMX_MSR_ALL_VMX_DISABLED\n"
           "00:00:01.412018 VMSetError: VT-x is disabled in the BIOS for all CPU modes\n"
           "00:00:01.530001 ERROR [COM]: aRC=E_FAIL (0x80004005) "
           "aIID={6ac83d89-6ee7-4e33-8ae6-b257b2e81be8} aComponent={ConsoleWrap} aText={VT-x is "
           "disabled in the BIOS for all CPU modes (VERR_VMX_MSR_ALL_VMX_DISABLED)}, "
           "preserve=false aResultDetail=-4011\n"
           "00:00:01.530400 Console: Machine state changed to 'PoweredOff'\n"
           "00:00:01.601120 Power up failed (vrc=VERR_VMX_MSR_ALL_VMX_DISABLED, hrc=E_FAIL "
           "(0X80004005))\n",
       &VBOX_MACHINE::is_vm_extensions_disabled},
      {"another hypervisor holds VT-x",
       head +
           "00:00:01.530001 ERROR [COM]: aRC=E_FAIL (0x80004005) aComponent={ConsoleWrap} "
           "aText={VT-x is being used by another hypervisor (VERR_VMX_IN_VMX_ROOT_MODE).\n"
           "VirtualBox can't operate in VMX root mode. Please disable the KVM kernel extension, "
           "recompile your kernel and reboot (VERR_VMX_IN_VMX_ROOT_MODE)}, preserve=false "
           "aResultDetail=-4011\n"
           "00:00:01.530400 Console: Machine state changed to 'PoweredOff'\n"
           "00:00:01.601120 Power up failed (vrc=VERR_VMX_IN_VMX_ROOT_MODE, hrc=E_FAIL "
           "(0X80004005))\n",
       &VBOX_MACHINE::is_vm_extensions_in_use},
  };
  const CHECK all[] = {&VBOX_MACHINE::is_guest_out_of_memory, &VBOX_MACHINE::is_host_out_of_memory,
                       &VBOX_MACHINE::is_vm_extensions_unsupported,
                       &VBOX_MACHINE::is_vm_extensions_in_use,
                       &VBOX_MACHINE::is_vm_extensions_disabled};
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    // Read as after the failed start: the log written, then read whole.
    dir.write("tarvo_vm/Logs/VBox.log", row.log);
    vm.read_whole_vm_log();
    // vm is shared by the rows, so the last one also shows that the sign for disabled extensions,
    // set by the two before it, is gone once a new log has been read.
    for (CHECK check : all) EXPECT_EQ((vm.*check)(), check == row.check);
  }
}

// The headers of later releases: the first line stamped (6.0), the
// console's line, and a guest service that prints an id of its own later.
TEST_F(VmLogsTest, ProcessIdFromLaterReleasesHeaders) {
  struct ROW {
    const char* name;
    std::string log;
    int pid;
  };
  const std::string tail =
      "00:00:02.210447 Console: Machine state changed to 'Starting'\n"
      "00:00:02.480912 ************************* CFGM dump *************************\n"
      "00:00:02.480920   NumCPUs            <integer> = 0x0000000000000001 (1)\n"
      "00:01:12.500000 VMMDev: Guest Log: 12:00:01.000 vboxservice Process ID: 512\n";
  // get_process_id takes the first \"Process ID: \" in the text, wherever it stands in a line and
  // whoever wrote it. The header comes before anything a guest can print, so 30517 and 8811 win
  // over the guest's 512, and a stamp before the first line of the log makes no difference.
  const ROW rows[] = {
      {"5.2, unstamped first line",
       "VirtualBox VM 5.2.44 r139111 linux.amd64 (Jan 14 2020 08:36:22) release log\n"
       "00:00:00.512230 Log opened 2026-12-22T14:00:00.000000000Z\n"
       "00:00:00.704118 Process ID: 30517\n" + tail,
       30517},
      {"6.1, stamped first line",
       "00:00:02.041866 VirtualBox VM 6.1.50 r161033 linux.amd64 (Oct 16 2023 19:02:11) release log\n"
       "00:00:02.041880 Log opened 2026-12-22T14:00:00.000000000Z\n"
       "00:00:02.042013 Process ID: 8811\n" + tail,
       8811},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    dir.write("tarvo_vm/Logs/VBox.log", row.log);
    // A value that neither log contains, so an id left unset would show.
    vm.vm_pid = 9;
    EXPECT_EQ(vm.get_process_id(), 0);
    EXPECT_EQ(vm.vm_pid, row.pid);
  }
}

}  // namespace
