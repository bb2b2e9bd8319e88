// Value lookup in the floppy's init data text.
#include "guest/init_values.h"

#include <cstring>

namespace {

// A lookup tries the name=value lines over the whole text first and turns to the XML elements only
// when no line matches. Element text passes through this decoder, while line values are returned
// undecoded. When a lookup fails, the caller's value is left untouched.
std::string decode_entities(const std::string& s) {
  static const struct {
    const char* entity;
    char c;
  } table[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  for (size_t i = 0; i < s.size();) {
    bool done = false;
    if (s[i] == '&') {
      for (const auto& e : table) {
        size_t n = strlen(e.entity);
        if (s.compare(i, n, e.entity) == 0) {
          out += e.c;
          // Skipping the whole entity means its result is not decoded again: &amp;lt; becomes &lt;
          // and not <.
          i += n;
          done = true;
          break;
        }
      }
    }
    if (!done) out += s[i++];
  }
  return out;
}

}  // namespace

int find_init_value(const std::string& text, const std::string& name, std::string& value) {
  if (name.empty()) return -1;
  const std::string key = name + "=";
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    // Matching only at a line's start, with the = included, keeps TARVO_USER from matching
    // TARVO_USERID=42.
    if (text.compare(start, key.size(), key) == 0) {
      // For A=1 with a CR LF ending, end is 4 and the key takes 2, which leaves the 1 and the CR
      // that is dropped next.
      value = text.substr(start + key.size(), end - start - key.size());
      if (!value.empty() && value.back() == '\r') value.pop_back();
      return 0;
    }
    start = end + 1;
  }
  // The closing bracket keeps hostid from matching hostid_extra.
  const std::string open = "<" + name + ">";
  const std::string close = "</" + name + ">";
  size_t at = text.find(open);
  if (at == std::string::npos) {
    // An empty element stands for an empty value.
    if (text.find("<" + name + "/>") != std::string::npos) {
      value.clear();
      return 0;
    }
    return -1;
  }
  size_t from = at + open.size();
  size_t to = text.find(close, from);
  if (to == std::string::npos) return -1;
  value = decode_entities(text.substr(from, to - from));
  return 0;
}
