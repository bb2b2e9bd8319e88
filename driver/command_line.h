// The wrapper's command line: "--trickle", "--nthreads", "--vmimage" and
// "--register_only". Read by the entry point before anything else, because
// the runtime's start-up options depend on it.
#ifndef CORVANE_DRIVER_COMMAND_LINE_H_
#define CORVANE_DRIVER_COMMAND_LINE_H_

#include "driver/hypervisor_choice.h"

class VBOX_MACHINE;

// The settings the entry point keeps; "--register_only" goes to the
// controller instead (VBOX_MACHINE::register_only).
struct COMMAND_LINE {
  double trickle_period = 0;  // seconds between trickle-ups; 0 means none
  double nthreads = 0;        // virtual CPUs wanted; 0 means not asked for
  int vmimage = 0;            // disk image index; 0 means vm_image.vdi
  // "--hypervisor virtualbox|qemu|auto"; another word leaves it as it was.
  HYPERVISOR hypervisor = HYPERVISOR::virtualbox;
};

// Reads argv[1] to argv[argc - 1]. Every option is optional and a later one
// overwrites an earlier one; arguments that are none of the four are ignored
// without a message. An option's value is the next argument, read as a
// decimal number (its leading number, 0 when there is none); an option with
// a value that is the last argument reads as 0. Within one pass the value
// is then also compared with the options that follow in the order above,
// but it is never examined again in a later pass. Never reads past argc.
void parse_command_line(int argc, const char* const* argv, COMMAND_LINE& options,
                        VBOX_MACHINE& vm);

#endif  // CORVANE_DRIVER_COMMAND_LINE_H_
