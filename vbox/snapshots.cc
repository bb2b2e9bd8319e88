// Checkpoints as VirtualBox snapshots: taking one, pruning the older ones
// and restoring the current one after a restart.
#include <cstring>
#include <string>
#include <vector>

#include "support/string_util.h"
#include "support/timestamp_prefix.h"
#include "support/whole_number.h"
#include "vbox/vbox_machine.h"

int VBOX_MACHINE::create_snapshot(double elapsed_time) {
  log_line("Creating new snapshot for VM.\n");
  snapshot_taken_at = -1;
  pause();

  VBM_COMMAND command;
  command.fixed("snapshot \"").value(vm_name).fixed("\" ").fixed("take tarvo_")
      .value(whole_number(elapsed_time));
  std::string output;
  int retval = vbm_popen(command, output, "create new snapshot", true, true, true);
  if (retval) return retval;
  snapshot_taken_at = elapsed_time;

  resume();
  poll(false);

  retval = delete_stale_snapshots(false);
  if (retval) return retval;

  log_line("Checkpoint completed.\n");
  return 0;
}

int VBOX_MACHINE::delete_stale_snapshots(bool delete_all) {
  VBM_COMMAND command;
  command.fixed("snapshot \"").value(vm_name).fixed("\" ").fixed("list ");
  std::string output;
  int retval = vbm_popen(command, output, "enumerate snapshot(s)", !delete_all, false, true);
  if (retval) return retval;

  // Walked from the end: the list is a tree printed oldest first, so the
  // newest snapshots (the leaves) go first and no parent is deleted while
  // it still has more than one child.
  std::string text = " \n" + output;
  std::vector<size_t> ends;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') ends.push_back(i);
  }
  static const char kUuidMarker[] = "(UUID: ";
  for (size_t k = ends.size(); k-- > 1;) {
    std::string line = text.substr(ends[k - 1] + 1, ends[k] - ends[k - 1] - 1);
    if (line.find("does not have any snapshots") != std::string::npos) return 0;
    if (!delete_all && line.find('*') != std::string::npos) continue;
    std::string uuid;
    if (text_after_marker(line, kUuidMarker, ')', uuid) == std::string::npos) continue;

    log_line("Deleting stale snapshot.\n");
    VBM_COMMAND del;
    del.fixed("snapshot \"").value(vm_name).fixed("\" ").fixed("delete \"").value(uuid)
        .fixed("\" ");
    retval = vbm_popen(del, output, "delete stale snapshot", !delete_all, false, true);
    if (retval) return retval;
  }
  return 0;
}

int VBOX_MACHINE::restore_snapshot() {
  log_line("Restore from previously saved snapshot.\n");
  VBM_COMMAND command;
  command.fixed("snapshot \"").value(vm_name).fixed("\" ").fixed("restorecurrent ");
  std::string output;
  int retval = vbm_popen(command, output, "restore current snapshot", true, false, true);
  if (retval == 0) log_line("Restore completed.\n");
  return retval;
}
