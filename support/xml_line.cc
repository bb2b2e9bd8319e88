// Picking values out of single lines of XML text.
#include "support/xml_line.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "support/text_helpers.h"
#include "support/xml_escape.h"

// Picks values out of raw text by substring search, with no state kept between calls. The string
// form of parse_line_str runs the buffer form on a local array, so text beyond 1023 characters is
// cut while the call still succeeds. parse_line_attr, unlike parse_line_str, neither trims nor
// decodes.
bool parse_line_str(const char* text, const char* pattern, char* dst, size_t size) {
  const char* p = strstr(text, pattern);
  if (!p) return false;
  const char* open = strchr(p, '>');
  if (!open) return false;
  open++;
  const char* close = strchr(open, '<');
  if (!close) return false;
  if (size == 0) return true;
  size_t n = static_cast<size_t>(close - open);
  if (n > size - 1) n = size - 1;
  memcpy(dst, open, n);
  dst[n] = '\0';
  // Trimmed before decoding, so white space written as a reference such as "&#32;" stays in the
  // value.
  trim_whitespace(dst);
  xml_unescape(dst);
  return true;
}

bool parse_line_str(const char* text, const char* pattern, std::string& dst) {
  char buf[kXmlLineSize];
  if (!parse_line_str(text, pattern, buf, sizeof(buf))) return false;
  dst = buf;
  return true;
}

bool parse_line_bool(const char* text, const char* name, bool& value) {
  if (!strstr(text, name)) return false;
  std::string tag = std::string("<") + name;
  if (strstr(text, (tag + "/>").c_str()) || strstr(text, (tag + " />").c_str())) {
    value = true;
    return true;
  }
  const char* p = strstr(text, (tag + ">").c_str());
  if (!p) return false;
  // strtol reports overflow through errno and does not clear it, so an old ERANGE would otherwise
  // reject a good number.
  errno = 0;
  long n = strtol(p + tag.size() + 1, nullptr, 0);
  if (errno == ERANGE) return false;
  value = n != 0;
  return true;
}

void parse_line_attr(const char* text, const char* attr, char* dst, size_t size) {
  if (size == 0) return;
  dst[0] = '\0';
  const char* p = strstr(text, attr);
  if (!p) return;
  const char* open = strchr(p, '"');
  if (!open) return;
  open++;
  const char* close = strchr(open, '"');
  if (!close) return;
  size_t n = static_cast<size_t>(close - open);
  if (n > size - 1) n = size - 1;
  memcpy(dst, open, n);
  dst[n] = '\0';
}
