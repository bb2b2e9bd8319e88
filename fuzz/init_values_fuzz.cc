// Fuzz target for the guest kit's value lookup, which reads whatever the
// floppy holds: the input is a name, a NUL byte and the init data text. It
// stops on any overrun, and on a value longer than the text it came from
// (no decoding makes text longer).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "guest/init_values.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "init_values_fuzz: %s\n", what);
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t nul = input.find('\0');
  std::string name = nul == std::string::npos ? "authenticator" : input.substr(0, nul);
  std::string text = nul == std::string::npos ? input : input.substr(nul + 1);
  for (const std::string& n :
       {name, std::string("TARVO_AUTHENTICATOR"), std::string("host_info/p_ncpus")}) {
    std::string value;
    if (find_init_value(text, n, value) == 0) {
      check(value.size() <= text.size(), "value longer than the text");
    }
  }
  check(decode_xml_entities(text).size() <= text.size(), "decoding made the text longer");
  return 0;
}
