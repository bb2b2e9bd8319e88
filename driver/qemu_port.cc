// The VM port that forwards to the QEMU controller.
#include "driver/qemu_port.h"

#include "driver/requests.h"
#include "support/error_codes.h"
#include "support/timestamp_prefix.h"

int QEMU_MACHINE_PORT::initialize() { return q.initialize(); }
bool QEMU_MACHINE_PORT::check_host_info(std::string& message) {
  (void)message;
  return true;
}
// The host's KVM decides VirtualBox's start; QEMU's KVM is judged by the
// guest's start (QEMU_MACHINE::run).
bool QEMU_MACHINE_PORT::check_kvm_host(std::string& reason) {
  reason.clear();
  return true;
}
int QEMU_MACHINE_PORT::run(bool restore) { return q.run(restore); }
void QEMU_MACHINE_PORT::poll(bool log_state) { q.poll(log_state); }
// Events and the console are read without a process per look: the full
// look and the loop's look are the same.
void QEMU_MACHINE_PORT::watch_vm_state(bool log_state) { q.poll(log_state); }
void QEMU_MACHINE_PORT::refresh_vm_log() {}
int QEMU_MACHINE_PORT::poweroff() {
  task_ending();
  return q.poweroff();
}
int QEMU_MACHINE_PORT::pause() { return q.pause(); }
int QEMU_MACHINE_PORT::resume() { return q.resume(); }
int QEMU_MACHINE_PORT::create_snapshot(double elapsed_time) { return q.create_snapshot(elapsed_time); }
void QEMU_MACHINE_PORT::tear_down() {
  task_ending();
  q.tear_down();
}
// Nothing is registered under QEMU: a start cut short leaves at most a
// QEMU to end, and the disk files, which the next start uses.
int QEMU_MACHINE_PORT::remove_unusable_vm() {
  task_ending();
  return q.poweroff();
}
void QEMU_MACHINE_PORT::report_vm_logs(bool include_logs) { q.report_vm_logs(include_logs); }
int QEMU_MACHINE_PORT::collect_vm_exit_status(int& status) { return q.collect_vm_exit_status(status); }
bool QEMU_MACHINE_PORT::is_guest_out_of_memory() { return q.vm.is_guest_out_of_memory(); }
bool QEMU_MACHINE_PORT::is_host_out_of_memory() {
  return q.vm.vm_log.find("Cannot allocate memory") != std::string::npos;
}
bool QEMU_MACHINE_PORT::is_vm_extensions_unsupported() { return false; }
bool QEMU_MACHINE_PORT::is_vm_extensions_in_use() { return false; }
bool QEMU_MACHINE_PORT::is_vm_extensions_disabled() { return q.kvm_failed(); }
bool QEMU_MACHINE_PORT::is_session_lock_error(int code) {
  (void)code;
  return false;
}
std::string QEMU_MACHINE_PORT::vm_extensions_in_use_advice() { return ""; }
bool QEMU_MACHINE_PORT::is_kernel_driver_unusable() { return false; }
// VNC is QEMU's own: there is no extension pack to confirm.
void QEMU_MACHINE_PORT::confirm_remote_desktop() {}
void QEMU_MACHINE_PORT::lower_process_priority() { q.lower_process_priority(); }
void QEMU_MACHINE_PORT::restore_process_priority() { q.restore_process_priority(); }
int QEMU_MACHINE_PORT::set_network_access(bool enabled) { return q.set_network_access(enabled); }
int QEMU_MACHINE_PORT::set_network_throttle(int kilobytes) { return q.set_network_throttle(kilobytes); }
int QEMU_MACHINE_PORT::set_cpu_throttle(int percent) { return q.set_cpu_throttle(percent); }
// User networking counts no bytes: the daily transfer limit cannot be
// followed, which the log says once.
int QEMU_MACHINE_PORT::get_network_bytes_sent(double& bytes) {
  (void)bytes;
  if (!traffic_note_logged) {
    traffic_note_logged = true;
    log_line("NOTE: QEMU's user networking counts no traffic; the transfer limit cannot be followed.\n");
  }
  return ERR_NOT_FOUND;
}
int QEMU_MACHINE_PORT::get_network_bytes_received(double& bytes) { return get_network_bytes_sent(bytes); }
double QEMU_MACHINE_PORT::measure_vm_cpu_time() { return q.measure_vm_cpu_time(); }
int QEMU_MACHINE_PORT::write_floppy(const std::string& text) { return q.vm.write_floppy(text); }
