// The texts of "--version" and "--help".
#include "driver/program_info.h"

#include <cstring>

// Recognises a lone information option and supplies the help text; main asks here first and
// returns before any job set-up on VERSION or HELP. The argument count must be exactly 2, so
// "corvane --version --trickle 60", with 4, gives NONE.
INFO_REQUEST info_request(int argc, const char* const* argv) {
  if (argc != 2 || !argv || !argv[1]) return INFO_REQUEST::NONE;
  if (strcmp(argv[1], "--version") == 0) return INFO_REQUEST::VERSION;
  if (strcmp(argv[1], "--help") == 0) return INFO_REQUEST::HELP;
  return INFO_REQUEST::NONE;
}

// The tests expect nine lines, with each option starting its own line after two spaces.
const char* help_text() {
  return "usage: corvane [--trickle SECONDS] [--nthreads N] [--vmimage INDEX] [--register_only]\n"
         "               [--hypervisor virtualbox|qemu|auto]\n"
         "  --trickle SECONDS  send a trickle-up of the run time every SECONDS (none without it)\n"
         "  --nthreads N       give the VM N virtual CPUs\n"
         "  --vmimage INDEX    run the disk image vm_image_INDEX.vdi instead of vm_image.vdi\n"
         "  --register_only    create or register the VM, then stop\n"
         "  --hypervisor H     virtualbox (the default), qemu, or auto: the first that can run here\n"
         "  --version          print the version and the commit built from, then exit\n"
         "  --help             print this list, then exit\n";
}
