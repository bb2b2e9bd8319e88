// The start-up sequence: from the start of the process until the VM is
// online and the supervision loop takes over. Each step runs against the
// runtime and the VM controller through their ports, and waits through the
// clock seam, so a test can drive it with fakes.
#ifndef CORVANE_DRIVER_STARTUP_H_
#define CORVANE_DRIVER_STARTUP_H_

#include <string>

#include "driver/driver_state.h"

struct APP_INIT_DATA;
struct RUNTIME_OPTIONS;
struct RUNTIME_PORT;
struct VM_PORT;

// Version numbers in the "starting" line.
constexpr int kVersionMajor = 7;
constexpr int kVersionMinor = 5;
constexpr int kVersionRelease = 26092;
// How long the VM gets to come online, and the pause before a temporary
// exit after a failed launch.
constexpr double kOnlineTimeoutSeconds = 300;
constexpr double kLaunchRetryPauseSeconds = 5;
// The random offset of the first checkpoint stays below this many seconds.
constexpr int kCheckpointOffsetRange = 600;
// The image whose modification time seeds the random numbers.
constexpr const char kSeedImageName[] = "vm_image.vdi";
// Reference page at the end of the hardware-acceleration message.
constexpr const char kVirtualizationInfoUrl[] = "https://en.wikipedia.org/wiki/X86_virtualization";

// The runtime options the driver starts with.
RUNTIME_OPTIONS driver_runtime_options(double trickle_period);
// The seed for rand(): the image's modification time times now, as 32-bit
// unsigned numbers; now alone when the image cannot be examined.
unsigned int random_seed(const char* image_path, double now);
// Whole seconds 0..599 from one rand() value.
int checkpoint_offset(int random_value);
// The VirtualBox version is one the job cannot run on.
bool incompatible_virtualbox(const std::string& version);
// vm_cpu_count from "--nthreads" and the init data's ncpus.
std::string vm_cpu_count_for(double nthreads, double ncpus);
// Copies source to destination, which must not exist yet; a symbolic link
// at the destination is never followed. The copy gets the source's mode
// bits. 0, ERR_FOPEN (-108) or ERR_FWRITE (-105) (a partial copy is
// removed).
int copy_into_shared(const char* source, const char* destination);

struct STARTUP {
  STARTUP(RUNTIME_PORT& runtime_port, VM_PORT& vm_port, APP_INIT_DATA& init_data,
          DRIVER_STATE& driver_state)
      : runtime(runtime_port), vm(vm_port), aid(init_data), state(driver_state) {}

  // The whole sequence. CONTINUE when the VM is online and the loop may
  // start; ENDED when the task ended (state.exit_status then holds the
  // status for the entry point to return, for the one ending that does not
  // go through the runtime).
  STEP run(int argc, const char* const* argv);

  // The pieces, in order.
  void start_runtime(int argc, const char* const* argv);
  STEP check_virtualbox();
  STEP read_job();
  void prepare_shared_directory();
  void name_vm();
  STEP restore_times();
  STEP launch();
  STEP handle_launch_failure(int code);
  STEP wait_online();
  void publish();

  RUNTIME_PORT& runtime;
  VM_PORT& vm;
  APP_INIT_DATA& aid;
  DRIVER_STATE& state;
};

#endif  // CORVANE_DRIVER_STARTUP_H_
