// The checkpoint file under crashes and write failures: the saving process
// is killed at every system call it makes, and saving runs out of file
// space or meets obstacles. Afterwards the file must hold the old line or
// the new one, whole, and a failed save must leave the old file byte for
// byte as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "driver/checkpoint_file.h"
#include "support/error_codes.h"
#include "testlib/run_in_child.h"
#include "testlib/temp_dir.h"
#include "vbox/vbox_machine.h"

namespace {

const char kOldLine[] = "100.000000 50.000000 5901 5902\n";
const char kNewLine[] = "3600.000000 1800.500000 6001 6002\n";

int save_new_line() {
  VBOX_MACHINE vm;
  vm.pf_host_port = 6001;
  vm.rd_host_port = 6002;
  return save_checkpoint_file(3600, 1800.5, vm);
}

// Runs save_new_line in a traced child and kills it with SIGKILL when it
// enters its stop-th system call after the start. Returns true when the
// child was killed there, false when it finished first.
bool kill_at_system_call(int stop) {
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    raise(SIGSTOP);
    _exit(save_new_line() == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);  // the SIGSTOP
  ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
  int entries = 0;
  bool in_call = false;
  for (;;) {
    if (ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr) != 0) break;
    if (waitpid(pid, &status, 0) < 0) break;
    if (WIFEXITED(status) || WIFSIGNALED(status)) return false;
    if (WIFSTOPPED(status) && WSTOPSIG(status) == (SIGTRAP | 0x80)) {
      in_call = !in_call;
      if (in_call && ++entries == stop) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return true;
      }
    }
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return true;
}

struct CheckpointCrashTest : ::testing::Test {
  TEMP_DIR dir;
  SCOPED_CHDIR cd{dir.path()};
  void SetUp() override { dir.write(kCheckpointFileName, kOldLine); }
};

TEST_F(CheckpointCrashTest, KilledAtEverySystemCallLeavesTheOldOrTheNewLine) {
  int stop = 1;
  bool saw_new = false;
  for (; stop < 10000; ++stop) {
    dir.write(kCheckpointFileName, kOldLine);
    unlink(kCheckpointTempName);
    bool killed = kill_at_system_call(stop);
    std::string text = dir.read(kCheckpointFileName);
    ASSERT_TRUE(text == kOldLine || text == kNewLine) << "killed at call " << stop << ": '" << text << "'";
    saw_new = saw_new || text == kNewLine;
    // A restart reads whichever line is there.
    double elapsed = -1, cpu = -1;
    VBOX_MACHINE vm;
    load_checkpoint_file(elapsed, cpu, vm);
    if (text == kOldLine) {
      EXPECT_EQ(elapsed, 100);
      EXPECT_EQ(vm.pf_host_port, 5901);
    } else {
      EXPECT_EQ(elapsed, 3600);
      EXPECT_EQ(vm.rd_host_port, 6002);
    }
    if (!killed) break;
  }
  EXPECT_GT(stop, 3) << "the save made too few system calls to have been traced";
  EXPECT_TRUE(saw_new);
  EXPECT_EQ(dir.read(kCheckpointFileName), kNewLine);
}

TEST_F(CheckpointCrashTest, FailedSavesLeaveThePreviousFileByteIdentical) {
  struct ROW {
    const char* name;
    std::function<void(const TEMP_DIR&)> obstacle;
    rlim_t file_size_limit;  // RLIM_INFINITY: none
  };
  const ROW rows[] = {
      // Out of space before the first byte and in the middle of the line.
      {"no space at all", [](const TEMP_DIR&) {}, 0},
      {"space for ten bytes", [](const TEMP_DIR&) {}, 10},
      // Something else holds the temporary name.
      {"directory at the temporary name",
       [](const TEMP_DIR& d) { mkdir(d.file(kCheckpointTempName).c_str(), 0755); }, RLIM_INFINITY},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    dir.write(kCheckpointFileName, kOldLine);
    rmdir(kCheckpointTempName);
    unlink(kCheckpointTempName);
    row.obstacle(dir);
    int status = run_in_child([&row] {
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit rl = {row.file_size_limit, row.file_size_limit};
      if (row.file_size_limit != RLIM_INFINITY) setrlimit(RLIMIT_FSIZE, &rl);
      int r = save_new_line();
      return r == 0 ? 0 : (r == ERR_FWRITE ? 2 : (r == ERR_FOPEN ? 3 : 4));
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 0);
    EXPECT_EQ(dir.read(kCheckpointFileName), kOldLine);
    // A failed write leaves no half-written temporary file behind.
    if (row.file_size_limit != RLIM_INFINITY) {
      struct stat st;
      EXPECT_NE(stat(kCheckpointTempName, &st), 0);
    }
  }
  rmdir(kCheckpointTempName);
}

}  // namespace
