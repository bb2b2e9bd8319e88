// Real System V segments and mapped files, created and removed by each test.
#include "runtime/shmem.h"

#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/error_codes.h"
#include "testlib/temp_dir.h"

namespace {

// A key unlikely to collide with other tests running at the same time.
int test_key(int salt) { return 0x43560000 + ((getpid() & 0xfff) << 4) + salt; }

// -1 stands for a failed stat, so a missing file cannot pass for an empty one.
off_t size_of(const std::string& path) {
  struct stat sb;
  return stat(path.c_str(), &sb) == 0 ? sb.st_size : -1;
}

}  // namespace

// Both sides live in one process here: the segment is attached twice, and the two pointers play
// client and program.
TEST(Shmem, CreateAttachAndDestroySegment) {
  int key = test_key(1);
  // Removes a segment left under this key by an earlier run, which create_shmem would otherwise
  // reuse with its old size and mode.
  destroy_shmem(key);
  SHMEM_AREA* client = nullptr;
  ASSERT_EQ(create_shmem(key, kShmemAreaSize, 0, &client), 0);
  ASSERT_NE(client, nullptr);
  clear_all(client);
  SHMEM_AREA* program = nullptr;
  ASSERT_EQ(attach_shmem(key, &program), 0);
  // Sent through one mapping and read through the other, so it arrives only if both show the same
  // memory.
  ASSERT_TRUE(send_msg(&client->control_in, "<quit/>"));
  char out[kMsgTextSize];
  ASSERT_TRUE(get_msg(&program->control_in, out));
  EXPECT_STREQ(out, "<quit/>");
  EXPECT_EQ(print_shmem_info(key), 0);

  int id = shmget(key, 0, 0);
  struct shmid_ds ds;
  ASSERT_EQ(shmctl(id, IPC_STAT, &ds), 0);
  // The umask does not apply to System V segments, so the exact mode can be expected without
  // setting one.
  EXPECT_EQ(ds.shm_perm.mode & 0777, 0660u) << "never world-writable";

  EXPECT_EQ(detach_shmem(program), 0);
  EXPECT_EQ(detach_shmem(client), 0);
  EXPECT_EQ(destroy_shmem(key), 0);
  // With both attachments gone and the segment removed, the key finds nothing.
  EXPECT_EQ(attach_shmem(key, &program), ERR_SHMGET);
  EXPECT_EQ(print_shmem_info(key), ERR_SHMGET);
}

TEST(Shmem, SegmentSmallerThanTheBlockIsRefused) {
  struct ROW {
    size_t size;
    int expected;
  };
  // The sizes sit on both sides of the limit: one byte short is refused, the exact size and
  // anything larger are accepted.
  const ROW rows[] = {{1, ERR_SHMGET}, {4096, ERR_SHMGET}, {kShmemAreaSize - 1, ERR_SHMGET},
                      {kShmemAreaSize, 0}, {kShmemAreaSize + 4096, 0}};
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.size);
    int key = test_key(5);
    destroy_shmem(key);
    // Made with shmget directly, because create_shmem attaches as its last step and would itself
    // refuse the small sizes.
    int id = shmget(key, row.size, IPC_CREAT | 0600);
    ASSERT_GE(id, 0);
    SHMEM_AREA* area = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(attach_shmem(key, &area), row.expected);
    std::string log = testing::internal::GetCapturedStderr();
    if (row.expected) {
      EXPECT_EQ(area, nullptr);
      // The message names the size as requested, so the first row reports 1 byte and not a whole
      // page.
      EXPECT_EQ(log, "attach_shmem: segment of " + std::to_string(row.size) +
                         " bytes is smaller than the 8192-byte block\n");
    } else {
      ASSERT_NE(area, nullptr);
      area->trickle_down_in.text[kMsgTextSize - 1] = 0;  // the last byte is inside the segment
      detach_shmem(area);
    }
    EXPECT_EQ(destroy_shmem(key), 0);
  }
}

// 0600 differs from the 0660 default, so the check fails if the mode argument is ignored.
TEST(Shmem, ChosenModeIsUsed) {
  int key = test_key(2);
  destroy_shmem(key);
  SHMEM_AREA* area = nullptr;
  ASSERT_EQ(create_shmem(key, kShmemAreaSize, 0, &area, 0600), 0);
  struct shmid_ds ds;
  ASSERT_EQ(shmctl(shmget(key, 0, 0), IPC_STAT, &ds), 0);
  EXPECT_EQ(ds.shm_perm.mode & 0777, 0600u);
  detach_shmem(area);
  EXPECT_EQ(destroy_shmem(key), 0);
}

TEST(Shmem, OwnGroupCanBeSet) {
  int key = test_key(3);
  destroy_shmem(key);
  SHMEM_AREA* area = nullptr;
  // The creating process owns the segment, so it may change the group without extra privileges.
  // When run with group 0, the change is skipped and the group is 0 already.
  ASSERT_EQ(create_shmem(key, kShmemAreaSize, static_cast<int>(getgid()), &area), 0);
  struct shmid_ds ds;
  ASSERT_EQ(shmctl(shmget(key, 0, 0), IPC_STAT, &ds), 0);
  EXPECT_EQ(ds.shm_perm.gid, getgid());
  detach_shmem(area);
  EXPECT_EQ(destroy_shmem(key), 0);
}

