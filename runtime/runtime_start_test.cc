// Start-up and the exits, each in a forked child inside a fresh slot
// directory: standalone fallbacks, both kinds of block, the lock file held
// by another process, finish and temporary-exit files, and one real run of
// the timer thread and interval timer.
#include "runtime/runtime_start.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "runtime/app_messages.h"
#include "runtime/shmem.h"
#include "support/clock.h"
#include "support/error_codes.h"
#include "support/exclusive_lock.h"
#include "testlib/fake_clock.h"
#include "testlib/run_in_child.h"
#include "testlib/temp_dir.h"

namespace {

// Folds a wait status into one number: a normal exit gives its code, 0 to 255, and death by a
// signal gives -1000 minus the signal, so SIGSEGV (11) reads as -1011 and cannot pass for a code a
// child returned.
int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - WTERMSIG(status); }

// The value-initialised options leave act_on_control_msgs and manage_descendants at 0, so an exit
// under these options does not go looking for descendants to kill.
RUNTIME_OPTIONS driver_options() {
  RUNTIME_OPTIONS o{};
  o.is_main_program = 1;
  o.watch_heartbeat = 1;
  o.read_control_msgs = 1;
  return o;
}

// True only when the file opens for reading. A relative path depends on the working directory, so
// children use bare names after their SCOPED_CHDIR and the parent goes through dir.file().
bool exists(const std::string& path) { return std::ifstream(path).good(); }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The closing tag is appended directly, so a body has to end in its own newline to keep one
// element per line.
std::string init_data(const std::string& body) { return "<app_init_data>\n" + body + "</app_init_data>\n"; }

}  // namespace

TEST(RuntimeSetup, WithoutInitDataRunsStandalone) {
  TEMP_DIR dir;
  // Set-up fills process-wide state and the exits end the process, so each case needs its own
  // child. Every check returns a different number, and the exit code then tells which one failed.
  int status = run_in_child([&] {
    SCOPED_CHDIR cd(dir.path());
    if (tarvo_runtime_setup(driver_options()) != 0) return 1;
    if (!tarvo_running_standalone()) return 2;
    // driver_options() asked for the heartbeat watch; set-up clears it in the runtime's own copy
    // of the options, as no client sends heartbeats in standalone mode.
    if (runtime_state().options.watch_heartbeat) return 3;
    if (runtime_state().shmem) return 4;
    if (!exists("tarvo_lockfile")) return 5;
    // With no block to write into, a report still has to succeed, and so does a repeated one, so
    // that a program needs no special case for standalone runs.
    if (tarvo_report_status(1, 1, 0.5) != 0 || tarvo_report_status(1, 1, 0.5) != 0) return 6;
    if (runtime_state().checkpoint_countdown != 300) return 7;
    return 0;
  });
  EXPECT_EQ(exit_code(status), 0);
  // The match begins at the colon, which leaves the prefix in front of the message open.
  EXPECT_TRUE(contains(dir.read("stderr.txt"), ": Can't open init data file - running in standalone mode\n"))
      << dir.read("stderr.txt");
}

TEST(RuntimeSetup, BlockThatCannotBeAttachedMeansStandalone) {
  struct ROW {
    const char* name;
    const char* init;
    const char* mmap_bytes;  // null: no file
    const char* message;
  };
  // The first two rows get through the init data and fail on attaching the block; the third fails
  // earlier, in loading the init data, so no attach is tried. The -1 in the message is a fixed
  // argument in set-up, which is why both attach failures expect the same text.
  const ROW rows[] = {
      {"mapped file missing", "<shm_key>-1</shm_key>\n", nullptr,
       ": Can't set up shared mem: -1. Will run in standalone mode.\n"},
      {"mapped file too short", "<shm_key>-1</shm_key>\n", "short",
       ": Can't set up shared mem: -1. Will run in standalone mode.\n"},
      {"unreadable init data", "<shm_key>-1", nullptr,
       ": Can't parse init data file - running in standalone mode\n"},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    TEMP_DIR dir;
    // The row with the unterminated element is written without closing tags; init_data() would add
    // the outer one.
    dir.write("init_data.xml", std::string(row.init) == "<shm_key>-1" ? "<app_init_data>\n<shm_key>-1"
                                                                       : init_data(row.init));
    if (row.mmap_bytes) dir.write("tarvo_mmap_file", row.mmap_bytes);
    int status = run_in_child([&] {
      SCOPED_CHDIR cd(dir.path());
      if (tarvo_runtime_setup(driver_options()) != 0) return 1;
      // Falling back to standalone is not an error: set-up still returns 0, and the block pointer
      // must stay null.
      return tarvo_running_standalone() && !runtime_state().shmem ? 0 : 2;
    });
    EXPECT_EQ(exit_code(status), 0);
    EXPECT_TRUE(contains(dir.read("stderr.txt"), row.message)) << dir.read("stderr.txt");
  }
}

