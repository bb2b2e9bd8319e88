// The three logs the controller reads (the VM's own log, the VirtualBox
// service log and the command trace), the guest messages echoed from the VM
// log, the VM's process id, and the VirtualBox failures recognised in it.
// The VM and service logs are first copied into the slot directory, so a
// failure report still has them after VirtualBox has removed the VM. The
// copies are refreshed on every poll, so each refresh appends only what the
// log gained: a pass then costs the same with a log of 1 KB or of 100 MB.
#include <sys/types.h>
#include <sys/wait.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/clock.h"
#include "support/error_codes.h"
#include "support/file_open.h"
#include "support/file_read.h"
#include "support/limits.h"
#include "support/timestamp_prefix.h"
#include "vbox/vbox_machine.h"

namespace {

// A tail longer than this is cut to start after its first line end.
constexpr size_t kLogTailWholeLineThreshold = 7999;
// Bytes read from the front of the VM log when looking for its process id.
constexpr size_t kProcessIdSearchSize = 1024 * 1024;

// Where a log is copied to: the slot directory, or the current directory
// by a relative name when the slot directory cannot be had (never the
// root directory).
std::string slot_file(VBOX_MACHINE& vm, const char* name) {
  std::string dir;
  if (!vm.slot_directory(dir)) return name;
  return dir + "/" + name;
}

// Refreshes the copy from the source (when there is one; state tells how
// far the copy has got) and reads it. refreshed, when given, receives the
// refresh's result, ERR_NOT_FOUND when there was no source.
int read_log_copy(GROWING_COPY* state, const std::string& source, const std::string& copy,
                  const char* source_missing, const char* copy_missing, std::string& text,
                  size_t maxlen, bool tail, int* refreshed = nullptr) {
  text.clear();
  if (refreshed) *refreshed = ERR_NOT_FOUND;
  if (state && !source.empty()) {
    if (path_exists(source)) {
      // A failed copy is not fatal: whatever copy there is gets read.
      int retval = state->refresh(source.c_str(), copy.c_str());
      if (refreshed) *refreshed = retval;
    } else {
      if (source_missing) log_line("%s", source_missing);
      // Whatever appears there next is a new log.
      state->reset();
    }
  }
  if (!path_exists(copy)) {
    if (copy_missing) log_line("%s", copy_missing);
    return ERR_NOT_FOUND;
  }
  read_file_to_string(copy.c_str(), text, maxlen, tail);
  if (tail && text.size() > kLogTailWholeLineThreshold) {
    size_t eol = text.find('\n');
    if (eol != std::string::npos) text.erase(0, eol + 1);
  }
  return 0;
}

bool contains(const std::string& text, const char* word) {
  return text.find(word) != std::string::npos;
}

}  // namespace

int VBOX_MACHINE::read_trace_log(std::string& text, bool tail) {
  return read_log_copy(nullptr, "", slot_file(*this, "vbox_trace.txt"), nullptr, nullptr, text,
                       tail ? kLogTailSize : 0, tail);
}

int VBOX_MACHINE::read_vm_log(std::string& text, bool tail) {
  return read_log_copy(&vm_log_copy, vm_master_name + "/Logs/VBox.log",
                       slot_file(*this, "VBox.log"), "ERROR: Stale VirtualBox VM Log used.\n",
                       "ERROR: Stale VirtualBox VM Log Not Found.\n", text,
                       tail ? kLogTailSize : 0, tail);
}

VM_LOG_SIGNS VBOX_MACHINE::read_vm_log_and_signs() {
  const GROWING_COPY& c = vm_log_copy;
  const bool was_valid = c.valid;
  const uint64_t was_device = c.source_device;
  const uint64_t was_inode = c.source_inode;
  const int64_t was_copied = c.copied;
  int refreshed = 0;
  int retval = read_log_copy(&vm_log_copy, vm_master_name + "/Logs/VBox.log",
                             slot_file(*this, "VBox.log"), "ERROR: Stale VirtualBox VM Log used.\n",
                             "ERROR: Stale VirtualBox VM Log Not Found.\n", vm_log, kLogTailSize,
                             true, &refreshed);

  VM_LOG_SIGNS signs;
  // A copy made whole again after the first one means the source is no
  // longer the file that was followed (rotated, replaced, rewritten).
  bool copied_whole = c.last_written > 0 && c.last_written == c.copied && was_copied > 0;
  signs.read_well = retval == 0 && refreshed == 0 && was_valid && c.valid &&
                    c.source_device == was_device && c.source_inode == was_inode && !copied_whole;
  if (signs.read_well && c.last_written > 0) {
    size_t gained = static_cast<size_t>(c.last_written);
    if (gained > vm_log.size()) {
      // More than the tail holds: what was not looked at may hold a change.
      signs.shows_change = true;
    } else {
      // From the start of the line the new bytes begin in: a line may have
      // been cut in two by the last look.
      size_t start = vm_log.size() - gained;
      size_t line = start == 0 ? std::string::npos : vm_log.rfind('\n', start - 1);
      signs.shows_change =
          log_text_shows_state_change(vm_log, line == std::string::npos ? 0 : line + 1);
    }
  }
  return signs;
}

int VBOX_MACHINE::read_system_log(std::string& text, bool tail) {
  return read_log_copy(&system_log_copy, virtualbox_home_directory + "/VBoxSVC.log",
                       slot_file(*this, "VBoxSVC.log"),
                       "ERROR: Stale VirtualBox System Log used.\n",
                       "ERROR: Stale VirtualBox System Log Not Found.\n", text,
                       tail ? kLogTailSize : 0, tail);
}

