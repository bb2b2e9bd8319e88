// The runtime's own copy of init_data.xml: loading it from the slot
// directory, handing copies to the program, and the few values of it the
// runtime itself needs. Main thread only; the timer reads the copies kept in
// RUNTIME_STATE, never the record.
#ifndef CORVANE_RUNTIME_INIT_DATA_ACCESS_H_
#define CORVANE_RUNTIME_INIT_DATA_ACCESS_H_

#include "runtime/app_init_data.h"
#include "runtime/runtime_state.h"

constexpr const char* kInitDataFileName = "init_data.xml";
// checkpoint_period of the record when no file could be read.
constexpr double kUnreadCheckpointPeriod = 300;

// Clears the runtime's record and reads init_data.xml from the current
// directory into it. 0; -108 when the file is missing or cannot be opened;
// else the parse error. A failure is reported on standard error and means
// standalone to the caller. The timer's copies are refreshed either way.
int tarvo_load_init_data();
// Copies the runtime's record into dest; 0.
int tarvo_copy_init_data(APP_INIT_DATA& dest);
// The runtime's record, for reading on the main thread.
const APP_INIT_DATA& runtime_init_data();

// The values of the init data the runtime uses at start-up.
struct INIT_DATA_FACTS {
  int shm_key;
  int client_pid;
  double wu_cpu_time;
  double checkpoint_period;
  double fraction_done_start;
  double fraction_done_end;
};

// tarvo_load_init_data, then the facts from the record; state's timer
// copies are set from them. Returns the load's result.
int runtime_load_init_data(RUNTIME_STATE& state, INIT_DATA_FACTS& facts);

#endif  // CORVANE_RUNTIME_INIT_DATA_ACCESS_H_
