// Trigger files are written by the guest, so the program must survive
// whatever it plants under a trigger's name: a link to a host file, a FIFO,
// a directory, a huge sparse file. None may be followed, block the reader,
// or be taken into memory whole.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "driver/triggers.h"
#include "support/error_codes.h"
#include "testlib/fake_clock.h"
#include "testlib/fake_runtime_port.h"
#include "testlib/fake_vm_port.h"
#include "testlib/quiet_stderr.h"
#include "testlib/run_in_child.h"
#include "testlib/temp_dir.h"

namespace {

// Resident memory a trigger read may take on top of the program's own.
constexpr long kReadMemoryLimitKb = 64 * 1024;

struct TriggerHostileTest : ::testing::Test {
  TEMP_DIR dir;
};

TEST_F(TriggerHostileTest, PlantedObjectsAreNotReadThrough) {
  dir.write("host_secret", "SECRET");
  struct ROW {
    const char* name;
    void (*plant)(const std::string& path, const std::string& secret);
  };
  const ROW rows[] = {
      {"link to a host file",
       [](const std::string& p, const std::string& secret) { ASSERT_EQ(symlink(secret.c_str(), p.c_str()), 0); }},
      {"fifo", [](const std::string& p, const std::string&) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
      {"directory", [](const std::string& p, const std::string&) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); }},
  };
  int i = 0;
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    std::string path = dir.file("planted_" + std::to_string(i++));
    row.plant(path, dir.file("host_secret"));
    std::string text = "old";
    EXPECT_EQ(read_trigger_file(path.c_str(), text), ERR_FOPEN);
    EXPECT_EQ(text, "");
  }
}

TEST_F(TriggerHostileTest, HugeSparseFileIsNotReadWhole) {
  std::string path = dir.file("huge");
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 1L << 30), 0);
  close(fd);
  // In a child, so the peak resident size is the read's own.
  int status = run_in_child([&path] {
    struct rusage before, after;
    getrusage(RUSAGE_SELF, &before);
    std::string text;
    read_trigger_file(path.c_str(), text);
    getrusage(RUSAGE_SELF, &after);
    return after.ru_maxrss - before.ru_maxrss < kReadMemoryLimitKb ? 0 : 1;
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a 1 GiB trigger file was read into memory whole";
}

TEST_F(TriggerHostileTest, PlantedDirectoryNeverHoldsUpAPass) {
  // The guest can make a directory of a trigger's name; it cannot be read
  // or deleted like a file. Looking at it on every tenth pass must not
  // wait out the delete retries each time.
  SCOPED_CHDIR cd(dir.path());
  FAKE_CLOCK clock;
  SCOPED_CLOCK use_clock(&clock);
  FAKE_RUNTIME_PORT runtime;
  FAKE_VM_PORT vm;
  ASSERT_EQ(mkdir("shared", 0755), 0);
  ASSERT_EQ(mkdir("shared/trickle_a", 0755), 0);
  ASSERT_EQ(mkdir("shared/trickle_a/inner", 0755), 0);
  vm.vm.trickle_trigger_files = {"trickle_a"};
  QUIET_STDERR quiet;
  double start = clock.wall_time();
  for (int pass = 0; pass < 10; ++pass) process_trickle_triggers(vm, runtime);
  EXPECT_LT(clock.wall_time() - start, 1.0) << "seconds spent on the planted directory";
  struct stat st;
  EXPECT_EQ(stat("shared/trickle_a/inner", &st), 0) << "the guest's directory is its own";
}

}  // namespace
