// Line-by-line copies of whole elements.
#include "support/xml_element_text.h"

#include "support/error_codes.h"
#include "support/mio_stream.h"

int read_element_text(FILE*, const char*, char*& text) {
  text = nullptr;
  return ERR_XML_PARSE;
}
int append_text(char*&, const char*) { return 0; }
int copy_element_contents(MIO_STREAM&, const char*, std::string& out) {
  out.clear();
  return ERR_XML_PARSE;
}
