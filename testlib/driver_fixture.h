// The world a driver step runs in for its tests: a slot directory as the
// current directory, the fake clock, UTC log prefixes, fake runtime and VM
// ports, the init data and driver state, and the log the step wrote.
#ifndef CORVANE_TESTLIB_DRIVER_FIXTURE_H_
#define CORVANE_TESTLIB_DRIVER_FIXTURE_H_

#include <string>

#include "driver/driver_state.h"
#include "runtime/app_init_data.h"
#include "testlib/fake_clock.h"
#include "testlib/fake_runtime_port.h"
#include "testlib/fake_vm_port.h"
#include "testlib/log_prefix.h"
#include "testlib/temp_dir.h"

struct DRIVER_FIXTURE {
  // A line carrying this message after its prefix is in the log.
  bool logged(const std::string& message) const {
    return log.find("): " + message) != std::string::npos;
  }

  TEMP_DIR dir;
  SCOPED_CHDIR cd{dir.path()};
  FAKE_CLOCK clock;
  SCOPED_CLOCK use_clock{&clock};
  SCOPED_UTC utc;
  FAKE_RUNTIME_PORT runtime;
  FAKE_VM_PORT vm;
  APP_INIT_DATA aid;
  DRIVER_STATE state;
  std::string log;  // what the steps run so far wrote to standard error
};

#endif  // CORVANE_TESTLIB_DRIVER_FIXTURE_H_
