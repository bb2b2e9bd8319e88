// The VBoxManage runner: result codes, retries and their pauses, notes,
// the error block and the two trace files, against the fake runner and the
// fake clock.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/error_codes.h"
#include "support/file_open.h"
#include "testlib/fake_clock.h"
#include "testlib/fake_command_runner.h"
#include "testlib/log_prefix.h"
#include "testlib/temp_dir.h"
#include "vbox/command_limits.h"
#include "vbox/command_runner.h"
#include "vbox/vbm_output.h"
#include "vbox/vbox_machine.h"

namespace {

// Drives VBOX_MACHINE::vbm_popen with scripted replies and compares the result, the output, the
// attempts made, the pauses, stderr and the trace files. Pauses move the fake clock and do not
// really wait, so expected timestamps are the start time plus the pauses before them. vbm_popen
// adds the program prefix to the command it is given, so each call gets a newly built one. Tests
// that install a command watch put the previous one back, because the watch outlives the fixture
// while the object it points to does not.
const char kLocked[] =
    "VBoxManage: error: The machine 'vm1' is already locked for a session (or being unlocked)\n"
    "VBoxManage: error: Details: code VBOX_E_INVALID_OBJECT_STATE (0x80bb0007), component "
    "SessionMachine, interface IMachine, callee nsISupports\n";
// The code stands on a "Code" line and not on a Details line, so it is found by the fallback to
// the last failure code in the text.
const char kUnreachable[] =
    "VBoxManage: error: Failed to create the VirtualBox object!\n"
    "VBoxManage: error: Code CO_E_SERVER_EXEC_FAILURE (0x80080005) - Server execution failed\n";
// Linux without its service (6.1, Ubuntu 18.04).
const char kLinuxUnreachable[] =
    "VBoxManage: error: Failed to create the VirtualBox object!\n"
    "VBoxManage: error: Code NS_ERROR_FACTORY_NOT_REGISTERED (0x80040154) - Class not registered "
    "(extended info not available)\n"
    "VBoxManage: error: Most likely, the VirtualBox COM server is not running or failed to "
    "start.\n";
// A failure that is neither a session lock nor an unreachable service: it is retried only when the
// caller asks for it, and it never lengthens the pause.
const char kOther[] = "VBoxManage: error: Details: code NS_ERROR_FAILURE (0x80004005)\n";

// Must match the literal in vbm_popen byte for byte, since the tests compare whole outputs. The
// empty line at the end separates it from a note that follows.
const char kLockedNote[] =
    "Another VirtualBox management application has locked the session for\n"
    "this VM. TARVO cannot properly monitor this VM\n"
    "and so this job will be aborted.\n\n";
const char kUnreachableNote[] =
    "Unable to communicate with VirtualBox.  VirtualBox may need to\n"
    "be reinstalled.\n\n";

// The order of the members matters. They are built from top to bottom, and cd, clock_scope and
// runner_scope each use the member declared before them; destruction runs the other way, so each
// scope ends while what it refers to still exists.
struct VbmPopenTest : ::testing::Test {
  TEMP_DIR dir;
  SCOPED_CHDIR cd{dir.path()};
  SCOPED_UTC utc;
  FAKE_CLOCK clock;
  SCOPED_CLOCK clock_scope{&clock};
  FAKE_COMMAND_RUNNER runner;
  SCOPED_COMMAND_RUNNER runner_scope{&runner};
  VBOX_MACHINE vm;

  // The quotes belong to the command's text but not to its arguments, and the trailing space stays
  // in the text, so expected trace lines end in a space too.
  VBM_COMMAND modify_command() {
    VBM_COMMAND c;
    c.fixed("modifyvm \"").value("vm1").fixed("\" ").fixed("--cableconnected1 on ");
    return c;
  }

  // Scripts one reply per attempt, in order.
  void script(const std::vector<std::string>& outputs) {
    // The pattern is empty because replies are told apart by their order and not by the command.
    for (const std::string& o : outputs) runner.reply_once("", o);
  }

