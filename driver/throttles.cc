// Turning the preferences into the VM's CPU and bandwidth caps.
#include "driver/throttles.h"

#include <cmath>

#include "driver/vm_port.h"
#include "support/whole_number.h"
#include "records/global_prefs.h"
#include "runtime/app_init_data.h"

int cpu_cap_percent(const GLOBAL_PREFS& prefs) {
  double percent = prefs.cpu_usage_limit;
  // A limit that is not a number is no limit, like an unset one.
  if (percent == 0 || std::isnan(percent)) percent = 100;
  if (percent < 1) percent = 1;
  return whole_number(percent);
}

int network_cap_kilobytes(const GLOBAL_PREFS& prefs) {
  double up = prefs.max_bytes_sec_up;
  double down = prefs.max_bytes_sec_down;
  double rate = up;
  if (down != 0 && (up == 0 || up > down)) rate = down;
  int kilobytes = whole_number(rate / 1024);
  // A limit below 1 KB/s would read as "no limit" to the throttle.
  if (rate > 0 && kilobytes < 1) kilobytes = 1;
  return kilobytes;
}

void apply_throttles(const APP_INIT_DATA& aid, VM_PORT& vm) {
  const GLOBAL_PREFS& prefs = aid.global_prefs;
  vm.set_cpu_throttle(cpu_cap_percent(prefs));
  if (prefs.max_bytes_sec_up != 0 || prefs.max_bytes_sec_down != 0) {
    vm.set_network_throttle(network_cap_kilobytes(prefs));
  }
}
