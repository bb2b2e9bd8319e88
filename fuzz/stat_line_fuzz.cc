// Fuzz target for the per-process stat line, whose command name any process
// may choose: the input is one line handed to the parser. It stops on any
// overrun and on a parse that yields negative CPU time or keeps old links.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/process_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string line(reinterpret_cast<const char*>(data), size);
  PROCINFO p;
  p.children = {1, 2};
  p.visited = true;
  if (parse_stat_line(line.c_str(), p)) {
    if (p.user_seconds < 0 || p.system_seconds < 0 || !p.children.empty() || p.visited) {
      fprintf(stderr, "stat_line_fuzz: inconsistent record\n");
      abort();
    }
  }
  return 0;
}
