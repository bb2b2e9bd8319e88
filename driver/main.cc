// The program's entry: wires the real runtime and VM controller into the
// start-up sequence, then hands over to the supervision loop.
#include <cstdio>

#include "driver/driver_state.h"
#include "driver/program_info.h"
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
  VBOX_MACHINE_PORT vm(machine);
  APP_INIT_DATA aid;
  DRIVER_STATE state;

  STARTUP startup(runtime, vm, aid, state);
  if (startup.run(argc, argv) == STEP::ENDED) return state.exit_status;
  SUPERVISION_LOOP loop(runtime, vm, aid, state);
  loop.run();
  return state.exit_status;
}
