// A VM port for driver tests: it owns a VBOX_MACHINE whose fields the test
// and the scripted operations change, answers every operation from fields
// the test sets, and records the name of every operation called, in order.
#ifndef CORVANE_TESTLIB_FAKE_VM_PORT_H_
#define CORVANE_TESTLIB_FAKE_VM_PORT_H_

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "driver/vm_port.h"

struct FAKE_VM_PORT : VM_PORT {
  VBOX_MACHINE& machine() override { return vm; }

  int initialize() override {
    calls.push_back("initialize");
    vm.use_version_output(version);
    return initialize_result;
  }
  bool check_host_info(std::string& message) override {
    calls.push_back("check_host_info");
    message = host_info_message;
    return host_info_ok;
  }
  bool check_kvm_host(std::string& reason) override {
    calls.push_back("check_kvm_host");
    reason = kvm_reason;
    return kvm_reason.empty();
  }
  int run(bool restore) override {
    calls.push_back(restore ? "run restore" : "run");
    if (on_run) on_run(vm);
    if (run_result == 0) vm.vm_pid = run_pid;
    return run_result;
  }
  void poll(bool log_state) override {
    calls.push_back(log_state ? "poll log" : "poll");
    ++polls;
    if (on_poll) on_poll(vm);
  }
  // The loop's look: scripted like a poll (on_poll), recorded apart.
  void watch_vm_state(bool log_state) override {
    calls.push_back(log_state ? "watch log" : "watch");
    ++polls;
    if (on_poll) on_poll(vm);
  }
  void refresh_vm_log() override {
    calls.push_back("refresh_vm_log");
    if (on_refresh_vm_log) on_refresh_vm_log(*this);
  }
  int poweroff() override {
    calls.push_back("poweroff");
    if (on_poweroff) on_poweroff();
    vm.online = false;
    return 0;
  }
  int pause() override {
    calls.push_back("pause");
    if (on_pause_or_resume) on_pause_or_resume();
    if (pause_result == 0) vm.suspended = true;
    return pause_result;
  }
  int resume() override {
    calls.push_back("resume");
    if (on_pause_or_resume) on_pause_or_resume();
    if (resume_result == 0) vm.suspended = false;
    return resume_result;
  }
  int create_snapshot(double elapsed_time) override {
    calls.push_back("create_snapshot");
    snapshots.push_back(elapsed_time);
    vm.snapshot_taken_at = snapshot_result == 0 || take_completes ? elapsed_time : -1;
    if (on_snapshot) on_snapshot();
    return snapshot_result;
  }
  void tear_down() override {
    calls.push_back("tear_down");
    vm.online = false;
  }
  int remove_unusable_vm() override {
    calls.push_back("remove_unusable_vm");
    return 0;
  }
  void report_vm_logs(bool include_logs) override {
    calls.push_back(include_logs ? "report_vm_logs logs" : "report_vm_logs");
  }
  int collect_vm_exit_status(int& status) override {
    calls.push_back("collect_vm_exit_status");
    status = exit_status;
    return 0;
  }
  bool is_guest_out_of_memory() override { return guest_out_of_memory; }
  bool is_host_out_of_memory() override {
    if (on_pause_or_resume) on_pause_or_resume();
    return host_out_of_memory;
  }
  bool is_vm_extensions_unsupported() override { return extensions_unsupported; }
  bool is_vm_extensions_in_use() override { return extensions_in_use; }
  bool is_vm_extensions_disabled() override { return extensions_disabled; }
  std::string vm_extensions_in_use_advice() override { return extensions_advice; }
  bool is_kernel_driver_unusable() override { return kernel_driver_unusable; }
  void confirm_remote_desktop() override {
    calls.push_back("confirm_remote_desktop");
    if (remote_desktop_unavailable) vm.rd_host_port = 0;
  }
  bool is_session_lock_error(int code) override { return code == kVboxSessionLocked; }
  void lower_process_priority() override { calls.push_back("lower_process_priority"); }
  void restore_process_priority() override { calls.push_back("restore_process_priority"); }
  int set_network_access(bool enabled) override {
    calls.push_back(enabled ? "set_network_access on" : "set_network_access off");
    vm.network_suspended = !enabled;
    return 0;
  }
  int set_network_throttle(int kilobytes) override {
    calls.push_back("set_network_throttle " + std::to_string(kilobytes));
    return 0;
  }
  int set_cpu_throttle(int percent) override {
    calls.push_back("set_cpu_throttle " + std::to_string(percent));
    return 0;
  }
  int get_network_bytes_sent(double& bytes) override {
    calls.push_back("get_network_bytes_sent");
    if (bytes_result == 0) bytes = bytes_sent;
    return bytes_result;
  }
  int get_network_bytes_received(double& bytes) override {
    calls.push_back("get_network_bytes_received");
    if (bytes_result == 0) bytes = bytes_received;
    return bytes_result;
  }
  double measure_vm_cpu_time() override {
    calls.push_back("measure_vm_cpu_time");
    return vm_cpu_time;
  }
  int write_floppy(const std::string& text) override {
    calls.push_back("write_floppy");
    floppy_texts.push_back(text);
    return 0;
  }

  // How many calls were the named operation (whole names, as recorded).
  int count(const std::string& name) const {
    return static_cast<int>(std::count(calls.begin(), calls.end(), name));
  }
  // Forgets the calls so far.
  void clear_calls() { calls.clear(); }

  VBOX_MACHINE vm;

  // Set by the test.
  std::string version = "4.3.12";
  int initialize_result = 0;
  bool host_info_ok = true;
  std::string host_info_message;
  // Non-empty: the host's KVM refuses, with this advice.
  std::string kvm_reason;
  std::string extensions_advice;
  bool kernel_driver_unusable = false;
  bool remote_desktop_unavailable = false;
  int run_result = 0;
  int run_pid = 4321;
  std::function<void(VBOX_MACHINE&)> on_poll;
  std::function<void(VBOX_MACHINE&)> on_run;  // sees the machine as run gets it
  std::function<void()> on_snapshot;  // runs while the snapshot is taken
  std::function<void()> on_poweroff;  // runs while the VM is powered off
  // Runs while the VM is paused or resumed, or its log is searched for the
  // host's lack of memory: a request arriving in those steps.
  std::function<void()> on_pause_or_resume;
  std::function<void(FAKE_VM_PORT&)> on_refresh_vm_log;
  int pause_result = 0;
  int resume_result = 0;
  int snapshot_result = 0;
  // The take completed although snapshot_result fails (the pruning after it
  // failed or was cut short).
  bool take_completes = false;
  int exit_status = 0;
  bool guest_out_of_memory = false;
  bool host_out_of_memory = false;
  bool extensions_unsupported = false;
  bool extensions_in_use = false;
  bool extensions_disabled = false;
  double vm_cpu_time = 0;
  int bytes_result = 0;
  double bytes_sent = 0;
  double bytes_received = 0;

  // Recorded.
  std::vector<std::string> calls;
  int polls = 0;
  std::vector<double> snapshots;
  std::vector<std::string> floppy_texts;
};

#endif  // CORVANE_TESTLIB_FAKE_VM_PORT_H_
