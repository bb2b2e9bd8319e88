// The escaping rules for XML element text.
#ifndef CORVANE_SUPPORT_XML_ESCAPE_H_
#define CORVANE_SUPPORT_XML_ESCAPE_H_

#include <cstddef>

// Escapes in into out (size >= 1, always terminated): '<' and '&' become
// entities, bytes 0x80-0xFF and tab, line feed and carriage return become
// numeric references, other control bytes are dropped, everything else
// (including '>' and quotes) is copied. Stops once the output has passed
// size - 8 bytes, so the output may be cut.
void xml_escape(const char* in, char* out, size_t size);

// Decodes in place: the five named entities and "&#NNN;" decimal
// references (low 8 bits); any other '&' is left as it is.
void xml_unescape(char* text);

#endif  // CORVANE_SUPPORT_XML_ESCAPE_H_
