// The seam over the VM controller operations the driver calls. The driver
// reads the controller's fields (names, job settings, state flags) straight
// from machine(); every operation that runs VBoxManage or touches the VM's
// process goes through this interface, so the start-up and the loop can be
// driven pass by pass in tests (testlib/fake_vm_port.h). The real port
// forwards to VBOX_MACHINE; results are the controller's own.
#ifndef CORVANE_DRIVER_VM_PORT_H_
#define CORVANE_DRIVER_VM_PORT_H_

#include <string>

#include "vbox/vbox_machine.h"

struct VM_PORT {
  virtual ~VM_PORT() = default;
  virtual VBOX_MACHINE& machine() = 0;

  virtual int initialize() = 0;
  virtual bool check_host_info(std::string& message) = 0;
  // False when the host's KVM keeps this VirtualBox from starting any VM;
  // reason then holds the advice (VBOX_MACHINE::check_kvm_host).
  virtual bool check_kvm_host(std::string& reason) = 0;
  virtual int run(bool restore) = 0;
  virtual void poll(bool log_state) = 0;
  // The loop's look on each pass: showvminfo only on a sign of change
  // (VBOX_MACHINE::watch_vm_state).
  virtual void watch_vm_state(bool log_state) = 0;
  // Reads the VM's log for a failure judged after the VM is gone: what it
  // gained, then the whole log (VBOX_MACHINE::read_whole_vm_log), so the
  // recognisers see what a failed power-up or a stopped VM wrote anywhere
  // in it.
  virtual void refresh_vm_log() = 0;
  virtual int poweroff() = 0;
  virtual int pause() = 0;
  virtual int resume() = 0;
  virtual int create_snapshot(double elapsed_time) = 0;
  virtual void tear_down() = 0;
  // Removes a VM whose creation was cut short, keeping the job's disk
  // (VBOX_MACHINE::remove_unusable_vm); on the way out of the task.
  virtual int remove_unusable_vm() = 0;
  virtual void report_vm_logs(bool include_logs) = 0;
  virtual int collect_vm_exit_status(int& status) = 0;
  virtual bool is_guest_out_of_memory() = 0;
  virtual bool is_host_out_of_memory() = 0;
  virtual bool is_vm_extensions_unsupported() = 0;
  virtual bool is_vm_extensions_in_use() = 0;
  virtual bool is_vm_extensions_disabled() = 0;
  // After is_vm_extensions_in_use: what to do, for this VirtualBox and host.
  virtual std::string vm_extensions_in_use_advice() = 0;
  virtual bool is_kernel_driver_unusable() = 0;
  // After the VM came up, before its addresses are published.
  virtual void confirm_remote_desktop() = 0;
  virtual bool is_session_lock_error(int code) = 0;
  virtual void lower_process_priority() = 0;
  virtual void restore_process_priority() = 0;
  virtual int set_network_access(bool enabled) = 0;
  virtual int set_network_throttle(int kilobytes) = 0;
  virtual int set_cpu_throttle(int percent) = 0;
  virtual int get_network_bytes_sent(double& bytes) = 0;
  virtual int get_network_bytes_received(double& bytes) = 0;
  virtual double measure_vm_cpu_time() = 0;
  virtual int write_floppy(const std::string& text) = 0;
};

// Forwards every operation to one VBOX_MACHINE, which the caller owns.
struct VBOX_MACHINE_PORT : VM_PORT {
  explicit VBOX_MACHINE_PORT(VBOX_MACHINE& controller) : vm(controller) {}
  VBOX_MACHINE& machine() override { return vm; }

  int initialize() override;
  bool check_host_info(std::string& message) override;
  bool check_kvm_host(std::string& reason) override;
  int run(bool restore) override;
  void poll(bool log_state) override;
  void watch_vm_state(bool log_state) override;
  void refresh_vm_log() override;
  int poweroff() override;
  int pause() override;
  int resume() override;
  int create_snapshot(double elapsed_time) override;
  void tear_down() override;
  int remove_unusable_vm() override;
  void report_vm_logs(bool include_logs) override;
  int collect_vm_exit_status(int& status) override;
  bool is_guest_out_of_memory() override;
  bool is_host_out_of_memory() override;
  bool is_vm_extensions_unsupported() override;
  bool is_vm_extensions_in_use() override;
  bool is_vm_extensions_disabled() override;
  std::string vm_extensions_in_use_advice() override;
  bool is_kernel_driver_unusable() override;
  void confirm_remote_desktop() override;
  bool is_session_lock_error(int code) override;
  void lower_process_priority() override;
  void restore_process_priority() override;
  int set_network_access(bool enabled) override;
  int set_network_throttle(int kilobytes) override;
  int set_cpu_throttle(int percent) override;
  int get_network_bytes_sent(double& bytes) override;
  int get_network_bytes_received(double& bytes) override;
  double measure_vm_cpu_time() override;
  int write_floppy(const std::string& text) override;

  VBOX_MACHINE& vm;
};

#endif  // CORVANE_DRIVER_VM_PORT_H_