  // Builds the block that vbm_popen writes to stderr after its last attempt. The time is that of
  // the final failure, after the pauses, and the output passed in must already contain the notes,
  // because they are appended before the block is put together.
  std::string error_block(double when, const char* item, int code, const std::string& command,
                          const std::string& output) {
    return prefix_at(when) + " Error in " + item + " for VM: " + std::to_string(code) +
           "\nCommand:\n" + command + "\nOutput:\n" + output + "\n";
  }
};

TEST_F(VbmPopenTest, SuccessPrefixesTheCommandAndTracesOnce) {
  runner.reply("", "All good\n");
  VBM_COMMAND c = modify_command();
  std::string output;
  ::testing::internal::CaptureStderr();
  int r = vm.vbm_popen(c, output, "enable network", true, true, true);
  std::string log = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(r, 0);
  EXPECT_EQ(output, "All good\n");
  // log_error is set, yet nothing is logged: the block depends on a non-zero result as well.
  EXPECT_EQ(log, "");
  EXPECT_EQ(c.text(), "VBoxManage -q modifyvm \"vm1\" --cableconnected1 on ");
  ASSERT_EQ(runner.calls.size(), 1u);
  // The runner gets separate arguments, so the name arrives as vm1 without quotes and the trailing
  // space adds no empty argument.
  EXPECT_EQ(runner.calls[0], (std::vector<std::string>{"VBoxManage", "-q", "modifyvm", "vm1",
                                                        "--cableconnected1", "on"}));
  EXPECT_TRUE(clock.sleeps.empty());
  EXPECT_EQ(dir.read("vbox_replay.txt"), "VBoxManage -q modifyvm \"vm1\" --cableconnected1 on \n");
  // The record adds a newline of its own after the output, so output that already ends in one
  // leaves an empty line before the next record.
  EXPECT_EQ(dir.read("vbox_trace.txt"),
            prefix_at(clock.now) +
                "\nCommand: VBoxManage -q modifyvm \"vm1\" --cableconnected1 on \n"
                "Exit Code: 0\nOutput:\nAll good\n\n");
}

TEST_F(VbmPopenTest, SessionLockIsRetriedEvenWithoutRetryFailures) {
  // Six replies: the first attempt and the five retries that kMaxRetries allows.
  script(std::vector<std::string>(6, kLocked));
  VBM_COMMAND c = modify_command();
  std::string output;
  double start = clock.now;
  ::testing::internal::CaptureStderr();
  int r = vm.vbm_popen(c, output, "enable network", true, false, true);
  std::string log = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(r, -2135228409);
  EXPECT_EQ(runner.calls.size(), 6u);
  // The pause starts at 1 and doubles from the second failure on, because the doubling is skipped
  // while retries is still 0. After the sixth attempt the loop ends before pausing, so there are
  // five pauses and not six.
  EXPECT_EQ(clock.sleeps, (std::vector<double>{1, 2, 4, 8, 16}));
  // The lock was met six times but its note appears once, and only the last attempt's output is
  // kept, as each attempt clears the string first.
  std::string expected_output = std::string(kLocked) + "\nNotes:\n\n" + kLockedNote;
  EXPECT_EQ(output, expected_output);
  // 1 + 2 + 4 + 8 + 16 = 31 seconds have passed when the block is written.
  EXPECT_EQ(log, error_block(start + 31, "enable network", -2135228409, c.text(), expected_output));
}

TEST_F(VbmPopenTest, PausesAndNotesFollowEachAttemptsCode) {
  struct ROW {
    const char* name;
    bool retry_failures;
    std::vector<std::string> outputs;
    int result;
    size_t attempts;
    std::vector<double> sleeps;
    std::string notes;  // appended to the output after a final failure
  };
  // The pause is kept from one attempt to the next and doubles only when a lock or an unreachable
  // service is met after the first attempt. For other, locked, other, unreachable it goes 1, then
  // 2, stays 2, then 4. Notes also outlast the attempt that caused them: locked followed by
  // another failure without retry stops after two attempts, still with the lock note.
  const ROW rows[] = {
      {"service unreachable once, then success", false, {kUnreachable, "ok"}, 0, 2, {1}, ""},
      {"other failure, no retry", false, {kOther}, static_cast<int>(0x80004005u), 1, {}, ""},
      {"other failure retried 1 s apart", true, std::vector<std::string>(6, kOther),
       static_cast<int>(0x80004005u), 6, {1, 1, 1, 1, 1}, ""},
      {"service unreachable every time", false, std::vector<std::string>(6, kUnreachable),
       static_cast<int>(0x80080005u), 6, {1, 2, 4, 8, 16},
       std::string("\nNotes:\n\n") + kUnreachableNote},
      {"doubling only on known codes", true, {kOther, kLocked, kOther, kUnreachable, "ok"}, 0, 5,
       {1, 2, 2, 4}, ""},
      {"both notes once each, in order met", true,
       {kUnreachable, kLocked, kLocked, kUnreachable, kOther, kOther},
       static_cast<int>(0x80004005u), 6, {1, 2, 4, 8, 8},
       std::string("\nNotes:\n\n") + kUnreachableNote + kLockedNote},
      {"known code then other code without retry stops", false, {kLocked, kOther},
       static_cast<int>(0x80004005u), 2, {1}, std::string("\nNotes:\n\n") + kLockedNote},
      {"failing text without a code, exit status 0, is success", false,
       {"VBoxManage: error: oops\n"}, 0, 1, {}, ""},
      {"Linux service unreachable once, then success", false, {kLinuxUnreachable, "ok"}, 0, 2,
       {1}, ""},
      {"Linux service unreachable every time", false,
       std::vector<std::string>(6, kLinuxUnreachable), static_cast<int>(0x80040154u), 6,
       {1, 2, 4, 8, 16}, std::string("\nNotes:\n\n") + kUnreachableNote},
      {"Linux and Windows codes share the note", false, {kLinuxUnreachable, kUnreachable, kOther},
       static_cast<int>(0x80004005u), 3, {1, 2}, std::string("\nNotes:\n\n") + kUnreachableNote},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    FAKE_COMMAND_RUNNER fake;
    // Puts this row's runner in place of the fixture's, so replies left over from one row cannot
    // reach the next.
    SCOPED_COMMAND_RUNNER scope(&fake);
    for (const std::string& o : row.outputs) fake.reply_once("", o);
    // The clock belongs to the fixture and is shared by the rows, so its record of pauses has to
    // be emptied.
    clock.sleeps.clear();
    VBM_COMMAND c = modify_command();
    std::string output;
    ::testing::internal::CaptureStderr();
    int r = vm.vbm_popen(c, output, "item", true, row.retry_failures, false);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, row.result);
    EXPECT_EQ(fake.calls.size(), row.attempts);
    EXPECT_EQ(clock.sleeps, row.sleeps);
    // Earlier attempts leave no trace in the output; what they contribute is at most a note.
    std::string last = row.outputs[row.attempts - 1];
    // Notes gathered on the way are dropped when a later attempt succeeds.
    EXPECT_EQ(output, r == 0 ? last : last + row.notes);
    EXPECT_EQ(log.empty(), r == 0);
  }
}

