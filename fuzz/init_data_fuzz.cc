// Fuzz target for the init data reader: any bytes as init_data.xml, then
// the record is written, copied and described, and a copy must write the
// same text as its source.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "records/coprocs.h"
#include "runtime/app_init_data.h"

namespace {

std::string written(const APP_INIT_DATA& aid) {
  char* data = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&data, &size);
  if (!f) return std::string();
  write_init_data_file(f, aid);
  fclose(f);
  std::string out(data ? data : "", size);
  free(data);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // fmemopen refuses an empty buffer on some C libraries.
  static const char kEmpty[1] = {0};
  FILE* f = size ? fmemopen(const_cast<uint8_t*>(data), size, "r")
                 : fmemopen(const_cast<char*>(kEmpty), 1, "r");
  if (!f) return 0;
  std::unique_ptr<APP_INIT_DATA> aid(new APP_INIT_DATA);
  parse_init_data_file(f, *aid);
  fclose(f);

  std::unique_ptr<APP_INIT_DATA> copy(new APP_INIT_DATA(*aid));
  std::string a = written(*aid);
  std::string b = written(*copy);
  if (a != b) abort();
  *copy = *copy;
  *copy = *aid;
  if (written(*copy) != a) abort();

  char buf[512];
  const COPROCS& c = aid->host_info.coprocs;
  coprocs_summary(c, buf, sizeof(buf));
  c.cuda.device_description(buf, sizeof(buf));
  c.ati.device_description(buf, sizeof(buf));
  c.intel_gpu.opencl_prop.device_description(buf, sizeof(buf), "Intel GPU");
  for (int i = 0; i < aid->host_info.num_opencl_cpu_props; i++) {
    aid->host_info.opencl_cpu_props[i].device_description(buf, sizeof(buf));
  }
  return 0;
}
