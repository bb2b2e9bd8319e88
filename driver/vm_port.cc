// The VM port that forwards to the controller.
#include "driver/vm_port.h"

#include "driver/requests.h"

// Hands each operation of the port to the controller behind the reference vm and returns its
// result unchanged, adding no checks or retries. Three operations do more: poweroff, tear_down and
// remove_unusable_vm first call task_ending(), so that the rest of the driver knows the task is on
// its way out before the controller starts work. A new operation that belongs to the way out needs
// the same call.
int VBOX_MACHINE_PORT::initialize() { return vm.initialize(); }
bool VBOX_MACHINE_PORT::check_host_info(std::string& message) { return vm.check_host_info(message); }
bool VBOX_MACHINE_PORT::check_kvm_host(std::string& reason) { return vm.check_kvm_host(reason); }
int VBOX_MACHINE_PORT::run(bool restore) { return vm.run(restore); }
void VBOX_MACHINE_PORT::poll(bool log_state) { vm.poll(log_state); }
void VBOX_MACHINE_PORT::watch_vm_state(bool log_state) { vm.watch_vm_state(log_state); }
// The one forwarder whose target has another name: it reads the whole log, not just the newest
// part.
void VBOX_MACHINE_PORT::refresh_vm_log() { vm.read_whole_vm_log(); }
// Both are called only on the way out of the task: a request that comes
// meanwhile then bounds the rest of the way rather than cutting it short.
int VBOX_MACHINE_PORT::poweroff() {
  // Must come before the controller call: marked afterwards, a request arriving during the
  // power-off would still be treated as one in mid-task.
  task_ending();
  return vm.poweroff();
}
// No task_ending() here: a paused task is meant to go on.
int VBOX_MACHINE_PORT::pause() { return vm.pause(); }
int VBOX_MACHINE_PORT::resume() { return vm.resume(); }
int VBOX_MACHINE_PORT::create_snapshot(double elapsed_time) { return vm.create_snapshot(elapsed_time); }
void VBOX_MACHINE_PORT::tear_down() {
  // watch_completion_trigger gets here once the grace period is over, so the ending is marked
  // before the logs are reported.
  task_ending();
  vm.tear_down();
}
int VBOX_MACHINE_PORT::remove_unusable_vm() {
  // Marked whatever the removal returns; a failed removal does not take it back.
  task_ending();
  return vm.remove_unusable_vm();
}
void VBOX_MACHINE_PORT::report_vm_logs(bool include_logs) { vm.report_vm_logs(include_logs); }
int VBOX_MACHINE_PORT::collect_vm_exit_status(int& status) { return vm.collect_vm_exit_status(status); }
bool VBOX_MACHINE_PORT::is_guest_out_of_memory() { return vm.is_guest_out_of_memory(); }
bool VBOX_MACHINE_PORT::is_host_out_of_memory() { return vm.is_host_out_of_memory(); }
bool VBOX_MACHINE_PORT::is_vm_extensions_unsupported() { return vm.is_vm_extensions_unsupported(); }
bool VBOX_MACHINE_PORT::is_vm_extensions_in_use() { return vm.is_vm_extensions_in_use(); }
bool VBOX_MACHINE_PORT::is_vm_extensions_disabled() { return vm.is_vm_extensions_disabled(); }
std::string VBOX_MACHINE_PORT::vm_extensions_in_use_advice() { return vm.vm_extensions_in_use_advice(); }
bool VBOX_MACHINE_PORT::is_kernel_driver_unusable() { return vm.is_kernel_driver_unusable(); }
void VBOX_MACHINE_PORT::confirm_remote_desktop() { vm.confirm_remote_desktop(); }
bool VBOX_MACHINE_PORT::is_session_lock_error(int code) { return vm.is_session_lock_error(code); }
void VBOX_MACHINE_PORT::lower_process_priority() { vm.lower_process_priority(); }
void VBOX_MACHINE_PORT::restore_process_priority() { vm.restore_process_priority(); }
int VBOX_MACHINE_PORT::set_network_access(bool enabled) { return vm.set_network_access(enabled); }
int VBOX_MACHINE_PORT::set_network_throttle(int kilobytes) { return vm.set_network_throttle(kilobytes); }
int VBOX_MACHINE_PORT::set_cpu_throttle(int percent) { return vm.set_cpu_throttle(percent); }
// The count comes back through bytes; the return value is the controller's result code.
int VBOX_MACHINE_PORT::get_network_bytes_sent(double& bytes) { return vm.get_network_bytes_sent(bytes); }
int VBOX_MACHINE_PORT::get_network_bytes_received(double& bytes) {
  return vm.get_network_bytes_received(bytes);
}
double VBOX_MACHINE_PORT::measure_vm_cpu_time() { return vm.measure_vm_cpu_time(); }
int VBOX_MACHINE_PORT::write_floppy(const std::string& text) { return vm.write_floppy(text); }
