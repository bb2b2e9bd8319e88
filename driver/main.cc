// The program's entry: wires the real runtime and VM controller into the
// start-up sequence, then hands over to the supervision loop.
#include <cstdio>

#include "driver/command_line.h"
#include "driver/driver_state.h"
#include "driver/hypervisor_port.h"
#include "driver/program_info.h"
#include "driver/qemu_port.h"
#include "driver/requests.h"
#include "driver/runtime_port.h"
#include "driver/startup.h"
#include "driver/stop_signals.h"
#include "driver/supervision_loop.h"
#include "driver/vm_port.h"
#include "runtime/app_init_data.h"
#include "support/program_version.h"
#include "vbox/vbox_machine.h"

int main(int argc, char** argv) {
  switch (info_request(argc, argv)) {
    case INFO_REQUEST::VERSION:
      fputs(version_line("corvane").c_str(), stdout);
      return 0;
    case INFO_REQUEST::HELP:
      fputs(help_text(), stdout);
      return 0;
    case INFO_REQUEST::NONE:
      break;
  }
  RUNTIME_PORT& runtime = system_runtime_port();
  install_stop_signal_handlers();
  watch_requests(&runtime);
  VBOX_MACHINE machine;
  // The hypervisor is chosen when start-up initialises the port.
  COMMAND_LINE options;
  parse_command_line(argc, argv, options, machine);
  VBOX_MACHINE_PORT vbox(machine);
  QEMU_MACHINE qemu_machine(machine);
  QEMU_MACHINE_PORT qemu(qemu_machine);
  HYPERVISOR_PORT vm(options.hypervisor, vbox, qemu, system_host_look());
  APP_INIT_DATA aid;
  DRIVER_STATE state;

  STARTUP startup(runtime, vm, aid, state);
  if (startup.run(argc, argv) == STEP::ENDED) return state.exit_status;
  SUPERVISION_LOOP loop(runtime, vm, aid, state);
  loop.run();
  return state.exit_status;
}
