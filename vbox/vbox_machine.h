// VBOX_MACHINE: the one controller object through which the driver handles
// its virtual machine. It holds the job settings read from vbox_job.xml,
// the names and files chosen for the VM, what was learnt about the
// VirtualBox installation and the state flags that polling keeps current;
// every operation on VirtualBox is a member operation, run through
// vbm_popen.
//
// Threading: one object per process, owned by the driver's main function,
// used from the main thread only. Every operation blocks until its
// VBoxManage commands have ended (including the pauses between retries).
//
// Results: 0 for success, a negative code of support/error_codes.h, or a
// VirtualBox result code taken from VBoxManage output (such as 0x80BB0007,
// the session lock), which is negative as an int.
#ifndef CORVANE_VBOX_VBOX_MACHINE_H_
#define CORVANE_VBOX_VBOX_MACHINE_H_

#include <memory>
#include <string>
#include <vector>

#include "floppyio/floppyio.h"
#include "support/growing_copy.h"
#include "vbox/state_watch.h"
#include "vbox/vbm_command.h"
#include "vbox/version_profile.h"

struct APP_INIT_DATA;

// VirtualBox result codes the controller recognises.
constexpr int kVboxSessionLocked = static_cast<int>(0x80BB0007u);    // another application holds the session
constexpr int kVboxServiceUnreachable = static_cast<int>(0x80080005u);  // the service could not be reached
constexpr int kVboxRpcUnavailable = static_cast<int>(0x800706BAu);   // the service went away mid-call

// Time stamp at the start of a VM log line ("hh:mm:ss.fraction"), compared
// hours first, then minutes, seconds and the fraction.
struct GUEST_LOG_TIME {
  int hours = 0;
  int minutes = 0;
  int seconds = 0;
  int milliseconds = 0;

  // Reads "%d:%d:%d.%d" at the start of text; false when fewer than four
  // numbers are there (the fields are then left as they were).
  bool parse(const char* text);
};
// A guest that writes its log quickly must not fill the program's log:
// guest lines are echoed at most this many per window of seconds.
constexpr int kGuestLogEchoLines = 60;
constexpr double kGuestLogEchoWindow = 60;

bool operator<(const GUEST_LOG_TIME& a, const GUEST_LOG_TIME& b);
bool operator>(const GUEST_LOG_TIME& a, const GUEST_LOG_TIME& b);
bool operator==(const GUEST_LOG_TIME& a, const GUEST_LOG_TIME& b);

class VBOX_MACHINE {
 public:
  // Every field takes the initial value written beside it.
  VBOX_MACHINE();
  // Deletes the floppy channel, if any.
  ~VBOX_MACHINE();
  VBOX_MACHINE(const VBOX_MACHINE&) = delete;
  VBOX_MACHINE& operator=(const VBOX_MACHINE&) = delete;

  // ---- Command runner (vbm_popen.cc) ----

  // Runs one VBoxManage command: puts "VBoxManage -q " in front of command
  // (the caller's object keeps the complete form), runs it, and derives the
  // result from the text printed: the "(0x" code, 0x800706BA when the text
  // says "RPC_S_SERVER_UNAVAILABLE", -108 when VBoxManage cannot be
  // started, 0 otherwise. Retries the session-lock and service codes (any
  // failure with retry_failures) up to 5 times with growing pauses, traces
  // every attempt with log_trace, and after a final failure with log_error
  // writes the error block to the log and appends the notes to output.
  // item names the operation in the error block.
  int vbm_popen(VBM_COMMAND& command, std::string& output, const char* item, bool log_error,
                bool retry_failures, bool log_trace);
  // One attempt, no retry, no trace; command should already carry the
  // program prefix.
  int run_command_once(const VBM_COMMAND& command, std::string& output);
  // Appends one attempt record to vbox_trace.txt and the command line to
  // vbox_replay.txt in the current directory; files that cannot be opened
  // are skipped.
  void write_trace_record(const std::string& command, const std::string& output, int result);
  void append_replay_line(const std::string& command);

  // ---- Probing (probing.cc) ----