TEST(RuntimeSetup, AttachesTheMappedFileAndTakesTheInitDataValues) {
  TEMP_DIR dir;
  // Key -1 selects the mapped file instead of a System V segment. The CPU time of 5.5 must reach
  // both the initial and the checkpoint value, and the period of 60 must replace the 300 used
  // without init data.
  dir.write("init_data.xml", init_data("<shm_key>-1</shm_key>\n<wu_cpu_time>5.5</wu_cpu_time>\n"
                                       "<checkpoint_period>60</checkpoint_period>\n<client_pid>1</client_pid>\n"));
  // The file must already have the full size, because a shorter one is refused, as the "short" row
  // above shows. Zero bytes also mean that the flag checked below can only have been set by the
  // report.
  dir.write("tarvo_mmap_file", std::string(kShmemAreaSize, 0));
  int status = run_in_child([&] {
    SCOPED_CHDIR cd(dir.path());
    if (tarvo_runtime_setup(driver_options()) != 0) return 1;
    RUNTIME_STATE& st = runtime_state();
    if (tarvo_running_standalone() || !st.shmem) return 2;
    if (st.initial_cpu_time != 5.5 || st.checkpoint_cpu_time != 5.5) return 3;
    if (st.checkpoint_countdown != 60) return 4;
    if (st.client_pid != 1) return 5;
    if (!st.options.watch_heartbeat) return 6;
    // No timer thread runs after set-up alone, so the tick count has not advanced and the deadline
    // is just the timeout in ticks.
    if (st.heartbeat_deadline != 300) return 7;
    if (tarvo_report_status(1, 2, 0.5) != 0) return 8;
    return 0;
  });
  EXPECT_EQ(exit_code(status), 0);
  // The report landed in the file the client maps.
  std::string block = dir.read("tarvo_mmap_file");
  // Raw offsets are used instead of SHMEM_AREA, so a changed layout fails here even if both sides
  // of this code agree on it. The flag byte is at 5120 and the text starts right behind it; 18 is
  // the length of the tag.
  EXPECT_EQ(block[5120], 1);
  EXPECT_EQ(block.compare(5121, 18, "<current_cpu_time>"), 0);
}

TEST(RuntimeSetup, AttachesASystemVSegment) {
  // The process id keeps parallel runs apart: pid 70000 is 0x11170, its low 16 bits are 0x1170,
  // and the key becomes 0x43571170. The result is always positive, so it never equals the -1 that
  // selects the mapped file.
  int key = 0x43570000 + (getpid() & 0xffff);
  // System V segments outlive their processes, so one left under this key by an earlier run is
  // removed first.
  destroy_shmem(key);
  SHMEM_AREA* client = nullptr;
  ASSERT_EQ(create_shmem(key, kShmemAreaSize, 0, &client), 0);
  clear_all(client);
  TEMP_DIR dir;
  dir.write("init_data.xml", init_data("<shm_key>" + std::to_string(key) + "</shm_key>\n"));
  int status = run_in_child([&] {
    SCOPED_CHDIR cd(dir.path());
    if (tarvo_runtime_setup(driver_options()) != 0) return 1;
    if (tarvo_running_standalone()) return 2;
    return tarvo_report_status_full(1, 2, 0.5, 42, 0, 0) == 0 ? 0 : 3;
  });
  EXPECT_EQ(exit_code(status), 0);
  char out[kMsgTextSize];
  // The parent plays the client and has stayed attached, so the report can be read after the child
  // has ended.
  ASSERT_TRUE(get_msg(&client->status_out, out));
  EXPECT_TRUE(contains(out, "<other_pid>42</other_pid>\n"));
  detach_shmem(client);
  destroy_shmem(key);
}

