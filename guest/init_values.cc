// Value lookup in the floppy's init data text.
#include "guest/init_values.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The short form's names, in the order the wrapper writes them.
const char* const kShortFormNames[] = {
    "TARVO_USERNAME",         "TARVO_AUTHENTICATOR",     "TARVO_USERID",
    "TARVO_HOSTID",           "TARVO_USER_TOTAL_CREDIT", "TARVO_HOST_TOTAL_CREDIT",
};
// Taken from the array, so adding a name also changes the number of lines short_form demands.
constexpr size_t kShortFormLines = sizeof kShortFormNames / sizeof kShortFormNames[0];

// compare clamps to the end of s, so a text shorter than the prefix is simply unequal.
bool starts_with(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// Each byte after the lead carries six bits: 0x20AC becomes E2 82 AC. The caller passes only
// values numeric_entity accepted, so nothing above 0x10FFFF or in the surrogate range gets here.
void append_utf8(std::string& out, unsigned long c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The character of a numeric entity's digits ("65", "x41"); false for no
// number or one that is no character.
bool numeric_entity(const std::string& digits, unsigned long& c) {
  bool hex = !digits.empty() && (digits[0] == 'x' || digits[0] == 'X');
  std::string number = hex ? digits.substr(1) : digits;
  // Eight digits at most keep the number within 32 bits, even FFFFFFFF, so the range check below
  // sees the true value.
  if (number.empty() || number.size() > 8) return false;
  for (char d : number) {
    bool ok = hex ? strchr("0123456789abcdefABCDEF", d) != nullptr : (d >= '0' && d <= '9');
    // strchr also finds the terminator of its list, so a null character must be refused by itself.
    if (!ok || d == '\0') return false;
  }
  c = strtoul(number.c_str(), nullptr, hex ? 16 : 10);
  return c != 0 && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
}

// The six lines, when text is the short form; the user name may hold line
// ends, so it is what lies between the first line's name and the last five
// lines.
bool short_form(const std::string& text, std::vector<std::string>& values) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  // Lines may end in CR LF; a CR left on would become part of the value.
  for (std::string& line : lines) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
  }
  if (lines.size() < kShortFormLines) return false;
  const std::string first = std::string(kShortFormNames[0]) + "=";
  if (!starts_with(lines[0], first)) return false;
  size_t tail = lines.size() - (kShortFormLines - 1);
  values.assign(kShortFormLines, "");
  for (size_t i = 1; i < kShortFormLines; ++i) {
    const std::string key = std::string(kShortFormNames[i]) + "=";
    const std::string& line = lines[tail + i - 1];
    if (!starts_with(line, key)) return false;
    values[i] = line.substr(key.size());
  }
  values[0] = lines[0].substr(first.size());
  for (size_t i = 1; i < tail; ++i) values[0] += "\n" + lines[i];
  return true;
}

// The raw content of the element at path (names from below the root), or
// false. A small walk that knows tags, end tags, empty elements, comments,
// processing instructions, declarations and CDATA, which is all an init
// data file holds.
bool element_text(const std::string& text, const std::vector<std::string>& path, std::string& raw) {
  // Nesting is tracked here until the wanted start tag; then the walk remembers where the content
  // begins and waits for the end tag at the same depth. For a/b below a root r, open holds r and a
  // when b arrives.
  std::vector<std::string> open;  // the elements we are inside, root first
  size_t content_start = std::string::npos;
  size_t match_depth = 0;
  size_t i = 0;
  while ((i = text.find('<', i)) != std::string::npos) {
    // Comments and CDATA sections are tested before the general declaration case, which would
    // match them too but stop at the first closing bracket inside.
    if (text.compare(i, 4, "<!--") == 0) {
      size_t end = text.find("-->", i + 4);
      if (end == std::string::npos) return false;
      i = end + 3;
      continue;
    }
    if (text.compare(i, 9, "<![CDATA[") == 0) {
      size_t end = text.find("]]>", i + 9);
      if (end == std::string::npos) return false;
      i = end + 3;
      continue;
    }
    if (text.compare(i, 2, "<?") == 0 || text.compare(i, 2, "<!") == 0) {
      size_t end = text.find('>', i);
      if (end == std::string::npos) return false;
      i = end + 1;
      continue;
    }
    size_t close = text.find('>', i);
    if (close == std::string::npos) return false;
    if (text[i + 1] == '/') {
      if (open.empty()) return false;
      // Inner elements have been pushed and popped by now, so an inner element of the same name
      // does not end the content early.
      if (content_start != std::string::npos && open.size() == match_depth) {
        raw = text.substr(content_start, i - content_start);
        return true;
      }
      open.pop_back();
      i = close + 1;
      continue;
    }
    size_t name_end = text.find_first_of(" \t\r\n/>", i + 1);
    std::string name = text.substr(i + 1, name_end - i - 1);
    // An empty element has no end tag, so pushing it would put the depth off by one.
    bool empty = text[close - 1] == '/';
    i = close + 1;
    if (content_start != std::string::npos) {
      // Inside the element we want: its inner elements are its content.
      if (!empty) open.push_back(name);
      continue;
    }
    // open includes the root and path does not, so equal sizes mean the tag is at the right level.
    // That is why open[d] is held against path[d - 1]; the root's name is not compared.
    bool wanted = open.size() == path.size() && name == path.back();
    for (size_t d = 1; wanted && d < open.size(); ++d) wanted = open[d] == path[d - 1];
    if (wanted && !open.empty()) {
      if (empty) {
        raw.clear();
        return true;
      }
      open.push_back(name);
      match_depth = open.size();
      content_start = i;
      continue;
    }
    if (!empty) open.push_back(name);
  }
  return false;
}

