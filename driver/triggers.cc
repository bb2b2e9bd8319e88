// The guest owns the shared directory, so everything read there is read
// without following links (a link could point at any file of the host),
// and trickle-ups are handed over one at a time because each one replaces
// the runtime's single trickle_up.xml.
#include "driver/triggers.h"

#include <sys/stat.h>

#include "driver/runtime_port.h"
#include "driver/shared_names.h"
#include "driver/vm_port.h"
#include "support/clock.h"
#include "support/error_codes.h"
#include "support/filesys.h"
#include "support/limits.h"
#include "support/regular_file.h"
#include "support/timestamp_prefix.h"

int read_trigger_file(const char* path, std::string& text) {
  // A trickle-up is a short message; the guest may plant a file of any
  // size (a sparse one costs it nothing), so only its beginning is taken.
  int retval = read_regular_file(path, LINKS::REFUSE, kTriggerBodyMax, false, text);
  // The body travels as a C string.
  size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  return retval;
}

void process_trickle_triggers(VM_PORT& vm, RUNTIME_PORT& runtime) {
  for (const std::string& name : vm.machine().trickle_trigger_files) {
    char path[kPathSize];
    if (!shared_path(name, path, sizeof path)) continue;
    if (!link_exists(path)) continue;
    // A directory cannot be read or deleted like a file; sending and
    // failing to delete it on every tenth pass would repeat one empty
    // trickle-up and wait out the delete retries each time.
    struct stat st;
    if (lstat(path, &st) == 0 && S_ISDIR(st.st_mode)) continue;
    if (runtime.trickle_up_pending()) return;
    std::string text;
    if (read_trigger_file(path, text)) {
      log_line("can't read trickle trigger file %s\n", name.c_str());
      text.clear();
    }
    int retval = runtime.send_trickle_up(name.c_str(), text.c_str());
    bool retry = retval != 0 && retval != ERR_NO_OPTION && !text.empty();
    if (!retry) remove_file_retrying(path);
    return;
  }
}

STEP watch_completion_trigger(VM_PORT& vm, RUNTIME_PORT& runtime, double& first_seen) {
  if (first_seen == 0) {
    char path[kPathSize];
    if (shared_path(vm.machine().completion_trigger_file, path, sizeof path) &&
        link_exists(path)) {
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
