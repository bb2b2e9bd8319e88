// Command dispatch of the guest kit.
#include "guest/guest_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "guest/floppy_mailbox.h"
#include "guest/init_values.h"
#include "guest/share_files.h"

namespace {

// Turns one parsed command into calls on the floppy mailbox, the init data lookup and the shared
// folder, and folds their results into exit statuses. The readers, init and value, go through
// current_message, which prefers a message waiting on the floppy and falls back to the kept copy.
// keep_copy is handed to the mailbox as a callback, and between runs the last message lives in
// that cache file, not in memory. The writers fraction, trickle and complete end in share_write,
// while reply goes straight to the mailbox.
std::string failure(const std::string& what, int error) { return what + ": " + strerror(error); }

// 0 with text set; 1 when there is no such file; -1 with error set.
int read_kept(const std::string& path, std::string& text, std::string& error) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return 1;
    error = failure("read the kept message " + path, errno);
    return -1;
  }
  text.clear();
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  // close may overwrite errno, so the read's error is set aside before the descriptor is released.
  int saved = errno;
  close(fd);
  if (n < 0) {
    error = failure("read the kept message " + path, saved);
    return -1;
  }
  return 0;
}

// The init data holds the authenticator: only the kit's user may read the
// kept copy, whatever the umask. 0, or -1 with error set.
int keep_copy(const std::string& path, const std::string& text, std::string& error) {
  size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    std::string dir = path.substr(0, slash);
    // Makes each parent in turn: for /run/corvane-guest/floppy.txt first /run, then
    // /run/corvane-guest. Starting at 1 skips the leading slash. A folder that already exists
    // keeps the mode it has.
    for (size_t i = 1; i <= dir.size(); ++i) {
      if (i != dir.size() && dir[i] != '/') continue;
      if (mkdir(dir.substr(0, i).c_str(), 0700) != 0 && errno != EEXIST) {
        error = failure("keep the message: make " + dir.substr(0, i), errno);
        return -1;
      }
    }
  }
  std::string temp = path + ".tmp";
  // A temporary file left by an interrupted run would make O_EXCL fail below.
  unlink(temp.c_str());
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = failure("keep the message in " + temp, errno);
    return -1;
  }
  // A umask can take bits away from the 0600 given to open; fchmod sets the mode exactly, before
  // any text is written.
  bool ok = fchmod(fd, 0600) == 0;
  size_t done = 0;
  while (ok && done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // write sets no errno when it returns 0, so one is supplied for the message.
      if (n == 0) errno = EIO;
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  int saved = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  // The copy is replaced only once all bytes are written and the file is closed. The rename within
  // one folder swaps it whole, so a reader sees the old text or the new one.
  if (ok && rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    unlink(temp.c_str());
    error = failure("keep the message in " + path, saved);
    return -1;
  }
  return 0;
}

// The newest message from the host: taken off the floppy when one waits
// there (once it is kept), else the kept copy of an earlier one.
int current_message(const GUEST_OPTIONS& o, std::string& text, std::string& err) {
  std::string error;
  KEEP_MESSAGE keep = [&o](const std::string& message, std::string& e) { return keep_copy(o.cache, message, e); };
  int rc = receive_host_message(o.floppy, o.wait, keep, text, error);
  if (rc == 0) return GUEST_OK;
  // The older kept copy is not offered here, since a newer message is known to be waiting.
  if (rc == MAILBOX_NOT_KEPT) {
    err = error + " (the message stays on the floppy)\n";
    return GUEST_FAILED;
  }
  std::string kept_error;
  int kept = read_kept(o.cache, text, kept_error);
  if (kept == 0) {
    // The kept copy answers, but the floppy's failure is still told.
    if (rc != MAILBOX_EMPTY) err = "warning: " + error + "; answering from the kept copy\n";
    return GUEST_OK;
  }
  if (kept < 0) {
    err = kept_error + "\n";
    if (rc != MAILBOX_EMPTY) err = error + "\n" + err;
    return GUEST_FAILED;
  }
  if (rc == MAILBOX_EMPTY) {
    err = "no message from the host on " + o.floppy + "\n";
    return GUEST_NO_MESSAGE;
  }
  err = error + "\n";
  return GUEST_FAILED;
}

// Maps the share's result to an exit status. A queued trickle-up counts as success, so GUEST_OK
// can come with a note in err.
int share_write(const GUEST_OPTIONS& o, const std::string& name, const std::string& body, PLACING placing,
                std::string& err) {
  std::string error;
  int rc = write_share_file(o, name, body, placing, error);
  if (rc == SHARE_QUEUED) {
    err = "trickle-up " + name + " queued: the host has not taken the last one of that name; a later "
          "write of the kit places it\n";
    return GUEST_OK;
  }
  if (rc != 0) {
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

// Each branch checks its arguments before touching the floppy or the share, so a usage error
// changes nothing there. out and err are not cleared first; a caller that reuses them must do it.
int run_guest_command(const GUEST_OPTIONS& o, FILE* in, std::string& out, std::string& err) {
  const std::string& c = o.command;
  const size_t n = o.args.size();
  if (c == "init") {
    if (n != 0) return usage(err, "init takes no arguments");
    return current_message(o, out, err);
  }
  if (c == "value") {
    if (n != 1) return usage(err, "value takes one name");
    // The message goes to a local, so out never holds more than the one value.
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
    // For an empty argument strtod stops at the terminator, just as after a full number, so
    // emptiness is tested apart; 0.5x stops at the x.
    if (o.args[0].empty() || *end != '\0') return usage(err, "fraction: '" + o.args[0] + "' is not a number");
    char line[64];
    snprintf(line, sizeof(line), "%.6f\n", v);
    return share_write(o, o.fraction_file, line, PLACING::REPLACE, err);
  }
  if (c == "trickle") {
    if (n != 1 && n != 2) return usage(err, "trickle takes a name and an optional text");
    std::string body;
    if (n == 2) {
      body = o.args[1];
    } else if (in) {
      char buf[4096];
      size_t got;
      while ((got = fread(buf, 1, sizeof(buf), in)) > 0) body.append(buf, got);
      // fread ends the loop alike at end of file and on an error; ferror tells them apart, so a
      // cut-off text is not sent.
      if (ferror(in)) {
        err = "trickle: cannot read the text from standard input\n";
        return GUEST_FAILED;
      }
    }
    return share_write(o, o.args[0], body, PLACING::QUEUE, err);
  }
  if (c == "complete") {
    if (n != 1) return usage(err, "complete takes the trigger file's name");
    return share_write(o, o.args[0], "", PLACING::LAST, err);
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
