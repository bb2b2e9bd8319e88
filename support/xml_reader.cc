// The XML item scanner and the typed element readers. The scanner is
// written once; the readers differ only in the buffer they scan into.
#include "support/xml_reader.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/mio_stream.h"
#include "support/text_helpers.h"
#include "support/xml_escape.h"

namespace {

bool is_end(int c) { return c == EOF || c == 0; }

// Comments are skipped by watching for "-->"; only the last three
// characters can complete it, so they are all that is kept.
XML_ITEM skip_comment(MIO_STREAM& in) {
  char last[3] = {0, 0, 0};
  for (;;) {
    int c = in.getc();
    if (is_end(c)) return ITEM_END;
    last[0] = last[1];
    last[1] = last[2];
    last[2] = static_cast<char>(c);
    if (last[0] == '-' && last[1] == '-' && last[2] == '>') return ITEM_SKIPPED;
  }
}

// CDATA content is stored from the start of buf with room for size - 1
// characters; characters beyond that are read but dropped, and then the
// closing "]]>" can no longer be seen, so the rest of the input goes too.
XML_ITEM read_cdata(MIO_STREAM& in, char* buf, size_t size) {
  size_t room = size > 0 ? size - 1 : 0;
  size_t n = 0;
  for (;;) {
    int c = in.getc();
    if (is_end(c)) {
      buf[n] = '\0';
      return ITEM_END;
    }
    if (n < room) buf[n++] = static_cast<char>(c);
    if (c == '>' && n >= 3 && n <= room && buf[n - 1] == '>' && buf[n - 2] == ']' &&
        buf[n - 3] == ']') {
      buf[n - 3] = '\0';
      return ITEM_CDATA;
    }
  }
}

// Scans a tag after its '<' into buf. The first white space switches to
// attribute text; a slash always belongs to the name.
XML_ITEM scan_tag(MIO_STREAM& in, char* buf, size_t size, char* attr, size_t attr_size) {
  size_t n = 0;
  size_t a = 0;
  bool in_attr = false;
  if (attr && attr_size) attr[0] = '\0';
  for (size_t i = 0;; i++) {
    int c = in.getc();
    if (is_end(c)) {
      buf[n] = '\0';
      return ITEM_END;
    }
    if (c == '>') {
      buf[n] = '\0';
      return ITEM_TAG;
    }
    if (is_trim_space(c) && !in_attr) {
      in_attr = true;
    } else if (c == '/' || !in_attr) {
      if (n + 1 >= size) {
        buf[n] = '\0';
        return ITEM_OVERFLOW;
      }
      buf[n++] = static_cast<char>(c);
    } else if (attr && a + 1 < attr_size) {
      attr[a++] = static_cast<char>(c);
      attr[a] = '\0';
    }
    if (i == 2 && n == 3 && memcmp(buf, "!--", 3) == 0) {
      buf[0] = '\0';
      return skip_comment(in);
    }
    if (i == 7 && n == 8 && memcmp(buf, "![CDATA[", 8) == 0) {
      return read_cdata(in, buf, size - 8);
    }
  }
}

// Reads one item, passing over comments, and trims it. False at the end of
// the input or when the item did not fit.
bool read_item(MIO_STREAM& in, char* buf, size_t size, bool& is_tag, XML_ITEM* kind = nullptr,
               char* attr = nullptr, size_t attr_size = 0) {
  for (;;) {
    XML_ITEM r = scan_xml_item(in, buf, size, attr, attr_size);
    if (r == ITEM_SKIPPED) continue;
    if (kind) *kind = r;
    if (r == ITEM_END || r == ITEM_OVERFLOW) return false;
    trim_whitespace(buf);
    is_tag = r == ITEM_TAG;
    return true;
  }
}

bool is_end_tag_of(const char* tag, const char* name) {
  return tag[0] == '/' && strcmp(tag + 1, name) == 0;
}

bool is_empty_element_of(const char* tag, const char* name) {
  size_t n = strlen(name);
  return strncmp(tag, name, n) == 0 && tag[n] == '/' && tag[n + 1] == '\0';
}

// The common shape of the numeric readers: the element's text, or an empty
// text for an element with nothing inside (empty set), and the end tag
// after it. The caller converts; nothing is stored here.
bool read_number_text(XML_READER& xp, const char* name, char* text, bool& empty) {
  if (strcmp(xp.tag_buf, name) != 0) return false;
  bool is_tag = false;
  if (!read_item(*xp.stream, text, kXmlScratchSize, is_tag)) return false;
  if (is_tag) {
    empty = true;
    return is_end_tag_of(text, name);
  }
  empty = false;
  return true;
}

bool read_end_tag(XML_READER& xp, const char* name) {
  char buf[kXmlScratchSize];
  bool is_tag = false;
  return read_item(*xp.stream, buf, sizeof(buf), is_tag) && is_tag && is_end_tag_of(buf, name);
}

// Converts with strtoll-family semantics: the whole text, no range error.
template <typename T, typename F>
bool convert_whole(const char* text, F convert, T& out) {
  char* end = nullptr;
  errno = 0;
  out = convert(text, &end);
  return errno != ERANGE && end && *end == '\0';
}

}  // namespace

