// Flat key/value files of the stand-in.
#include "tools/vboxmanage/kv_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

// Holds records as an ordered list of string pairs and moves them to and from line-based files.
// The typed getters and setters only convert around the string forms. kv_save escapes each key and
// value, writes one element per pair and replaces the file through write_file_atomic; kv_load
// picks the same layout apart by position and undoes the escaping. The two must change together,
// since the loader is no general XML parser and rejects other layouts.
std::string KV_FILE::get(const std::string& key, const std::string& fallback) const {
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    if (it->first == key) return it->second;
  }
  return fallback;
}

long long KV_FILE::get_int(const std::string& key, long long fallback) const {
  // The fallback is for a missing key only. A stored value that is not a number gives 0, and
  // "12abc" gives 12.
  if (!has(key)) return fallback;
  return strtoll(get(key).c_str(), nullptr, 10);
}

double KV_FILE::get_double(const std::string& key, double fallback) const {
  if (!has(key)) return fallback;
  return strtod(get(key).c_str(), nullptr);
}

bool KV_FILE::get_bool(const std::string& key, bool fallback) const {
  if (!has(key)) return fallback;
  std::string v = get(key);
  // Matching is exact and case-sensitive: "TRUE" reads as false, even where the fallback is true.
  return v == "1" || v == "true" || v == "on" || v == "yes";
}

bool KV_FILE::has(const std::string& key) const {
  for (const auto& it : items) {
    if (it.first == key) return true;
  }
  return false;
}

// An existing key keeps its place and a new one goes to the end, so rewriting a file leaves its
// line order stable.
void KV_FILE::set(const std::string& key, const std::string& value) {
  for (auto& it : items) {
    if (it.first == key) {
      it.second = value;
      return;
    }
  }
  items.emplace_back(key, value);
}

void KV_FILE::set_int(const std::string& key, long long value) { set(key, std::to_string(value)); }

void KV_FILE::set_double(const std::string& key, double value) {
  char buf[64];
  // Six fixed decimals: 0.1234567 is stored as 0.123457, so finer detail is lost on a save and
  // load.
  snprintf(buf, sizeof(buf), "%.6f", value);
  set(key, buf);
}

void KV_FILE::set_bool(const std::string& key, bool value) { set(key, value ? "1" : "0"); }

std::string xml_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      // Line breaks must be escaped because kv_load splits the file at newlines; a raw quote would
      // likewise end the value early.
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      case '\t': out += "&#9;"; break;
      default: out += c;
    }
  }
  return out;
}

// Undoes xml_escape. In "a&#10;b" the ampersand is at 1 and the semicolon at 5, so "#10" becomes a
// newline and the scan goes on at "b".
std::string xml_unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    size_t semi = s.find(';', i);
    // With no semicolon left, the ampersand is kept as plain text.
    if (semi == std::string::npos) {
      out += s[i];
      continue;
    }
    std::string ent = s.substr(i + 1, semi - i - 1);
    if (ent == "amp") out += '&';
    else if (ent == "lt") out += '<';
    else if (ent == "gt") out += '>';
    else if (ent == "quot") out += '"';
    else if (ent == "apos") out += '\'';
    else if (!ent.empty() && ent[0] == '#') out += static_cast<char>(atoi(ent.c_str() + 1));
    else out += s.substr(i, semi - i + 1);
    i = semi;
  }
  return out;
}

// out is untouched when the file cannot be opened; an empty file succeeds with an empty string.
bool read_whole_file(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

bool write_file_atomic(const std::string& path, const std::string& bytes) {
  // The process id keeps two processes that write the same path from sharing a temp file.
  std::string tmp = path + ".tmp." + std::to_string(getpid());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  // write may take fewer bytes than offered, so the loop goes on from where it stopped. On failure
  // the temp file is removed and the old target stays.
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      close(fd);
      unlink(tmp.c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  close(fd);
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

bool append_file(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // One write call per record keeps appends from several processes whole.
  ssize_t n = write(fd, bytes.data(), bytes.size());
  close(fd);
  // A short write returns false, though part of the record may already be in the file.
  return n == static_cast<ssize_t>(bytes.size());
}

int kv_load(const std::string& path, KV_FILE& kv) {
  std::string text;
  if (!read_whole_file(path, text)) return -108;
  // Cleared only after a successful read: -108 leaves kv as it was, while -112 leaves the pairs
  // read up to the bad line.
  kv.items.clear();
  std::istringstream in(text);
  std::string line;
  bool saw_root = false;
  while (std::getline(in, line)) {
    size_t start = line.find_first_not_of(" \t\r");
    if (start == std::string::npos) continue;
    line = line.substr(start);
    if (line.compare(0, 2, "<?") == 0 || line.compare(0, 4, "<!--") == 0 || line.compare(0, 2, "</") == 0) continue;
    if (line.compare(0, 6, "<S k=\"") != 0) {
      // One other opening element is accepted as the root, whatever its name; a second one is an
      // error.
      if (line[0] == '<' && !saw_root) {
        saw_root = true;
        continue;
      }
      return -112;
    }
    // In <S k="pid" v="42"/> the key starts at 6 and ends at 9, the value marker is at 10, and the
    // value runs from 14 to 16.
    size_t kend = line.find('"', 6);
    if (kend == std::string::npos) return -112;
    size_t vstart = line.find(" v=\"", kend);
    if (vstart == std::string::npos) return -112;
    vstart += 4;
    size_t vend = line.find('"', vstart);
    if (vend == std::string::npos) return -112;
    kv.items.emplace_back(xml_unescape(line.substr(6, kend - 6)), xml_unescape(line.substr(vstart, vend - vstart)));
  }
  // An empty file has no root and so counts as damaged, not as an empty record.
  if (!saw_root) return -112;
  return 0;
}

int kv_save(const std::string& path, const KV_FILE& kv, const char* root) {
  std::string out = "<?xml version=\"1.0\"?>\n";
  out += "<!-- Written by the VirtualBox stand-in; one S element (key, value) per line. -->\n";
  out += std::string("<") + root + " xmlns=\"http://www.virtualbox.org/\" version=\"1.12-linux\">\n";
  for (const auto& it : kv.items) {
    out += "  <S k=\"" + xml_escape(it.first) + "\" v=\"" + xml_escape(it.second) + "\"/>\n";
  }
  out += std::string("</") + root + ">\n";
  return write_file_atomic(path, out) ? 0 : -105;
}
