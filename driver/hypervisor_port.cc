// Choosing the port at start-up.
#include "driver/hypervisor_port.h"

#include <cstdio>

#include "driver/startup.h"
#include "support/limits.h"
#include "support/timestamp_prefix.h"

// Turns the hypervisor decision into the port that later operations use. An unusable QEMU decision
// still returns 0, leaving the QEMU port chosen but not initialised; the failure surfaces in
// check_host_info, which must therefore be asked before run.
int HYPERVISOR_PORT::initialize() {
  decision = choose_hypervisor(wanted, host);
  if (!decision.why.empty()) {
    log_line("Hypervisor: %s: %s.\n", decision.use_qemu ? "QEMU" : "VirtualBox", decision.why.c_str());
  }
  if (!decision.use_qemu) {
    chosen = &vbox;
    return vbox.initialize();
  }
  chosen = &qemu;
  if (!decision.usable) return 0;
  // The decision is copied into the controller first, so that its initialize() already sees it.
  qemu.q.program = decision.qemu_program;
  qemu.q.accel = decision.accel;
  qemu.q.allow_tcg = decision.allow_tcg;
  return qemu.initialize();
}

bool HYPERVISOR_PORT::check_host_info(std::string& message) {
  if (decision.usable) return chosen->check_host_info(message);
  char prefix[kStringSize];
  fprintf(stderr, "%s\n%s", timestamp_prefix(prefix, sizeof prefix), extensions_disabled_message().c_str());
  message = "No usable hypervisor: " + decision.why + ".";
  return false;
}
