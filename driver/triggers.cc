// The guest owns the shared directory, so everything read there is reached
// beneath it without following links (a link could point at any file of
// the host, a second name could be one), and trickle-ups are handed over
// one at a time because each one replaces the runtime's single
// trickle_up.xml. A trigger is moved out of the guest's reach before it is
// read: whatever the guest writes under the name after that is a new
// trigger, never one deleted unread.
#include "driver/triggers.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "driver/runtime_port.h"
#include "driver/shared_names.h"
#include "driver/vm_port.h"
#include "support/clock.h"
#include "support/error_codes.h"
#include "support/regular_file.h"
#include "support/timestamp_prefix.h"

namespace {

const char kTrickleTrigger[] = "trickle trigger file";

// A trickle-up is a short message; the guest may plant a file of any size
// (a sparse one costs it nothing), so only its beginning is taken. The body
// travels as a C string.
int read_trigger_body(int fd, std::string& text) {
  int retval = read_open_file(fd, kTriggerBodyMax, false, text);
  size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  return retval;
}

// Makes the private directory when it is not there yet: -1 when it cannot
// be had.
int open_taken_directory() {
  int fd = open_directory_nofollow(kTakenTriggerDirectory);
  if (fd >= 0) return fd;
  mkdir(kTakenTriggerDirectory, 0700);
  return open_directory_nofollow(kTakenTriggerDirectory);
}

// Something other than the guest's plain file reached the private name (it
// was swapped in between the look and the move): it is no message, and it
// must not stay in the way of the next trigger of its name.
void put_aside(int taken, int shared, const std::string& name) {
  if (unlinkat(taken, name.c_str(), 0) == 0) return;
  if (unlinkat(taken, name.c_str(), AT_REMOVEDIR) == 0) return;
  if (shared >= 0 && renameat(taken, name.c_str(), shared, name.c_str()) == 0) return;
  log_line("NOTE: can't clear %s/%s: %s\n", kTakenTriggerDirectory, name.c_str(), strerror(errno));
}

// Reads, sends and removes the trigger at the private name.
void send_taken(RUNTIME_PORT& runtime, TRIGGER_LOG& log, int taken, int shared,
                const std::string& name) {
  int fd;
  BENEATH opened = open_file_beneath(taken, name, fd);
  if (opened == BENEATH::ABSENT) return;
  if (opened == BENEATH::FAILED) {
    // It may pass (a lease the guest holds makes the non-blocking open
    // fail for a while): kept for a later pass.
    log.refusals.refused(kTrickleTrigger, name, opened);
    return;
  }
  if (opened != BENEATH::OK) {
    log.refusals.refused(kTrickleTrigger, name, opened);
    put_aside(taken, shared, name);
    return;
  }
  std::string text;
  if (read_trigger_body(fd, text)) {
    log_line("can't read trickle trigger file %s\n", name.c_str());
    text.clear();
  }
  close(fd);
  int retval = runtime.send_trickle_up(name.c_str(), text.c_str());
  if (retval == ERR_NO_OPTION && log.unsent.insert(name).second) {
    log_line(
        "NOTE: removed trickle trigger file %s unsent: trickle-ups are off (they need "
        "--trickle with a number greater than 0).\n",
        name.c_str());
  }
  bool retry = retval != 0 && retval != ERR_NO_OPTION && !text.empty();
  if (!retry) unlinkat(taken, name.c_str(), 0);
}

struct DIRECTORIES {
  int taken = -1;
  int shared = -1;
  ~DIRECTORIES() {
    if (taken >= 0) close(taken);
    if (shared >= 0) close(shared);
  }
};

}  // namespace

TRIGGER_LOG& process_trigger_log() {
  static TRIGGER_LOG log;
  return log;
}

int read_trigger_file(const char* path, std::string& text) {
  text.clear();
  int fd;
  int retval = open_regular_file(path, LINKS::REFUSE, fd);
  if (retval) return retval;
  retval = read_trigger_body(fd, text);
  close(fd);
  return retval;
}

void process_trickle_triggers(VM_PORT& vm, RUNTIME_PORT& runtime, TRIGGER_LOG& log) {
  const std::vector<std::string>& names = vm.machine().trickle_trigger_files;
  if (names.empty()) return;
  DIRECTORIES d;
  d.shared = open_directory_nofollow(kSharedDirectory);
  // One taken earlier (a send that may pass failed, or the process ended
  // between the take and the send) goes before any new one.
  d.taken = open_directory_nofollow(kTakenTriggerDirectory);
  if (d.taken >= 0) {
    for (const std::string& name : names) {
      if (check_shared_name(name)) continue;
      struct stat st;
      if (fstatat(d.taken, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (runtime.trickle_up_pending()) return;
      send_taken(runtime, log, d.taken, d.shared, name);
      return;
    }
  }
  if (d.shared < 0) return;
  for (const std::string& name : names) {
    if (check_shared_name(name)) continue;
    BENEATH seen = stat_beneath(d.shared, name);
    if (seen == BENEATH::ABSENT) {
      log.refusals.cleared(name);
      continue;
    }
    if (seen != BENEATH::OK) {
      log.refusals.refused(kTrickleTrigger, name, seen);
      continue;
    }
    log.refusals.cleared(name);
    if (runtime.trickle_up_pending()) return;
    if (d.taken < 0) d.taken = open_taken_directory();
    if (d.taken < 0) {
      log.refusals.refused(kTrickleTrigger, name, BENEATH::FAILED);
      return;
    }
    if (renameat(d.shared, name.c_str(), d.taken, name.c_str()) != 0) {
      // Gone meanwhile: the guest took it back.
      if (errno == ENOENT) continue;
      log.refusals.refused(kTrickleTrigger, name, BENEATH::FAILED);
      continue;
    }
    send_taken(runtime, log, d.taken, d.shared, name);
    return;
  }
}

STEP watch_completion_trigger(VM_PORT& vm, RUNTIME_PORT& runtime, double& first_seen,
                              SHARED_REFUSALS& refusals) {
  if (first_seen == 0) {
    const std::string& name = vm.machine().completion_trigger_file;
    if (!check_shared_name(name) &&
        look_at_shared_file(name, "completion trigger file", refusals) == BENEATH::OK) {
      first_seen = monotonic_time();
    }
    return STEP::CONTINUE;
  }
  if (monotonic_time() - first_seen > kCompletionGraceSeconds) {
    vm.tear_down();
    vm.report_vm_logs(true);
    return finish_task(runtime, 0);
  }
  return STEP::CONTINUE;
}
