// Init data for the guest through the floppy image.
#include "driver/floppy_init_data.h"

#include <cstdarg>
#include <cstdio>

#include "driver/vm_port.h"
#include "runtime/app_init_data.h"
#include "support/file_read.h"
#include "support/limits.h"
#include "support/timestamp_prefix.h"

namespace {

// Composes the guest's init data as a single text and passes it to the VM port in one write_floppy
// call. The machine's flags decide whether anything is sent and whether the text comes from aid or
// from the file.
void append_line(std::string& text, const char* format, ...) __attribute__((format(printf, 2, 3)));

void append_line(std::string& text, const char* format, ...) {
  char line[kSlotSize];
  va_list ap;
  va_start(ap, format);
  // The size bound keeps a long value inside line; characters beyond kSlotSize - 1 are dropped.
  vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  text += line;
}

}  // namespace

std::string format_floppy_init_data(const APP_INIT_DATA& aid) {
  std::string text;
  append_line(text, "TARVO_USERNAME=%s\n", aid.user_name);
  append_line(text, "TARVO_AUTHENTICATOR=%s\n", aid.authenticator);
  append_line(text, "TARVO_USERID=%d\n", aid.userid);
  append_line(text, "TARVO_HOSTID=%d\n", aid.hostid);
  // Seventeen significant digits let the guest recover the exact double; 0.1 appears as
  // 0.10000000000000001.
  append_line(text, "TARVO_USER_TOTAL_CREDIT=%.17g\n", aid.user_total_credit);
  append_line(text, "TARVO_HOST_TOTAL_CREDIT=%.17g\n", aid.host_total_credit);
  return text;
}

void write_floppy_init_data(const APP_INIT_DATA& aid, VM_PORT& vm) {
  if (!vm.machine().enable_floppyio) return;
  std::string text;
  if (vm.machine().enable_vorn_dataformat) {
    text = format_floppy_init_data(aid);
  } else if (read_file_to_string("init_data.xml", text, 0, false)) {
    log_line("can't write init_data.xml to floppy abstration device\n");
  }
  // Reached after a failed read too, so the guest still gets a write.
  vm.write_floppy(text);
}
