// Runs of the simulator itself around small shell programs: what it leaves
// in the slot directory, the block it creates, the report and vanishing.
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "testlib/temp_dir.h"

namespace {

// Runs the simulator binary as a child process around small shell programs and checks its exit
// code, its report and what stays behind in the slot directory or in System V shared memory. Each
// test hands its arguments to run_sim, which forks, execs and waits, so files are read back only
// after the simulator has ended. run_sim returns the simulator's exit code, 127 when exec fails,
// or -1 when a signal ended it. The shell programs do part of the checking themselves: their exit
// status comes back through the simulator as its own.
int run_sim(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string sim = CLIENT_SIM_PATH;
  argv.push_back(&sim[0]);
  // execv wants pointers to mutable characters, which the const args cannot give. The copy is
  // complete before pointers into it are taken and lives until the exec.
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    execv(argv[0], argv.data());
    // _exit skips exit handlers and stream flushing, which in the forked child would repeat output
    // the test process still has buffered.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The value after "name=" in the report's start line.
std::string start_value(const std::string& report, const std::string& name) {
  size_t p = report.find(" " + name + "=");
  if (p == std::string::npos) return "";
  // Skips the blank, the name and the equals sign: for client_pid that is 10 + 2 characters.
  p += name.size() + 2;
  return report.substr(p, report.find_first_of(" \n", p) - p);
}

}  // namespace

// The program copies init_data.xml while it runs, so the checks see what the program saw, whatever
// happens to the original afterwards.
TEST(SimRun, PreparesTheSlotAndReportsTheExit) {
  TEMP_DIR dir;
  int rc = run_sim({"--slot", dir.path(), "--set", "slot=4", "--pref", "cpu_usage_limit=50", "--", "/bin/sh", "-c",
                    "cp init_data.xml seen.xml; printf '600\\nwaiting\\n' > tarvo_temporary_exit; exit 3"});
  EXPECT_EQ(rc, 3);
  std::string report = dir.read("client_sim_report.txt");
  EXPECT_TRUE(has(report, " exit status=3\n")) << report;
  // The file's own line feeds appear as a backslash and an n; only the last line feed is a real
  // one, ending the report line.
  EXPECT_TRUE(has(report, " file tarvo_temporary_exit = 600\\nwaiting\\n\n")) << report;
  EXPECT_TRUE(has(report, " file tarvo_finish_called absent\n")) << report;
  EXPECT_TRUE(has(report, " file trickle_up.xml absent\n")) << report;
  EXPECT_EQ(report.substr(report.size() - 4), "end\n");
  std::string init = dir.read("seen.xml");
  EXPECT_TRUE(has(init, "<slot>4</slot>\n"));
  EXPECT_TRUE(has(init, "<client_pid>" + start_value(report, "client_pid") + "</client_pid>\n")) << init << report;
  EXPECT_TRUE(has(init, "<cpu_usage_limit>50</cpu_usage_limit>"));
}

TEST(SimRun, SystemVBlockIsRemovedUnlessKept) {
  struct ROW {
    const char* name;
    bool keep;
  };
  const ROW rows[] = {{"removed", false}, {"kept", true}};
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    TEMP_DIR dir;
    // The low 16 bits of the pid keep test processes running side by side apart: pid 70000 is
    // 0x11170 and gives 0x43581170. Both rows use the same key, so the first must leave no block
    // behind for the second.
    int key = 0x43580000 + (getpid() & 0xffff);
    std::vector<std::string> args = {"--slot", dir.path(), "--shm-key", std::to_string(key), "--mode", "600"};
    if (row.keep) args.push_back("--keep-block");
    args.insert(args.end(), {"--", "/bin/sh", "-c", "grep -q '<shm_key>" + std::to_string(key) + "</shm_key>' init_data.xml"});
    EXPECT_EQ(run_sim(args), 0);
    // Without IPC_CREAT this only looks the key up, giving -1 when no block has it.
    int id = shmget(key, 0, 0);
    EXPECT_EQ(id >= 0, row.keep);
    if (id >= 0) {
      struct shmid_ds ds;
      ASSERT_EQ(shmctl(id, IPC_STAT, &ds), 0);
      EXPECT_EQ(ds.shm_perm.mode & 0777, 0600u);
      // A System V block outlives the processes that used it, so the test must remove the kept one
      // itself.
      shmctl(id, IPC_RMID, nullptr);
    }
  }
}

TEST(SimRun, MappedFileBlockWithChosenMode) {
  TEMP_DIR dir;
  EXPECT_EQ(run_sim({"--slot", dir.path(), "--mmap", "--mode", "640", "--", "/bin/sh", "-c",
                     "grep -q '<shm_key>-1</shm_key>' init_data.xml"}),
            0);
  struct stat sb;
  ASSERT_EQ(stat(dir.file("tarvo_mmap_file").c_str(), &sb), 0);
  EXPECT_EQ(sb.st_size, 8192);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(sb.st_mode & 0777, 0640u);
}

TEST(SimRun, VanishEndsTheClientProcess) {
  TEMP_DIR dir;
  // The program waits until the process named as its client is gone.
  int rc = run_sim({"--slot", dir.path(), "--event", "0.2 vanish", "--timeout", "20", "--", "/bin/sh", "-c",
                    "pid=$(sed -n 's:.*<client_pid>\\(.*\\)</client_pid>.*:\\1:p' init_data.xml); "
                    "while kill -0 $pid 2>/dev/null; do sleep 0.05; done; exit 7"});
  // Status 7 is reached only once kill -0 fails. That call still succeeds on a child that has
  // ended but was not waited for, so the client process must be reaped as well.
  EXPECT_EQ(rc, 7);
  std::string report = dir.read("client_sim_report.txt");
  EXPECT_TRUE(has(report, " event 0.2 vanish\n")) << report;
  EXPECT_FALSE(has(report, " timeout")) << report;
}

TEST(SimRun, NoInitDataAndNoClientPid) {
  TEMP_DIR dir;
  EXPECT_EQ(run_sim({"--slot", dir.path(), "--no-init-data", "--no-block", "--", "/bin/sh", "-c",
                     "test ! -e init_data.xml && test ! -e tarvo_mmap_file"}),
            0);
  TEMP_DIR dir2;
  EXPECT_EQ(run_sim({"--slot", dir2.path(), "--client-pid", "none", "--", "/bin/sh", "-c",
                     "! grep -q client_pid init_data.xml"}),
            0);
}

TEST(SimRun, TimeoutKillsTheProgram) {
  TEMP_DIR dir;
  // The exit code is 128 plus the signal number, 137 here, as shells report it. With exec, sleep
  // replaces the shell, so the killed process is the sleep itself.
  EXPECT_EQ(run_sim({"--slot", dir.path(), "--timeout", "0.3", "--", "/bin/sh", "-c", "exec sleep 30"}), 128 + 9);
  std::string report = dir.read("client_sim_report.txt");
  EXPECT_TRUE(has(report, " timeout\n")) << report;
  EXPECT_TRUE(has(report, " exit signal=9\n")) << report;
}

// The three refusals are a time that is no number, an unknown client pid choice and a missing
// program. In the first two, 125 also differs from the 0 that /bin/true would give.
TEST(SimRun, BadCommandLinesAreRefused) {
  EXPECT_EQ(run_sim({"--event", "x suspend", "--", "/bin/true"}), 125);
  EXPECT_EQ(run_sim({"--client-pid", "other", "--", "/bin/true"}), 125);
  EXPECT_EQ(run_sim({"--slot", "/tmp"}), 125);
}