  // Decides the VirtualBox user home (and may set VBOX_USER_HOME), reads the
  // version. Returns the version command's result.
  int initialize();
  // Keeps the output of "--version": virtualbox_version (the text without
  // its line ends) and the profile read from it. initialize calls it; tests
  // call it to stand for a host of some version.
  void use_version_output(const std::string& output);
  // The installed version is strictly greater than major.minor.release;
  // false when no version could be read.
  bool virtualbox_newer_than(int major, int minor, int release);
  // The hypervisor answers and its kernel module is loaded; on failure
  // message receives the reason.
  bool check_host_info(std::string& message);
  // The remote-desktop extension pack is installed.
  bool has_extension_pack();
  // The current directory; true when it is not empty.
  bool slot_directory(std::string& path);

  // ---- Logs and error recognition (vm_logs.cc) ----

  // Read vbox_trace.txt, or refresh and read the copies VBox.log and
  // VBoxSVC.log in the slot directory. With tail, only the last 8192 bytes,
  // starting on a whole line. 0, or -161 when there is no copy to read.
  int read_trace_log(std::string& text, bool tail);
  int read_vm_log(std::string& text, bool tail);
  int read_system_log(std::string& text, bool tail);
  // Sets vm_pid from the "Process ID: " line of the VM log; -161 when there
  // is none (vm_pid keeps its value).
  int get_process_id();
  // Non-blocking wait status of vm_pid into status (0 when nothing was
  // collected). Always 0.
  int collect_vm_exit_status(int& status);
  // Echoes the guest log lines of vm_log newer than last_guest_log_time, at
  // most kGuestLogEchoLines in each kGuestLogEchoWindow; the lines passed
  // over are counted, and the count is logged in one line when the window
  // ends.
  void dump_guest_log();
  // Writes the three logs (with include_logs) and the VM's exit code.
  void report_vm_logs(bool include_logs);
  // read_vm_log into vm_log with tail, and what the log
  // told since the last call (vbox/state_watch.h).
  VM_LOG_SIGNS read_vm_log_and_signs();
  // Failures recognised in vm_log as last read by poll.
  bool is_guest_out_of_memory();
  bool is_host_out_of_memory();
  bool is_vm_extensions_unsupported();
  bool is_vm_extensions_in_use();
  bool is_vm_extensions_disabled();
  // code is the session-lock code 0x80BB0007.
  bool is_session_lock_error(int code);

  // ---- Provisioning and removal (provisioning.cc) ----

  // 0 registered, -161 not registered, another value a failure code.
  int is_registered();
  bool vm_settings_file_exists();
  bool is_hdd_registered();
  int remove_stale_media();
  int register_vm();
  int create_vm();
  // Always 0: every removal is best-effort. Without delete_media the VM's
  // files stay too, so that no disk still attached to it is deleted.
  int deregister_vm(bool delete_media);
  void tear_down();
  int pick_port_forward_port();
  int pick_remote_desktop_port();
  // 0 sent, 1 when there is no floppy channel.
  int write_floppy(const std::string& text);
  // The client's version in aid is strictly greater than the triple.
  bool client_newer_than(const APP_INIT_DATA& aid, int major, int minor, int release);

  // ---- Run control and state polling (run_control.cc) ----

  int run(bool restore);
  int start();
  // The full look at the VM: its process, showvminfo with the state flags
  // (and, with log_state, the state-change lines), then the VM log.
  void poll(bool log_state);
  // The supervision loop's look on every pass: the process and the VM log
  // as poll, but showvminfo only when state_watch calls for it (a sign of
  // change, the program's own command, an unreadable log, the safety net).
  void watch_vm_state(bool log_state);
  // The pieces of a look. check_vm_process logs a VM process that is gone
  // and says so; query_vm_state runs showvminfo and sets the flags.
  bool check_vm_process();
  void query_vm_state(bool log_state);
  // 0, or -148 when the VM did not power off; the VM process (vm_pid) is
  // then ended with SIGTERM, and SIGKILL 5 s later, so that it does not
  // outlive the task. The wait for the power-off stops at the command
  // watch's cut-off too.
  int poweroff();
  // Ends the process vm_pid names, when it is alive: SIGTERM, then SIGKILL
  // when it has not ended within 5 s; at most about 10 s.
  void end_vm_process();
  int pause();
  int resume();
  int create_snapshot(double elapsed_time);
  int delete_stale_snapshots(bool delete_all);
  int restore_snapshot();
  void lower_process_priority();
  void restore_process_priority();