XML_ITEM scan_xml_item(MIO_STREAM& stream, char* buf, size_t size, char* attr, size_t attr_size) {
  if (size == 0) return ITEM_OVERFLOW;
  buf[0] = '\0';
  if (attr && attr_size) attr[0] = '\0';
  int c;
  do {
    c = stream.getc();
  } while (is_trim_space(c));
  if (is_end(c)) return ITEM_END;
  if (c == '<') return scan_tag(stream, buf, size, attr, attr_size);
  size_t n = 0;
  for (;;) {
    if (n + 1 >= size) {
      buf[n] = '\0';
      return ITEM_OVERFLOW;
    }
    buf[n++] = static_cast<char>(c);
    c = stream.getc();
    if (is_end(c)) {
      buf[n] = '\0';
      return ITEM_END;
    }
    if (c == '<') {
      stream.ungetc(c);
      buf[n] = '\0';
      return ITEM_TEXT;
    }
  }
}

XML_READER::XML_READER(MIO_STREAM* s) : tag_buf(), is_tag(false), stream(s) {}

bool XML_READER::get_tag(char* attr, size_t attr_size) {
  bool tag = false;
  if (!read_item(*stream, tag_buf, sizeof(tag_buf), tag, nullptr, attr, attr_size)) return true;
  is_tag = tag;
  if (strlen(tag_buf) > kXmlItemMax) tag_buf[kXmlItemMax] = '\0';
  return false;
}

bool XML_READER::match_tag(const char* text) const { return strcmp(tag_buf, text) == 0; }

bool XML_READER::parse_start(const char* root) {
  char buf[kXmlScratchSize];
  bool tag = false;
  if (!read_item(*stream, buf, sizeof(buf), tag) || !tag) return false;
  if (strstr(buf, "?xml")) {
    if (!read_item(*stream, buf, sizeof(buf), tag) || !tag) return false;
  }
  // Kept where a caller's diagnostics look for the last item.
  bounded_copy(tag_buf, buf, sizeof(tag_buf));
  is_tag = true;
  return strcmp(buf, root) == 0;
}

bool XML_READER::parse_str(const char* name, char* buf, size_t size) {
  if (is_empty_element_of(tag_buf, name)) {
    if (size) buf[0] = '\0';
    return true;
  }
  if (strcmp(tag_buf, name) != 0 || size == 0) return false;
  bool tag = false;
  XML_ITEM kind = ITEM_END;
  if (!read_item(*stream, buf, size, tag, &kind)) return false;
  if (tag) {
    if (!is_end_tag_of(buf, name)) return false;
    buf[0] = '\0';
    return true;
  }
  if (!read_end_tag(*this, name)) return false;
  if (kind == ITEM_TEXT) xml_unescape(buf);
  return true;
}

bool XML_READER::parse_string(const char* name, std::string& s) {
  if (is_empty_element_of(tag_buf, name)) {
    s.clear();
    return true;
  }
  if (strcmp(tag_buf, name) != 0) return false;
  // On the heap: the runtime's timer thread has a small stack.
  char* buf = static_cast<char*>(malloc(kXmlStringSize));
  if (!buf) return false;
  bool ok = parse_str(name, buf, kXmlStringSize);
  if (ok) s = buf;
  free(buf);
  return ok;
}

