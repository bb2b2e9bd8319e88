// Escaping and unescaping of XML element text.
#include "support/xml_escape.h"

#include <cstdio>
#include <cstring>

void xml_escape(const char* in, char* out, size_t size) {
  if (size == 0) return;
  // The longest expansion is "&#255;"; stopping once past size - 8 keeps it
  // and the NUL inside the buffer.
  const long limit = static_cast<long>(size) - 8;
  char* p = out;
  for (const unsigned char* s = reinterpret_cast<const unsigned char*>(in); *s; s++) {
    if (p - out > limit) break;
    unsigned char x = *s;
    if (x == '<') {
      memcpy(p, "&lt;", 4);
      p += 4;
    } else if (x == '&') {
      memcpy(p, "&amp;", 5);
      p += 5;
    } else if (x >= 0x80 || x == '\t' || x == '\n' || x == '\r') {
      p += snprintf(p, 7, "&#%d;", x);
    } else if (x < 0x20) {
      // Other control bytes are not allowed in XML text at all.
    } else {
      *p++ = static_cast<char>(x);
    }
  }
  *p = '\0';
}

void xml_unescape(char* text) {
  static const struct {
    const char* entity;
    size_t len;
    char c;
  } kNamed[] = {
      {"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&quot;", 6, '"'}, {"&apos;", 6, '\''}, {"&amp;", 5, '&'},
  };
  const char* p = text;
  char* q = text;
  while (*p) {
    if (*p != '&') {
      *q++ = *p++;
      continue;
    }
    bool named = false;
    for (const auto& e : kNamed) {
      if (strncmp(p, e.entity, e.len) == 0) {
        *q++ = e.c;
        p += e.len;
        named = true;
        break;
      }
    }
    if (named) continue;
    if (p[1] == '#') {
      p += 2;
      unsigned value = 0;
      // Only the low 8 bits are kept, so overlong numbers cannot overflow.
      while (*p >= '0' && *p <= '9') value = (value * 10 + static_cast<unsigned>(*p++ - '0')) & 0xFF;
      *q++ = static_cast<char>(value);
      const char* semi = strchr(p, ';');
      if (semi) p = semi + 1;
      continue;
    }
    *q++ = *p++;
  }
  *q = '\0';
}
