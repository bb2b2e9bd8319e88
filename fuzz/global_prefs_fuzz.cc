// Fuzz target for the preference reader: any bytes as a global_preferences
// file, read for no venue and for a named one, then written whole and as a
// subset and checked against the hour windows.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "records/global_prefs.h"
#include "records/hour_schedule.h"
#include "support/mio_stream.h"
#include "support/xml_reader.h"

namespace {

void exercise(const std::string& text, const char* venue) {
  MIO_STREAM in;
  in.init_buf_read(text.c_str());
  XML_READER xml(&in);
  GLOBAL_PREFS prefs;
  PREFS_MASK mask;
  bool found = false;
  prefs.parse(xml, venue, found, mask);

  static char out_buf[65536];
  MIO_STREAM out;
  out.init_buf_write(out_buf, sizeof(out_buf));
  prefs.write(out);
  out.init_buf_write(out_buf, sizeof(out_buf));
  prefs.write_subset(out, mask);

  for (double t : {0.0, 1700000000.0, 1700040000.0}) {
    suspended_at(prefs.run_hours, t);
    suspended_at(prefs.net_hours, t);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  exercise(text, "");
  exercise(text, "home");
  return 0;
}
