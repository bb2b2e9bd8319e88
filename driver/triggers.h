// Trigger files the guest creates in the "shared" directory: trickle
// triggers, each the body of one trickle-up, and the completion trigger
// that ends the job.
#ifndef CORVANE_DRIVER_TRIGGERS_H_
#define CORVANE_DRIVER_TRIGGERS_H_

#include <cstddef>
#include <set>
#include <string>

#include "driver/driver_state.h"
#include "driver/shared_files.h"

struct RUNTIME_PORT;
struct VM_PORT;

// How long the guest gets to finish after it created the completion
// trigger, in seconds of wall-clock time.
constexpr double kCompletionGraceSeconds = 60;

// The most of a trigger file taken as a trickle-up's body, in bytes.
constexpr size_t kTriggerBodyMax = 65536;

// The slot directory's private place for trickle triggers taken from the
// shared directory and not sent yet. The guest cannot reach it, so what is
// read there is what was taken.
constexpr const char kTakenTriggerDirectory[] = "taken_triggers";

// What the trigger watch has logged, so each thing is logged once.
struct TRIGGER_LOG {
  SHARED_REFUSALS refusals;
  // Trigger names removed unsent because trickle-ups are off.
  std::set<std::string> unsent;
};

// The log of this process.
TRIGGER_LOG& process_trigger_log();

// Reads a trigger file without following a symbolic link and without
// blocking on anything but a regular file, at most kTriggerBodyMax bytes of
// it. 0; ERR_FOPEN (-108) when it cannot be opened or is not a regular
// file; ERR_READ (-102).
int read_trigger_file(const char* path, std::string& text);

// Sends at most one trickle trigger as a trickle-up (its name the variety,
// its content the body), and none while the previous trickle-up has not
// been announced to the client, so no message overwrites another. A
// trigger taken earlier and not sent yet goes first; else the first of the
// VM's trigger names, in list order, that stands in the shared directory
// as a regular file of one name is taken: moved into
// kTakenTriggerDirectory before it is read, so a file the guest writes
// under the name afterwards is a trigger of its own. It is removed once
// sent. When the send fails for a reason that may pass, a body is kept
// there and sent later; an empty body is removed, and so is a trigger
// while trickle-ups are off (logged once per name). A link, a second name
// of another file, a directory or a FIFO under a trigger's name is logged
// once and left alone. Nothing here blocks or waits.
void process_trickle_triggers(VM_PORT& vm, RUNTIME_PORT& runtime,
                              TRIGGER_LOG& log = process_trigger_log());

// first_seen is 0 until the trigger file is first seen (then its wall-clock
// time); only a regular file of one name counts, others are logged once.
// More than 60 s after that the VM is torn down, its logs reported and the
// task finished with 0: ENDED. Else CONTINUE.
STEP watch_completion_trigger(VM_PORT& vm, RUNTIME_PORT& runtime, double& first_seen,
                              SHARED_REFUSALS& refusals = process_shared_refusals());

#endif  // CORVANE_DRIVER_TRIGGERS_H_
