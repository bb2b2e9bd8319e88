// The VM port the program runs with: the one of the hypervisor chosen
// (driver/hypervisor_choice.h), decided when the port is initialised, which
// is the first thing start-up asks of it. Every later operation goes to
// that port.
#ifndef CORVANE_DRIVER_HYPERVISOR_PORT_H_
#define CORVANE_DRIVER_HYPERVISOR_PORT_H_

#include <string>

#include "driver/hypervisor_choice.h"
#include "driver/qemu_port.h"
#include "driver/vm_port.h"

// Forwards VM operations through the chosen pointer to one of two ports, so callers hold a single
// VM_PORT whichever hypervisor runs the job. Construction only stores references and points chosen
// at the VirtualBox port; initialize() makes the decision and may move the pointer to QEMU.
// check_host_info() consults the stored decision first and asks the chosen port only if that
// decision is usable. An operation called before initialize() goes to VirtualBox even where QEMU
// is wanted.
struct HYPERVISOR_PORT : VM_PORT {
  // Both ports and the host look are held by reference, so they must outlive this object.
  HYPERVISOR_PORT(HYPERVISOR wanted_hypervisor, VM_PORT& vbox_port, QEMU_MACHINE_PORT& qemu_port, HOST_LOOK& look)
      : wanted(wanted_hypervisor), vbox(vbox_port), qemu(qemu_port), host(look), chosen(&vbox_port) {}
  // main builds both ports over one VBOX_MACHINE, so settings the command line put there apply
  // whichever port is chosen.
  VBOX_MACHINE& machine() override { return chosen->machine(); }

  // Decides, logs the decision and why, then initialises the chosen port.
  int initialize() override;
  // Without a usable hypervisor: false, with the advice logged.
  bool check_host_info(std::string& message) override;
  // With QEMU chosen this clears reason and returns true without looking at the host.
  bool check_kvm_host(std::string& reason) override { return chosen->check_kvm_host(reason); }
  int run(bool restore) override { return chosen->run(restore); }
  void poll(bool log_state) override { chosen->poll(log_state); }
  void watch_vm_state(bool log_state) override { chosen->watch_vm_state(log_state); }
  void refresh_vm_log() override { chosen->refresh_vm_log(); }
  int poweroff() override { return chosen->poweroff(); }
  int pause() override { return chosen->pause(); }
  int resume() override { return chosen->resume(); }
  int create_snapshot(double elapsed_time) override { return chosen->create_snapshot(elapsed_time); }
  void tear_down() override { chosen->tear_down(); }
  int remove_unusable_vm() override { return chosen->remove_unusable_vm(); }
  void report_vm_logs(bool include_logs) override { chosen->report_vm_logs(include_logs); }
  int collect_vm_exit_status(int& status) override { return chosen->collect_vm_exit_status(status); }
  bool is_guest_out_of_memory() override { return chosen->is_guest_out_of_memory(); }
  bool is_host_out_of_memory() override { return chosen->is_host_out_of_memory(); }
  bool is_vm_extensions_unsupported() override { return chosen->is_vm_extensions_unsupported(); }
  bool is_vm_extensions_in_use() override { return chosen->is_vm_extensions_in_use(); }
  bool is_vm_extensions_disabled() override { return chosen->is_vm_extensions_disabled(); }
  bool is_session_lock_error(int code) override { return chosen->is_session_lock_error(code); }
  std::string vm_extensions_in_use_advice() override { return chosen->vm_extensions_in_use_advice(); }
  bool is_kernel_driver_unusable() override { return chosen->is_kernel_driver_unusable(); }
  void confirm_remote_desktop() override { chosen->confirm_remote_desktop(); }
  void lower_process_priority() override { chosen->lower_process_priority(); }
  void restore_process_priority() override { chosen->restore_process_priority(); }
  int set_network_access(bool enabled) override { return chosen->set_network_access(enabled); }
  int set_network_throttle(int kilobytes) override { return chosen->set_network_throttle(kilobytes); }
  int set_cpu_throttle(int percent) override { return chosen->set_cpu_throttle(percent); }
  // With QEMU chosen this returns ERR_NOT_FOUND and leaves bytes untouched, so test the result
  // before using the value.
  int get_network_bytes_sent(double& bytes) override { return chosen->get_network_bytes_sent(bytes); }
  int get_network_bytes_received(double& bytes) override { return chosen->get_network_bytes_received(bytes); }
  double measure_vm_cpu_time() override { return chosen->measure_vm_cpu_time(); }
  int write_floppy(const std::string& text) override { return chosen->write_floppy(text); }

  HYPERVISOR wanted;
  VM_PORT& vbox;
  // Held as the concrete type because initialize() writes program, accel and allow_tcg into its q.
  QEMU_MACHINE_PORT& qemu;
  HOST_LOOK& host;
  // Not owned and never null: it points at vbox or at qemu.
  VM_PORT* chosen;
  // Before initialize() this holds its defaults, usable and not QEMU, which agree with the initial
  // value of chosen.
  HYPERVISOR_DECISION decision;
};

#endif  // CORVANE_DRIVER_HYPERVISOR_PORT_H_
