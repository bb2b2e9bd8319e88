// Bounded text copies and white-space trimming.
#include "support/text_helpers.h"

#include <cctype>
#include <cstring>

// Copies or appends text within a given capacity and trims white space at both ends. The bounded
// functions return the length the full result would have had, so a caller detects a cut by
// comparing it with size.
size_t bounded_copy(char* dst, const char* src, size_t size) {
  size_t n = strlen(src);
  // Without this return, size - 1 would wrap round to a huge value.
  if (size == 0) return n;
  size_t k = n < size - 1 ? n : size - 1;
  memcpy(dst, src, k);
  dst[k] = '\0';
  return n;
}

size_t bounded_append(char* dst, const char* src, size_t size) {
  // strnlen stops at size, so a dst without a terminator is not read beyond its end.
  size_t have = strnlen(dst, size);
  size_t n = strlen(src);
  // No terminator within the buffer: there is no room to append into.
  if (have >= size) return size + n;
  size_t room = size - have - 1;
  size_t k = n < room ? n : room;
  memcpy(dst + have, src, k);
  dst[have + k] = '\0';
  return have + n;
}

void copy_down(char* dst, const char* src) {
  // Going from the front, each byte is read before the copy overwrites it, provided dst lies
  // before src.
  while ((*dst++ = *src++) != '\0') {
  }
}

// The range test comes first, so the locale cannot make a high byte count as white space.
bool is_trim_space(int c) { return c > 0 && c < 128 && isspace(c); }

void trim_whitespace(char* text) {
  char* p = text;
  while (is_trim_space(static_cast<unsigned char>(*p))) p++;
  if (p != text) copy_down(text, p);
  size_t n = strlen(text);
  while (n > 0 && is_trim_space(static_cast<unsigned char>(text[n - 1]))) text[--n] = '\0';
}

void trim_whitespace(std::string& text) {
  size_t b = 0;
  while (b < text.size() && is_trim_space(static_cast<unsigned char>(text[b]))) b++;
  // For text of white space only, b has already reached the end, so e stays equal to b and the
  // result is empty.
  size_t e = text.size();
  while (e > b && is_trim_space(static_cast<unsigned char>(text[e - 1]))) e--;
  text = text.substr(b, e - b);
}
