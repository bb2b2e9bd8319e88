// Tests of process table snapshots over fake /proc trees, plus one pass over
// the live system with children this test spawns itself.
#include "support/process_table.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "testlib/proc_children.h"
#include "testlib/proc_fixture.h"

namespace {

using PIDS = std::vector<int>;

// The kernel's fields of a sleeping process after the name, from field 3
// on, with 10 and 5 ticks of user and system time.
const char kTailAfterName[] =
    " S 1 42 42 0 -1 4194304 100 0 0 0 10 5 0 0 20 0 1 0 12345 10485760 500 "
    "18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 1 0 0 0 0 0 0 0 0 0 0 0 0 0";

TEST(ParseStatLine, ReadsIdsAndTicksAsHundredths) {
  PROCINFO p;
  p.visited = true;
  p.children = {7};
  ASSERT_TRUE(parse_stat_line((std::string("42 (VBoxHeadless)") + kTailAfterName).c_str(), p));
  EXPECT_EQ(p.pid, 42);
  EXPECT_EQ(p.parent_pid, 1);
  EXPECT_DOUBLE_EQ(p.user_seconds, 0.10);
  EXPECT_DOUBLE_EQ(p.system_seconds, 0.05);
  EXPECT_FALSE(p.visited);
  EXPECT_TRUE(p.children.empty());
}

// Names are chosen by the processes themselves, so they may hold anything,
// including text that mimics the fields after them.
TEST(ParseStatLine, NamesWithParenthesesSpacesOrNothing) {
  const char* names[] = {
      "(sd-pam)",
      "a) b",
      "x) R 4242 4242 4242 0 -1 0 0 0 0 0 999999 999999",
      "with space",
      "",
  };
  for (const char* name : names) {
    SCOPED_TRACE(name);
    PROCINFO p;
    std::string line = std::string("42 (") + name + ")" + kTailAfterName;
    ASSERT_TRUE(parse_stat_line(line.c_str(), p));
    EXPECT_EQ(p.pid, 42);
    EXPECT_EQ(p.parent_pid, 1);
    EXPECT_DOUBLE_EQ(p.user_seconds, 0.10);
    EXPECT_DOUBLE_EQ(p.system_seconds, 0.05);
  }
}

TEST(ParseStatLine, ExactlyThirtyNineFieldsAreEnough) {
  // Kernels before 2.6.x stopped after the processor field.
  std::istringstream in(std::string("42 (old)") + kTailAfterName);
  std::string field, line;
  for (int i = 0; i < 39 && in >> field; ++i) line += (i ? " " : "") + field;
  PROCINFO p;
  EXPECT_TRUE(parse_stat_line(line.c_str(), p));
}

TEST(ParseStatLine, RejectsLinesWithoutAllValues) {
  std::string full = std::string("42 (name)") + kTailAfterName;
  std::string thirty_eight = full.substr(0, full.rfind(" 1 0 0 0 0 0 0 0 0 0 0 0 0 0"));
  struct ROW {
    const char* name;
    std::string line;
  } rows[] = {
      {"empty", ""},
      {"garbage", "not a stat line"},
      {"no parentheses", "42 name S 1 42"},
      {"no closing parenthesis", "42 (name S 1 42 42 0 -1"},
      {"thirty-eight values", thirty_eight},
      {"letters where ticks belong",
       "42 (n) S 1 42 42 0 -1 4194304 100 0 0 0 ten 5 0 0 20 0 1 0 1 1 1 1 1 1 1 1 1 1 1 1 1 "
       "1 1 1 1 17 1"},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    PROCINFO p;
    p.pid = 99;
    EXPECT_FALSE(parse_stat_line(row.line.c_str(), p));
    EXPECT_EQ(p.pid, 99);
  }
}

TEST(ParseStatLine, OverlongNameDoesNotOverrun) {
  std::string line = "42 (" + std::string(2000, 'n') + ")" + kTailAfterName;
  PROCINFO p;
  parse_stat_line(line.c_str(), p);  // cut at the line limit; must not crash
  line = "42 (" + std::string(kStatLineSize - 200, 'n') + ")" + kTailAfterName;
  line.resize(kStatLineSize - 1);
  parse_stat_line(line.c_str(), p);
}

TEST(ProcFixture, WritesLinesInTheKernelLayout) {
  std::string line = PROC_FIXTURE::stat_line(7, 3, 11, 22, "x");
  std::istringstream in(line);
  std::string field;
  int count = 0;
  while (in >> field) ++count;
  EXPECT_EQ(count, 52);
  EXPECT_EQ(line.back(), '\n');
  PROCINFO p;
  ASSERT_TRUE(parse_stat_line(line.c_str(), p));
  EXPECT_EQ(p.pid, 7);
  EXPECT_EQ(p.parent_pid, 3);
  EXPECT_DOUBLE_EQ(p.user_seconds, 0.11);
  EXPECT_DOUBLE_EQ(p.system_seconds, 0.22);
}

// A tree of four processes with known times, an unrelated process, entries
// that are not processes, a malformed stat file, an orphan whose parent has
// gone with a child of its own, and three processes in a cycle (as a
// snapshot can show them when pids are reused), with one more child hanging
// off the cycle.
struct ProcessTableTest : ::testing::Test {
  void SetUp() override {
    fx.add(1, 0, 0, 0, "init");
    fx.add(100, 1, 100, 50);   // 1.00 + 0.50
    fx.add(200, 100, 20, 10);  // 0.20 + 0.10
    fx.add(300, 100, 30, 3);   // 0.30 + 0.03
    fx.add(400, 300, 4, 1);    // 0.04 + 0.01
    fx.add(500, 1, 5000, 5000);
    fx.add_raw("550", "550 (broken) S 100 garbage");
    fx.add_empty("560");
    fx.add_raw("self", PROC_FIXTURE::stat_line(999, 100, 1, 1));
    fx.add_empty("sys");
    fx.add(600, 601, 60, 0);  // parent 601 has ended
    fx.add(700, 600, 7, 0);
    fx.add(10, 30, 1, 0);
    fx.add(20, 10, 2, 0);
    fx.add(30, 20, 3, 0);
    fx.add(40, 10, 4, 0);
  }
  PROC_FIXTURE fx;
};

TEST_F(ProcessTableTest, SetupLinksChildrenAscending) {
  PROCESS_TABLE table;
  ASSERT_EQ(procinfo_setup(table, fx.root().c_str()), 0);
  PIDS ids;
  for (const auto& entry : table) ids.push_back(entry.first);
  EXPECT_EQ(ids, (PIDS{1, 10, 20, 30, 40, 100, 200, 300, 400, 500, 600, 700}));
  EXPECT_EQ(table[1].children, (PIDS{100, 500}));
  EXPECT_EQ(table[100].children, (PIDS{200, 300}));
  EXPECT_EQ(table[300].children, (PIDS{400}));
  EXPECT_EQ(table[600].children, (PIDS{700}));
  EXPECT_EQ(table[10].children, (PIDS{20, 40}));
  EXPECT_EQ(table[30].children, (PIDS{10}));
  for (const auto& entry : table) EXPECT_FALSE(entry.second.visited);
}

TEST_F(ProcessTableTest, TreeCpuTime) {
  struct ROW {
    const char* name;
    int pid;
    double expected;
  } rows[] = {
      {"parent, two children and a grandchild", 100, 1.50 + 0.30 + 0.33 + 0.05},
      {"subtree", 300, 0.33 + 0.05},
      {"leaf", 200, 0.30},
      {"orphan whose parent has ended", 600, 0.67},
      {"cycle with a side branch, each once", 20, 0.10},
      {"pid 0", 0, 0},
      {"pid not in the table", 12345, 0},
      {"malformed entry", 550, 0},
  };
  FAKE_PROCESS_ENV env(fx.root(), 1);
  SCOPED_PROCESS_ENV scope(&env);
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_NEAR(process_tree_cpu_time(row.pid), row.expected, 1e-9);
  }
}