int VBOX_MACHINE::get_process_id() {
  // The id is in the log's header. Only the head is read, so a log grown
  // huge over a long run cannot take the memory with it.
  std::string text;
  int retval = read_log_copy(&vm_log_copy, vm_master_name + "/Logs/VBox.log",
                             slot_file(*this, "VBox.log"),
                             "ERROR: Stale VirtualBox VM Log used.\n",
                             "ERROR: Stale VirtualBox VM Log Not Found.\n", text,
                             kProcessIdSearchSize, false);
  if (retval) return retval;

  static const char kMarker[] = "Process ID: ";
  size_t at = text.find(kMarker);
  if (at == std::string::npos) return ERR_NOT_FOUND;
  at += sizeof kMarker - 1;
  size_t eol = text.find('\n', at);
  std::string value = text.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
  if (value.empty()) return ERR_NOT_FOUND;
  // The id is later signalled, reniced and waited for: a negative value
  // (or one that wraps to it) would name a process group, or every process.
  long long pid = strtoll(value.c_str(), nullptr, 10);
  if (pid < 0 || pid > INT_MAX) return ERR_NOT_FOUND;
  vm_pid = static_cast<int>(pid);
  return 0;
}

int VBOX_MACHINE::collect_vm_exit_status(int& status) {
  status = 0;
  // An id of 0 or less would wait for any child or a whole process group.
  if (vm_pid <= 0) return 0;
  int raw = 0;
  if (waitpid(vm_pid, &raw, WNOHANG) > 0) status = raw;
  return 0;
}

void VBOX_MACHINE::dump_guest_log() {
  static const char kGuestLog[] = "Guest Log:";
  double now = wall_time();
  // A clock set back starts a new window too.
  if (now - guest_log_window_start >= kGuestLogEchoWindow || now < guest_log_window_start) {
    if (guest_log_lines_skipped > 0) {
      log_line("NOTE: %d guest log lines not echoed: more than %d in %g seconds.\n",
               guest_log_lines_skipped, kGuestLogEchoLines, kGuestLogEchoWindow);
    }
    guest_log_window_start = now;
    guest_log_window_lines = 0;
    guest_log_lines_skipped = 0;
  }
  size_t start = 0;
  for (;;) {
    size_t eol = vm_log.find('\n', start);
    if (eol == std::string::npos) break;
    std::string line = vm_log.substr(start, eol - start);
    start = eol + 1;
    size_t at = line.find(kGuestLog);
    if (at == std::string::npos) continue;
    // A line whose start is no time stamp cannot be placed among the
    // others; it is not echoed, rather than echoed on every poll.
    GUEST_LOG_TIME when;
    if (!when.parse(line.c_str())) continue;
    if (when > last_guest_log_time) {
      last_guest_log_time = when;
      if (guest_log_window_lines < kGuestLogEchoLines) {
        ++guest_log_window_lines;
        log_line("%s\n", line.c_str() + at);
      } else {
        ++guest_log_lines_skipped;
      }
    }
  }
}

void VBOX_MACHINE::report_vm_logs(bool include_logs) {
  std::string system_log, vm_execution_log, trace_log;
  int status = 0;
  read_system_log(system_log, true);
  read_vm_log(vm_execution_log, true);
  read_trace_log(trace_log, true);
  collect_vm_exit_status(status);
  if (include_logs) {
    fprintf(stderr,
            "\n    Hypervisor System Log:\n\n%s\n    VM Execution Log:\n\n%s\n    VM Trace Log:\n\n%s",
            system_log.c_str(), vm_execution_log.c_str(), trace_log.c_str());
  }
  if (status != 0) fprintf(stderr, "\n    VM Exit Code: %d (0x%x)\n\n", status, status);
}

bool VBOX_MACHINE::is_guest_out_of_memory() { return contains(vm_log, "EXIT_OUT_OF_MEMORY"); }

bool VBOX_MACHINE::is_host_out_of_memory() {
  return contains(vm_log, "VERR_EM_NO_MEMORY") || contains(vm_log, "VERR_NO_MEMORY");
}

bool VBOX_MACHINE::is_vm_extensions_unsupported() {
  return contains(vm_log, "VERR_VMX_NO_VMX") || contains(vm_log, "VERR_SVM_NO_SVM");
}

bool VBOX_MACHINE::is_vm_extensions_in_use() {
  return contains(vm_log, "VERR_VMX_IN_VMX_ROOT_MODE") || contains(vm_log, "VERR_SVM_IN_USE");
}

bool VBOX_MACHINE::is_vm_extensions_disabled() {
  // ALL_VMX_DISABLED is what 5.2 and later write for VT-x switched off in
  // the firmware ("VT-x is disabled in the BIOS for all CPU modes").
  return contains(vm_log, "VERR_VMX_MSR_ALL_VMX_DISABLED") ||
         contains(vm_log, "VERR_VMX_MSR_LOCKED_OR_DISABLED") ||
         contains(vm_log, "VERR_SVM_DISABLED") || contains(vm_log, "VERR_VMX_MSR_VMXON_DISABLED") ||
         contains(vm_log, "VERR_VMX_MSR_SMX_VMXON_DISABLED");
}

bool VBOX_MACHINE::is_session_lock_error(int code) { return code == kVboxSessionLocked; }