TEST_F(VbmPopenTest, NonZeroExitWithoutACodeIsAFailure) {
  struct ROW {
    const char* name;
    std::string output;
    int exit_status;
    int result;
  };
  const ROW rows[] = {
      {"syntax error", "Syntax error: Invalid parameter '--audio-enabled'\n", 2,
       kVboxFailedWithoutCode},
      {"unknown OS type at 7.1", "VBoxManage: error: Guest OS type 'Linux27' is invalid\n", 1,
       kVboxFailedWithoutCode},
      {"the block's code is kept",
       std::string(kLocked), 1, static_cast<int>(0x80BB0007u)},
      {"exit status 0", "done\n", 0, 0},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    FAKE_COMMAND_RUNNER fake;
    SCOPED_COMMAND_RUNNER scope(&fake);
    fake.exit_with("", row.output, row.exit_status);
    VBM_COMMAND c = modify_command();
    std::string output;
    double start = clock.now;
    ::testing::internal::CaptureStderr();
    int r = vm.vbm_popen(c, output, "enable network", true, false, false);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, row.result);
    // Only this result can be checked against the starting time. It is not retried here, so no
    // pause passes and no note is added, whereas the session lock row is retried with pauses and
    // gets a note.
    if (row.result == kVboxFailedWithoutCode) {
      EXPECT_EQ(log, error_block(start, "enable network", kVboxFailedWithoutCode, c.text(),
                                 row.output));
    }
    EXPECT_EQ(log.empty(), row.result == 0);
  }
}

