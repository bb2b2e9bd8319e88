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
#include "vbox/vm_log_scan.h"
#include "vbox/version_profile.h"
#include "vbox/vm_process.h"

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
// A failure judged after the VM is gone is looked for in the whole VM log
// too, but in no more than its last this many bytes: real logs run to a
// few hundred KB, dumps and all, while a guest can make its log grow
// without end. Read a chunk at a time, so memory stays small either way.
constexpr size_t kWholeVmLogReadSize = 8 * 1024 * 1024;

// A guest that writes its log quickly must not fill the program's log:
// guest lines are echoed at most this many per window of seconds.
constexpr int kGuestLogEchoLines = 60;
constexpr double kGuestLogEchoWindow = 60;

// Readers of "snapshot list" output: the current snapshot's name (false
// when no line carries the mark), whether a snapshot of that name is
// listed, and the elapsed seconds a checkpoint snapshot's name
// ("tarvo_<seconds>") carries, -1 for any other name.
bool snapshot_list_current(const std::string& list, std::string& name);
bool snapshot_list_has(const std::string& list, const std::string& name);
double snapshot_name_elapsed_time(const std::string& name);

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
  // result from the text printed and the exit status (vbox/vbm_output.h:
  // the error block's code, or kVboxFailedWithoutCode for an exit status
  // other than 0 without one), 0x800706BA when the text says
  // "RPC_S_SERVER_UNAVAILABLE", -108 when VBoxManage cannot be started, 0
  // otherwise. Retries the session-lock and service-unreachable results
  // (any failure with retry_failures) up to 5 times with growing pauses, traces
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
  // message receives the reason. The kernel-driver warning is known in
  // Oracle's, Debian's and Ubuntu's, and RPM Fusion's words; the reason is
  // then the packager's remedy.
  bool check_host_info(std::string& message);
  // The remote-desktop extension pack is installed.
  bool has_extension_pack();
  // Whether the VM gets a remote desktop: from the extension pack, or from
  // VirtualBox itself where the profile says the server is built in. Runs
  // "list extpacks" once and logs in one line a missing pack where one is
  // needed, or a pack older than VirtualBox (a NOTE; where the pack would
  // bring the server, it is then not used).
  bool remote_desktop_offered();
  // Reads the host's KVM state (vbox/kvm_host.h, under CORVANE_HOST_ROOT)
  // and decides for this VirtualBox; false when no VM can start there, with
  // reason receiving the advice (one line, no prefix, no line end).
  bool check_kvm_host(std::string& reason);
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
  // read_vm_log into vm_log with tail, and what the log told since the
  // last call (vbox/state_watch.h). Every refresh of the VM log's copy
  // (by any reader but get_process_id, whose bytes the next one examines)
  // feeds what it gained to vm_log_scan; a change found there waits for
  // this call to take it.
  VM_LOG_SIGNS read_vm_log_and_signs();
  // For a failure judged after the VM is gone: read_vm_log into vm_log
  // with tail, then the whole copy (its last kWholeVmLogReadSize bytes
  // when longer, from a line start, and its last line even without a line
  // end; of the copy the last start found, only what came after that) is
  // examined once more, its failure signs added to vm_log_scan's.
  void read_whole_vm_log();
  // Called by start before the VM is started: the failure signs found so
  // far are forgotten, and where the copy stands is kept for
  // read_whole_vm_log.
  void mark_vm_log_start();
  // Failures VirtualBox wrote in the VM log since it was last begun anew
  // or the VM last started, as vm_log_scan found them (never in a line
  // the guest wrote).
  bool is_guest_out_of_memory();
  bool is_host_out_of_memory();
  bool is_vm_extensions_unsupported();
  bool is_vm_extensions_in_use();
  bool is_vm_extensions_disabled();
  // The status name of another hypervisor holding the extensions, from the
  // last startvm's output or the VM log's "Power up failed" line; empty
  // when there is none. is_vm_extensions_in_use is true for each of them.
  std::string vm_extensions_in_use_status();
  // For a start that failed so: the advice for this VirtualBox and the
  // host as it is now (vbox/kvm_host.h).
  std::string vm_extensions_in_use_advice();
  // The VirtualBox kernel modules do not fit this VirtualBox or kernel
  // (a missing support-driver symbol, the driver not installed or not
  // accessible), in the last startvm's output or the VM log.
  bool is_kernel_driver_unusable();
  // After the VM came up: when its log says the remote-desktop server is
  // not available, forgets the remote-desktop port (so that none is
  // published) and logs that in one line.
  void confirm_remote_desktop();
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
  // Compares the VM's machine-readable information (showvminfo
  // --machinereadable) with what create_vm makes of this job: the disk on
  // the hard disk controller (the image, or a differencing image of it in
  // the VM's snapshot folder), the floppy, the shared folder, the first
  // network adapter with its port-forward rule, and the memory, CPU count,
  // chipset and boot settings. True when it matches; otherwise reason
  // receives the first difference found.
  bool vm_matches_job(const std::string& info, std::string& reason);
  // Removes a VM of this slot that cannot be used, keeping the job's disk
  // and floppy images: deregister_vm without deleting media, then the VM's
  // settings files, so that create_vm can make the VM afresh under its
  // name. Always 0.
  int remove_unusable_vm();
  // Opens the floppy channel on floppy_image_filename, made afresh; a link
  // or another file at the name is replaced first, as at every slot file.
  // 0, or -105 when the image cannot be made (logged).
  int open_floppy_image();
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

  // Brings the VM up: registers or creates it, makes a registered VM that
  // does not match the job afresh (vm_matches_job; the log says why), powers
  // off one left running, restores the checkpoint's snapshot with restore
  // (not into a VM made afresh in place of one removed), opens the floppy channel when this start
  // has none, and starts it.
  int run(bool restore);
  // startvm, then the VM process's id from its log. A start that says it
  // started but whose log records "Power up failed" (4.x headless) fails
  // with that line's code.
  // Where startvm fails for the remote desktop's provider, the remote
  // desktop is switched off (modifyvm --vrde off, no port to publish) and
  // the VM started once more.
  int start();
  // Before each startvm: forgets the VM process id and notes the VM log
  // that belongs to earlier power-ups.
  void note_power_up();
  // The last start failed because the remote-desktop provider has no
  // server (in startvm's output or the VM log).
  bool remote_desktop_provider_failed();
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
  // Ends the process vm_pid names, when it is alive and is this start's VM
  // process (checked before each signal; one that fails the check is never
  // signalled, with a log line): SIGTERM, then SIGKILL when it has not
  // ended within 5 s; at most 10 s, and once.
  void end_vm_process();
  // Takes vm_pid from the VM log of this process's start of the VM, when
  // that log names one; true when vm_pid is known.
  bool learn_vm_pid();
  // vm_pid passes is_vm_process_of_start (vbox/vm_process.h); when it does
  // not, the log says why.
  bool vm_process_may_be_signalled();
  // The VM log VirtualBox writes for the VM (not the slot's copy).
  std::string vm_log_source_path() const;
  int pause();
  int resume();
  // Pauses the VM, takes the snapshot "tarvo_<whole seconds>", resumes it
  // and prunes the older snapshots. A take counts only when it printed its
  // success (the progress to 100 %, or "Snapshot taken.") and the snapshot
  // list then shows it as the current snapshot: otherwise ERR_EXEC (-148)
  // or ERR_NOT_FOUND (-161), logged, and snapshot_taken_at stays -1.
  int create_snapshot(double elapsed_time);
  int delete_stale_snapshots(bool delete_all);
  // "snapshot list" into output; its result.
  int list_snapshots(std::string& output, bool log_error);
  // The pruning of delete_stale_snapshots over a list already read.
  int delete_snapshots_listed(const std::string& list, bool delete_all);
  // Restores the snapshot the checkpoint names ("tarvo_" and the whole
  // seconds of checkpoint_elapsed_time). When the current snapshot is
  // another one, that is logged: the checkpoint's snapshot is restored by
  // name when it is still there, otherwise the current one, and
  // restored_elapsed_time then receives the elapsed time its name carries
  // (-1 when the name carries none; the checkpoint's times stand).
  int restore_snapshot();
  // For a start that restores nothing (the checkpoint file holds no CPU
  // time): when the current snapshot is a checkpoint's newer than the one
  // the file names, logs it and restores as restore_snapshot does. 0 when
  // there is none; otherwise the restore's result.
  int restore_newer_snapshot();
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
  // The elapsed time of the checkpoint a restart restores (the driver sets
  // it from the checkpoint file before run), and the elapsed time of the
  // snapshot actually restored when it is another one, -1 otherwise.
  double checkpoint_elapsed_time = 0;
  double restored_elapsed_time = -1;
  // run removed a registered VM that did not match the job and made it
  // afresh: it has none of the task's snapshots, so nothing is restored
  // and the job starts from the beginning.
  bool vm_made_afresh = false;
  // What the last is_registered read of the VM (showvminfo output).
  std::string registered_vm_info;
  // run created the VM and a request cut the creation short: the VM is
  // half-made, and is removed on the way out.
  bool creation_cut_short = false;
  // Guest lines are echoed only from the VM log of the VM this process
  // started: the log there before was an earlier run's (its lines were
  // echoed then, and its time stamps are not comparable with the new
  // log's). Set by start; the old log's file, when there was one.
  bool vm_started = false;
  bool earlier_vm_log_known = false;
  uint64_t earlier_vm_log_device = 0;
  uint64_t earlier_vm_log_inode = 0;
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
  // What the last startvm printed, for the recognisers.
  std::string start_output;
  // This process's start of the VM: vm_pid is taken only from the VM log
  // that start wrote, and signalled only while it names that start's
  // process.
  VM_START_RECORD vm_start;
  // A VM process that outlived SIGKILL (stuck in the kernel): ending it is
  // not tried again, so the way out pays its grace once.
  int vm_pid_not_ended = 0;
  // The note that a running VM's adapter speed cannot change was logged.
  bool adapter_speed_note_logged = false;
  // Where the slot's copies of the VM and service logs stand, so that a
  // refresh appends only what the logs gained since the last one.
  GROWING_COPY vm_log_copy;
  GROWING_COPY system_log_copy;
  // What VirtualBox's lines in the VM log showed, every byte examined
  // once; and which copy of the log it follows (vm_log_copy.whole_copies
  // when it last began).
  VM_LOG_SCAN vm_log_scan;
  uint64_t vm_log_scan_copy = 0;
  // The copy (vm_log_copy.whole_copies) and its size when the VM was last
  // started.
  uint64_t vm_log_start_copy = 0;
  int64_t vm_log_start_offset = 0;
  // When the loop's looks query the state, and why the last one did.
  STATE_WATCH state_watch;
  STATE_QUERY_REASON last_query_reason = STATE_QUERY_REASON::NONE;
};

#endif  // CORVANE_VBOX_VBOX_MACHINE_H_
