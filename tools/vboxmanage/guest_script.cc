// Guest scripts of the simulated VM.
#include "tools/vboxmanage/guest_script.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "tools/vboxmanage/standin_faults.h"
#include "tools/vboxmanage/standin_model.h"

namespace {

// The argument counts leave out the time and the action's name; both limits are inclusive, so
// equal values mean an exact count.
struct ACTION_SHAPE {
  const char* name;
  size_t min_args;
  size_t max_args;
};

const ACTION_SHAPE kActions[] = {
    {"log", 1, 1},        {"vmlog", 1, 1},     {"file", 1, 2},    {"append", 2, 2},
    {"fraction", 2, 2},   {"floppy-send", 1, 1}, {"net", 2, 2},   {"netrate", 2, 2},
    {"cpu", 1, 1},        {"poweroff", 0, 0},  {"crash", 0, 0},   {"guru", 0, 1},
    {"hostmemlow", 0, 0}, {"logfill", 1, 2},   {"vmlogfill", 1, 1}, {"link", 2, 2},
    {"hardlink", 2, 2},   {"mkdir", 1, 1},     {"rewrite-when-taken", 1, 2},
};

// The whole text must be a number that is not negative: "1.5" passes, "1.5s" and "-1" do not. On
// failure out may already have been overwritten, so callers must look at the result first.
bool parse_seconds(const std::string& s, double& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  out = strtod(s.c_str(), &end);
  return end && *end == '\0' && out >= 0;
}

}  // namespace

// Collects events and settings in one pass; a bad line adds a message and the parse goes on, so
// the caller gets everything usable together with all the errors. Blank lines count towards the
// line numbers in the messages.
GUEST_SCRIPT parse_guest_script(const std::string& text, std::vector<std::string>& errors) {
  GUEST_SCRIPT g;
  std::istringstream in(text);
  std::string line;
  int lineno = 0;
  while (std::getline(in, line)) {
    ++lineno;
    bool ok = true;
    std::vector<std::string> t = tokenize_rule_line(line, ok);
    if (t.empty()) continue;
    std::string where = "line " + std::to_string(lineno) + ": ";
    if (!ok) {
      errors.push_back(where + "unterminated quote");
      continue;
    }
    double at = 0;
    // The first word decides the kind of line: a valid time makes it an event, anything else is
    // looked up as a setting. So "cpu 50" sets the VM process's share from the start, while "10
    // cpu 50" is an event at 10 guest seconds. A negative time is reported as an unknown setting.
    if (!parse_seconds(t[0], at)) {
      // Power-up settings carry no time.
      if (t[0] == "powerup-fail" && (t.size() == 2 || t.size() == 3)) {
        g.powerup_error = t[1];
        if (t.size() == 3) g.powerup_message = t[2];
      } else if (t[0] == "start-delay" && t.size() == 2 && parse_seconds(t[1], at)) {
        g.start_delay = at;
      } else if (t[0] == "cpu" && t.size() == 2 && parse_seconds(t[1], at)) {
        g.cpu_percent = at;
      } else if (t[0] == "floppy-reader" && t.size() == 2 && (t[1] == "on" || t[1] == "off")) {
        g.reads_floppy = t[1] == "on";
      } else {
        errors.push_back(where + "unknown setting '" + t[0] + "'");
      }
      continue;
    }
    if (t.size() < 2) {
      errors.push_back(where + "missing action");
      continue;
    }
    const ACTION_SHAPE* shape = nullptr;
    for (const auto& a : kActions) {
      if (t[1] == a.name) shape = &a;
    }
    // Cannot wrap below zero, since shorter lines were refused above. "5 net 100 200" has four
    // words and so two arguments, just what "net" requires. Code that runs the events can rely on
    // these counts and index args without checking again.
    size_t nargs = t.size() - 2;
    if (!shape) {
      errors.push_back(where + "unknown action '" + t[1] + "'");
      continue;
    }
    if (nargs < shape->min_args || nargs > shape->max_args) {
      errors.push_back(where + "wrong number of arguments for '" + t[1] + "'");
      continue;
    }
    GUEST_EVENT e;
    e.at = at;
    e.action = t[1];
    e.args.assign(t.begin() + 2, t.end());
    g.events.push_back(e);
  }
  // Players of the script walk the events once and stop at the first that lies in the future, so
  // they need ascending times. The stable sort also keeps lines with equal times in the order
  // written.
  std::stable_sort(g.events.begin(), g.events.end(),
                   [](const GUEST_EVENT& a, const GUEST_EVENT& b) { return a.at < b.at; });
  return g;
}

std::string guest_script_path(const std::string& home, const std::string& setting, const std::string& vm_name) {
  // An explicit setting is returned without a look at the disk, so the path may name a file that
  // does not exist; only the two fallbacks are checked.
  if (!setting.empty()) return setting;
  struct stat st;
  std::string named = home + "/guest-" + sanitise_file_name(vm_name) + ".txt";
  if (stat(named.c_str(), &st) == 0) return named;
  std::string common = home + "/guest.txt";
  if (stat(common.c_str(), &st) == 0) return common;
  return "";
}

// A listed code gives its text with the code appended, as in "VT-x is not available
// (VERR_VMX_NO_VMX)". Any other code gets the general sentence at the end, so the result is never
// empty and always contains verr.
std::string powerup_failure_text(const std::string& verr) {
  // VirtualBox's own texts; the code follows in parentheses. The VMX
  // root-mode text carries its code and a second line of its own.
  static const struct {
    const char* code;
    const char* text;
  } kTexts[] = {
      {"VERR_VMX_NO_VMX", "VT-x is not available"},
      {"VERR_SVM_NO_SVM", "AMD-V is not available"},
      {"VERR_VMX_MSR_LOCKED_OR_DISABLED", "VT-x features locked or unavailable in MSR"},
      {"VERR_VMX_MSR_ALL_VMX_DISABLED", "VT-x is disabled in the BIOS for all CPU modes"},
      {"VERR_VMX_MSR_VMXON_DISABLED", "VT-x is disabled in the BIOS"},
      {"VERR_VMX_MSR_SMX_VMXON_DISABLED", "VT-x is disabled in the BIOS for Safer Mode/Trusted Execution"},
      {"VERR_SVM_DISABLED", "AMD-V is disabled in the BIOS (or by the host OS)"},
      {"VERR_VMX_IN_VMX_ROOT_MODE",
       "VT-x is being used by another hypervisor (VERR_VMX_IN_VMX_ROOT_MODE).\n"
       "VirtualBox can't operate in VMX root mode. Please disable the KVM kernel extension, recompile your "
       "kernel and reboot"},
      {"VERR_SVM_IN_USE", "AMD-V is being used by another hypervisor (VERR_SVM_IN_USE).\n"
                          "VirtualBox can't enable the AMD-V extension. Please disable the KVM kernel extension, "
                          "recompile your kernel and reboot"},
      {"VERR_SVM_HOST_SVME_NOT_ENABLED", "Host API has not enabled SVME bit in EFER MSR."},
      {"VERR_SVM_HOST_VM_HSAVE_PA_INVALID", "Host API has not set a valid physical address of host-state area."},
      {"VERR_EM_NO_MEMORY", "Unable to allocate and lock memory. The virtual machine will be paused"},
      {"VERR_NO_MEMORY", "Failed to allocate memory for the virtual machine"},
      {"VERR_VM_DRIVER_NOT_INSTALLED", "The support driver is not installed"},
  };
  for (const auto& t : kTexts) {
    if (verr == t.code) return std::string(t.text) + " (" + verr + ")";
  }
  return "Failed to power up the virtual machine (" + verr + ")";
}
