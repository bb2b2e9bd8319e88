// The variables the start-up sequence sets and the supervision loop carries
// on with, and the outcome a step hands back to the entry point.
#ifndef CORVANE_DRIVER_DRIVER_STATE_H_
#define CORVANE_DRIVER_DRIVER_STATE_H_

#include <string>

// Every restart the driver asks the client for waits one day.
constexpr int kRestartDelaySeconds = 86400;
// Passes between two traffic counts while traffic is counted.
constexpr int kTrafficCountPasses = 600;
// Exit statuses of the driver's own endings.
constexpr int kExitAborted = 194;
constexpr int kExitGuestOutOfMemory = 205;
constexpr int kExitAlreadyComplete = 197;

// What a step of the driver did to the process. In the program an ending
// never comes back (the runtime ends the process); in tests the runtime's
// stand-in records the end and the step returns ENDED up to the caller.
enum class STEP { CONTINUE, ENDED };

struct DRIVER_STATE {
  double elapsed_time = 0;        // job run time, saved in the checkpoint file
  double cpu_time = 0;            // CPU time reported to the client
  double starting_cpu_time = 0;   // CPU time of earlier runs
  double last_checkpoint_time = 0;  // elapsed time of the last snapshot
  double random_checkpoint_offset = 0;  // added once to the first deadline
  double trickle_period = 0;      // "--trickle"
  double nthreads = 0;            // "--nthreads"
  int vmimage = 0;                // "--vmimage"
  double fraction_done = 0;
  double bytes_sent = 0;
  double bytes_received = 0;
  double traffic_countdown = kTrafficCountPasses;
  bool report_traffic = false;
  int vm_exit_status = 0;
  std::string host_info_message;  // reason text from check_host_info

  // Set when the process ended without the runtime (the job was already
  // complete): the entry point returns it.
  int exit_status = 0;
};

#endif  // CORVANE_DRIVER_DRIVER_STATE_H_
