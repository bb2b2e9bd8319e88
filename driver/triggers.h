// Trigger files the guest creates in the "shared" directory: trickle
// triggers, each the body of one trickle-up, and the completion trigger
// that ends the job.
#ifndef CORVANE_DRIVER_TRIGGERS_H_
#define CORVANE_DRIVER_TRIGGERS_H_

#include <cstddef>
#include <string>

#include "driver/driver_state.h"

struct RUNTIME_PORT;
struct VM_PORT;

// How long the guest gets to finish after it created the completion
// trigger, in seconds of wall-clock time.
constexpr double kCompletionGraceSeconds = 60;

// The most of a trigger file taken as a trickle-up's body, in bytes.
constexpr size_t kTriggerBodyMax = 65536;

// Reads a trigger file without following a symbolic link and without
// blocking on anything but a regular file, at most kTriggerBodyMax bytes of
// it. 0; ERR_FOPEN (-108) when it cannot be opened or is not a regular
// file; ERR_READ (-102).
int read_trigger_file(const char* path, std::string& text);

// Looks at the VM's trickle trigger names in list order and sends the first
// trigger file found as one trickle-up (its name the variety, its content
// the body), then deletes it. At most one is sent per call, and none while
// the previous trickle-up has not been announced to the client, so no
// message overwrites another; the rest wait for a later call. An unreadable file
// (or a link) is sent with an empty body. When the send fails for a reason
// that may pass, a file with content is kept and sent later; an empty body
// or trickle-ups switched off end with the file deleted.
void process_trickle_triggers(VM_PORT& vm, RUNTIME_PORT& runtime);

// first_seen is 0 until the trigger file is first seen (then its wall-clock
// time). More than 60 s after that the VM is torn down, its logs reported
// and the task finished with 0: ENDED. Else CONTINUE.
STEP watch_completion_trigger(VM_PORT& vm, RUNTIME_PORT& runtime, double& first_seen);

#endif  // CORVANE_DRIVER_TRIGGERS_H_
