// The three logs the controller reads (the VM's own log, the VirtualBox
// service log and the command trace), the guest messages echoed from the VM
// log, the VM's process id, and the VirtualBox failures recognised in it.
// The VM and service logs are first copied into the slot directory, so a
// failure report still has them after VirtualBox has removed the VM. The
// copies are refreshed on every poll, so each refresh appends only what the
// log gained: a pass then costs the same with a log of 1 KB or of 100 MB.
// What the VM log's copy gains is examined once, as it comes, for the
// signs VirtualBox writes (vbox/vm_log_scan.h): the recognisers answer
// from those, not from the tail, which the dumps after a failure push the
// cause out of.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/clock.h"
#include "support/descriptor_io.h"
#include "support/error_codes.h"
#include "support/file_open.h"
#include "support/file_read.h"
#include "support/limits.h"
#include "support/timestamp_prefix.h"
#include "vbox/kvm_host.h"
#include "vbox/vbox_machine.h"

namespace {

// Status names of another hypervisor holding VT-x/AMD-V. The sentences
// around them differ between releases and come in one or two lines; the
// names do not.
const char* const kExtensionsInUse[] = {"VERR_VMX_IN_VMX_ROOT_MODE", "VERR_SVM_IN_USE",
                                        "VERR_SVM_HOST_SVME_NOT_ENABLED",
                                        "VERR_SVM_HOST_VM_HSAVE_PA_INVALID"};

bool contains(const std::string& text, const char* word) {
  return text.find(word) != std::string::npos;
}

// The first of names in text, or nullptr.
const char* first_name_in(const std::string& text, const char* const* names, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (text.find(names[i]) != std::string::npos) return names[i];
  }
  return nullptr;
}

// code in text, not followed by a further digit.
bool has_code(const std::string& text, const char* code) {
  size_t n = strlen(code);
  for (size_t at = text.find(code); at != std::string::npos; at = text.find(code, at + 1)) {
    if (at + n >= text.size() || !isdigit(static_cast<unsigned char>(text[at + n]))) return true;
  }
  return false;
}

// The lines of a VM log that VirtualBox wrote itself: a guest's text
// must never pass for a status of VirtualBox's.
std::string own_lines(const std::string& log) {
  std::string lines;
  for (size_t at = 0; at < log.size();) {
    size_t end = log.find('\n', at);
    end = end == std::string::npos ? log.size() : end + 1;
    if (!vm_log_line_is_guests(log.data() + at, end - at)) lines.append(log, at, end - at);
    at = end;
  }
  return lines;
}

// The "Power up failed (vrc=..." lines of VirtualBox's own, joined.
std::string power_up_failed_lines(const std::string& log) {
  std::string own = own_lines(log);
  std::string lines;
  size_t at = 0;
  while ((at = own.find("Power up failed", at)) != std::string::npos) {
    size_t end = own.find('\n', at);
    if (end == std::string::npos) end = own.size();
    lines.append(own, at, end - at).push_back('\n');
    at = end;
  }
  return lines;
}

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

// Feeds scan the bytes of the file at path from `from` up to `to` (to the
// end with kToEndOfFile), a chunk at a time. With whole_lines, what comes
// before the first line end is passed over: a read that starts inside a
// line cannot tell whose line it is. With a state, the file must be the
// copy that state last wrote. False when the file cannot be opened or
// ends before to.
bool scan_file(VM_LOG_SCAN& scan, const std::string& path, const GROWING_COPY* state, int64_t from,
               int64_t to, bool whole_lines) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok && state) {
    ok = static_cast<uint64_t>(st.st_dev) == state->copy_device &&
         static_cast<uint64_t>(st.st_ino) == state->copy_inode;
  }
  if (ok && to == kToEndOfFile) to = static_cast<int64_t>(st.st_size);
  std::string chunk;
  if (ok) chunk.resize(kCopyChunkSize);
  // From the byte before: when it is a line end, nothing is passed over.
  bool skipping = whole_lines && from > 0;
  if (skipping) --from;
  while (ok && from < to) {
    size_t want = static_cast<size_t>(std::min<int64_t>(to - from, kCopyChunkSize));
    ssize_t got = read_at(fd, &chunk[0], want, static_cast<off_t>(from));
    if (got <= 0) {
      ok = false;
      break;
    }
    from += got;
    const char* data = chunk.data();
    size_t size = static_cast<size_t>(got);
    if (skipping) {
      const char* eol = static_cast<const char*>(memchr(data, '\n', size));
      if (!eol) continue;
      skipping = false;
      size -= static_cast<size_t>(eol + 1 - data);
      data = eol + 1;
    }
    scan.feed(data, size);
  }
  close(fd);
  return ok;
}

