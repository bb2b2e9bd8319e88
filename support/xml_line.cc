// Picking values out of single lines of XML text.
#include "support/xml_line.h"

bool parse_line_str(const char*, const char*, char*, size_t) { return false; }
bool parse_line_str(const char*, const char*, std::string&) { return false; }
bool parse_line_bool(const char*, const char*, bool&) { return false; }
void parse_line_attr(const char*, const char*, char* dst, size_t size) {
  if (size) dst[0] = '\0';
}
