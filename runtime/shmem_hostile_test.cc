// Shared blocks created under any umask: neither the System V segment nor
// the mapped file may be readable or writable by other users, since the
// slots carry the control requests the program obeys.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/shmem.h"
#include "testlib/temp_dir.h"

namespace {

struct SCOPED_UMASK {
  explicit SCOPED_UMASK(mode_t m) : previous(umask(m)) {}
  ~SCOPED_UMASK() { umask(previous); }
  mode_t previous;
};

const mode_t kUmasks[] = {0, 02, 022, 07, 077};

TEST(ShmemHostileTest, SegmentIsNeverOpenToOthers) {
  for (mode_t mask : kUmasks) {
    SCOPED_TRACE(mask);
    SCOPED_UMASK scoped(mask);
    // A key of this test's own, away from the client simulator's.
    int key = 0x5e000000 | (getpid() & 0xffff);
    destroy_shmem(key);
    SHMEM_AREA* area = nullptr;
    ASSERT_EQ(create_shmem(key, sizeof(SHMEM_AREA), 0, &area), 0);
    int id = shmget(key, 0, 0);
    ASSERT_GE(id, 0);
    struct shmid_ds ds;
    ASSERT_EQ(shmctl(id, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.shm_perm.mode & 0777 & ~0660u, 0u) << std::oct << ds.shm_perm.mode;
    detach_shmem(area);
    EXPECT_EQ(destroy_shmem(key), 0);
  }
}

TEST(ShmemHostileTest, MappedFileIsNeverOpenToOthers) {
  TEMP_DIR dir;
  for (mode_t mask : kUmasks) {
    SCOPED_TRACE(mask);
    SCOPED_UMASK scoped(mask);
    std::string path = dir.file("block_" + std::to_string(mask));
    SHMEM_AREA* area = nullptr;
    ASSERT_EQ(create_mmap_file(path.c_str(), sizeof(SHMEM_AREA), &area), 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777 & ~0660u, 0u) << std::oct << st.st_mode;
    detach_mmap_file(area, sizeof(SHMEM_AREA));
  }
}

}  // namespace
