// Flat key/value records kept in small XML-looking files, one element per
// line. The stand-in's registry, machine settings, counters and guest
// run-time files all use this form; writes are atomic (temp file + rename)
// so a reader never sees half a file.
#ifndef CORVANE_TOOLS_VBOXMANAGE_KV_FILE_H_
#define CORVANE_TOOLS_VBOXMANAGE_KV_FILE_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct KV_FILE {
  std::vector<std::pair<std::string, std::string>> items;

  // Last value stored under key, or fallback.
  std::string get(const std::string& key, const std::string& fallback = "") const;
  long long get_int(const std::string& key, long long fallback = 0) const;
  double get_double(const std::string& key, double fallback = 0) const;
  bool get_bool(const std::string& key, bool fallback = false) const;
  bool has(const std::string& key) const;

  void set(const std::string& key, const std::string& value);
  void set_int(const std::string& key, long long value);
  void set_double(const std::string& key, double value);
  void set_bool(const std::string& key, bool value);
};

// Reads a file written by kv_save. 0 on success, -108 when it cannot be
// opened, -112 when a line is not one of ours.
int kv_load(const std::string& path, KV_FILE& kv);

// Writes atomically; root names the outer element. 0 or -105.
int kv_save(const std::string& path, const KV_FILE& kv, const char* root);

// XML attribute escaping used by the files and by several outputs.
std::string xml_escape(const std::string& s);
std::string xml_unescape(const std::string& s);

// Whole-file helpers.
bool read_whole_file(const std::string& path, std::string& out);
// Atomic replace through a temp file in the same directory.
bool write_file_atomic(const std::string& path, const std::string& bytes);
bool append_file(const std::string& path, const std::string& bytes);

#endif  // CORVANE_TOOLS_VBOXMANAGE_KV_FILE_H_
