// The VM port over QEMU: every operation goes to one QEMU_MACHINE, which
// keeps its fields in the same VBOX_MACHINE the driver reads.
#ifndef CORVANE_DRIVER_QEMU_PORT_H_
#define CORVANE_DRIVER_QEMU_PORT_H_

#include <string>

#include "driver/vm_port.h"
#include "qemu/qemu_machine.h"

// Adapts one QEMU_MACHINE to the VM_PORT interface, mostly by forwarding to q, with fixed answers
// to questions that concern VirtualBox alone. poweroff(), tear_down() and remove_unusable_vm()
// call task_ending() before they act on q. A KVM failure is reported through
// is_vm_extensions_disabled(), not by check_kvm_host().
struct QEMU_MACHINE_PORT : VM_PORT {
  explicit QEMU_MACHINE_PORT(QEMU_MACHINE& controller) : q(controller) {}
  VBOX_MACHINE& machine() override { return q.vm; }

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
  // Found by searching vm_log for "Cannot allocate memory", so it depends on that text having
  // reached the log.
  bool is_host_out_of_memory() override;
  bool is_vm_extensions_unsupported() override;
  bool is_vm_extensions_in_use() override;
  bool is_vm_extensions_disabled() override;
  bool is_session_lock_error(int code) override;
  std::string vm_extensions_in_use_advice() override;
  bool is_kernel_driver_unusable() override;
  void confirm_remote_desktop() override;
  void lower_process_priority() override;
  void restore_process_priority() override;
  int set_network_access(bool enabled) override;
  int set_network_throttle(int kilobytes) override;
  int set_cpu_throttle(int percent) override;
  int get_network_bytes_sent(double& bytes) override;
  int get_network_bytes_received(double& bytes) override;
  double measure_vm_cpu_time() override;
  int write_floppy(const std::string& text) override;

  // Not owned. HYPERVISOR_PORT fills its program, accel and allow_tcg before calling initialize().
  QEMU_MACHINE& q;
  // Shared by both byte counters, since the received one calls the sent one, so the note appears
  // once per port.
  bool traffic_note_logged = false;
};

#endif  // CORVANE_DRIVER_QEMU_PORT_H_