TEST(Shmem, DestroyMissingKeyIsSuccess) {
  int key = test_key(4);
  // The first call clears any leftover, so the second is sure to meet a missing key.
  destroy_shmem(key);
  EXPECT_EQ(destroy_shmem(key), 0);
}

TEST(MmapFile, CreateExtendsShortFileAndAttachSeesTheSameBytes) {
  TEMP_DIR dir;
  std::string path = dir.file("tarvo_mmap_file");
  // Starts with 3 bytes, so create_mmap_file has to open an existing file and grow it to 8192.
  dir.write("tarvo_mmap_file", "abc");
  SHMEM_AREA* client = nullptr;
  ASSERT_EQ(create_mmap_file(path.c_str(), kShmemAreaSize, &client), 0);
  EXPECT_EQ(size_of(path), static_cast<off_t>(kShmemAreaSize));
  SHMEM_AREA* program = nullptr;
  ASSERT_EQ(attach_mmap_file(path.c_str(), &program), 0);
  // This time the message goes from program to client, through two separate mappings of one file.
  ASSERT_TRUE(send_msg(&program->status_out, "<fraction_done>0.5</fraction_done>"));
  char out[kMsgTextSize];
  ASSERT_TRUE(get_msg(&client->status_out, out));
  EXPECT_STREQ(out, "<fraction_done>0.5</fraction_done>");
  EXPECT_EQ(detach_mmap_file(program, kShmemAreaSize), 0);
  EXPECT_EQ(detach_mmap_file(client, kShmemAreaSize), 0);
}

TEST(MmapFile, CreateLeavesLongerFileAlone) {
  TEMP_DIR dir;
  std::string path = dir.file("m");
  // 20000 bytes exceed the 8192 asked for, so the file must be neither extended nor cut.
  dir.write("m", std::string(20000, 'z'));
  SHMEM_AREA* area = nullptr;
  ASSERT_EQ(create_mmap_file(path.c_str(), kShmemAreaSize, &area), 0);
  EXPECT_EQ(size_of(path), 20000);
  // The old contents show through the mapping, since creating does not clear the block.
  EXPECT_EQ(area->control_in.full, 'z');
  // Only the requested 8192 bytes were mapped, not all 20000, so that is the length to unmap.
  detach_mmap_file(area, kShmemAreaSize);
}

TEST(MmapFile, CreatedFileIsNotWorldWritable) {
  TEMP_DIR dir;
  std::string path = dir.file("m");
  // open takes the umask off the mode, so it is set to 0 to let the full 0660 through; 022 would
  // leave 0640.
  mode_t old = umask(0);
  SHMEM_AREA* area = nullptr;
  int rc = create_mmap_file(path.c_str(), kShmemAreaSize, &area);
  // Restored before the first ASSERT, which returns from the test on failure and would leave later
  // tests with umask 0.
  umask(old);
  ASSERT_EQ(rc, 0);
  struct stat sb;
  ASSERT_EQ(stat(path.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0660u);
  detach_mmap_file(area, kShmemAreaSize);
}

TEST(MmapFile, Refusals) {
  TEMP_DIR dir;
  dir.write("empty", "");
  // One byte below the limit, next to a file of exactly the block's size.
  dir.write("short", std::string(kShmemAreaSize - 1, 0));
  dir.write("exact", std::string(kShmemAreaSize, 0));
  struct ROW {
    const char* name;
    int expected;
  };
  const ROW rows[] = {
      {"missing", ERR_SHMGET},
      {"empty", ERR_SHMGET},
      {"short", ERR_SHMGET},
      {"exact", 0},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    // Starts as a non-null dummy, so the null check below proves that the failing call itself
    // cleared it.
    SHMEM_AREA* area = reinterpret_cast<SHMEM_AREA*>(&dir);
    EXPECT_EQ(attach_mmap_file(dir.file(row.name).c_str(), &area), row.expected);
    if (row.expected == 0) {
      ASSERT_NE(area, nullptr);
      detach_mmap_file(area, kShmemAreaSize);
    } else {
      EXPECT_EQ(area, nullptr);
    }
  }
  SHMEM_AREA* area = reinterpret_cast<SHMEM_AREA*>(&dir);
  // Size 0 is turned down before the file is opened.
  EXPECT_EQ(create_mmap_file(dir.file("zero").c_str(), 0, &area), ERR_SHMGET);
  EXPECT_EQ(area, nullptr);
  // O_CREAT makes a file but no directories, so both the first open and the fallback fail.
  EXPECT_EQ(create_mmap_file((dir.path() + "/no/such/dir").c_str(), kShmemAreaSize, &area), ERR_SHMGET);
  EXPECT_EQ(area, nullptr);
}
