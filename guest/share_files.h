// Files the guest leaves for the wrapper in the shared folder: the
// fraction-done file and the trigger files. Each appears whole or not at
// all (written beside its name, then renamed), so the wrapper never reads a
// body cut short. With a mount type other than none, the folder is mounted
// only for the write and unmounted after it: a hypervisor that saves a
// running guest may refuse while a shared folder is mounted.
#ifndef CORVANE_GUEST_SHARE_FILES_H_
#define CORVANE_GUEST_SHARE_FILES_H_

#include <string>

#include "guest/guest_options.h"

enum : int {
  SHARE_BAD_NAME = -30,  // absolute, empty, or leaving the folder with ..
  SHARE_MOUNT_FAILED = -31,
  SHARE_WRITE_FAILED = -32,
};

// Writes body as name (relative to the share). Returns 0, or a negative
// code with error set.
int write_share_file(const GUEST_OPTIONS& options, const std::string& name, const std::string& body,
                     std::string& error);

#endif  // CORVANE_GUEST_SHARE_FILES_H_
