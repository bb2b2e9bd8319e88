// Fuzz target for the job description reader: arbitrary bytes as
// vbox_job.xml, read into a fresh controller. Stops when the result is
// neither success nor a parse error, or when a setting breaks what the
// rest of the program assumes of it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/job_file.h"
#include "support/mio_stream.h"
#include "support/xml_reader.h"
#include "vbox/vbox_machine.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "job file fuzz: %s\n", what);
    abort();
  }
}

void check_text(const std::string& s, const char* what) {
  check(s.find('\0') == std::string::npos, what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The memory stream reads up to a NUL, as a file read stops at one.
  std::string text(reinterpret_cast<const char*>(data), size);
  MIO_STREAM stream;
  stream.init_buf_read(text.c_str());
  XML_READER xp(&stream);
  VBOX_MACHINE vm;
  int r = parse_job_file(xp, vm);
  check(r == 0 || r == -112, "result is neither 0 nor -112");
  for (const std::string* s : {&vm.vm_disk_controller_type, &vm.vm_disk_controller_model,
                               &vm.os_name, &vm.memory_size_mb, &vm.fraction_done_filename,
                               &vm.completion_trigger_file}) {
    check_text(*s, "NUL byte inside a setting");
  }
  for (const std::string& s : vm.copy_to_shared) check_text(s, "NUL byte inside a file name");
  for (const std::string& s : vm.trickle_trigger_files) check_text(s, "NUL byte inside a file name");
  // Nothing but the job members may change.
  check(vm.vm_name.empty() && vm.vm_pid == 0 && !vm.online && vm.headless,
        "a non-job member changed");
  return 0;
}
