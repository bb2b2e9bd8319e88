// Line-by-line copies of whole elements, for parts of a document that are
// passed on rather than parsed.
#include "support/xml_element_text.h"

#include <cstdlib>
#include <cstring>

#include "support/error_codes.h"
#include "support/mio_stream.h"

int append_text(char*& text, const char* more) {
  size_t have = text ? strlen(text) : 0;
  size_t add = strlen(more);
  char* grown = static_cast<char*>(realloc(text, have + add + 1));
  if (!grown) return ERR_MALLOC;
  memcpy(grown + have, more, add + 1);
  text = grown;
  return 0;
}

int read_element_text(FILE* f, const char* tag, char*& text) {
  text = nullptr;
  std::string start = std::string("<") + tag + ">\n";
  std::string end_tag = std::string("</") + tag + ">";
  char* collected = nullptr;
  if (append_text(collected, start.c_str())) return ERR_MALLOC;
  char line[kXmlElementLineSize];
  while (fgets(line, sizeof(line), f)) {
    if (strstr(line, end_tag.c_str())) {
      if (append_text(collected, (end_tag + "\n").c_str())) {
        free(collected);
        return ERR_MALLOC;
      }
      text = collected;
      return 0;
    }
    if (append_text(collected, line)) {
      free(collected);
      return ERR_MALLOC;
    }
  }
  free(collected);
  return ERR_XML_PARSE;
}

int copy_element_contents(MIO_STREAM& stream, const char* end_tag, std::string& out) {
  out.clear();
  char line[kXmlElementLineSize];
  while (stream.fgets(line, sizeof(line))) {
    if (strstr(line, end_tag)) return 0;
    out += line;
  }
  fprintf(stderr, "copy_element_contents(): no end tag\n");
  return ERR_XML_PARSE;
}