TEST(RuntimeSetup, BusyLockWaitsThenExitsTemporarily) {
  TEMP_DIR dir;
  EXCLUSIVE_LOCK holder;
  // The parent keeps the lock for the child's whole life, so both the first attempt and the retry
  // find it busy.
  ASSERT_EQ(holder.lock(dir.file("tarvo_lockfile").c_str()), 0);
  int status = run_in_child([&] {
    SCOPED_CHDIR cd(dir.path());
    // The 35 s wait before the retry goes through the replaceable clock, so the test does not sit
    // it out.
    FAKE_CLOCK fake;
    SCOPED_CLOCK scope(&fake);
    // This call must not return: the second failed lock leads through tarvo_temporary_exit to an
    // exit with 0. Code 70 appears only if set-up went on beside the lock holder.
    tarvo_runtime_setup(driver_options());
    return 70;
  });
  EXPECT_EQ(exit_code(status), 0);
  EXPECT_EQ(dir.read("tarvo_temporary_exit"), "600\nWaiting to acquire lock\n");
  std::string log = dir.read("stderr.txt");
  EXPECT_TRUE(contains(log, ": Can't acquire lockfile (-154) - waiting 35s\n")) << log;
  EXPECT_TRUE(contains(log, ": Can't acquire lockfile (-154) - exiting\n")) << log;
  // tarvo_exit unlocks only a lock this process holds; removing the file here would let a third
  // instance into the slot.
  EXPECT_TRUE(exists(dir.file("tarvo_lockfile"))) << "the holder's file stays";
  holder.unlock(dir.file("tarvo_lockfile").c_str());
}