TEST_F(VbmPopenTest, RetriedSuccessLeavesBothAttemptsInTheTraceFiles) {
  script({kUnreachable, "done\n"});
  VBM_COMMAND c = modify_command();
  std::string output;
  double start = clock.now;
  EXPECT_EQ(vm.vbm_popen(c, output, "enable network", true, false, true), 0);
  const std::string line = "VBoxManage -q modifyvm \"vm1\" --cableconnected1 on ";
  EXPECT_EQ(dir.read("vbox_replay.txt"), line + "\n" + line + "\n");
  // Each attempt writes its own record, stamped with the time it ended, here one pause of 1 second
  // apart. -2146959355 is 0x80080005 as a signed int.
  EXPECT_EQ(dir.read("vbox_trace.txt"),
            prefix_at(start) + "\nCommand: " + line + "\nExit Code: -2146959355\nOutput:\n" +
                kUnreachable + "\n" + prefix_at(start + 1) + "\nCommand: " + line +
                "\nExit Code: 0\nOutput:\ndone\n\n");
}

// log_error governs the notes as well as the block, since both are written in the same branch. The
// retries do not depend on it, so there are still six attempts.
TEST_F(VbmPopenTest, WithoutLogErrorNoBlockAndNoNotes) {
  script(std::vector<std::string>(6, kLocked));
  VBM_COMMAND c = modify_command();
  std::string output;
  ::testing::internal::CaptureStderr();
  int r = vm.vbm_popen(c, output, "item", false, false, false);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(r, -2135228409);
  EXPECT_EQ(runner.calls.size(), 6u);
  // A caller that logs nothing gets the bare output of the last attempt, with no notes mixed in.
  EXPECT_EQ(output, kLocked);
  EXPECT_EQ(log, "");
}

TEST_F(VbmPopenTest, WithoutLogTraceNoFiles) {
  runner.reply("", "x");
  VBM_COMMAND c = modify_command();
  std::string output;
  EXPECT_EQ(vm.vbm_popen(c, output, "item", true, true, false), 0);
  EXPECT_FALSE(path_exists(dir.file("vbox_trace.txt")));
  EXPECT_FALSE(path_exists(dir.file("vbox_replay.txt")));
}

TEST_F(VbmPopenTest, ServerUnavailableTextOverridesAParenthesisedCode) {
  runner.reply("", "VBoxManage: error: (0x80bb0001)\nRPC_S_SERVER_UNAVAILABLE\n");
  VBM_COMMAND c = modify_command();
  std::string output;
  ::testing::internal::CaptureStderr();
  int r = vm.vbm_popen(c, output, "item", false, false, false);
  ::testing::internal::GetCapturedStderr();
  // The search for the server text comes last in run_command_once, so it replaces the 0x80bb0001
  // already read from the output.
  EXPECT_EQ(r, static_cast<int>(0x800706BAu));
  // This code is not among the transient ones, so without retry_failures a single attempt is made.
  EXPECT_EQ(runner.calls.size(), 1u);
}

TEST_F(VbmPopenTest, ProgramThatCannotStartGivesMinus108AndOneLogLine) {
  runner.fail_to_start("", ENOENT);
  VBM_COMMAND c;
  c.fixed("--version ");
  // Old content shows that the string is cleared even when no program ran.
  std::string output = "stale";
  double start = clock.now;
  ::testing::internal::CaptureStderr();
  int r = vm.vbm_popen(c, output, "version check", false, false, true);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(r, -108);
  EXPECT_EQ(output, "");
  // log_error is off, so this line comes from run_command_once and not from the error block; errno
  // 2 is ENOENT.
  EXPECT_EQ(log, prefix_at(start) + " vbm_popen popen failed! errno = 2\n");
  EXPECT_EQ(dir.read("vbox_trace.txt"), prefix_at(start) +
                                            "\nCommand: VBoxManage -q --version \nExit Code: "
                                            "-108\nOutput:\n\n");
}

// A failed start counts as an ordinary failure. It is repeated because retry_failures is set, and
// the pause stays at 1 second as neither of the two doubling cases applies.
TEST_F(VbmPopenTest, ProgramThatCannotStartIsRetriedOnlyOnRequest) {
  runner.fail_to_start("", EACCES);
  VBM_COMMAND c;
  c.fixed("--version ");
  std::string output;
  double start = clock.now;
  ::testing::internal::CaptureStderr();
  int r = vm.vbm_popen(c, output, "version check", true, true, false);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(r, -108);
  EXPECT_EQ(runner.calls.size(), 6u);
  std::string failed = " vbm_popen popen failed! errno = 13\n";
  std::string expected;
  // One line per attempt, at 0 to 5 seconds; the error block follows once, at the time of the
  // sixth.
  for (double t : {0, 1, 2, 3, 4, 5}) expected += prefix_at(start + t) + failed;
  expected += error_block(start + 5, "version check", -108, "VBoxManage -q --version ", "");
  EXPECT_EQ(log, expected);
}

