// The guest kit's command line: one command with its arguments, and the
// places it works on (the floppy device, the shared folder and how that is
// mounted), with defaults that fit a VirtualBox guest and environment
// variables that a guest's init script can set once.
#ifndef CORVANE_GUEST_GUEST_OPTIONS_H_
#define CORVANE_GUEST_GUEST_OPTIONS_H_

#include <string>
#include <vector>

// How the shared folder reaches the guest's file system.
enum class SHARE_MOUNT {
  none,    // the system keeps it mounted (VirtualBox's automount)
  ninep,   // mounted as 9p over virtio only while a file is written
  vboxsf,  // mounted as vboxsf only while a file is written
  automatic,  // vboxsf or 9p, whichever the guest has (share_mount_for)
};

// What "auto" means in this guest: vboxsf where the kernel knows vboxsf or
// VirtualBox's guest driver is loaded, otherwise 9p (a QEMU guest).
// filesystems is the text of /proc/filesystems.
SHARE_MOUNT share_mount_for(const std::string& filesystems, bool vbox_guest_driver);

struct GUEST_OPTIONS {
  std::string floppy = "/dev/fd0";
  // VirtualBox's automount puts a folder named "shared" here.
  std::string share = "/media/sf_shared";
  SHARE_MOUNT mount = SHARE_MOUNT::none;
  std::string share_tag = "shared";
  // Where the last message from the floppy is kept, so that later readers
  // in the guest see it after the first one took it off the floppy.
  std::string cache = "/run/corvane-guest/floppy.txt";
  // Trickle-ups waiting for the host to take the last one of their name,
  // and the lock that keeps two writers of the share apart.
  std::string queue = "/run/corvane-guest/queue";
  // Seconds init and value wait for a message that has not arrived yet, and
  // trickle for the host to take the last trickle-up of its name.
  double wait = 0;
  // The fraction-done file, relative to the shared folder.
  std::string fraction_file = "fraction_done";
  std::string command;
  std::vector<std::string> args;
};

// Returns the value of an environment variable, or null.
using ENV_LOOKUP = const char* (*)(const char* name);

// Fills options from the environment (CORVANE_GUEST_FLOPPY, _SHARE, _MOUNT,
// _TAG, _CACHE, _QUEUE) and then from argv (options before or after the command).
// Returns 0, or -1 for a bad option, a missing value or no command; bad
// names what was wrong.
int parse_guest_options(const std::vector<std::string>& argv, ENV_LOOKUP env, GUEST_OPTIONS& options,
                        std::string& bad);

// Reads "none", "9p", "vboxsf" or "auto". Returns 0, or -1 for another word.
int parse_share_mount(const std::string& word, SHARE_MOUNT& mount);

// The usage text the program prints for -h and after a bad option.
const char* guest_usage();

#endif  // CORVANE_GUEST_GUEST_OPTIONS_H_