// Examines what the copy holds past what scan has seen. A copy begun anew
// since scan last looked (the log rotated away, replaced, cut short, or
// the same log copied afresh) is a new log, examined from its start;
// following says which copy scan follows. False when the copy could not
// be read: then what it gained is still to be examined.
bool examine_copy_growth(VM_LOG_SCAN& scan, uint64_t& following, const GROWING_COPY& state,
                         const std::string& copy) {
  if (!state.valid) return true;
  if (following != state.whole_copies || state.copied < scan.fed) {
    scan.reset();
    following = state.whole_copies;
  }
  if (state.copied == scan.fed) return true;
  return scan_file(scan, copy, &state, scan.fed, state.copied, false);
}

// Refreshes the copy from the source (when there is one; state tells how
// far the copy has got), examines what it gained with scan (when given)
// and reads it. refreshed, when given, receives the refresh's result,
// ERR_NOT_FOUND when there was no source, and ERR_FREAD when the refresh
// went well but what it gained could not be examined.
int read_log_copy(GROWING_COPY* state, const std::string& source, const std::string& copy,
                  const char* source_missing, const char* copy_missing, std::string& text,
                  size_t maxlen, bool tail, int* refreshed = nullptr,
                  VM_LOG_SCAN* scan = nullptr, uint64_t* following = nullptr) {
  text.clear();
  if (refreshed) *refreshed = ERR_NOT_FOUND;
  if (state && !source.empty()) {
    if (path_exists(source)) {
      // A failed copy is not fatal: whatever copy there is gets read.
      int retval = state->refresh(source.c_str(), copy.c_str());
      if (scan && !examine_copy_growth(*scan, *following, *state, copy) && retval == 0) {
        retval = ERR_FREAD;
      }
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

}  // namespace

int VBOX_MACHINE::read_trace_log(std::string& text, bool tail) {
  return read_log_copy(nullptr, "", slot_file(*this, "vbox_trace.txt"), nullptr, nullptr, text,
                       tail ? kLogTailSize : 0, tail);
}

int VBOX_MACHINE::read_vm_log(std::string& text, bool tail) {
  return read_log_copy(&vm_log_copy, vm_master_name + "/Logs/VBox.log",
                       slot_file(*this, "VBox.log"), "ERROR: Stale VirtualBox VM Log used.\n",
                       "ERROR: Stale VirtualBox VM Log Not Found.\n", text,
                       tail ? kLogTailSize : 0, tail, nullptr, &vm_log_scan, &vm_log_scan_copy);
}

void VBOX_MACHINE::mark_vm_log_start() {
  // A start that fails early leaves the log of the VM process before it in
  // place, not rotated away: what that one wrote is not this start's.
  vm_log_scan.signs = 0;
  vm_log_start_copy = vm_log_copy.whole_copies;
  struct stat st;
  std::string copy = slot_file(*this, "VBox.log");
  vm_log_start_offset =
      lstat(copy.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
}

void VBOX_MACHINE::read_whole_vm_log() {
  read_vm_log(vm_log, true);
  // What the scan followed is all in the signs already; this reads the
  // log once more from its start (or its last kWholeVmLogReadSize bytes),
  // for whatever the scan may not have seen: a log that was there before
  // this process, bytes that could not be examined when they came, the
  // last line, which has no line end when the VM process died writing it.
  VM_LOG_SCAN whole;
  std::string copy = slot_file(*this, "VBox.log");
  struct stat st;
  if (lstat(copy.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  int64_t size = static_cast<int64_t>(st.st_size);
  int64_t from = size > static_cast<int64_t>(kWholeVmLogReadSize)
                     ? size - static_cast<int64_t>(kWholeVmLogReadSize)
                     : 0;
  // Still the copy the last start found: only what came after it counts.
  if (vm_log_copy.whole_copies == vm_log_start_copy) from = std::max(from, vm_log_start_offset);
  scan_file(whole, copy, nullptr, from, kToEndOfFile, true);
  whole.finish();
  // A change is the state watch's to take from the followed log only.
  vm_log_scan.signs |= whole.signs & ~static_cast<uint32_t>(kVmLogStateChange);
}

VM_LOG_SIGNS VBOX_MACHINE::read_vm_log_and_signs() {
  const GROWING_COPY& c = vm_log_copy;
  const bool was_valid = c.valid;
  const uint64_t was_device = c.source_device;
  const uint64_t was_inode = c.source_inode;
  const uint64_t was_begun = c.whole_copies;
  int refreshed = 0;
  int retval = read_log_copy(&vm_log_copy, vm_master_name + "/Logs/VBox.log",
                             slot_file(*this, "VBox.log"), "ERROR: Stale VirtualBox VM Log used.\n",
                             "ERROR: Stale VirtualBox VM Log Not Found.\n", vm_log, kLogTailSize,
                             true, &refreshed, &vm_log_scan, &vm_log_scan_copy);

  VM_LOG_SIGNS signs;
  // A copy begun anew means the source is no longer the file that was
  // followed (rotated, replaced, rewritten).
  signs.read_well = retval == 0 && refreshed == 0 && was_valid && c.valid &&
                    c.source_device == was_device && c.source_inode == was_inode &&
                    c.whole_copies == was_begun;
  // Every byte the log gained was examined, here or by whatever read it
  // since the last look (a full poll, the wait for the process id); a new
  // log from its start.
  signs.shows_change = vm_log_scan.take_change();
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

// The texts of each sign are in vbox/vm_log_scan.cc.
bool VBOX_MACHINE::is_guest_out_of_memory() { return vm_log_scan.has(kVmLogGuestOutOfMemory); }

bool VBOX_MACHINE::is_host_out_of_memory() { return vm_log_scan.has(kVmLogHostOutOfMemory); }

bool VBOX_MACHINE::is_vm_extensions_unsupported() {
  return vm_log_scan.has(kVmLogExtensionsUnsupported);
}

bool VBOX_MACHINE::is_vm_extensions_in_use() {
  return vm_log_scan.has(kVmLogExtensionsInUse) || !vm_extensions_in_use_status().empty();
}

std::string VBOX_MACHINE::vm_extensions_in_use_status() {
  constexpr size_t n = sizeof kExtensionsInUse / sizeof *kExtensionsInUse;
  const char* name = first_name_in(start_output, kExtensionsInUse, n);
  if (!name) name = first_name_in(power_up_failed_lines(vm_log), kExtensionsInUse, n);
  std::string own = name ? std::string() : own_lines(vm_log);
  if (!name && contains(own, "VERR_VMX_IN_VMX_ROOT_MODE")) name = "VERR_VMX_IN_VMX_ROOT_MODE";
  if (!name && contains(own, "VERR_SVM_IN_USE")) name = "VERR_SVM_IN_USE";
  return name ? name : "";
}

std::string VBOX_MACHINE::vm_extensions_in_use_advice() {
  std::string status = vm_extensions_in_use_status();
  if (status.empty()) return "";
  return kvm_advice_after_failure(profile, read_kvm_host(host_root_from_environment()), status);
}

bool VBOX_MACHINE::is_kernel_driver_unusable() {
  // A vboxdrv left from before an update lacks what the new ring-0 code
  // imports; -1908 is the driver missing altogether.
  const std::string own = own_lines(vm_log);
  for (const std::string* text : {static_cast<const std::string*>(&start_output), &own}) {
    if (contains(*text, "VERR_SYMBOL_NOT_FOUND") && contains(*text, "SUPR0EnableHwvirt")) return true;
    if (has_code(*text, "rc=-1908") || contains(*text, "VERR_VM_DRIVER_NOT_ACCESSIBLE") ||
        contains(*text, "VERR_VM_DRIVER_NOT_INSTALLED")) {
      return true;
    }
  }
  return false;
}

void VBOX_MACHINE::confirm_remote_desktop() {
  if (!rd_host_port) return;
  // The line comes early in the power-up, before the VM runs: the front of
  // the log holds it, as it holds the process id.
  std::string log;
  if (read_log_copy(&vm_log_copy, vm_master_name + "/Logs/VBox.log", slot_file(*this, "VBox.log"),
                    "ERROR: Stale VirtualBox VM Log used.\n",
                    "ERROR: Stale VirtualBox VM Log Not Found.\n", log, kProcessIdSearchSize,
                    false) != 0) {
    return;
  }
  if (!contains(own_lines(log), "VRDE: VirtualBox Remote Desktop Extension is not available.")) {
    return;
  }
  log_line("NOTE: VirtualBox reports that its remote-desktop server is not available; no remote "
           "desktop port is published for this VM.\n");
  rd_host_port = 0;
}

bool VBOX_MACHINE::is_vm_extensions_disabled() {
  return vm_log_scan.has(kVmLogExtensionsDisabled);
}

bool VBOX_MACHINE::is_session_lock_error(int code) { return code == kVboxSessionLocked; }
