// System V and memory-mapped attachment of the shared block. Created objects
// are never world-writable: any local user could otherwise send control
// requests such as an abort.
#include "runtime/shmem.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>

#include "support/error_codes.h"

// Finds, creates, maps and removes the block that client and program share, either as a System V
// segment looked up by key or as a file mapped by path. Attaching checks the real size before
// handing out a pointer, and creating a segment ends in that same attach. The caller owns each
// mapping and must release it with the detach of the same kind. Detaching leaves the segment or
// file in place; a segment goes only when it is destroyed.
int attach_shmem(int key, SHMEM_AREA** area) {
  // Size 0 without IPC_CREAT only looks up an existing segment and never makes one.
  int id = shmget(static_cast<key_t>(key), 0, 0);
  if (id < 0) {
    perror("shmget in attach_shmem");
    return ERR_SHMGET;
  }
  // A segment smaller than the block would put the later slots in
  // unrelated memory; it is refused as a short mapped file is.
  struct shmid_ds ds;
  if (shmctl(id, IPC_STAT, &ds) != 0) {
    perror("shmctl STAT in attach_shmem");
    return ERR_SHMGET;
  }
  // shm_segsz is the size asked for at creation, not rounded up to pages, so 8191 is refused and
  // 8192 passes.
  if (ds.shm_segsz < kShmemAreaSize) {
    fprintf(stderr, "attach_shmem: segment of %lu bytes is smaller than the %lu-byte block\n",
            static_cast<unsigned long>(ds.shm_segsz), static_cast<unsigned long>(kShmemAreaSize));
    return ERR_SHMGET;
  }
  void* p = shmat(id, nullptr, 0);
  // shmat reports failure as -1, not as null.
  if (p == reinterpret_cast<void*>(-1)) {
    perror("shmat");
    return ERR_SHMAT;
  }
  *area = static_cast<SHMEM_AREA*>(p);
  return 0;
}

int detach_shmem(SHMEM_AREA* area) { return shmdt(area); }

int create_shmem(int key, size_t size, int gid, SHMEM_AREA** area, int mode) {
  int first = mode ? mode : kShmemDefaultMode;
  // Without IPC_EXCL an existing segment is reused; the mode bits are given only to a new one.
  int id = shmget(static_cast<key_t>(key), size, IPC_CREAT | first);
  if (id < 0) id = shmget(static_cast<key_t>(key), size, IPC_CREAT | kShmemFallbackMode);
  if (id < 0) {
    perror("shmget");
    fprintf(stderr, "shmem size: %d\n", static_cast<int>(size));
    return ERR_SHMGET;
  }
  if (gid) {
    struct shmid_ds buf;
    // IPC_SET writes owner, group and mode together, so the current values are read first and only
    // the group is changed.
    if (shmctl(id, IPC_STAT, &buf) != 0) {
      perror("shmget: shmctl STAT");
      return ERR_SHMGET;
    }
    buf.shm_perm.gid = static_cast<gid_t>(gid);
    if (shmctl(id, IPC_SET, &buf) != 0) {
      perror("shmget: shmctl IPC_SET");
      return ERR_SHMGET;
    }
  }
  // Attaching by key repeats the size check, so a size below the block's ends in ERR_SHMGET.
  return attach_shmem(key, area);
}

int destroy_shmem(int key) {
  int id = shmget(static_cast<key_t>(key), 0, 0);
  if (id < 0) return 0;
  struct shmid_ds buf;
  if (shmctl(id, IPC_STAT, &buf) != 0) {
    perror("shmctl STAT");
    return ERR_SHMCTL;
  }
  // Processes still attached keep their memory; the system frees it after the last detach.
  if (shmctl(id, IPC_RMID, nullptr) != 0) {
    perror("shmctl RMID");
    return ERR_SHMCTL;
  }
  return 0;
}

int print_shmem_info(int key) {
  int id = shmget(static_cast<key_t>(key), 0, 0);
  if (id < 0) return ERR_SHMGET;
  struct shmid_ds buf;
  if (shmctl(id, IPC_STAT, &buf) != 0) return ERR_SHMGET;
  fprintf(stderr, "shmem key: %x\t\tid: %d, size: %d, nattach: %d\n", static_cast<unsigned>(key),
          id, static_cast<int>(buf.shm_segsz), static_cast<int>(buf.shm_nattch));
  return 0;
}

int attach_mmap_file(const char* path, SHMEM_AREA** area) {
  *area = nullptr;
  int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) return ERR_SHMGET;
  struct stat sb;
  // A file shorter than the block would fault on the first touch of a later
  // slot, long after start-up; refuse it here instead.
  if (fstat(fd, &sb) != 0 || sb.st_size < static_cast<off_t>(kShmemAreaSize)) {
    close(fd);
    return ERR_SHMGET;
  }
  // Maps the file's full length, which may exceed the block.
  void* p = mmap(nullptr, static_cast<size_t>(sb.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  // The mapping stays valid after its descriptor is closed.
  close(fd);
  if (p == MAP_FAILED) return ERR_SHMGET;
  *area = static_cast<SHMEM_AREA*>(p);
  return 0;
}

// size must be the mapped length: the file's size after attach_mmap_file, the requested size after
// create_mmap_file.
int detach_mmap_file(SHMEM_AREA* area, size_t size) { return munmap(area, size); }

int create_mmap_file(const char* path, size_t size, SHMEM_AREA** area, int mode) {
  *area = nullptr;
  // Refused before open, so no empty file is left behind; mmap rejects length 0 anyway.
  if (size == 0) return ERR_SHMGET;
  int first = mode ? mode : kShmemDefaultMode;
  // The mode counts only for a new file and the umask is taken off it: 0660 under 022 gives 0640.
  int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, static_cast<mode_t>(first));
  if (fd < 0) fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, static_cast<mode_t>(kShmemFallbackMode));
  if (fd < 0) return ERR_SHMGET;
  struct stat sb;
  if (fstat(fd, &sb) != 0) {
    close(fd);
    return ERR_SHMGET;
  }
  if (sb.st_size < static_cast<off_t>(size)) {
    char zero = 0;
    // One byte written at the last offset extends the file, and the gap reads as zeros. A 3-byte
    // file grown to 8192 gets its byte at offset 8191 and keeps its first three.
    if (pwrite(fd, &zero, 1, static_cast<off_t>(size) - 1) != 1) {
      close(fd);
      return ERR_SHMGET;
    }
  }
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (p == MAP_FAILED) return ERR_SHMGET;
  *area = static_cast<SHMEM_AREA*>(p);
  return 0;
}