// The same trees with the kernel's children lists beside the stat files:
// the sample walks the lists and gives the same times.
TEST_F(ProcessTableTest, TreeCpuTimeThroughChildrenListsMatchesTheFullTable) {
  add_children_lists(fx, {{1, 0}, {100, 1}, {200, 100}, {300, 100}, {400, 300}, {500, 1},
                          {550, 100}, {600, 601}, {700, 600}, {10, 30}, {20, 10}, {30, 20},
                          {40, 10}});
  FAKE_PROCESS_ENV env(fx.root(), 1);
  SCOPED_PROCESS_ENV scope(&env);
  for (int pid : {1, 100, 300, 200, 600, 20, 10, 0, 12345, 550}) {
    SCOPED_TRACE(pid);
    PROCESS_TABLE table;
    procinfo_setup(table, fx.root().c_str());
    EXPECT_DOUBLE_EQ(process_tree_cpu_time(pid), process_tree_cpu_time(table, pid));
  }
}

// Which way the sample reads the tree, told apart by a process whose stat
// file names the VM as its parent while the VM's lists do not hold it: only
// the full table counts it. Whenever the lists are missing or unusable the
// full table is read, so nothing is lost.
TEST(ProcessTable, TreeCpuTimeFallsBackOnTheFullTable) {
  const double tree = 1.50 + 0.30 + 0.33 + 0.05;
  const double impostor = 70.0;
  struct ROW {
    const char* name;
    std::function<void(PROC_FIXTURE&)> lists;
    double expected;
  };
  auto all_lists = [](PROC_FIXTURE& fx) {
    add_children_lists(fx, {{1, 0}, {100, 1}, {200, 100}, {300, 100}, {400, 300}});
  };
  const ROW rows[] = {
      {"lists everywhere: the subtree only", all_lists, tree},
      {"no lists: the full table", [](PROC_FIXTURE&) {}, tree + impostor},
      {"children spread over two threads",
       [](PROC_FIXTURE& fx) {
         add_task_children(fx, 100, 100, {300});
         add_task_children(fx, 100, 101, {200, 300});
         add_task_children(fx, 200, 200, {});
         add_task_children(fx, 300, 300, {400});
         add_task_children(fx, 400, 400, {});
       },
       tree},
      {"a listed child naming another parent is a reused pid",
       [](PROC_FIXTURE& fx) {
         add_task_children(fx, 100, 100, {200, 300, 500});
         add_task_children(fx, 200, 200, {});
         add_task_children(fx, 300, 300, {400});
         add_task_children(fx, 400, 400, {});
         add_task_children(fx, 500, 500, {});
       },
       tree},
      {"a listed child that has ended",
       [](PROC_FIXTURE& fx) {
         add_task_children(fx, 100, 100, {200, 300, 4242});
         add_task_children(fx, 200, 200, {});
         add_task_children(fx, 300, 300, {400});
         add_task_children(fx, 400, 400, {});
       },
       tree},
      {"a descendant without a task directory",
       [](PROC_FIXTURE& fx) {
         add_task_children(fx, 100, 100, {200, 300});
         add_task_children(fx, 200, 200, {});
         add_task_children(fx, 400, 400, {});
       },
       tree + impostor},
      {"a thread without its list",
       [all_lists](PROC_FIXTURE& fx) {
         all_lists(fx);
         mkdir(fx.dir.file("300/task/301").c_str(), 0755);
       },
       tree + impostor},
      {"a list that holds no ids",
       [all_lists](PROC_FIXTURE& fx) {
         all_lists(fx);
         fx.dir.write("300/task/300/children", "400 four hundred ");
       },
       tree + impostor},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    PROC_FIXTURE fx;
    fx.add(1, 0, 0, 0, "init");
    fx.add(100, 1, 100, 50);
    fx.add(200, 100, 20, 10);
    fx.add(300, 100, 30, 3);
    fx.add(400, 300, 4, 1);
    fx.add(500, 1, 5000, 5000);
    fx.add(800, 100, 7000, 0);
    row.lists(fx);
    FAKE_PROCESS_ENV env(fx.root(), 1);
    SCOPED_PROCESS_ENV scope(&env);
    EXPECT_NEAR(process_tree_cpu_time(100), row.expected, 1e-9);
  }
}

