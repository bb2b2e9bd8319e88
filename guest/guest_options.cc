// Command-line and environment reading of the guest kit.
#include "guest/guest_options.h"

#include <cstdlib>

// Turns environment variables and command-line words into one GUEST_OPTIONS, and supplies the
// usage text. parse_guest_options applies the environment over the defaults already in the struct,
// then the command line over both, so the later source wins. Both sources send a mount word
// through parse_share_mount, which leaves mount as it was when the word is unknown. The word auto
// is only recorded as automatic; share_mount_for makes the choice between vboxsf and 9p
// separately, from the file system list and driver flag its caller passes in.
int parse_share_mount(const std::string& word, SHARE_MOUNT& mount) {
  if (word == "none") mount = SHARE_MOUNT::none;
  else if (word == "9p") mount = SHARE_MOUNT::ninep;
  else if (word == "vboxsf") mount = SHARE_MOUNT::vboxsf;
  else if (word == "auto") mount = SHARE_MOUNT::automatic;
  else return -1;
  return 0;
}

// A vboxsf line decides at once; the driver flag matters only when the list has none. 9p is the
// fallback and is not itself looked up in the list.
SHARE_MOUNT share_mount_for(const std::string& filesystems, bool vbox_guest_driver) {
  // One file system a line: "nodev\tname" or "\tname".
  size_t start = 0;
  while (start < filesystems.size()) {
    size_t end = filesystems.find('\n', start);
    if (end == std::string::npos) end = filesystems.size();
    std::string line = filesystems.substr(start, end - start);
    size_t tab = line.rfind('\t');
    // The name is what follows the last tab: after nodev the tab is at 5, so the name starts at 6.
    // Comparing it whole keeps notvboxsf from matching.
    if (line.substr(tab == std::string::npos ? 0 : tab + 1) == "vboxsf") return SHARE_MOUNT::vboxsf;
    start = end + 1;
  }
  return vbox_guest_driver ? SHARE_MOUNT::vboxsf : SHARE_MOUNT::ninep;
}

// o is not reset first, so a caller starts from a fresh struct. After -1 it may hold the settings
// read before the bad one. A null env skips the environment.
int parse_guest_options(const std::vector<std::string>& argv, ENV_LOOKUP env, GUEST_OPTIONS& o, std::string& bad) {
  if (env) {
    if (const char* v = env("CORVANE_GUEST_FLOPPY")) o.floppy = v;
    if (const char* v = env("CORVANE_GUEST_SHARE")) o.share = v;
    if (const char* v = env("CORVANE_GUEST_TAG")) o.share_tag = v;
    if (const char* v = env("CORVANE_GUEST_CACHE")) o.cache = v;
    if (const char* v = env("CORVANE_GUEST_QUEUE")) o.queue = v;
    // A bad word here fails even when --mount would have replaced it, since argv is read
    // afterwards.
    if (const char* v = env("CORVANE_GUEST_MOUNT")) {
      if (parse_share_mount(v, o.mount) != 0) {
        bad = std::string("CORVANE_GUEST_MOUNT=") + v;
        return -1;
      }
    }
  }
  for (size_t i = 1; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    // An option with a value belongs both here and in the chain below. Left out here it is refused
    // as unknown; left out there its value is dropped.
    bool takes_value = a == "--floppy" || a == "--share" || a == "--mount" || a == "--tag" || a == "--cache" ||
                       a == "--queue" || a == "--wait" || a == "--file";
    if (takes_value) {
      if (i + 1 >= argv.size()) {
        bad = a + " needs a value";
        return -1;
      }
      const std::string& v = argv[++i];
      if (a == "--floppy") o.floppy = v;
      else if (a == "--share") o.share = v;
      else if (a == "--tag") o.share_tag = v;
      else if (a == "--cache") o.cache = v;
      else if (a == "--queue") o.queue = v;
      else if (a == "--file") o.fraction_file = v;
      else if (a == "--mount" && parse_share_mount(v, o.mount) != 0) {
        bad = "--mount " + v;
        return -1;
      } else if (a == "--wait") {
        char* end = nullptr;
        o.wait = strtod(v.c_str(), &end);
        // Negative, empty and partly numeric texts are refused: 2.5s stops at the s, and an empty
        // text stops at its terminator just as a good number does.
        if (v.empty() || *end != '\0' || o.wait < 0) {
          bad = "--wait " + v;
          return -1;
        }
      }
    } else if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
      // Only words longer than the two dashes come here; -x or a bare -- is taken as the command
      // or an argument.
      bad = a;
      return -1;
    } else if (o.command.empty()) {
      o.command = a;
    } else {
      o.args.push_back(a);
    }
  }
  if (o.command.empty()) {
    bad = "no command";
    return -1;
  }
  return 0;
}

const char* guest_usage() {
  return "usage: corvane-guest [options] COMMAND [ARGS]\n"
         "commands:\n"
         "  init                 print the init data the wrapper put on the floppy\n"
         "  value NAME           print one value of it: a NAME=value line of the six-line form,\n"
         "                       or the element NAME (a/b for one inside another) of the XML\n"
         "  fraction VALUE       write the fraction done (0 to 1) into the fraction-done file\n"
         "  trickle NAME [TEXT]  drop the trickle-up trigger file NAME with TEXT (or standard input);\n"
         "                       queued while the host has not taken the last one of that name\n"
         "  complete NAME        drop the completion trigger file NAME\n"
         "  reply TEXT           send TEXT to the host through the floppy\n"
         "options (environment variable in brackets):\n"
         "  --floppy DEV         floppy device (CORVANE_GUEST_FLOPPY) [/dev/fd0]\n"
         "  --share DIR          shared folder mount point (CORVANE_GUEST_SHARE) [/media/sf_shared]\n"
         "  --mount none|9p|vboxsf|auto  mount the share only while writing (CORVANE_GUEST_MOUNT) [none]\n"
         "  --tag NAME           shared folder name (CORVANE_GUEST_TAG) [shared]\n"
         "  --cache FILE         copy of the last floppy message (CORVANE_GUEST_CACHE)\n"
         "                       [/run/corvane-guest/floppy.txt]\n"
         "  --queue DIR          trickle-ups waiting to be placed (CORVANE_GUEST_QUEUE)\n"
         "                       [/run/corvane-guest/queue]\n"
         "  --wait SECONDS       init, value: wait this long for the message;\n"
         "                       trickle: for the host to take the last one of its name;\n"
         "                       complete: for the queued trickle-ups to be placed [0]\n"
         "  --file NAME          fraction: file name in the share [fraction_done]\n"
         "  --version            print the version and the commit built from, alone\n"
         "  --help               print this text\n";
}