// Entities decoded outside CDATA sections; their text is taken as it is.
std::string element_value(const std::string& raw) {
  std::string out;
  size_t i = 0;
  while (i < raw.size()) {
    size_t cdata = raw.find("<![CDATA[", i);
    if (cdata == std::string::npos) {
      out += decode_xml_entities(raw.substr(i));
      break;
    }
    out += decode_xml_entities(raw.substr(i, cdata - i));
    size_t end = raw.find("]]>", cdata + 9);
    // An unclosed section runs to the end of raw; i then passes the size and the loop ends.
    if (end == std::string::npos) end = raw.size();
    out += raw.substr(cdata + 9, end - cdata - 9);
    i = end + 3;
  }
  return out;
}

}  // namespace

// Works in a single pass: what an entity yields is not read again, so &amp;lt; gives &lt; and no
// more. Unknown or malformed entities stay as written.
std::string decode_xml_entities(const std::string& s) {
  static const struct {
    const char* entity;
    char c;
  } table[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  for (size_t i = 0; i < s.size();) {
    if (s[i] != '&') {
      out += s[i++];
      continue;
    }
    bool done = false;
    for (const auto& e : table) {
      size_t n = strlen(e.entity);
      if (s.compare(i, n, e.entity) == 0) {
        out += e.c;
        i += n;
        done = true;
        break;
      }
    }
    if (!done && s.compare(i, 2, "&#") == 0) {
      size_t semi = s.find(';', i + 2);
      unsigned long c = 0;
      if (semi != std::string::npos && numeric_entity(s.substr(i + 2, semi - i - 2), c)) {
        append_utf8(out, c);
        i = semi + 1;
        done = true;
      }
    }
    if (!done) out += s[i++];
  }
  return out;
}

// The first character that is not white space picks the form: an opening angle bracket means XML,
// anything else the short form. value is written only on success.
int find_init_value(const std::string& text, const std::string& name, std::string& value) {
  if (name.empty()) return -1;
  size_t first = text.find_first_not_of(" \t\r\n");
  if (first != std::string::npos && text[first] == '<') {
    std::vector<std::string> path;
    size_t start = 0;
    // Running also when start equals the size makes a trailing slash yield an empty part: a/ gives
    // a and then an empty name, which is refused just as a//b is.
    while (start <= name.size()) {
      size_t slash = name.find('/', start);
      if (slash == std::string::npos) slash = name.size();
      path.push_back(name.substr(start, slash - start));
      if (path.back().empty()) return -1;
      start = slash + 1;
    }
    std::string raw;
    if (!element_text(text, path, raw)) return -1;
    value = element_value(raw);
    return 0;
  }
  std::vector<std::string> values;
  if (!short_form(text, values)) return -1;
  for (size_t i = 0; i < kShortFormLines; ++i) {
    if (name == kShortFormNames[i]) {
      value = values[i];
      return 0;
    }
  }
  return -1;
}