TEST_F(ProcessTableTest, Descendants) {
  struct ROW {
    const char* name;
    int pid;
    PIDS expected;
  } rows[] = {
      {"depth first, children ascending", 1, {100, 200, 300, 400, 500}},
      {"subtree", 100, {200, 300, 400}},
      {"no children", 200, {}},
      {"orphan", 600, {700}},
      {"cycle lists each once and never the start", 20, {30, 10, 40}},
      {"pid not in the table", 12345, {}},
  };
  FAKE_PROCESS_ENV env(fx.root(), 1);
  SCOPED_PROCESS_ENV scope(&env);
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    PIDS pids = {-1};
    get_descendants(row.pid, pids);
    EXPECT_EQ(pids, row.expected);
  }
}

TEST_F(ProcessTableTest, SelfParentedProcessIsItsOwnTreeOnly) {
  fx.add(50, 50, 5, 5);
  PROCESS_TABLE table;
  procinfo_setup(table, fx.root().c_str());
  EXPECT_NEAR(process_tree_cpu_time(table, 50), 0.10, 1e-9);
  PIDS pids;
  procinfo_setup(table, fx.root().c_str());
  get_descendants(table, 50, pids);
  EXPECT_TRUE(pids.empty());
}

TEST_F(ProcessTableTest, FirstEntryOfAPidStays) {
  // A directory whose stat line claims the pid of another; whichever the
  // listing gives first stays, and the tree links it once.
  fx.add_raw("2000", PROC_FIXTURE::stat_line(200, 100, 20, 10));
  PROCESS_TABLE table;
  procinfo_setup(table, fx.root().c_str());
  EXPECT_EQ(table.count(200), 1u);
  EXPECT_EQ(table.count(2000), 0u);
  EXPECT_EQ(table[100].children, (PIDS{200, 300}));
}

