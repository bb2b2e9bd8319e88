// Running VBoxManage: the result read from what it prints and how it
// exited, retries of the transient failures with growing pauses, the trace
// files in the slot directory and the error block with its notes. Every attempt is bounded
// by its kind's time limit and by the command watch (a request to act on).
#include <cmath>
#include <cstdio>
#include <string>

#include "support/clock.h"
#include "support/error_codes.h"
#include "support/limits.h"
#include "support/slot_file.h"
#include "support/timestamp_prefix.h"
#include "vbox/command_limits.h"
#include "vbox/command_runner.h"
#include "vbox/vbm_output.h"
#include "vbox/vbox_machine.h"

namespace {

constexpr const char kTraceFile[] = "vbox_trace.txt";
constexpr const char kReplayFile[] = "vbox_replay.txt";
// Attempts after the first one.
constexpr int kMaxRetries = 5;

// The end of one attempt: its own limit, brought forward by the command
// watch. Remembers which of the two ended it.
struct ATTEMPT_DEADLINE : COMMAND_DEADLINE {
  explicit ATTEMPT_DEADLINE(double end) : limit_end(end) {}
  double end_time() override {
    double cut = command_cut_off();
    cut_short = cut > 0 && cut < limit_end;
    return cut_short ? cut : limit_end;
  }
  double limit_end;
  bool cut_short = false;
};

void add_note_once(std::string& notes, const char* marker, const char* note) {
  if (notes.find(marker) == std::string::npos) notes += note;
}

}  // namespace

int VBOX_MACHINE::vbm_popen(VBM_COMMAND& command, std::string& output, const char* item,
                            bool log_error, bool retry_failures, bool log_trace) {
  std::string notes;
  int retries = 0;
  double pause = 1.0;
  int result = 0;

  command.add_program_prefix();
  for (;;) {
    result = run_command_once(command, output);
    if (log_trace) write_trace_record(command.text(), output, result);
    if (result == 0) break;
    // A command that had to be ended would only hang again, and every
    // retry would add a whole limit to the wait.
    if (result == ERR_TIMEOUT) break;

    bool transient = false;
    if (result == kVboxSessionLocked) {
      transient = true;
      add_note_once(notes, "Another VirtualBox management",
                    "Another VirtualBox management application has locked the session for\n"
                    "this VM. TARVO cannot properly monitor this VM\n"
                    "and so this job will be aborted.\n\n");
      if (retries != 0) pause *= 2;
    }
    if (vbm_service_unreachable(result, output)) {
      transient = true;
      add_note_once(notes, "Unable to communicate with VirtualBox",
                    "Unable to communicate with VirtualBox.  VirtualBox may need to\n"
                    "be reinstalled.\n\n");
      if (retries != 0) pause *= 2;
    }
    if (!retry_failures && !transient) break;
    if (retries >= kMaxRetries) break;
    ++retries;
    // A pause never outlasts the time left to act on a request; the next
    // attempt then is not run.
    pause_within_cut_off(pause);
  }

  if (result != 0 && log_error) {
    if (!notes.empty()) {
      output += "\nNotes:\n\n";
      output += notes;
    }
    // The output may hold NUL bytes; the log gets all of it.
    char prefix[kStringSize];
    timestamp_prefix(prefix, sizeof prefix);
    std::string block = prefix;
    char head[kStringSize];
    snprintf(head, sizeof head, " Error in %s for VM: %d\nCommand:\n", item ? item : "", result);
    block += head;
    block += command.text();
    block += "\nOutput:\n";
    block += output;
    block += "\n";
    fwrite(block.data(), 1, block.size(), stderr);
  }
  return result;
}

int VBOX_MACHINE::run_command_once(const VBM_COMMAND& command, std::string& output) {
  output.clear();
  int start_errno = 0;
  int exit_status = 0;
  int result = 0;
  const std::vector<std::string>& arguments = command.arguments();
  COMMAND_KIND kind = command_kind(arguments);
  double limit = command_time_limit(kind);
  double start = monotonic_time();
  double cut = command_cut_off();
  if (cut > 0 && cut <= start) {
    // The program is leaving for a request and its time for commands is
    // spent: what this one would do is left undone.
    log_line("VBoxManage command not run, the time to act on a request is spent: %s\n",
             command.text().c_str());
    return ERR_TIMEOUT;
  }
  ATTEMPT_DEADLINE deadline(start + limit);
  int ran = command_runner()->run_bounded(arguments, output, &start_errno, &exit_status, deadline);
  if (ran == ERR_TIMEOUT) {
    if (deadline.cut_short) {
      log_line("VBoxManage command ended after %.0f seconds to act on a request: %s\n",
               std::floor(monotonic_time() - start), command.text().c_str());
    } else {
      log_line("VBoxManage command ended at its time limit (%s, %.0f seconds): %s\n",
               command_kind_name(kind), limit, command.text().c_str());
    }
    return ERR_TIMEOUT;
  }
  if (ran != 0) {
    log_line("vbm_popen popen failed! errno = %d\n", start_errno);
    output.clear();
    result = ERR_FOPEN;
  } else {
    result = vbm_command_result(output, exit_status);
    const char* answer = command.answer_not_a_failure();
    if (result == kVboxFailedWithoutCode && answer && output.find(answer) != std::string::npos) {
      result = 0;
    }
  }
  if (output_says_server_unavailable(output)) result = kVboxRpcUnavailable;
  return result;
}

void VBOX_MACHINE::append_replay_line(const std::string& command) {
  FILE* f = open_slot_stream(kReplayFile, true, kSlotFileMode);
  if (!f) return;
  fwrite(command.data(), 1, command.size(), f);
  fputc('\n', f);
  fclose(f);
}

void VBOX_MACHINE::write_trace_record(const std::string& command, const std::string& output,
                                      int result) {
  append_replay_line(command);
  FILE* f = open_slot_stream(kTraceFile, true, kSlotFileMode);
  if (!f) return;
  char prefix[kStringSize];
  timestamp_prefix(prefix, sizeof prefix);
  fprintf(f, "%s\nCommand: ", prefix);
  fwrite(command.data(), 1, command.size(), f);
  fprintf(f, "\nExit Code: %d\nOutput:\n", result);
  fwrite(output.data(), 1, output.size(), f);
  fputc('\n', f);
  fclose(f);
}
