// The system's VM process operations, narrowly on this test's own process,
// and the installing of replacements.
#include "vbox/vm_process.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "testlib/fake_vm_process.h"

namespace {

TEST(VmProcessTest, SystemLivenessOfThisProcessAndOfNoProcess) {
  VM_PROCESS_OPS* ops = system_vm_process_ops();
  EXPECT_TRUE(ops->alive(getpid()));
  EXPECT_FALSE(ops->alive(0));   // a group, never a process
  EXPECT_FALSE(ops->alive(-1));  // every process
}

TEST(VmProcessTest, SystemSignalEndsAProcessAndItsZombieCountsAsEnded) {
  VM_PROCESS_OPS* ops = system_vm_process_ops();
  EXPECT_EQ(ops->send_signal(0, SIGTERM), -1);   // our own group: refused
  EXPECT_EQ(ops->send_signal(-1, SIGTERM), -1);  // every process: refused
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    pause();
    _exit(0);
  }
  EXPECT_TRUE(ops->alive(child));
  EXPECT_EQ(ops->send_signal(child, SIGKILL), 0);
  // Not reaped yet: a zombie, which has ended all the same.
  bool ended = false;
  // Up to half a minute: a loaded machine may be slow to deliver it.
  for (int i = 0; i < 6000 && !ended; ++i) {
    ended = !ops->alive(child);
    if (!ended) usleep(5000);
  }
  EXPECT_TRUE(ended);
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  EXPECT_FALSE(ops->alive(child));
}

TEST(VmProcessTest, SystemPriorityRefusesGroupIdsAndKeepsOursUnchanged) {
  VM_PROCESS_OPS* ops = system_vm_process_ops();
  errno = 0;
  int ours = getpriority(PRIO_PROCESS, 0);
  ASSERT_EQ(errno, 0);
  // Id 0 would mean this very process: refused.
  EXPECT_EQ(ops->set_priority(0, ours), -1);
  EXPECT_EQ(ops->set_priority(-4, ours), -1);
  // Setting our own level to what it already is changes nothing.
  EXPECT_EQ(ops->set_priority(getpid(), ours), 0);
  EXPECT_EQ(getpriority(PRIO_PROCESS, 0), ours);
}

TEST(VmProcessTest, InstalledOperationsAreUsedUntilTheScopeEnds) {
  EXPECT_EQ(vm_process_ops(), system_vm_process_ops());
  FAKE_VM_PROCESS fake;
  {
    SCOPED_VM_PROCESS use(&fake);
    EXPECT_EQ(vm_process_ops(), &fake);
    vm_process_ops()->set_priority(4242, 10);
  }
  EXPECT_EQ(vm_process_ops(), system_vm_process_ops());
  EXPECT_EQ(fake.priorities, (std::vector<std::pair<int, int>>{{4242, 10}}));
}

TEST(VmProcessTest, TheRealProcessTableTellsThisStartsProcessFromAnOlderOne) {
  // On the real /proc: a process started after the start and named by its
  // command line passes; the process that started this test does not.
  VM_START_RECORD start = note_vm_start("/nonexistent/VBox.log");
  EXPECT_FALSE(start.log_existed);
  // Past the tick the start was noted in, so that the order is plain.
  usleep(30000);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  // The child's command line is the new program's once exec has run.
  std::string why;
  bool ours = false;
  for (int i = 0; i < 500 && !ours; ++i) {
    ours = is_vm_process_of_start(start, child, {"30"}, why);
    if (!ours) usleep(10000);
  }
  EXPECT_TRUE(ours) << why;
  EXPECT_FALSE(is_vm_process_of_start(start, child, {"tarvo_0123456789abcdef"}, why));
  EXPECT_EQ(why, "its command line does not name this VM");
  EXPECT_FALSE(is_vm_process_of_start(start, getppid(), {"30"}, why));
  EXPECT_EQ(why, "the process is older than this start of the VM");
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_FALSE(is_vm_process_of_start(start, child, {"30"}, why));
}

}  // namespace
