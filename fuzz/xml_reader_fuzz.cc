// Fuzz target for the XML toolkit: the item reader with every typed reader
// and skipping in the record-parser loop, over memory and stdio input, and
// the line helpers and escaping on the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/mio_stream.h"
#include "support/text_helpers.h"
#include "support/xml_element_text.h"
#include "support/xml_escape.h"
#include "support/xml_line.h"
#include "support/xml_reader.h"

namespace {

// The loop every record parser runs, trying each typed reader on each tag.
void run_record_loop(MIO_STREAM& in) {
  XML_READER xp(&in);
  if (!xp.parse_start("root")) {
    // Parsers that take an element by itself start with get_tag.
    if (xp.get_tag()) return;
  }
  char attr[64];
  char small[8];
  char str[256];
  std::string s;
  int32_t i = 0;
  uint32_t u = 0;
  uint64_t u64 = 0;
  double d = 0;
  bool b = false;
  // Every pass consumes at least one item, so the loop ends with the input.
  while (!xp.get_tag(attr, sizeof(attr))) {
    if (!xp.is_tag) continue;
    if (xp.match_tag("/root")) break;
    if (xp.parse_str("s", str, sizeof(str))) continue;
    if (xp.parse_str("t", small, sizeof(small))) continue;
    if (xp.parse_string("name", s)) continue;
    if (xp.parse_int("i", i)) continue;
    if (xp.parse_uint("u", u)) continue;
    if (xp.parse_uint64("u64", u64)) continue;
    if (xp.parse_double("d", d)) continue;
    if (xp.parse_bool("b", b)) continue;
    xp.skip_unexpected(false, "fuzz");
  }
  if (strlen(xp.tag_buf) >= kXmlTagSize) abort();
}

void run_lines(const std::string& text) {
  char buf[64];
  std::string s;
  bool b = false;
  parse_line_str(text.c_str(), "<soft_link>", buf, sizeof(buf));
  parse_line_str(text.c_str(), "<a", s);
  parse_line_bool(text.c_str(), "flag", b);
  parse_line_attr(text.c_str(), "name", buf, sizeof(buf));

  // Only where an end line exists, so that runs stay quiet.
  if (strstr(text.c_str(), "</root>\n")) {
    MIO_STREAM in;
    in.init_buf_read(text.c_str());
    copy_element_contents(in, "</root>", s);
  }

  char* copy = static_cast<char*>(malloc(text.size() + 1));
  if (!copy) return;
  memcpy(copy, text.c_str(), text.size() + 1);
  xml_unescape(copy);
  trim_whitespace(copy);
  if (strlen(copy) > text.size()) abort();
  free(copy);

  char out[128];
  xml_escape(text.c_str(), out, sizeof(out));
  if (strlen(out) >= sizeof(out)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Memory input reads up to its NUL, so the bytes get one of their own.
  std::string text(reinterpret_cast<const char*>(data), size);
  MIO_STREAM mem;
  mem.init_buf_read(text.c_str());
  run_record_loop(mem);

  // A stdio stream sees every byte, 0xFF included.
  FILE* f = fmemopen(const_cast<char*>(text.data()), size ? size : 1, "r");
  if (f) {
    MIO_STREAM file;
    file.init_file(f);
    run_record_loop(file);
    rewind(f);
    char* element = nullptr;
    if (read_element_text(f, "root", element) == 0) free(element);
    fclose(f);
  }

  run_lines(text);
  return 0;
}
