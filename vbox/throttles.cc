// Caps on the running VM's CPU and network use, its cable, and the traffic
// and CPU figures reported back to the client.
#include <cstdlib>
#include <string>

#include "support/process_table.h"
#include "support/string_util.h"
#include "support/timestamp_prefix.h"
#include "vbox/vbox_machine.h"

namespace {

// Adds up every c="..." counter of a statistics listing. Each value is read
// the way atof reads: its leading number, 0 when there is none.
double sum_counters(const std::string& output) {
  double total = 0;
  std::string number;
  size_t pos = 0;
  while ((pos = text_after_marker(output, "c=\"", '"', number, pos)) != std::string::npos) {
    total += atof(number.c_str());
  }
  return total;
}

}  // namespace

int VBOX_MACHINE::set_network_access(bool enabled) {
  // The flag follows the request even when VirtualBox refuses it, so the
  // driver does not keep asking on every pass.
  network_suspended = !enabled;
  if (enabled) {
    log_line("Enabling network access for VM.\n");
  } else {
    log_line("Disabling network access for VM.\n");
  }
  // A running (or paused) VM's settings are locked by its own session, so
  // modifyvm would only ever fail there; its console plugs the cable
  // instead.
  VBM_COMMAND command;
  if (online) {
    command.fixed("controlvm \"").value(vm_name).fixed("\" ");
    if (enabled) {
      command.fixed("setlinkstate1 on ");
    } else {
      command.fixed("setlinkstate1 off ");
    }
  } else {
    command.fixed("modifyvm \"").value(vm_name).fixed("\" ");
    if (enabled) {
      command.fixed("--cableconnected1 on ");
    } else {
      command.fixed("--cableconnected1 off ");
    }
  }
  std::string output;
  return vbm_popen(command, output, enabled ? "enable network" : "disable network", true, true,
                   true);
}

int VBOX_MACHINE::set_network_throttle(int kilobytes) {
  if (!profile.bandwidth_groups && online) {
    // The adapter's speed is part of the settings a running VM locks:
    // modifyvm could only fail, after every retry. The speed given at
    // creation stays; this is said once.
    if (!adapter_speed_note_logged) {
      log_line("NOTE: This VirtualBox cannot change the network throttle of a running VM; the "
               "throttle set when the VM was created stays.\n");
      adapter_speed_note_logged = true;
    }
    return 0;
  }
  if (kilobytes) {
    log_line("Setting network throttle for VM. (%dKB)\n", kilobytes);
  } else {
    log_line("Setting network throttle for VM. (1024GB)\n");
  }
  VBM_COMMAND command;
  const char* item;
  if (!profile.bandwidth_groups) {
    // Before bandwidth groups the adapter's own speed setting is the cap.
    command.fixed("modifyvm \"").value(vm_name).fixed("\" ").fixed("--nicspeed1 ")
        .value(kilobytes).fixed(" ");
    item = "network throttle";
  } else if (kilobytes) {
    command.fixed("bandwidthctl \"").value(vm_name).fixed("\" ").fixed("set \"")
        .value(vm_name).fixed("_net\" ").fixed("--limit ").value(kilobytes).fixed("K ");
    item = "network throttle (set)";
  } else {
    command.fixed("bandwidthctl \"").value(vm_name).fixed("\" ").fixed("set \"")
        .value(vm_name).fixed("_net\" ").fixed("--limit 1024G ");
    item = "network throttle (set default value)";
  }
  std::string output;
  return vbm_popen(command, output, item, true, true, true);
}

int VBOX_MACHINE::set_cpu_throttle(int percent) {
  log_line("Setting CPU throttle for VM. (%d%%)\n", percent);
  VBM_COMMAND command;
  command.fixed("controlvm \"").value(vm_name).fixed("\" ").fixed("cpuexecutioncap ")
      .value(percent).fixed(" ");
  std::string output;
  return vbm_popen(command, output, "CPU throttle", true, true, true);
}

int VBOX_MACHINE::get_network_bytes_received(double& bytes) {
  VBM_COMMAND command;
  command.fixed("debugvm \"").value(vm_name).fixed("\" ")
      .fixed("statistics --pattern \"/Devices/*/ReceiveBytes\" ");
  std::string output;
  int retval = vbm_popen(command, output, "get bytes received", true, true, true);
  if (retval) return retval;
  bytes = sum_counters(output);
  return 0;
}

int VBOX_MACHINE::get_network_bytes_sent(double& bytes) {
  VBM_COMMAND command;
  command.fixed("debugvm \"").value(vm_name).fixed("\" ")
      .fixed("statistics --pattern \"/Devices/*/TransmitBytes\" ");
  std::string output;
  int retval = vbm_popen(command, output, "get bytes sent", true, true, true);
  if (retval) return retval;
  bytes = sum_counters(output);
  return 0;
}

double VBOX_MACHINE::measure_vm_cpu_time() {
  double t = vm_pid ? process_tree_cpu_time(vm_pid) : 0;
  // Once the VM process has gone its time can no longer be read; the client
  // must never see the figure fall.
  if (t > current_cpu_time) current_cpu_time = t;
  return current_cpu_time;
}
