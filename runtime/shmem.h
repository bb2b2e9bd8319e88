// Attaching to the client's shared block (System V segment or memory-mapped
// file), and the client side of the same contract: creating, describing,
// destroying and detaching it.
#ifndef CORVANE_RUNTIME_SHMEM_H_
#define CORVANE_RUNTIME_SHMEM_H_

#include <cstddef>

#include "runtime/msg_slot.h"

// Permissions a created block gets when no mode is asked for; 0600 is the
// fallback. A client and an application of different users share it through
// the group.
constexpr int kShmemDefaultMode = 0660;
constexpr int kShmemFallbackMode = 0600;

// Program side. 0; -144 when no segment has the key or it is smaller than
// the 8192-byte block; -146 when it cannot be mapped. Failures are reported
// on standard error.
int attach_shmem(int key, SHMEM_AREA** area);
// Result of the system's detach (0 or -1).
int detach_shmem(SHMEM_AREA* area);
// Maps the whole file read-write, shared. 0; -144 on any failure, also for a
// file shorter than the 8192-byte block, with *area left null.
int attach_mmap_file(const char* path, SHMEM_AREA** area);
// Result of the system's unmap (0 or -1).
int detach_mmap_file(SHMEM_AREA* area, size_t size);

// Client side. Gets or creates the segment with mode (0 = 0660, falling back
// to 0600), gives it group gid unless gid is 0, then attaches. 0; -144.
int create_shmem(int key, size_t size, int gid, SHMEM_AREA** area, int mode = 0);
// Removes the segment. 0, also when no segment has the key; -145.
int destroy_shmem(int key);
// Writes key, id, size and attachment count to standard error. 0; -144.
int print_shmem_info(int key);
// Opens or creates the file (mode as for create_shmem), extends it to size
// when shorter and maps size bytes. 0; -144 on any failure, *area left null.
int create_mmap_file(const char* path, size_t size, SHMEM_AREA** area, int mode = 0);

#endif  // CORVANE_RUNTIME_SHMEM_H_