TEST_F(ProcessTableTest, SignalsGoToEveryDescendantInOrder) {
  struct ROW {
    const char* name;
    void (*operation)();
    int sig;
  } rows[] = {
      {"suspend", suspend_descendants, SIGSTOP},
      {"resume", resume_descendants, SIGCONT},
      {"kill", kill_descendants, SIGTERM},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    FAKE_PROCESS_ENV env(fx.root(), 100);
    SCOPED_PROCESS_ENV scope(&env);
    row.operation();
    std::vector<std::pair<int, int>> expected = {{200, row.sig}, {300, row.sig}, {400, row.sig}};
    EXPECT_EQ(env.signals, expected);
  }
}

TEST(ProcessTable, MissingRootGivesOneMessageAndNoSignals) {
  TEMP_DIR dir;
  FAKE_PROCESS_ENV env(dir.file("no_proc"), 1);
  SCOPED_PROCESS_ENV scope(&env);
  testing::internal::CaptureStderr();
  kill_descendants();
  double t = process_tree_cpu_time(1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "procinfo_setup(): can't open /proc\n"
            "procinfo_setup(): can't open /proc\n");
  EXPECT_EQ(t, 0.0);
  EXPECT_TRUE(env.signals.empty());
}

// A chain of 2000 processes, each the child of the one before, walked on a
// thread with the 32 KiB stack of the runtime's timer thread: a walk that
// recursed once per generation would overflow it.
struct CHAIN_WALK {
  std::string root;
  PIDS descendants;
  double cpu = 0;
};

void* walk_chain(void* arg) {
  CHAIN_WALK* w = static_cast<CHAIN_WALK*>(arg);
  FAKE_PROCESS_ENV env(w->root, 1);
  PROCESS_TABLE table;
  procinfo_setup(table, w->root.c_str());
  w->cpu = process_tree_cpu_time(table, 1);
  procinfo_setup(table, w->root.c_str());
  get_descendants(table, 1, w->descendants);
  return nullptr;
}

