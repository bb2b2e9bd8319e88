// A command runner for tests: replies are scripted by the text of the
// command, and every call is recorded, so a test can assert the exact
// sequence of commands an operation ran.
#ifndef CORVANE_TESTLIB_FAKE_COMMAND_RUNNER_H_
#define CORVANE_TESTLIB_FAKE_COMMAND_RUNNER_H_

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "vbox/command_runner.h"

// Replies are matched against the call's arguments joined with single
// blanks (program name included, e.g. "VBoxManage -q showvminfo vm1
// --machinereadable"). One-shot replies are taken first, oldest first, then
// standing rules, newest first; a call nothing matches prints nothing and
// succeeds. An empty pattern matches every call.
struct FAKE_COMMAND_RUNNER : COMMAND_RUNNER {
  struct REPLY {
    std::string pattern;
    std::string output;
    int start_errno = 0;       // non-zero: the program cannot be started
    bool once = false;
    bool used = false;
    std::function<void()> action;  // run before replying, e.g. to write a log
    bool times_out = false;    // run_bounded: the command had to be ended
    int exit_status = 0;       // how the program exits
  };

  // Answers every matching call with output.
  REPLY& reply(const std::string& pattern, const std::string& output);
  // Answers the next matching call with output.
  REPLY& reply_once(const std::string& pattern, const std::string& output);
  // Makes matching calls fail to start with the given errno.
  REPLY& fail_to_start(const std::string& pattern, int error);

  // Makes matching calls hang until they are ended: run_bounded returns
  // ERR_TIMEOUT with the output (plain run returns it as if it ended).
  REPLY& time_out(const std::string& pattern, const std::string& output = "");

  // Answers matching calls with output and the exit status.
  REPLY& exit_with(const std::string& pattern, const std::string& output, int exit_status);

  int run(const std::vector<std::string>& arguments, std::string& output, int* start_errno,
          int* exit_status) override;
  // As run, and records the deadline's end time when the call was made.
  int run_bounded(const std::vector<std::string>& arguments, std::string& output,
                  int* start_errno, int* exit_status, COMMAND_DEADLINE& deadline) override;

  // How many recorded calls contain the text.
  int count(const std::string& text) const;

  std::vector<std::vector<std::string>> calls;  // arguments of every call
  std::vector<std::string> commands;            // the same, joined with blanks
  std::vector<double> end_times;                // run_bounded: each deadline at the call
  std::deque<REPLY> replies;  // references stay valid as replies are added
  bool timed_out_last = false;
};

// Installs a runner for the life of the scope.
struct SCOPED_COMMAND_RUNNER {
  explicit SCOPED_COMMAND_RUNNER(COMMAND_RUNNER* r) : previous(set_command_runner(r)) {}
  ~SCOPED_COMMAND_RUNNER() { set_command_runner(previous); }
  SCOPED_COMMAND_RUNNER(const SCOPED_COMMAND_RUNNER&) = delete;
  SCOPED_COMMAND_RUNNER& operator=(const SCOPED_COMMAND_RUNNER&) = delete;
  COMMAND_RUNNER* previous;
};

#endif  // CORVANE_TESTLIB_FAKE_COMMAND_RUNNER_H_
