// Command dispatch of the guest kit.
#include "guest/guest_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "guest/floppy_mailbox.h"
#include "guest/init_values.h"
#include "guest/share_files.h"

namespace {

// The dispatcher picks a branch by command name, checks the number of arguments before it touches
// anything, and returns the exit status with the text in out or err. init and value both go
// through current_message, which stores each message it takes in the cache file, since taking it
// leaves the floppy empty for the next reader. fraction, trickle and complete end in share_write,
// while reply writes straight to the floppy.
bool read_file(const std::string& path, std::string& text) {
  FILE* f = fopen(path.c_str(), "rbe");
  if (!f) return false;
  text.clear();
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) text.append(buf, n);
  fclose(f);
  return true;
}

// Failures are not reported: the caller already holds the text and returns it whether or not the
// copy was kept.
void keep_copy(const std::string& path, const std::string& text) {
  size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    std::string dir = path.substr(0, slash);
    // Creates each parent in turn: for /run/corvane-guest/floppy.txt that is /run, then
    // /run/corvane-guest. Directories that exist make mkdir fail harmlessly. Starting at 1 skips
    // the leading slash.
    for (size_t i = 1; i <= dir.size(); ++i) {
      if (i == dir.size() || dir[i] == '/') mkdir(dir.substr(0, i).c_str(), 0755);
    }
  }
  // The rename at the end swaps the copy in whole, so a reader sees the old message or the new
  // one, never half of one.
  std::string temp = path + ".tmp";
  FILE* f = fopen(temp.c_str(), "wbe");
  if (!f) return;
  bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose comes first in the condition so that the file is closed even after a short write;
  // buffered data may also fail only here.
  ok = fclose(f) == 0 && ok;
  if (ok) rename(temp.c_str(), path.c_str());
  else unlink(temp.c_str());
}

// The newest message from the host: taken off the floppy when one waits
// there (and kept), else the kept copy of an earlier one.
int current_message(const GUEST_OPTIONS& o, std::string& text, std::string& err) {
  std::string error;
  int rc = receive_host_message(o.floppy, o.wait, text, error);
  if (rc == 0) {
    keep_copy(o.cache, text);
    return GUEST_OK;
  }
  // The copy is tried after a channel error too, so a missing drive does not hide an earlier
  // message. The mailbox code only picks the status when there is no copy.
  if (read_file(o.cache, text)) return GUEST_OK;
  if (rc == MAILBOX_EMPTY) {
    err = "no message from the host on " + o.floppy + "\n";
    return GUEST_NO_MESSAGE;
  }
  err = error + "\n";
  return GUEST_FAILED;
}

int share_write(const GUEST_OPTIONS& o, const std::string& name, const std::string& body, std::string& err) {
  std::string error;
  if (write_share_file(o, name, body, error) != 0) {
    err = error + "\n";
    return GUEST_FAILED;
  }
  return GUEST_OK;
}

int usage(std::string& err, const std::string& what) {
  err = what + "\n" + guest_usage();
  return GUEST_USAGE;
}

}  // namespace

int run_guest_command(const GUEST_OPTIONS& o, FILE* in, std::string& out, std::string& err) {
  const std::string& c = o.command;
  const size_t n = o.args.size();
  if (c == "init") {
    if (n != 0) return usage(err, "init takes no arguments");
    return current_message(o, out, err);
  }
  if (c == "value") {
    if (n != 1) return usage(err, "value takes one name");
    std::string text;
    int rc = current_message(o, text, err);
    if (rc != GUEST_OK) return rc;
    std::string value;
    if (find_init_value(text, o.args[0], value) != 0) {
      err = o.args[0] + " is not in the init data\n";
      return GUEST_NO_VALUE;
    }
    out = value + "\n";
    return GUEST_OK;
  }
  if (c == "fraction") {
    if (n != 1) return usage(err, "fraction takes one value");
    char* end = nullptr;
    double v = strtod(o.args[0].c_str(), &end);
    // strtod stops at the first character it cannot use, so 0.5x leaves end at the x. An empty
    // argument leaves end at the terminator and needs its own test.
    if (o.args[0].empty() || *end != '\0') return usage(err, "fraction: '" + o.args[0] + "' is not a number");
    char line[64];
    snprintf(line, sizeof(line), "%.6f\n", v);
    return share_write(o, o.fraction_file, line, err);
  }
  if (c == "trickle") {
    if (n != 1 && n != 2) return usage(err, "trickle takes a name and an optional text");
    std::string body;
    // A text given as an argument wins even when it is empty, and standard input is then not read.
    // With neither, the file is written empty.
    if (n == 2) {
      body = o.args[1];
    } else if (in) {
      char buf[4096];
      size_t got;
      while ((got = fread(buf, 1, sizeof(buf), in)) > 0) body.append(buf, got);
    }
    return share_write(o, o.args[0], body, err);
  }
  if (c == "complete") {
    if (n != 1) return usage(err, "complete takes the trigger file's name");
    return share_write(o, o.args[0], "", err);
  }
  if (c == "reply") {
    if (n != 1) return usage(err, "reply takes one text");
    std::string error;
    if (send_host_message(o.floppy, o.args[0], error) != 0) {
      err = error + "\n";
      return GUEST_FAILED;
    }
    return GUEST_OK;
  }
  return usage(err, "unknown command '" + c + "'");
}