TEST(ProcessTable, LongChainIsWalkedOnASmallStack) {
  const int kChain = 2000;
  PROC_FIXTURE fx;
  for (int pid = 1; pid <= kChain; ++pid) fx.add(pid, pid - 1, 1, 0);
  CHAIN_WALK w;
  w.root = fx.root();
  pthread_attr_t attr;
  pthread_attr_init(&attr);
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's redzones make every frame several times larger.
  size_t stack_size = 256 * 1024;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  size_t stack_size = 256 * 1024;
#else
  size_t stack_size = 32 * 1024;
#endif
#else
  size_t stack_size = 32 * 1024;
#endif
  ASSERT_EQ(pthread_attr_setstacksize(&attr, stack_size), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, walk_chain, &w), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_NEAR(w.cpu, kChain * 0.01, 1e-6);
  ASSERT_EQ(w.descendants.size(), static_cast<size_t>(kChain - 1));
  EXPECT_EQ(w.descendants.front(), 2);
  EXPECT_EQ(w.descendants.back(), kChain);
}

// The live system: a child and a grandchild of this test, stopped,
// continued and ended through the real /proc and kill(). Nothing else is
// signalled: the case stops unless exactly these two are the descendants.
TEST(ProcessTable, LiveDescendantsAreStoppedContinuedAndEnded) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    pid_t grandchild = fork();
    if (grandchild == 0) {
      for (;;) pause();
    }
    // Burn a little CPU so that the tree has time to count.
    struct rusage ru;
    do {
      getrusage(RUSAGE_SELF, &ru);
    } while (ru.ru_utime.tv_sec * 1000000 + ru.ru_utime.tv_usec < 100000);
    int g = grandchild;
    if (write(ready[1], &g, sizeof(g)) != sizeof(g)) _exit(1);
    // Ends the grandchild when this one is ended, so nothing is left over.
    signal(SIGTERM, SIG_DFL);
    for (;;) pause();
  }
  close(ready[1]);
  int grandchild = 0;
  ASSERT_EQ(read(ready[0], &grandchild, sizeof(grandchild)), static_cast<ssize_t>(sizeof(grandchild)));
  close(ready[0]);

  PIDS pids;
  get_descendants(getpid(), pids);
  if (pids != PIDS{child, grandchild}) {
    kill(grandchild, SIGKILL);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    GTEST_SKIP() << "this process has other descendants; not signalling them";
  }
  EXPECT_GE(process_tree_cpu_time(child), 0.08);
  EXPECT_GE(process_tree_cpu_time(getpid()), process_tree_cpu_time(child));
  // Where the kernel lists children the sample walks only the subtree; it
  // must agree with the whole table (both now idle, within a tick).
  PROCESS_TABLE table;
  procinfo_setup(table);
  EXPECT_NEAR(process_tree_cpu_time(child), process_tree_cpu_time(table, child), 0.011);

  int status = 0;
  suspend_descendants();
  ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
  EXPECT_TRUE(WIFSTOPPED(status) && WSTOPSIG(status) == SIGSTOP);
  resume_descendants();
  ASSERT_EQ(waitpid(child, &status, WCONTINUED), child);
  EXPECT_TRUE(WIFCONTINUED(status));
  kill_descendants();
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  // The grandchild was ended too (it now belongs to another parent, which
  // may leave it a zombie).
  std::string stat_path = "/proc/" + std::to_string(grandchild) + "/stat";
  bool ended = false;
  // Up to half a minute of a loaded machine.
  for (int i = 0; i < 30000 && !ended; ++i) {
    PROCINFO p;
    FILE* f = fopen(stat_path.c_str(), "r");
    char line[kStatLineSize] = "";
    if (f) {
      if (!fgets(line, sizeof(line), f)) line[0] = 0;
      fclose(f);
    }
    const char* close_paren = strrchr(line, ')');
    ended = !f || (close_paren && close_paren[1] == ' ' && close_paren[2] == 'Z');
    if (!ended) usleep(1000);
  }
  EXPECT_TRUE(ended);
  if (!ended) kill(grandchild, SIGKILL);
}

}  // namespace
