// Journal records of the stand-in, written and read back as JSON lines.
#include "tools/vboxmanage/standin_journal.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "tools/vboxmanage/kv_file.h"

// Collects the open descriptors of the process, turns journal records into single JSON lines and
// reads such lines back. append_journal writes what journal_to_json builds, with json_quote
// escaping the strings; read_journal splits the file into lines and hands each to
// journal_from_json, which parses with JSON_READER. Writer and parser share no table of keys, so a
// new field must be added to both under the same name. The functions keep no state between calls.
std::vector<JOURNAL_FD> list_open_fds() {
  std::vector<JOURNAL_FD> fds;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return fds;
  int own = dirfd(d);
  while (struct dirent* e = readdir(d)) {
    // Skips the "." and ".." entries, which are not descriptors.
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    int fd = atoi(e->d_name);
    // The directory stream has a descriptor of its own that would otherwise show up in the list,
    // though it is closed before the function returns.
    if (fd == own) continue;
    JOURNAL_FD j;
    j.fd = fd;
    char buf[4096];
    std::string link = std::string("/proc/self/fd/") + e->d_name;
    // readlink does not terminate the buffer, so the length comes from n. If it fails, the
    // descriptor is still listed, with an empty target.
    ssize_t n = readlink(link.c_str(), buf, sizeof(buf) - 1);
    if (n > 0) j.target.assign(buf, static_cast<size_t>(n));
    fds.push_back(j);
  }
  closedir(d);
  // readdir promises no order; sorting by number gives callers a stable list.
  std::sort(fds.begin(), fds.end(), [](const JOURNAL_FD& a, const JOURNAL_FD& b) { return a.fd < b.fd; });
  return fds;
}

std::string json_quote(const std::string& s) {
  std::string o = "\"";
  // The bytes are taken as unsigned so that those from 0x80 up are not negative where char is
  // signed. They would then pass the test for c < 0x20 and be escaped, instead of being copied
  // unchanged.
  for (unsigned char c : s) {
    switch (c) {
      case '"': o += "\\\""; break;
      case '\\': o += "\\\\"; break;
      case '\n': o += "\\n"; break;
      case '\r': o += "\\r"; break;
      case '\t': o += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          snprintf(buf, sizeof(buf), "\\u%04x", c);
          o += buf;
        } else {
          o += static_cast<char>(c);
        }
    }
  }
  return o + "\"";
}

std::string journal_to_json(const JOURNAL_RECORD& r) {
  char num[64];
  std::string o = "{\"call\":" + std::to_string(r.call);
  // Six fixed decimals keep microseconds, even for the large number of seconds since the epoch.
  snprintf(num, sizeof(num), "%.6f", r.time);
  o += std::string(",\"time\":") + num;
  snprintf(num, sizeof(num), "%.6f", r.duration);
  o += std::string(",\"duration\":") + num;
  o += ",\"pid\":" + std::to_string(r.pid) + ",\"ppid\":" + std::to_string(r.ppid);
  o += ",\"parent\":" + json_quote(r.parent) + ",\"parent_cmdline\":" + json_quote(r.parent_cmdline);
  o += ",\"cwd\":" + json_quote(r.cwd) + ",\"vbox_user_home\":" + json_quote(r.vbox_user_home);
  o += ",\"home\":" + json_quote(r.home) + ",\"argv\":[";
  for (size_t i = 0; i < r.argv.size(); ++i) o += (i ? "," : "") + json_quote(r.argv[i]);
  o += "],\"fds\":[";
  for (size_t i = 0; i < r.fds.size(); ++i) {
    o += std::string(i ? "," : "") + "{\"fd\":" + std::to_string(r.fds[i].fd) + ",\"target\":" +
         json_quote(r.fds[i].target) + "}";
  }
  o += "],\"fault\":" + json_quote(r.fault) + ",\"exit\":" + std::to_string(r.exit_status) +
       ",\"signal\":" + std::to_string(r.signal) + ",\"hung\":" + (r.hung ? "true" : "false");
  o += ",\"stdout\":" + json_quote(r.out) + ",\"stderr\":" + json_quote(r.err) + "}";
  return o;
}

bool append_journal(const std::string& path, const JOURNAL_RECORD& r) {
  // json_quote escapes newlines inside strings, so the one added here is the only one in the
  // record, and read_journal can split on it.
  return append_file(path, journal_to_json(r) + "\n");
}

namespace {

// A reader for the subset of JSON the journal writes.
struct JSON_READER {
  // Holds a reference, so the text must outlive the reader. The index i marks the next unread byte
  // and does not go past the end of s.
  const std::string& s;
  size_t i = 0;

