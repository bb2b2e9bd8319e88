// Settings of the stand-in: a key=value file in the user home
// (standin.conf), each key overridable by an environment variable
// VBOXSIM_<KEY> (upper case). See doc/vboxmanage_standin.md for the keys.
#ifndef CORVANE_TOOLS_VBOXMANAGE_STANDIN_SETTINGS_H_
#define CORVANE_TOOLS_VBOXMANAGE_STANDIN_SETTINGS_H_

#include <string>
#include <utility>
#include <vector>

// The version played when the setting is absent.
constexpr const char kDefaultStandinVersion[] = "4.3.12r93733";

struct SETTINGS {
  std::vector<std::pair<std::string, std::string>> values;

  void load(const std::string& home);
  std::string get(const std::string& key, const std::string& fallback) const;
  double get_double(const std::string& key, double fallback) const;
  bool get_bool(const std::string& key, bool fallback) const;

  std::string version() const { return get("version", kDefaultStandinVersion); }
  // "4.3.12" part of the version, for logs and the extension pack.
  std::string short_version() const;
  std::string revision() const;
};

#endif  // CORVANE_TOOLS_VBOXMANAGE_STANDIN_SETTINGS_H_
