// Reading vbox_job.xml.
#include "driver/job_file.h"

#include <cstdio>
#include <string>

#include "support/error_codes.h"
#include "support/file_open.h"
#include "support/limits.h"
#include "support/logical_name.h"
#include "support/mio_stream.h"
#include "support/regular_file.h"
#include "support/timestamp_prefix.h"
#include "support/xml_reader.h"
#include "vbox/vbox_machine.h"

// Turns the job description into settings on vm in two stages. The file form reads the file into
// one string, bounded in size, and the reader form then walks that text item by item, storing each
// value as soon as it is read. Only the reader form judges the content, so ERR_FOPEN comes from
// the first stage and ERR_XML_PARSE from the second.
int parse_job_file(VBOX_MACHINE& vm) {
  char path[kSlotSize];
  tarvo_resolve_logical_name(kJobFileName, path, sizeof path);
  // The soft link may name anything: a FIFO would block the open for ever,
  // a device or a huge file would be read for ever. A job description is a
  // few hundred bytes; more than kJobFileMaxBytes is cut there.
  std::string text;
  if (read_regular_file(path, LINKS::FOLLOW, kJobFileMaxBytes, false, text) != 0) {
    log_line("can't open job file %s\n", path);
    return ERR_FOPEN;
  }
  MIO_STREAM stream;
  // text is declared before stream and xp, so it is destroyed after them and its characters stay
  // valid for the whole parse.
  stream.init_buf_read(text.c_str());
  XML_READER xp(&stream);
  return parse_job_file(xp, vm);
}

int parse_job_file(XML_READER& xp, VBOX_MACHINE& vm) {
  if (!xp.parse_start("vbox_job")) return ERR_XML_PARSE;
  std::string name;
  while (!xp.get_tag()) {
    if (!xp.is_tag) {
      log_line("parse_job_file(): unexpected text %s\n", xp.tag_buf);
      continue;
    }
    if (xp.match_tag("/vbox_job")) return 0;
    // A parse call that returns false lets the same tag fall through to the next test, so a known
    // setting with an unreadable value ends at the unexpected-tag message, just as an unknown one
    // does.
    if (xp.parse_string("vm_disk_controller_type", vm.vm_disk_controller_type)) continue;
    if (xp.parse_string("vm_disk_controller_model", vm.vm_disk_controller_model)) continue;
    if (xp.parse_string("os_name", vm.os_name)) continue;
    if (xp.parse_string("memory_size_mb", vm.memory_size_mb)) continue;
    if (xp.parse_double("job_duration", vm.job_duration)) continue;
    if (xp.parse_double("minimum_checkpoint_interval", vm.minimum_checkpoint_interval)) continue;
    if (xp.parse_string("fraction_done_filename", vm.fraction_done_filename)) continue;
    if (xp.parse_bool("enable_vorn_dataformat", vm.enable_vorn_dataformat)) continue;
    if (xp.parse_bool("enable_network", vm.enable_network)) continue;
    if (xp.parse_bool("enable_shared_directory", vm.enable_shared_directory)) continue;
    if (xp.parse_bool("enable_floppyio", vm.enable_floppyio)) continue;
    if (xp.parse_bool("enable_remotedesktop", vm.enable_remotedesktop)) continue;
    if (xp.parse_int("pf_guest_port", vm.pf_guest_port)) continue;
    if (xp.parse_int("pf_host_port", vm.pf_host_port)) continue;
    // name is scratch shared by both repeated elements; push_back stores a copy, so the next value
    // read cannot change earlier entries.
    if (xp.parse_string("copy_to_shared", name)) {
      vm.copy_to_shared.push_back(name);
      continue;
    }
    if (xp.parse_string("trickle_trigger_file", name)) {
      vm.trickle_trigger_files.push_back(name);
      continue;
    }
    if (xp.parse_string("completion_trigger_file", vm.completion_trigger_file)) continue;
    log_line("parse_job_file(): unexpected tag %s\n", xp.tag_buf);
  }
  return ERR_XML_PARSE;
}
