// Settings file and environment overrides of the stand-in.
#include "tools/vboxmanage/standin_settings.h"

#include <cctype>
#include <cstdlib>
#include <sstream>

#include "tools/vboxmanage/kv_file.h"

// Reads key=value lines into an ordered list and answers lookups from the environment first, then
// from that list, then from the caller's fallback. load replaces the whole list, so a file that
// can't be read leaves it empty and lookups still work. The typed getters and the version
// splitters go through get, so the same precedence holds for them.
static std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

void SETTINGS::load(const std::string& home) {
  values.clear();
  std::string text;
  if (!read_whole_file(home + "/standin.conf", text)) return;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::string t = trim(line);
    if (t.empty() || t[0] == '#') continue;
    size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    values.emplace_back(trim(t.substr(0, eq)), trim(t.substr(eq + 1)));
  }
}

std::string SETTINGS::get(const std::string& key, const std::string& fallback) const {
  std::string env = "VBOXSIM_";
  for (char c : key) env += static_cast<char>(toupper(static_cast<unsigned char>(c)));
  const char* v = getenv(env.c_str());
  if (v) return v;
  // Searched from the end, so the last of several lines with the same key wins.
  for (auto it = values.rbegin(); it != values.rend(); ++it) {
    if (it->first == key) return it->second;
  }
  return fallback;
}

double SETTINGS::get_double(const std::string& key, double fallback) const {
  // An empty value, from the file or the environment, counts as absent; text that isn't a number
  // gives 0, not the fallback.
  std::string v = get(key, "");
  if (v.empty()) return fallback;
  return strtod(v.c_str(), nullptr);
}

bool SETTINGS::get_bool(const std::string& key, bool fallback) const {
  std::string v = get(key, "");
  if (v.empty()) return fallback;
  return v == "1" || v == "on" || v == "yes" || v == "true";
}

std::string SETTINGS::short_version() const {
  std::string v = version();
  size_t end = 0;
  while (end < v.size() && (isdigit(static_cast<unsigned char>(v[end])) || v[end] == '.')) ++end;
  return v.substr(0, end);
}

std::string SETTINGS::revision() const {
  std::string v = version();
  // In "4.3.12r93733" the r is at index 6, and the digits after it give "93733".
  size_t r = v.rfind('r');
  if (r == std::string::npos) return "0";
  size_t end = r + 1;
  while (end < v.size() && isdigit(static_cast<unsigned char>(v[end]))) ++end;
  return v.substr(r + 1, end - r - 1);
}
