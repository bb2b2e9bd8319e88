// Scripted replies and the call record of the fake command runner. Kept
// free of calls into the vbox library so that linking testlib never needs it.
#include "testlib/fake_command_runner.h"

#include "support/error_codes.h"

// Stands in for running programs: a test scripts replies, and run matches each call against them,
// records it and hands back the scripted result. The other builders go through reply and then
// change the stored entry by reference, so a test can adjust the returned REPLY in the same way.
// run_bounded leaves matching and recording to run, which tells it through timed_out_last whether
// the chosen reply stands for a hanging command.
FAKE_COMMAND_RUNNER::REPLY& FAKE_COMMAND_RUNNER::reply(const std::string& pattern,
                                                       const std::string& output) {
  REPLY r;
  r.pattern = pattern;
  r.output = output;
  replies.push_back(r);
  return replies.back();
}

FAKE_COMMAND_RUNNER::REPLY& FAKE_COMMAND_RUNNER::reply_once(const std::string& pattern,
                                                            const std::string& output) {
  REPLY& r = reply(pattern, output);
  r.once = true;
  return r;
}

FAKE_COMMAND_RUNNER::REPLY& FAKE_COMMAND_RUNNER::fail_to_start(const std::string& pattern,
                                                               int error) {
  REPLY& r = reply(pattern, "");
  r.start_errno = error;
  return r;
}

FAKE_COMMAND_RUNNER::REPLY& FAKE_COMMAND_RUNNER::time_out(const std::string& pattern,
                                                         const std::string& output) {
  REPLY& r = reply(pattern, output);
  r.times_out = true;
  return r;
}

FAKE_COMMAND_RUNNER::REPLY& FAKE_COMMAND_RUNNER::exit_with(const std::string& pattern,
                                                            const std::string& output,
                                                            int exit_status) {
  REPLY& r = reply(pattern, output);
  r.exit_status = exit_status;
  return r;
}

int FAKE_COMMAND_RUNNER::run_bounded(const std::vector<std::string>& arguments,
                                     std::string& output, int* start_errno, int* exit_status,
                                     COMMAND_DEADLINE& deadline) {
  // Taken before run, so an action that moves the clock cannot change the recorded value. Plain
  // run calls add no entry, so indexes here can differ from those in calls.
  end_times.push_back(deadline.end_time());
  timed_out_last = false;
  int r = run(arguments, output, start_errno, exit_status);
  // A failed start keeps its own error, because run returns before it sets the flag. On a timeout
  // the scripted output and exit status are still filled in.
  if (r == 0 && timed_out_last) {
    // The deadline decides whether it came from the limit or a cut-off.
    deadline.end_time();
    return ERR_TIMEOUT;
  }
  return r;
}

int FAKE_COMMAND_RUNNER::run(const std::vector<std::string>& arguments, std::string& output,
                             int* start_errno, int* exit_status) {
  timed_out_last = false;
  output.clear();
  if (start_errno) *start_errno = 0;
  if (exit_status) *exit_status = 0;
  std::string joined;
  for (const std::string& a : arguments) {
    // One blank between arguments lets a pattern span them: "showvminfo vm1" matches the two
    // separate arguments.
    if (!joined.empty()) joined += ' ';
    joined += a;
  }
  // Recorded before matching, so unmatched calls and failed starts are in the record too.
  calls.push_back(arguments);
  commands.push_back(joined);

  REPLY* chosen = nullptr;
  for (REPLY& r : replies) {
    // Two one-shot replies for "list" answer the first and second such call in order; a third
    // falls through to the standing rules.
    if (r.once && !r.used && joined.find(r.pattern) != std::string::npos) {
      chosen = &r;
      break;
    }
  }
  if (!chosen) {
    // Newest first lets a later rule override an earlier one: an empty pattern added first is a
    // default, but added last it hides every older standing rule.
    for (auto it = replies.rbegin(); it != replies.rend(); ++it) {
      if (!it->once && joined.find(it->pattern) != std::string::npos) {
        chosen = &*it;
        break;
      }
    }
  }
  if (!chosen) return 0;
  // Marked on the stored entry before the action runs, so a nested call from the action cannot
  // take the same one-shot reply again.
  chosen->used = true;
  // The action may add replies; work on a copy.
  REPLY taken = *chosen;
  // Runs even when the reply then fails to start.
  if (taken.action) taken.action();
  if (taken.start_errno != 0) {
    if (start_errno) *start_errno = taken.start_errno;
    return ERR_FOPEN;
  }
  output = taken.output;
  if (exit_status) *exit_status = taken.exit_status;
  timed_out_last = taken.times_out;
  return 0;
}

int FAKE_COMMAND_RUNNER::count(const std::string& text) const {
  int n = 0;
  for (const std::string& c : commands) {
    // A command counts once however often it contains the text.
    if (c.find(text) != std::string::npos) ++n;
  }
  return n;
}