// Tracing is a side effect only: when a file cannot be opened its writer returns early, and the
// result and the output of the command stay as they were.
TEST_F(VbmPopenTest, UnwritableTraceFilesDoNotChangeTheResult) {
  // Directories where the files should be make both opens fail.
  ASSERT_EQ(mkdir(dir.file("vbox_trace.txt").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(dir.file("vbox_replay.txt").c_str(), 0700), 0);
  runner.reply("", "(0x80bb0001)");
  VBM_COMMAND c = modify_command();
  std::string output;
  ::testing::internal::CaptureStderr();
  int r = vm.vbm_popen(c, output, "item", false, false, true);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(r, static_cast<int>(0x80BB0001u));
  EXPECT_EQ(output, "(0x80bb0001)");
  // Refused, and said so.
  EXPECT_EQ(log, prefix_at(clock.now) + " WARNING: 'vbox_replay.txt' is a directory; not writing to it.\n" +
                     prefix_at(clock.now) + " WARNING: 'vbox_trace.txt' is a directory; not writing to it.\n");
}

TEST_F(VbmPopenTest, TraceFilesAreNeverWrittenThroughPlantedLinks) {
  TEMP_DIR outside;
  outside.write("victim", "VICTIM");
  ASSERT_EQ(0, symlink(outside.file("victim").c_str(), dir.file("vbox_trace.txt").c_str()));
  // This link has no target yet. A plain open that creates files would follow it and make one
  // outside the directory, which the access check further down would notice.
  ASSERT_EQ(0, symlink(outside.file("made_by_replay").c_str(), dir.file("vbox_replay.txt").c_str()));
  // With no umask in force, the mode seen later is the one the program asked for, not one the
  // environment happened to narrow.
  mode_t old_umask = umask(0);
  runner.reply("", "done");
  VBM_COMMAND c = modify_command();
  std::string output;
  ::testing::internal::CaptureStderr();
  int r = vm.vbm_popen(c, output, "item", false, false, true);
  std::string log = ::testing::internal::GetCapturedStderr();
  umask(old_umask);
  EXPECT_EQ(r, 0);
  EXPECT_EQ("VICTIM", outside.read("victim"));
  EXPECT_NE(0, access(outside.file("made_by_replay").c_str(), F_OK));
  // The names now hold the program's own files, not writable by others
  // whatever the umask.
  for (const char* name : {"vbox_trace.txt", "vbox_replay.txt"}) {
    SCOPED_TRACE(name);
    struct stat st;
    // lstat looks at the name itself; stat would follow a link that was still there and report on
    // its target.
    ASSERT_EQ(0, lstat(dir.file(name).c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0644u, st.st_mode & 07777u);
  }
  EXPECT_NE(dir.read("vbox_trace.txt").find("Command: VBoxManage -q modifyvm"), std::string::npos);
  // The replay file comes first because write_trace_record appends the replay line before it opens
  // the trace file.
  EXPECT_EQ(log, prefix_at(clock.now) +
                     " NOTE: 'vbox_replay.txt' was a symbolic link; replaced it with a new file.\n" +
                     prefix_at(clock.now) +
                     " NOTE: 'vbox_trace.txt' was a symbolic link; replaced it with a new file.\n");
}

TEST_F(VbmPopenTest, OutputWithNulBytesIsKeptWholeInTheErrorBlock) {
  // The explicit length carries the text past its first NUL; built from the literal alone, the
  // string would end after "binary".
  const std::string noisy("binary\0junk\0 (0x80bb0004)\n", 27);
  runner.reply("", noisy);
  VBM_COMMAND c = modify_command();
  std::string output;
  ::testing::internal::CaptureStderr();
  int r = vm.vbm_popen(c, output, "item", true, false, true);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(r, static_cast<int>(0x80BB0004u));
  EXPECT_EQ(output, noisy);
  // Holds because the block is built as a std::string and written with fwrite by its size.
  // Printing it with %s would stop at the first NUL.
  EXPECT_NE(log.find(noisy), std::string::npos);
  EXPECT_NE(dir.read("vbox_trace.txt").find(noisy), std::string::npos);
}

TEST_F(VbmPopenTest, CommandEndedAtItsLimitIsNotRetriedAndSaysSo) {
  // Retried on every failure otherwise; a hang would only hang again.
  runner.time_out("pause", "half an answer");
  VBM_COMMAND c;
  c.fixed("controlvm \"").value("vm1").fixed("\" pause");
  std::string output;
  double start = clock.now;
  ::testing::internal::CaptureStderr();
  // Both retrying and logging are on, which shows that the timeout check in the loop comes before
  // the one for retry_failures.
  int r = vm.vbm_popen(c, output, "pause VM", true, true, true);
  std::string log = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(r, ERR_TIMEOUT);
  EXPECT_EQ(runner.calls.size(), 1u);
  EXPECT_TRUE(clock.sleeps.empty());
  ASSERT_EQ(runner.end_times.size(), 1u);
  // Pausing a VM is a lifecycle command, so its end is 240 seconds after the start.
  EXPECT_EQ(runner.end_times[0], start + 240);
  // The line about the limit comes from the attempt and the block from vbm_popen after it. What
  // the command had printed before it was ended is kept and shown in the block.
  EXPECT_EQ(log, prefix_at(start) +
                     " VBoxManage command ended at its time limit (lifecycle, 240 seconds): "
                     "VBoxManage -q controlvm \"vm1\" pause\n" +
                     error_block(start, "pause VM", ERR_TIMEOUT, c.text(), "half an answer"));
  // The trace shows the attempt with the code it ended with.
  EXPECT_NE(dir.read("vbox_trace.txt").find("Exit Code: -182\n"), std::string::npos);
}

TEST_F(VbmPopenTest, EachKindOfCommandGetsItsOwnLimit) {
  struct ROW {
    const char* fixed;
    double limit;
  };
  const ROW rows[] = {
      {"showvminfo \"vm1\" --machinereadable ", 60},
      {"modifyvm \"vm1\" --memory 64 ", 120},
      {"startvm \"vm1\" --type headless", 240},
      {"snapshot \"vm1\" take tarvo_12", 1800},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.fixed);
    runner.end_times.clear();
    VBM_COMMAND c;
    c.fixed_from_table(row.fixed);
    std::string output;
    vm.vbm_popen(c, output, "item", false, false, false);
    ASSERT_EQ(runner.end_times.size(), 1u);
    // No watch is set here, so the end is simply the start plus the limit of the command's kind,
    // for example 1800 seconds for taking a snapshot.
    EXPECT_EQ(runner.end_times[0], clock.now + row.limit);
  }
}

// A watch with a fixed cut-off, as the driver's is while a request waits.
struct FIXED_WATCH : COMMAND_WATCH {
  double cut_off() override { return at; }
  // A point in time on the monotonic clock, not a duration; 0 means that there is no cut-off.
  double at = 0;
};

TEST_F(VbmPopenTest, WatchBringsTheEndForwardAndNamesTheRequest) {
  FIXED_WATCH watch;
  // 5 seconds is well before the snapshot's own 1800, so the cut-off becomes the end of the
  // attempt and is remembered as the reason for it.
  watch.at = clock.now + 5;
  COMMAND_WATCH* previous = set_command_watch(&watch);
  runner.time_out("snapshot");
  VBM_COMMAND c;
  c.fixed("snapshot \"").value("vm1").fixed("\" take tarvo_12");
  std::string output;
  double start = clock.now;
  // Lets 5 seconds go by while the command is running; the log line takes its number of seconds
  // from the clock and would otherwise say 0.
  runner.replies.back().action = [&] { clock.advance(5); };
  ::testing::internal::CaptureStderr();
  int r = vm.vbm_popen(c, output, "create new snapshot", false, true, false);
  std::string log = ::testing::internal::GetCapturedStderr();
  // The watch is a local variable, so it must not stay installed once the test returns.
  set_command_watch(previous);

  EXPECT_EQ(r, ERR_TIMEOUT);
  ASSERT_EQ(runner.end_times.size(), 1u);
  EXPECT_EQ(runner.end_times[0], start + 5);
  EXPECT_EQ(log, prefix_at(start + 5) +
                     " VBoxManage command ended after 5 seconds to act on a request: "
                     "VBoxManage -q snapshot \"vm1\" take tarvo_12\n");
}

TEST_F(VbmPopenTest, CommandIsNotRunOnceTheCutOffHasPassed) {
  FIXED_WATCH watch;
  // Exactly now: a cut-off equal to the current time already counts as passed.
  watch.at = clock.now;
  COMMAND_WATCH* previous = set_command_watch(&watch);
  VBM_COMMAND c;
  c.fixed("unregistervm \"").value("vm1").fixed("\" --delete");
  std::string output;
  ::testing::internal::CaptureStderr();
  int r = vm.vbm_popen(c, output, "delete VM", false, true, false);
  std::string log = ::testing::internal::GetCapturedStderr();
  set_command_watch(previous);

  // A command that was not run gives the same code as one that was ended, so the loop stops there
  // too, although retry_failures is set.
  EXPECT_EQ(r, ERR_TIMEOUT);
  EXPECT_TRUE(runner.calls.empty());
  EXPECT_TRUE(clock.sleeps.empty());
  EXPECT_EQ(log, prefix_at(clock.now) +
                     " VBoxManage command not run, the time to act on a request is spent: "
                     "VBoxManage -q unregistervm \"vm1\" --delete\n");
}

// A request that arrives at a given time, with the grace of 5 s after it:
// no cut-off before, as the driver's watch.
struct ARRIVING_WATCH : COMMAND_WATCH {
  // Before the arrival it returns 0, so the answer changes while a pause is under way. A pause
  // that read the cut-off only once, at its start, would run too long.
  double cut_off() override { return monotonic_time() >= arrives ? arrives + 5 : 0; }
  double arrives = 0;
};

TEST_F(VbmPopenTest, RetryPausesStopAtTheCutOff) {
  // A locked session is retried with pauses of 1, 2, 4, 8 and 16 s; once a
  // request is pending none of them outlasts its cut-off, and the attempt
  // after it is not run. A request that arrives during a pause shortens the
  // pause under way.
  struct ROW {
    const char* name;
    double arrives;   // seconds after the first attempt
    double ends;      // when the retries stop
    size_t attempts;  // run before the cut-off
  };
  // Attempts fall at 0, 1, 3 and 7 seconds. Pending from the start, the cut-off is 5: the pause
  // from 3 would last until 7 but stops at 5, after three attempts. With an arrival at 2.5 the
  // cut-off is 7.5, so the attempt at 7 still runs and the pause of 8 ends after half a second.
  // With an arrival at 9 that same pause, due to last until 15, ends at 14.
  const ROW rows[] = {
      {"pending from the start", 0, 5, 3},
      {"arrives during the second pause", 2.5, 7.5, 4},
      {"arrives during the fourth pause", 9, 14, 4},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    FAKE_COMMAND_RUNNER fresh;
    SCOPED_COMMAND_RUNNER use(&fresh);
    fresh.reply("modifyvm", kLocked);
    ARRIVING_WATCH watch;
    double start = clock.monotonic_time();
    watch.arrives = start + row.arrives;
    COMMAND_WATCH* previous = set_command_watch(&watch);
    VBM_COMMAND c = modify_command();
    std::string output;
    ::testing::internal::CaptureStderr();
    int r = vm.vbm_popen(c, output, "item", false, false, false);
    std::string log = ::testing::internal::GetCapturedStderr();
    set_command_watch(previous);

    // The last attempt was refused, so its code replaces the session lock code of the attempts
    // that ran.
    EXPECT_EQ(r, ERR_TIMEOUT);
    // The refused attempt never reaches the runner and is not counted.
    EXPECT_EQ(fresh.calls.size(), row.attempts);
    EXPECT_DOUBLE_EQ(clock.monotonic_time() - start, row.ends);
    EXPECT_NE(log.find(" VBoxManage command not run, the time to act on a request is spent: "),
              std::string::npos)
        << log;
  }
}

TEST_F(VbmPopenTest, TimeLimitsFollowTheMonotonicClockNotTheWallClock) {
  // NTP or an administrator sets the wall clock an hour either way: the
  // limit of a command started after it is still its whole length.
  for (double step : {3600.0, -3600.0}) {
    SCOPED_TRACE(step);
    runner.end_times.clear();
    clock.step_wall(step);
    VBM_COMMAND c;
    c.fixed("startvm \"").value("vm1").fixed("\" --type headless");
    std::string output;
    vm.vbm_popen(c, output, "start VM", false, false, false);
    ASSERT_EQ(runner.end_times.size(), 1u);
    // An end worked out from the wall clock would be off by the 3600 seconds of the step, far more
    // than the limit itself.
    EXPECT_EQ(runner.end_times[0], clock.monotonic_time() + kLifecycleLimitSeconds);
  }
}

}  // namespace
