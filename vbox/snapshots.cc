// Checkpoints as VirtualBox snapshots: taking one, pruning the older ones
// and restoring the checkpoint's one after a restart. A snapshot is a
// checkpoint only once VirtualBox lists it: a take that was killed, or that
// ended without doing anything, prints no result code, and counting it
// would let the checkpoint file name a snapshot that does not exist.
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "support/error_codes.h"
#include "support/string_util.h"
#include "support/timestamp_prefix.h"
#include "support/whole_number.h"
#include "vbox/vbox_machine.h"

namespace {

constexpr const char kUuidMarker[] = "(UUID: ";

std::string checkpoint_snapshot_name(double elapsed_time) {
  return "tarvo_" + std::to_string(whole_number(elapsed_time));
}

// A take's own words for its success: the progress run to its end (4.x and
// later) or the line 5.0 and later print after it.
bool take_printed_success(const std::string& output) {
  return output.find("100%") != std::string::npos ||
         output.find("Snapshot taken.") != std::string::npos;
}

// The lines of a snapshot list, without their line ends.
std::vector<std::string> list_lines(const std::string& list) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < list.size()) {
    size_t eol = list.find('\n', start);
    if (eol == std::string::npos) eol = list.size();
    lines.push_back(list.substr(start, eol - start));
    start = eol + 1;
  }
  return lines;
}

// The name on a list line "<blanks>Name: NAME (UUID: u)[ *]", and whether
// the line carries the mark of the current snapshot. The label before the
// name is translated in some languages; only ": " after it is relied on.
bool snapshot_line(const std::string& line, std::string& name, bool& current) {
  size_t uuid = line.find(kUuidMarker);
  if (uuid == std::string::npos || uuid < 1 || line[uuid - 1] != ' ') return false;
  size_t label = line.find(": ");
  if (label == std::string::npos || label + 2 > uuid - 1) return false;
  name = line.substr(label + 2, uuid - 1 - (label + 2));
  size_t close = line.find(')', uuid);
  current = close != std::string::npos && line.find('*', close) != std::string::npos;
  return true;
}

}  // namespace

bool snapshot_list_current(const std::string& list, std::string& name) {
  for (const std::string& line : list_lines(list)) {
    std::string found;
    bool current = false;
    if (snapshot_line(line, found, current) && current) {
      name = found;
      return true;
    }
  }
  return false;
}

bool snapshot_list_has(const std::string& list, const std::string& name) {
  for (const std::string& line : list_lines(list)) {
    std::string found;
    bool current = false;
    if (snapshot_line(line, found, current) && found == name) return true;
  }
  return false;
}

double snapshot_name_elapsed_time(const std::string& name) {
  static const char kPrefix[] = "tarvo_";
  if (name.compare(0, sizeof kPrefix - 1, kPrefix) != 0) return -1;
  std::string digits = name.substr(sizeof kPrefix - 1);
  if (digits.empty() || digits.size() > 10) return -1;
  for (char c : digits) {
    if (!isdigit(static_cast<unsigned char>(c))) return -1;
  }
  return static_cast<double>(std::stoll(digits));
}

int VBOX_MACHINE::create_snapshot(double elapsed_time) {
  log_line("Creating new snapshot for VM.\n");
  snapshot_taken_at = -1;
  pause();

  const std::string name = checkpoint_snapshot_name(elapsed_time);
  VBM_COMMAND command;
  command.fixed("snapshot \"").value(vm_name).fixed("\" ").fixed("take tarvo_")
      .value(whole_number(elapsed_time));
  std::string output;
  int retval = vbm_popen(command, output, "create new snapshot", true, true, true);
  if (retval) return retval;
  if (!take_printed_success(output)) {
    // Killed, or ended without a word: nothing says a snapshot was made.
    log_line("ERROR: Taking snapshot '%s' printed no success.\n", name.c_str());
    return ERR_EXEC;
  }

  resume();
  poll(false);

  std::string list;
  retval = list_snapshots(list, true);
  if (retval) return retval;
  std::string current;
  if (!snapshot_list_current(list, current) || current != name) {
    log_line("ERROR: Snapshot '%s' is not the current snapshot after it was taken.\n",
             name.c_str());
    return ERR_NOT_FOUND;
  }
  snapshot_taken_at = elapsed_time;

  retval = delete_snapshots_listed(list, false);
  if (retval) return retval;

  log_line("Checkpoint completed.\n");
  return 0;
}

