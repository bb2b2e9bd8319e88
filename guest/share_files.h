// Files the guest leaves for the wrapper in the shared folder: the
// fraction-done file and the trigger files. Each appears whole or not at
// all (written beside its name, then renamed), so the wrapper never reads a
// body cut short. With a mount type other than none, the folder is mounted
// only for the write and unmounted after it: a hypervisor that saves a
// running guest may refuse while a shared folder is mounted. The kit writes
// only into a mount it made itself; writers in the guest take turns through
// a lock in the queue directory.
//
// A trickle-up whose name is still in the folder (the host has not taken
// the last one yet) is never written over: it waits in the queue directory
// and is placed by a later write of the kit once the name is free, in the
// order the trickle-ups were given.
#ifndef CORVANE_GUEST_SHARE_FILES_H_
#define CORVANE_GUEST_SHARE_FILES_H_

#include <string>

#include "guest/guest_options.h"

enum : int {
  SHARE_QUEUED = 1,  // a trickle-up waits in the queue for its name
  SHARE_BAD_NAME = -30,  // absolute, empty, or leaving the folder with ..
  SHARE_MOUNT_FAILED = -31,
  SHARE_WRITE_FAILED = -32,
  SHARE_UNMOUNT_FAILED = -33,  // written, but the folder is still mounted
  SHARE_QUEUE_FAILED = -34,    // the queue directory or its lock cannot be had
  SHARE_QUEUE_PENDING = -35,   // trickle-ups still wait: the file was not written
};

// How a file takes its name in the folder.
enum class PLACING {
  REPLACE,  // the newest value wins (the fraction done)
  QUEUE,    // a trickle-up: never over one the host has not taken
  LAST,     // the completion trigger: only once no trickle-up waits in the queue,
            // since the job ends soon after and a queued one would be lost
};

// The mount calls, a seam for tests. Each returns 0 or an errno value.
struct SHARE_MOUNTER {
  int (*mount)(const GUEST_OPTIONS& options);
  int (*unmount)(const std::string& dir);
};

// mount(2) and umount2(2).
const SHARE_MOUNTER& system_share_mounter();

// Writes body as name (relative to the share), after placing what the
// queue holds. With PLACING::QUEUE and the name taken, waits up to
// options.wait seconds for the host to take it (looking every second,
// unmounted in between), then queues the body. With PLACING::LAST, waits
// as long for the queue to empty, and fails with SHARE_QUEUE_PENDING,
// writing nothing, when it does not. Returns 0, SHARE_QUEUED, or a negative
// code with error set.
int write_share_file(const GUEST_OPTIONS& options, const std::string& name, const std::string& body,
                     PLACING placing, std::string& error,
                     const SHARE_MOUNTER& mounter = system_share_mounter());

#endif  // CORVANE_GUEST_SHARE_FILES_H_
