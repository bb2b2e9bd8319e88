// The guest kit's commands: what a job's guest does to talk to the wrapper.
#ifndef CORVANE_GUEST_GUEST_COMMANDS_H_
#define CORVANE_GUEST_GUEST_COMMANDS_H_

#include <cstdio>
#include <string>

#include "guest/guest_options.h"

// Exit statuses of the kit.
enum : int {
  GUEST_OK = 0,
  GUEST_FAILED = 1,      // the floppy or the shared folder failed; err says why
  GUEST_USAGE = 2,       // unknown command or wrong arguments
  GUEST_NO_MESSAGE = 3,  // init, value: nothing on the floppy and nothing kept
  GUEST_NO_VALUE = 4,    // value: the name is not in the init data
};

// Runs options.command. What it prints goes to out, diagnostics to err;
// trickle without a text reads its body from in. Returns a status above.
int run_guest_command(const GUEST_OPTIONS& options, FILE* in, std::string& out, std::string& err);

#endif  // CORVANE_GUEST_GUEST_COMMANDS_H_
