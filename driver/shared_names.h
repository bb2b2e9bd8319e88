// Names of files in the "shared" directory that the job file gives (copies,
// trickle and completion triggers). The directory is written by the guest,
// so a name must stay a plain entry of it.
#ifndef CORVANE_DRIVER_SHARED_NAMES_H_
#define CORVANE_DRIVER_SHARED_NAMES_H_

#include <cstddef>
#include <string>
#include <vector>

class VBOX_MACHINE;

constexpr const char kSharedDirectory[] = "shared";

// 0 when name is one plain entry of the directory; ERR_BAD_FILE_NAME (-225)
// when it is empty, holds a '/', or is "." or "..".
int check_shared_name(const std::string& name);

// Why check_shared_name refuses the name, as a phrase for the log ("holds a
// '/'", ...); null when it passes.
const char* shared_name_fault(const std::string& name);

// "shared/" + name into buf; false when the name is refused or the path
// does not fit size bytes.
bool shared_path(const std::string& name, char* buf, size_t size);

// Drops the refused names from the job's copy_to_shared list, trickle
// trigger list and completion trigger, logging each one once, so no later
// step acts on a path outside the directory.
void drop_refused_shared_names(VBOX_MACHINE& vm);

#endif  // CORVANE_DRIVER_SHARED_NAMES_H_