  void ws() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
  }
  // Consumes c only when it comes next after blanks, so callers can use it both to demand a
  // character and to test for an optional one.
  bool eat(char c) {
    ws();
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  // Decodes one quoted string. On a missing quote or a cut-off escape it returns false, and out
  // may then hold part of the text.
  bool string(std::string& out) {
    ws();
    if (i >= s.size() || s[i] != '"') return false;
    ++i;
    out.clear();
    while (i < s.size() && s[i] != '"') {
      char c = s[i++];
      if (c != '\\') {
        out += c;
        continue;
      }
      if (i >= s.size()) return false;
      char e = s[i++];
      switch (e) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          if (i + 4 > s.size()) return false;
          out += static_cast<char>(strtol(s.substr(i, 4).c_str(), nullptr, 16));
          i += 4;
          break;
        }
        // Covers the escaped quote and backslash, which stand for themselves.
        default: out += e;
      }
    }
    if (i >= s.size()) return false;
    ++i;
    return true;
  }
  bool number(double& out) {
    ws();
    const char* start = s.c_str() + i;
    char* end = nullptr;
    out = strtod(start, &end);
    // strtod leaves end at start when it finds no number. Without this check a missing value would
    // be read as 0.
    if (end == start) return false;
    i += static_cast<size_t>(end - start);
    return true;
  }
  bool boolean(bool& out) {
    ws();
    // compare shortens the range at the end of the text, so a cut-off "tru" does not match and
    // nothing is read past the end.
    if (s.compare(i, 4, "true") == 0) {
      out = true;
      i += 4;
      return true;
    }
    if (s.compare(i, 5, "false") == 0) {
      out = false;
      i += 5;
      return true;
    }
    return false;
  }
};

}  // namespace

bool journal_from_json(const std::string& line, JOURNAL_RECORD& r) {
  // Starts from defaults, so a key absent from the line keeps its default and nothing is left over
  // from an earlier record. After a failure r holds the fields read up to that point.
  r = JOURNAL_RECORD();
  JSON_READER j{line};
  if (!j.eat('{')) return false;
  // Keys are matched by name and may come in a different order from the one journal_to_json uses.
  while (!j.eat('}')) {
    std::string key;
    if (!j.string(key) || !j.eat(':')) return false;
    double n = 0;
    if (key == "argv") {
      if (!j.eat('[')) return false;
      while (!j.eat(']')) {
        std::string a;
        if (!j.string(a)) return false;
        r.argv.push_back(a);
        // The result is ignored because no comma follows the last element; the closing bracket
        // ends the loop.
        j.eat(',');
      }
    } else if (key == "fds") {
      if (!j.eat('[')) return false;
      while (!j.eat(']')) {
        if (!j.eat('{')) return false;
        JOURNAL_FD f;
        while (!j.eat('}')) {
          std::string k;
          if (!j.string(k) || !j.eat(':')) return false;
          // Inside a descriptor object, a key other than fd is read as the target string.
          if (k == "fd") {
            if (!j.number(n)) return false;
            f.fd = static_cast<int>(n);
          } else if (!j.string(f.target)) {
            return false;
          }
          j.eat(',');
        }
        r.fds.push_back(f);
        j.eat(',');
      }
    } else if (key == "hung") {
      if (!j.boolean(r.hung)) return false;
    } else if (key == "parent" || key == "parent_cmdline" || key == "cwd" || key == "vbox_user_home" ||
               key == "home" || key == "fault" || key == "stdout" || key == "stderr") {
      std::string v;
      if (!j.string(v)) return false;
      if (key == "parent") r.parent = v;
      else if (key == "parent_cmdline") r.parent_cmdline = v;
      else if (key == "cwd") r.cwd = v;
      else if (key == "vbox_user_home") r.vbox_user_home = v;
      else if (key == "home") r.home = v;
      else if (key == "fault") r.fault = v;
      else if (key == "stdout") r.out = v;
      else r.err = v;
    } else {
      // The remaining keys are expected to hold numbers. An unknown key with a number is skipped,
      // while one with a string makes the whole line fail.
      if (!j.number(n)) return false;
      if (key == "call") r.call = static_cast<long long>(n);
      else if (key == "time") r.time = n;
      else if (key == "duration") r.duration = n;
      else if (key == "pid") r.pid = static_cast<pid_t>(n);
      else if (key == "ppid") r.ppid = static_cast<pid_t>(n);
      else if (key == "exit") r.exit_status = static_cast<int>(n);
      else if (key == "signal") r.signal = static_cast<int>(n);
    }
    j.eat(',');
  }
  return true;
}

std::vector<JOURNAL_RECORD> read_journal(const std::string& path) {
  std::vector<JOURNAL_RECORD> out;
  std::string text;
  // A file that cannot be read gives the same empty result as a journal without records.
  if (!read_whole_file(path, text)) return out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    JOURNAL_RECORD r;
    // A line cut off in the middle, such as {"call":7,"ti, fails at the unfinished key and is
    // dropped, while the lines after it are still read.
    if (journal_from_json(line, r)) out.push_back(r);
  }
  return out;
}
