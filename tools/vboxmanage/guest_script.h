// The simulated guest's script: a timeline of what the guest does, in
// seconds of guest running time (fractions allowed), plus a few settings of
// its power-up. Format in doc/vboxmanage_standin.md.
#ifndef CORVANE_TOOLS_VBOXMANAGE_GUEST_SCRIPT_H_
#define CORVANE_TOOLS_VBOXMANAGE_GUEST_SCRIPT_H_

#include <string>
#include <vector>

struct GUEST_EVENT {
  double at = 0;             // guest seconds
  std::string action;        // log, vmlog, file, append, fraction, link, hardlink, mkdir, rewrite-when-taken,
                             // floppy-send, net, netrate, cpu, poweroff, crash, guru, hostmemlow,
                             // logfill, vmlogfill
  std::vector<std::string> args;
};

struct GUEST_SCRIPT {
  std::vector<GUEST_EVENT> events;  // sorted by time, stable
  std::string powerup_error;        // VERR_ code the power-up fails with
  std::string powerup_message;      // its text, "" for the usual one
  double start_delay = 0.05;        // seconds spent in "starting"
  double cpu_percent = 2;           // CPU burnt by the VM process, of one core
  bool reads_floppy = true;         // takes the host's floppy messages itself
};

// Parses the text; bad lines are reported in errors and skipped.
GUEST_SCRIPT parse_guest_script(const std::string& text, std::vector<std::string>& errors);

// The script file for a machine: setting guest_script, else
// $home/guest-NAME.txt, else $home/guest.txt; "" when none exists.
std::string guest_script_path(const std::string& home, const std::string& setting, const std::string& vm_name);

// The usual power-up failure text for a VERR_ code.
std::string powerup_failure_text(const std::string& verr);

#endif  // CORVANE_TOOLS_VBOXMANAGE_GUEST_SCRIPT_H_
