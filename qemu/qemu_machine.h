// QEMU_MACHINE: the job's VM under QEMU. It keeps the controller's fields
// in the shared VBOX_MACHINE (names, job settings, state flags, ports), so
// the start-up and the loop read them as under VirtualBox, and runs the
// guest as a child QEMU in its own process group, driven over one QMP
// connection. In steady state a pass starts no process: the state comes
// from QMP events, the guest's console from a file QEMU appends to.
//
// Slot files: the task's disk image is read once into a qcow2 base (the
// image itself is never written), the guest writes to a qcow2 overlay over
// it, a checkpoint is one saved-machine file (qemu/saved_machine.h), and
// the VM log holds the guest's console lines as "Guest Log:" lines.
//
// Threading: main thread only, like VBOX_MACHINE.
#ifndef CORVANE_QEMU_QEMU_MACHINE_H_
#define CORVANE_QEMU_QEMU_MACHINE_H_

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "qemu/qemu_plan.h"
#include "qemu/qmp_client.h"
#include "vbox/vbox_machine.h"

// Slot files of the QEMU backend.
constexpr const char* kQemuBaseDisk = "qemu_base.qcow2";
constexpr const char* kQemuOverlay = "qemu_disk.qcow2";
constexpr const char* kQemuSavedMachine = "qemu_checkpoint.sav";
constexpr const char* kQemuConsoleFile = "qemu_console.txt";
constexpr const char* kQemuVmLog = "qemu_vm.log";
constexpr const char* kQemuErrorLog = "qemu_stderr.txt";
constexpr const char* kQemuPidFile = "qemu_pid.txt";

// Seconds a QMP command may take to answer.
constexpr double kQmpReplySeconds = 10;
// Seconds QEMU gets to open its monitor after it started.
constexpr double kQemuStartSeconds = 60;
// Seconds QEMU gets to end after quit, and again after each signal.
constexpr double kQemuEndSeconds = 5;
// Seconds a guest under KVM is watched before KVM counts as working.
constexpr double kKvmTrialSeconds = 5;

// Returned by run when KVM does not work and software emulation is not
// allowed: no usable hypervisor.
constexpr int kQemuNoUsableAccelerator = -1240;

class QEMU_MACHINE {
 public:
  explicit QEMU_MACHINE(VBOX_MACHINE& fields);
  ~QEMU_MACHINE();
  QEMU_MACHINE(const QEMU_MACHINE&) = delete;
  QEMU_MACHINE& operator=(const QEMU_MACHINE&) = delete;

  // Reads QEMU's version ("--version"); ERR_NOT_FOUND when the programs
  // cannot be run.
  int initialize();
  // Ends a QEMU an earlier run left, readies the disk (from the checkpoint
  // with restore), starts QEMU and waits for its monitor. Under KVM the
  // guest is watched for kKvmTrialSeconds: a guest that stops with a KVM
  // internal error, or resets again and again, means KVM does not work;
  // with allow_tcg the guest then starts under software emulation, without
  // it run returns kQemuNoUsableAccelerator.
  int run(bool restore);
  // Takes QMP events and console lines, notes a QEMU that is gone.
  void poll(bool log_state);
  int poweroff();
  int pause();
  int resume();
  int create_snapshot(double elapsed_time);
  void tear_down();
  void report_vm_logs(bool include_logs);
  int collect_vm_exit_status(int& status);
  void lower_process_priority();
  void restore_process_priority();
  int set_network_access(bool enabled);
  int set_network_throttle(int kilobytes);
  int set_cpu_throttle(int percent);
  double measure_vm_cpu_time();
  // Takes the QMP events that have arrived: the guest's power-off, a
  // crash, a stop nobody asked for, resets.
  void take_events();
  // Drives a monitor that is already past its greeting, as if QEMU had
  // just been started (tests hand in a scripted one).
  void use_monitor(std::unique_ptr<QMP_CHANNEL> monitor);
  // The last start found KVM not working.
  bool kvm_failed() const { return kvm_failure; }

  VBOX_MACHINE& vm;
  std::string program = qemu_system_program();
  std::string image_program = "qemu-img";
  std::string accel = "kvm";
  bool allow_tcg = false;
  std::string version;
  // The abstract socket of the monitor, one per slot directory.
  std::string monitor_name;

 private:
  int prepare_disk(bool restore, std::string& incoming, bool again);
  int start_qemu(const std::string& with_accel, const std::string& incoming);
  bool kvm_trial(std::string& why);
  bool qemu_alive();
  void end_qemu(const char* why);
  void end_stale_qemu();
  int qmp_call(const std::string& command, const std::string& arguments, std::string& reply);
  void monitor_lost(const std::string& command);
  void handle_event(const std::string& line);
  void read_console();
  void vm_log_line(const std::string& body);
  void note_state(const char* state, bool log_state);
  int run_image_tool(const std::vector<std::string>& args, const std::string& made);
  QEMU_PLAN make_plan(const std::string& with_accel, const std::string& incoming);

  pid_t qemu_pid = 0;  // 0 once QEMU was reaped or never started
  int exit_status = 0;
  std::unique_ptr<QMP_CHANNEL> channel;
  std::unique_ptr<QMP_CLIENT> qmp;
  bool want_running = false;
  bool leaving = false;   // our own quit is under way
  bool guest_off = false; // the guest powered itself off
  bool kvm_failure = false;
  int guest_resets = 0;
  long long console_offset = 0;
  std::string console_pending;
  double started_at = 0;     // steady-clock time of the first start, for log stamps
  long long last_stamp_ms = -1;
  double cpu_base = 0, cpu_seen = 0, cpu_reported = 0;
  std::string cgroup_dir;    // the cgroup QEMU was moved into, if any
  int duty_percent = 100;    // stop/cont duty cycle when below 100
  bool network_note_logged = false;
  std::string reported_state;
};

#endif  // CORVANE_QEMU_QEMU_MACHINE_H_