TEST(RuntimeExit, TemporaryExitFileReplacesWhatIsPlantedAtItsName) {
  TEMP_DIR outside;
  outside.write("victim", "VICTIM");
  TEMP_DIR dir;
  // Opening the name for writing in the ordinary way would follow the link and overwrite the file
  // outside the slot.
  ASSERT_EQ(0, symlink(outside.file("victim").c_str(), dir.file("tarvo_temporary_exit").c_str()));
  int status = run_in_child([&] {
    SCOPED_CHDIR cd(dir.path());
    // With no umask the requested mode arrives unchanged, so the 0644 checked below comes from the
    // code and not from the environment of the test run.
    umask(0);
    if (tarvo_runtime_setup(driver_options()) != 0) return 1;
    tarvo_temporary_exit(600, "x", false);
    return 2;
  });
  EXPECT_EQ(exit_code(status), 0);
  EXPECT_EQ(outside.read("victim"), "VICTIM");
  EXPECT_EQ(dir.read("tarvo_temporary_exit"), "600\nx\n");
  struct stat st;
  // lstat examines the name itself; stat would follow a surviving link and report a regular file.
  ASSERT_EQ(0, lstat(dir.file("tarvo_temporary_exit").c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(0644u, st.st_mode & 07777u);
  EXPECT_TRUE(contains(dir.read("stderr.txt"),
                       ": NOTE: 'tarvo_temporary_exit' was a symbolic link; replaced it with a new file.\n"))
      << dir.read("stderr.txt");
}

TEST(RuntimeExit, TemporaryExitFile) {
  struct ROW {
    const char* name;
    int delay;
    const char* reason;
    bool notice;
    const char* expected;
  };
  // The notice line is written only along with a reason, so the first row yields the delay alone
  // although notice is true.
  const ROW rows[] = {
      {"notice without reason", 86400, nullptr, true, "86400\n"},
      {"reason", 600, "Waiting to acquire lock", false, "600\nWaiting to acquire lock\n"},
      {"reason with notice", 86400, "VM job unmanageable", true, "86400\nVM job unmanageable\nnotice\n"},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    TEMP_DIR dir;
    int status = run_in_child([&] {
      SCOPED_CHDIR cd(dir.path());
      if (tarvo_runtime_setup(driver_options()) != 0) return 1;
      tarvo_temporary_exit(row.delay, row.reason, row.notice);
      return 2;
    });
    EXPECT_EQ(exit_code(status), 0);
    EXPECT_EQ(dir.read("tarvo_temporary_exit"), row.expected);
    EXPECT_FALSE(exists(dir.file("tarvo_lockfile")));
  }
}

// A directory at the file's name (with an entry of its own, so that it
// cannot be taken away either) stops even root, which CI runs as.
TEST(RuntimeExit, TemporaryExitFileThatCannotBeMadeReturns108) {
  TEMP_DIR dir;
  ASSERT_EQ(mkdir(dir.file("tarvo_temporary_exit").c_str(), 0700), 0);
  dir.write("tarvo_temporary_exit/entry", "");
  int status = run_in_child([&] {
    SCOPED_CHDIR cd(dir.path());
    FAKE_CLOCK fake;  // the retrying open's back-off
    SCOPED_CLOCK scope(&fake);
    // No set-up came before, so no lock is involved. The failed write must return before
    // tarvo_exit is reached, leaving the caller to decide what to do.
    int rc = tarvo_temporary_exit(60, "x", false);
    // Not 0, which an exit that went ahead regardless would give.
    return rc == -108 ? 42 : 1;
  });
  EXPECT_EQ(exit_code(status), 42) << "the exit did not return -108";
  EXPECT_TRUE(exists(dir.file("tarvo_temporary_exit/entry")));
}

TEST(RuntimeExit, FinishFilesAndStatus) {
  struct ROW {
    const char* name;
    int status;
    bool main_program;
    bool finish_called;
  };
  // The marker needs both status 0 and the main program, and the last two rows each break one
  // condition. The last child also takes no lock, so there is no lock file to remove.
  const ROW rows[] = {
      {"success", 0, true, true},
      {"failure", 1, true, false},
      {"success, not the main program", 0, false, false},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    TEMP_DIR dir;
    int status = run_in_child([&]() -> int {
      SCOPED_CHDIR cd(dir.path());
      FAKE_CLOCK fake;
      SCOPED_CLOCK scope(&fake);
      RUNTIME_OPTIONS o = driver_options();
      o.is_main_program = row.main_program;
      if (tarvo_runtime_setup(o) != 0) return 100;
      tarvo_finish(row.status);
    });
    EXPECT_EQ(exit_code(status), row.status);
    EXPECT_EQ(exists(dir.file("tarvo_finish_called")), row.finish_called);
    EXPECT_FALSE(exists(dir.file("tarvo_lockfile")));
    EXPECT_TRUE(contains(dir.read("stderr.txt"), ": called tarvo_finish(" + std::to_string(row.status) + ")\n"));
  }
}

TEST(RuntimeExit, FinishMarkerReplacesAPlantedLink) {
  TEMP_DIR outside;
  outside.write("victim", "VICTIM");
  TEMP_DIR dir;
  ASSERT_EQ(0, symlink(outside.file("victim").c_str(), dir.file("tarvo_finish_called").c_str()));
  int status = run_in_child([&] {
    SCOPED_CHDIR cd(dir.path());
    umask(0);
    FAKE_CLOCK fake;  // the finish's two-second wait
    SCOPED_CLOCK scope(&fake);
    if (tarvo_runtime_setup(driver_options()) != 0) return 1;
    tarvo_finish(0);
    return 2;
  });
  EXPECT_EQ(exit_code(status), 0);
  EXPECT_EQ(outside.read("victim"), "VICTIM");
  struct stat st;
  ASSERT_EQ(0, lstat(dir.file("tarvo_finish_called").c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(0644u, st.st_mode & 07777u);
}

TEST(RuntimeExit, FinishWaitsTwoSecondsOnTheClock) {
  TEMP_DIR dir;
  std::string sleeps_file = dir.file("sleeps");
  int status = run_in_child([&]() -> int {
    SCOPED_CHDIR cd(dir.path());
    // The child's memory is gone once it exits, so each sleep is appended to a file. The stream is
    // closed after every line, which puts it on disk before the process ends.
    struct RECORDING_CLOCK : FAKE_CLOCK {
      std::string path;
      void sleep_seconds(double s) override {
        FAKE_CLOCK::sleep_seconds(s);
        std::ofstream(path, std::ios::app) << s << "\n";
      }
    } clock;
    clock.path = sleeps_file;
    SCOPED_CLOCK scope(&clock);
    tarvo_runtime_setup(driver_options());
    tarvo_finish(0);
  });
  EXPECT_EQ(exit_code(status), 0);
  // Exactly one sleep is expected: the free lock needs no retry wait, and the poll for the timer
  // thread calls nanosleep directly, past this clock.
  EXPECT_EQ(dir.read("sleeps"), "2\n");
}

TEST(RuntimeStart, RealTimerThreadActsOnAQuitRequest) {
  // The one test of the real thread and interval timer: the defaults act on
  // control messages, so a quit written into the block ends the process
  // through the deferred exit within a few ticks.
  TEMP_DIR dir;
  // The parent's pid stands in for the client because that process lives throughout the test; a
  // dead client would be another cause for an exit.
  dir.write("init_data.xml", init_data("<shm_key>-1</shm_key>\n<client_pid>" + std::to_string(getpid()) +
                                       "</client_pid>\n"));
  dir.write("tarvo_mmap_file", std::string(kShmemAreaSize, 0));
  int status = run_in_child([&] {
    SCOPED_CHDIR cd(dir.path());
    if (tarvo_start_with_defaults() != 0) return 1;
    SHMEM_AREA* client = nullptr;
    // A second mapping of the same file acts as the client's side within the same process.
    if (attach_mmap_file("tarvo_mmap_file", &client) != 0) return 2;
    send_msg(&client->control_in, "<quit/>");
    // The exit interrupts this loop from the SIGALRM handler. Ten seconds is only the limit after
    // which code 3 reports an unheard quit.
    double end = wall_time() + 10;
    while (wall_time() < end) sleep_seconds(0.05);
    return 3;
  });
  EXPECT_EQ(exit_code(status), 0) << dir.read("stderr.txt");
  // The handler's exit skips tarvo_exit, so this checks its own removal of the lock file.
  EXPECT_FALSE(exists(dir.file("tarvo_lockfile")));
}

TEST(RuntimeStart, UnopenableLogStillLocksTheSlotAndHearsTheClient) {
  // A directory at the log's name: the lock, the init data, the block and
  // the timer must still be set up, so a quit ends the program as usual.
  TEMP_DIR dir;
  ASSERT_EQ(mkdir(dir.file("stderr.txt").c_str(), 0755), 0);
  dir.write("init_data.xml", init_data("<shm_key>-1</shm_key>\n<client_pid>" + std::to_string(getpid()) +
                                       "</client_pid>\n"));
  dir.write("tarvo_mmap_file", std::string(kShmemAreaSize, 0));
  int status = run_in_child([&] {
    SCOPED_CHDIR cd(dir.path());
    // As stderr.txt cannot be opened, standard error is first pointed at another file, which the
    // parent prints if the test fails.
    int original = open("original.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (original < 0 || dup2(original, STDERR_FILENO) < 0) return 1;
    close(original);
    // The log's error must come back only after everything else has started, so the checks that
    // follow expect a working runtime despite the nonzero result.
    if (tarvo_start_with_defaults() != ERR_FOPEN) return 2;
    if (!exists("tarvo_lockfile")) return 3;
    if (tarvo_running_standalone()) return 4;
    SHMEM_AREA* client = nullptr;
    if (attach_mmap_file("tarvo_mmap_file", &client) != 0) return 5;
    send_msg(&client->control_in, "<quit/>");
    double end = wall_time() + 10;
    while (wall_time() < end) sleep_seconds(0.05);
    return 6;
  });
  EXPECT_EQ(exit_code(status), 0) << dir.read("original.txt");
  EXPECT_FALSE(exists(dir.file("tarvo_lockfile")));
}