bool XML_READER::parse_int(const char* name, int32_t& value) {
  char text[kXmlScratchSize];
  bool empty = false;
  if (!read_number_text(*this, name, text, empty)) return false;
  long v = 0;
  if (!empty) {
    // long may be wider than 32 bits, so the range is checked here too.
    if (!convert_whole(text, [](const char* t, char** e) { return strtol(t, e, 0); }, v)) return false;
    if (v < INT32_MIN || v > INT32_MAX) return false;
    if (!read_end_tag(*this, name)) return false;
  }
  value = static_cast<int32_t>(v);
  return true;
}

// strtoul and strtoull accept a minus sign and negate, which would turn -1
// into the largest value (of a width that differs between 32- and 64-bit
// builds); an unsigned field never holds a negative number.
static bool has_minus(const char* text) {
  while (is_trim_space(static_cast<unsigned char>(*text))) text++;
  return *text == '-';
}

// The unsigned readers differ only in the largest value they hold.
static bool read_unsigned(XML_READER& xp, const char* name, unsigned long long max,
                          unsigned long long& v) {
  char text[kXmlScratchSize];
  bool empty = false;
  if (!read_number_text(xp, name, text, empty)) return false;
  v = 0;
  if (empty) return true;
  if (has_minus(text)) return false;
  if (!convert_whole(text, [](const char* t, char** e) { return strtoull(t, e, 0); }, v)) return false;
  if (v > max) return false;
  return read_end_tag(xp, name);
}

bool XML_READER::parse_uint(const char* name, uint32_t& value) {
  unsigned long long v = 0;
  if (!read_unsigned(*this, name, UINT32_MAX, v)) return false;
  value = static_cast<uint32_t>(v);
  return true;
}

bool XML_READER::parse_uint64(const char* name, uint64_t& value) {
  unsigned long long v = 0;
  if (!read_unsigned(*this, name, UINT64_MAX, v)) return false;
  value = static_cast<uint64_t>(v);
  return true;
}

bool XML_READER::parse_double(const char* name, double& value) {
  char text[kXmlScratchSize];
  bool empty = false;
  if (!read_number_text(*this, name, text, empty)) return false;
  double v = 0;
  if (!empty) {
    if (!convert_whole(text, [](const char* t, char** e) { return strtod(t, e); }, v)) return false;
    if (!read_end_tag(*this, name)) return false;
  }
  value = v;
  return true;
}

bool XML_READER::parse_bool(const char* name, bool& value) {
  if (is_empty_element_of(tag_buf, name)) {
    value = true;
    return true;
  }
  if (strcmp(tag_buf, name) != 0) return false;
  char text[kXmlScratchSize];
  bool tag = false;
  if (!read_item(*stream, text, sizeof(text), tag) || tag) return false;
  char* end = nullptr;
  long v = strtol(text, &end, 0);
  if (*end != '\0') return false;
  if (!read_end_tag(*this, name)) return false;
  value = v != 0;
  return true;
}

void XML_READER::skip_unexpected(bool verbose, const char* where) {
  if (verbose) fprintf(stderr, "Unrecognized XML tag '<%s>' in %s; skipping\n", tag_buf, where);
  if (strchr(tag_buf, '/')) return;
  // Every open start tag waits for its own end tag. The open names are kept
  // on the heap, one after another with their NULs, instead of on the call
  // stack, so deeply nested input cannot overflow the stack.
  std::string names(tag_buf, strlen(tag_buf) + 1);
  std::vector<size_t> starts(1, 0);
  char buf[kXmlScratchSize];
  while (!starts.empty()) {
    int c;
    do {
      c = stream->getc();
      if (is_end(c)) return;
    } while (c != '<');
    XML_ITEM r = scan_tag(*stream, buf, sizeof(buf), nullptr, 0);
    if (r == ITEM_END) return;
    if (r != ITEM_TAG) continue;  // comments, CDATA and overlong tags
    const char* open = names.c_str() + starts.back();
    if (is_end_tag_of(buf, open)) {
      names.resize(starts.back());
      starts.pop_back();
    } else if (!strchr(buf, '/')) {
      starts.push_back(names.size());
      names.append(buf, strlen(buf) + 1);
    }
  }
}