  // ---- Throttles and traffic counters (throttles.cc) ----

  // Plugs or unplugs the first adapter's cable: through the VM's settings,
  // or through its console while online (a running VM's settings are
  // locked). network_suspended follows the request whatever the result.
  int set_network_access(bool enabled);
  // kilobytes 0 means no limit.
  int set_network_throttle(int kilobytes);
  int set_cpu_throttle(int percent);
  // Sum of the byte counters of the VM's network devices; bytes is left
  // untouched on failure.
  int get_network_bytes_received(double& bytes);
  int get_network_bytes_sent(double& bytes);
  // CPU seconds of vm_pid and its descendants; never decreases.
  double measure_vm_cpu_time();

  // ---- Fields, in declaration order ----

  std::string virtualbox_home_directory;  // holds VBoxSVC.log
  std::string virtualbox_version;         // "--version" output, CR and LF removed
  VBOX_PROFILE profile;                   // what that version accepts and prints
  std::unique_ptr<FloppyIO> floppy;       // made by create_vm
  std::string vm_log;                     // end of the VM log as last read by poll
  GUEST_LOG_TIME last_guest_log_time;     // newest guest log line echoed
  // The echo's allowance (kGuestLogEchoLines per kGuestLogEchoWindow):
  // when the window began (wall time), lines echoed in it, lines passed over.
  double guest_log_window_start = 0;
  int guest_log_window_lines = 0;
  int guest_log_lines_skipped = 0;
  std::string vm_master_name;             // the VM's name and its folder's name
  std::string vm_master_description;
  std::string vm_name;                    // name or UUID that commands address
  std::string vm_cpu_count;               // decimal text
  std::string memory_size_mb;             // job setting, passed on as written
  std::string image_filename;             // disk image in the slot directory
  std::string floppy_image_filename;      // floppy image in the slot directory
  double current_cpu_time = 0;
  // The elapsed time of the last snapshot create_snapshot took, -1 while
  // none was: a take that completed stays a checkpoint even when the
  // pruning after it was cut short for a request.
  double snapshot_taken_at = -1;
  bool suspended = false;
  bool network_suspended = false;
  bool online = false;
  bool saving = false;
  bool restoring = false;
  bool crashed = false;
  // In guru meditation: neither online nor gone, its process still holds
  // the VM's session.
  bool stuck = false;
  bool enable_vorn_dataformat = false;
  bool register_only = false;
  int rd_host_port = 0;
  bool headless = true;
  std::string os_name;
  std::string vm_disk_controller_type = "ide";
  std::string vm_disk_controller_model = "PIIX4";
  bool enable_network = false;
  bool enable_shared_directory = false;
  bool enable_floppyio = false;
  bool enable_remotedesktop = false;
  double job_duration = 0;  // seconds; 0 means no fixed length
  std::string fraction_done_filename;
  int pf_host_port = 0;
  int pf_guest_port = 0;
  // Network cap in KB/s from the preferences known at start-up (0: none);
  // given to the adapter when the VM is created on a VirtualBox without
  // bandwidth groups, where a running VM's adapter speed cannot change.
  int network_throttle_at_creation = 0;
  double minimum_checkpoint_interval = 600;  // seconds
  std::vector<std::string> copy_to_shared;
  std::vector<std::string> trickle_trigger_files;
  std::string completion_trigger_file;
  int vm_pid = 0;
  // The note that a running VM's adapter speed cannot change was logged.
  bool adapter_speed_note_logged = false;
  // Where the slot's copies of the VM and service logs stand, so that a
  // refresh appends only what the logs gained since the last one.
  GROWING_COPY vm_log_copy;
  GROWING_COPY system_log_copy;
  // When the loop's looks query the state, and why the last one did.
  STATE_WATCH state_watch;
  STATE_QUERY_REASON last_query_reason = STATE_QUERY_REASON::NONE;
};

#endif  // CORVANE_VBOX_VBOX_MACHINE_H_
