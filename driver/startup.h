// The start-up sequence: from the start of the process until the VM is
// online and the supervision loop takes over. Each step runs against the
// runtime and the VM controller through their ports, and waits through the
// clock seam, so a test can drive it with fakes.
#ifndef CORVANE_DRIVER_STARTUP_H_
#define CORVANE_DRIVER_STARTUP_H_

#include <string>

#include "driver/driver_state.h"
#include "support/program_version.h"
#include "vbox/version_profile.h"

struct APP_INIT_DATA;
struct RUNTIME_OPTIONS;
struct RUNTIME_PORT;
struct VM_PORT;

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
// The VirtualBox version (read from the line of `--version` that holds it)
// is one the job cannot run on; false when it could not be read.
bool incompatible_virtualbox(const VBOX_PROFILE& profile);
// vm_cpu_count from "--nthreads" and the init data's ncpus.
std::string vm_cpu_count_for(double nthreads, double ncpus);
// The advice given when the processor's virtualisation cannot be used.
std::string extensions_disabled_message();

struct STARTUP {
  STARTUP(RUNTIME_PORT& runtime_port, VM_PORT& vm_port, APP_INIT_DATA& init_data,
          DRIVER_STATE& driver_state)
      : runtime(runtime_port), vm(vm_port), aid(init_data), state(driver_state) {}

  // Start-up steps 2 to 28, the whole sequence (step 1, making the records,
  // is the caller's). CONTINUE when the VM is online and the loop may
  // start; ENDED when the task ended (state.exit_status then holds the
  // status for the entry point to return, for the one ending that does not
  // go through the runtime).
  STEP run(int argc, const char* const* argv);

  // The pieces, in order.

  // Start-up steps 2 to 7: the command line, the runtime and its init data, the
  // starting line, the random seed, the checkpoint offset and the trickle-up
  // line.
  void read_command_line_start_runtime_and_pick_offset(int argc, const char* const* argv);
  // Start-up steps 8 to 15: finds VirtualBox, logs what was detected, clears
  // headless for a window, and refuses a sandbox with a window, a broken
  // VirtualBox version, an unresponsive VirtualBox and a host whose KVM
  // keeps this VirtualBox from starting a VM, in that order.
  STEP detect_virtualbox_and_check_configuration();
  // Start-up steps 16 and 17: the job file, with the shared-directory names
  // that are no plain entry of it dropped, and the checkpoint interval line.
  STEP read_job_file_and_drop_refused_names();
  // Start-up steps 18 and 19: creates "shared" and copies the job's files
  // into it.
  void make_shared_directory_and_copy_files();
  // Start-up steps 20 and 21: the VM's name, description, image and floppy
  // names, and its CPU count.
  void name_vm_and_count_cpus();
  // Start-up steps 22 and 23: times and ports from the checkpoint file; ends
  // (exit status 197) when the job was already past its duration.
  STEP restore_times_or_end_when_complete();
  // Start-up steps 24 and 25: runs the VM, then reports its process id;
  // a failure goes to end_task_after_launch_failure.
  STEP launch_vm_and_report_its_pid();
  // After run: the times of the snapshot actually restored when it is not
  // the checkpoint file's, or none at all when the VM had to be made
  // afresh.
  void take_times_of_restored_snapshot();
  // Launch failure handling: ends the task for good or asks to be started
  // again later, by the first matching cause.
  STEP end_task_after_launch_failure(int code);
  // The temporary end of a failed launch: the VM's process id to the
  // client when there is one, the pause, the message, the temporary exit.
  // code is what the launch failed with (0 when none was tried): a VM
  // process that may have outlived it is powered off first.
  STEP restart_after_pause(const std::string& message, const char* reason, int code);
  // Start-up step 26: waits up to 300 s for the VM to come online, lowers
  // its priority, and powers it off for a restart later on a time-out.
  STEP wait_for_vm_online_and_lower_priority();
  // Start-up steps 27 and 28: floppy init data, port-forward and
  // remote-desktop files, the checkpoint file, then raises reread_app_info
  // so the first pass applies the throttles.
  void send_init_data_publish_addresses_and_save_checkpoint();

  RUNTIME_PORT& runtime;
  VM_PORT& vm;
  APP_INIT_DATA& aid;
  DRIVER_STATE& state;
};

#endif  // CORVANE_DRIVER_STARTUP_H_
