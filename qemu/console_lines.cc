// Console bytes into clean lines.
#include "qemu/console_lines.h"

#include <cctype>

void take_console_lines(std::string& pending, std::vector<std::string>& lines) {
  while (true) {
    size_t nl = pending.find('\n');
    // A line cut off by the end of the input stays in pending, so an escape sequence split between
    // two reads is parsed once the rest has arrived.
    if (nl == std::string::npos) return;
    std::string raw = pending.substr(0, nl);
    pending.erase(0, nl + 1);
    std::string clean;
    for (size_t i = 0; i < raw.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(raw[i]);
      if (c == 0x1b) {
        // An escape sequence: ESC [ parameters final-letter, or ESC and one character.
        if (i + 1 < raw.size() && raw[i + 1] == '[') {
          // The scan stops on the final letter and the loop's own step passes it: of ESC [ 2 J
          // nothing reaches clean.
          i += 2;
          while (i < raw.size() && !isalpha(static_cast<unsigned char>(raw[i]))) ++i;
        } else {
          ++i;
        }
        continue;
      }
      if (c == '\t') clean += ' ';
      else if (c >= 0x20 && c != 0x7f) clean += static_cast<char>(c);
    }
    while (!clean.empty() && clean.back() == ' ') clean.pop_back();
    if (!clean.empty()) lines.push_back(clean);
  }
}