int VBOX_MACHINE::list_snapshots(std::string& output, bool log_error) {
  VBM_COMMAND command;
  command.fixed("snapshot \"").value(vm_name).fixed("\" ").fixed("list ");
  command.answer_not_a_failure("This machine does not have any snapshots");
  return vbm_popen(command, output, "enumerate snapshot(s)", log_error, false, true);
}

int VBOX_MACHINE::delete_stale_snapshots(bool delete_all) {
  std::string output;
  int retval = list_snapshots(output, !delete_all);
  if (retval) return retval;
  return delete_snapshots_listed(output, delete_all);
}

int VBOX_MACHINE::delete_snapshots_listed(const std::string& list, bool delete_all) {
  // Walked from the end: the list is a tree printed oldest first, so the
  // newest snapshots (the leaves) go first and no parent is deleted while
  // it still has more than one child.
  std::string text = " \n" + list;
  std::vector<size_t> ends;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') ends.push_back(i);
  }
  std::string output;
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
    int retval = vbm_popen(del, output, "delete stale snapshot", !delete_all, false, true);
    if (retval) return retval;
  }
  return 0;
}

int VBOX_MACHINE::restore_newer_snapshot() {
  restored_elapsed_time = -1;
  std::string list;
  std::string current;
  if (list_snapshots(list, false) != 0 || !snapshot_list_current(list, current)) return 0;
  double elapsed = snapshot_name_elapsed_time(current);
  if (elapsed <= checkpoint_elapsed_time) return 0;
  // A take the checkpoint file never heard of (its save failed, or the
  // process died first): it is restored the way a restart restores, the
  // file's snapshot when it is there, else this one with its elapsed time.
  log_line("NOTE: The current snapshot '%s' is newer than the checkpoint's '%s'.\n",
           current.c_str(), checkpoint_snapshot_name(checkpoint_elapsed_time).c_str());
  return restore_snapshot();
}

int VBOX_MACHINE::restore_snapshot() {
  restored_elapsed_time = -1;
  log_line("Restore from previously saved snapshot.\n");
  // The checkpoint file may lag behind the snapshots: a process that died
  // between a take and the file's save, or a save that failed, leaves a
  // newer current snapshot than the one the file names. Restoring that one
  // with the file's times would run the guest from a point other than the
  // one the times describe.
  const std::string wanted = checkpoint_snapshot_name(checkpoint_elapsed_time);
  std::string list;
  std::string current;
  bool listed = list_snapshots(list, false) == 0 && snapshot_list_current(list, current);
  VBM_COMMAND command;
  command.fixed("snapshot \"").value(vm_name).fixed("\" ");
  if (listed && current != wanted && snapshot_list_has(list, wanted)) {
    log_line("NOTE: The current snapshot '%s' is not the checkpoint's '%s'; restoring '%s'.\n",
             current.c_str(), wanted.c_str(), wanted.c_str());
    command.fixed("restore \"").value(wanted).fixed("\" ");
  } else {
    if (listed && current != wanted) {
      restored_elapsed_time = snapshot_name_elapsed_time(current);
      if (restored_elapsed_time >= 0) {
        log_line("NOTE: The checkpoint's snapshot '%s' is gone; restoring the current snapshot "
                 "'%s' with its elapsed time.\n",
                 wanted.c_str(), current.c_str());
      } else {
        log_line("NOTE: The checkpoint's snapshot '%s' is gone; restoring the current snapshot "
                 "'%s' with the checkpoint's times.\n",
                 wanted.c_str(), current.c_str());
      }
    }
    command.fixed("restorecurrent ");
  }
  std::string output;
  int retval = vbm_popen(command, output, "restore current snapshot", true, false, true);
  if (retval == 0) {
    log_line("Restore completed.\n");
  } else {
    restored_elapsed_time = -1;
  }
  return retval;
}
