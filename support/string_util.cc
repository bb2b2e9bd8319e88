// Text functions that work in place or into a caller's fixed buffer; none
// of them writes past the capacity it is given.
#include "support/string_util.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "support/error_codes.h"
#include "support/text_helpers.h"

namespace {

// Splits, replaces, cleans up and searches text; the functions share no state. Splitting and
// marker removal rewrite the caller's buffer, so the words in argv point into line and live only
// as long as it does. Only ensure_trailing_newline may move its text to a new block.
bool is_blank(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

// Deletes every occurrence of marker from text, in place.
void remove_all(char* text, const char* marker) {
  // The marker must not be empty, or strstr would match at p forever.
  size_t n = strlen(marker);
  char* p = text;
  while ((p = strstr(p, marker)) != nullptr) copy_down(p, p + n);
}

}  // namespace

int split_command_line(char* line, char** argv) {
  int argc = 0;
  char* p = line;
  for (;;) {
    while (*p && is_blank(*p)) p++;
    if (!*p) break;
    if (*p == '"' || *p == '\'') {
      char quote = *p++;
      // Points past the opening quote; the closing one is overwritten with the NUL below.
      argv[argc++] = p;
      while (*p && *p != quote) p++;
    } else {
      argv[argc++] = p;
      while (*p && !is_blank(*p)) p++;
    }
    // The word ended with the line, so there is no separator to overwrite and nothing beyond to
    // step to.
    if (!*p) break;
    *p++ = 0;
  }
  argv[argc] = nullptr;
  return argc;
}

int replace_all_bounded(const char* src, char* dst, int size,
                        const char* pattern, const char* replacement) {
  size_t pattern_len = strlen(pattern);
  size_t replacement_len = strlen(replacement);
  // Signed, so a size of 0 gives -1 and the first step is refused.
  long limit = static_cast<long>(size) - 1;
  long out = 0;
  while (*src) {
    // Checked before every step, so neither a replacement nor a single
    // byte can run into the terminator's place.
    if (out + static_cast<long>(replacement_len) >= limit) {
      if (size > 0) dst[out] = 0;
      return ERR_BUFFER_OVERFLOW;
    }
    // An empty pattern would match without advancing src.
    if (pattern_len && strncmp(src, pattern, pattern_len) == 0) {
      memcpy(dst + out, replacement, replacement_len);
      out += static_cast<long>(replacement_len);
      src += pattern_len;
    } else {
      dst[out++] = *src++;
    }
  }
  if (size > 0) dst[out] = 0;
  return 0;
}

char* ensure_trailing_newline(char* text) {
  // A null text counts as empty; realloc then allocates the block.
  size_t n = text ? strlen(text) : 0;
  if (n && text[n - 1] == '\n') return text;
  char* grown = static_cast<char*>(realloc(text, n + 2));
  if (!grown) return nullptr;
  grown[n] = '\n';
  grown[n + 1] = 0;
  return grown;
}

void strip_translation_markers(char* text) {
  // The order shows when markers overlap: _(") becomes ) here, but would become _( the other way
  // round.
  remove_all(text, "_(\"");
  remove_all(text, "\")");
}

void add_unique(const std::string& s, std::list<std::string>& list) {
  if (std::find(list.begin(), list.end(), s) == list.end()) list.push_back(s);
}

size_t text_after_marker(const std::string& text, const char* marker, char until,
                         std::string& out, size_t from) {
  size_t pos = text.find(marker, from);
  if (pos == std::string::npos) return pos;
  size_t start = pos + strlen(marker);
  // For "a (UUID: 12-34) b" and marker "(UUID: ", start is 9 and end is 14, giving five bytes.
  size_t end = text.find(until, start);
  out = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
  return start;
}
