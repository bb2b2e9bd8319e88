// Dispatch, shared helpers, and the registry commands of the stand-in:
// list, showvminfo, showhdinfo, createvm, registervm, unregistervm,
// closemedium.
#include "tools/vboxmanage/standin_commands.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

// Runs one command line against the registry. run_command picks the handler by the first argument;
// the handler parses the rest, finds its machine or medium, and reads or changes inv.reg. Output,
// error text and exit status all collect in inv.out, so a handler reports failure by printing an
// error and returning. Lookups return pointers into the registry's vectors, which stay valid only
// until those vectors change. The state, format and parsing helpers near the top serve several
// handlers.
double INVOCATION::now() const {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

// Gives up the registry lock in the middle of a command; relock must follow before the registry is
// used again. An invocation without a lock passes through unchanged.
void INVOCATION::unlock() {
  if (lock) lock->release();
}

// Takes the lock again and rereads the registry, since other invocations may have changed it
// meanwhile. Machine and medium pointers obtained before the call may be stale afterwards and
// should be looked up again.
void INVOCATION::relock() {
  if (lock) lock->acquire();
  // The call counter and rule hits belong to this invocation's progress, so they are carried over
  // the reload; otherwise the values on disk would replace them.
  long long calls = reg.call_counter;
  std::vector<std::pair<std::string, long long>> hits = reg.rule_hits;
  reg.load(home);
  reg.call_counter = calls;
  reg.rule_hits = hits;
  // Runs after the reload, because a VM process may have ended while the lock was free.
  reg.reap_dead_sessions(now(), settings.version());
}

// Ties a command word to its handler. The handler receives the whole argument list, with the
// command word still at index 0, so its own parsing starts at 1.
struct COMMAND {
  const char* name;
  void (*handler)(INVOCATION&);
};

static const COMMAND kCommands[] = {
    {"list", cmd_list},
    {"showvminfo", cmd_showvminfo},
    {"showhdinfo", cmd_showhdinfo},
    {"showvdiinfo", cmd_showhdinfo},
    {"createvm", cmd_createvm},
    {"registervm", cmd_registervm},
    {"unregistervm", cmd_unregistervm},
    {"closemedium", cmd_closemedium},
    {"modifyvm", cmd_modifyvm},
    {"storagectl", cmd_storagectl},
    {"storageattach", cmd_storageattach},
    {"bandwidthctl", cmd_bandwidthctl},
    {"sharedfolder", cmd_sharedfolder},
    {"setextradata", cmd_setextradata},
    {"getextradata", cmd_getextradata},
    {"startvm", cmd_startvm},
    {"controlvm", cmd_controlvm},
    {"snapshot", cmd_snapshot},
    {"debugvm", cmd_debugvm},
};

// Needs at least one argument, as it reads args[0] unchecked. Names are compared exactly,
// including case.
void run_command(INVOCATION& inv) {
  const std::string& cmd = inv.args[0];
  for (const auto& c : kCommands) {
    if (cmd != c.name) continue;
    // A bare command word ends here, so a handler can count on at least two arguments. Some of
    // them index args[1] on that basis.
    if (inv.args.size() == 1) {
      // A known command without arguments shows its usage on stdout.
      inv.out.out(logo_text(inv.settings.version()) + "Usage:\n\n" + usage_text(cmd == "showvdiinfo" ? "showhdinfo" : cmd));
      inv.out.exit_status = 1;
      return;
    }
    c.handler(inv);
    return;
  }
  print_syntax_error(inv.out, inv.settings.version(), "", "Invalid command '" + cmd + "'");
}

// Finds a machine by name or UUID and notes its UUID as the invocation's target. On failure the
// error is already printed with the caller's site, so the caller only has to return on null.
MACHINE* find_machine_or_error(INVOCATION& inv, const std::string& arg, const ERROR_SITE& site) {
  MACHINE* m = inv.reg.find_machine(arg);
  if (m) {
    inv.target_uuid = m->uuid;
    return m;
  }
  // The wording depends on the form of the argument. Braces are stripped and put back, so a UUID
  // given with or without them prints the same way.
  std::string text = is_uuid(arg) ? "Could not find a registered machine with UUID {" + strip_braces(arg) + "}"
                                  : "Could not find a registered machine named '" + arg + "'";
  print_com_error(inv.out, text, kObjectNotFound, site);
  return nullptr;
}

// Translates the short state word used by the registry into the console's name for it, for example
// "gurumeditation" into "Stuck". A word that isn't in the table gives "Null".
std::string console_state_name(const std::string& s) {
  static const struct {
    const char* short_name;
    const char* console_name;
  } kNames[] = {{"poweroff", "PoweredOff"},
                {"saved", "Saved"},
                {"aborted", "Aborted"},
                {"teleported", "Teleported"},
                {"running", "Running"},
                {"paused", "Paused"},
                {"gurumeditation", "Stuck"},
                {"livesnapshotting", "LiveSnapshotting"},
                {"onlinesnapshotting", "OnlineSnapshotting"},
                {"snapshotting", "Snapshotting"},
                {"aborted-saved", "AbortedSaved"},
                {"starting", "Starting"},
                {"stopping", "Stopping"},
                {"saving", "Saving"},
                {"restoring", "Restoring"},
                {"restoringsnapshot", "RestoringSnapshot"},
                {"deletingsnapshot", "DeletingSnapshot"},
                {"deletingsnapshotlive", "DeletingSnapshotOnline"},
                {"deletingsnapshotlivepaused", "DeletingSnapshotPaused"},
                {"settingup", "SettingUp"}};
  for (const auto& n : kNames) {
    if (s == n.short_name) return n.console_name;
  }
  return "Null";
}

// Only the states whose readable text differs from the stored word need a line here. Others, such
// as "running" or "paused", fall through and are returned as they are.
std::string machine_state_human(const std::string& s) {
  if (s == "poweroff") return "powered off";
  if (s == "gurumeditation") return "guru meditation";
  if (s == "livesnapshotting") return "live snapshotting";
  if (s == "onlinesnapshotting") return "online snapshotting";
  if (s == "aborted-saved") return "aborted-saved";
  if (s == "restoringsnapshot") return "restoring snapshot";
  if (s == "deletingsnapshot") return "deleting snapshot";
  if (s == "deletingsnapshotlive") return "deleting snapshot live";
  if (s == "deletingsnapshotlivepaused") return "deleting snapshot live paused";
  if (s == "settingup") return "setting up";
  return s;
}

// Returns true when the command must stop, with the error already printed; false lets the caller
// go on. An online machine is refused for as long as it stays online.
bool refuse_write_lock(INVOCATION& inv, MACHINE& m, const char* file, int line) {
  bool locked = state_is_online(m.state) || m.locked_calls > 0;
  if (!locked) return false;
  // locked_calls is a countdown of refusals: with 2 on a powered-off machine, two calls are
  // refused and the third goes through. A refusal caused by an online state uses up one as well.
  if (m.locked_calls > 0) --m.locked_calls;
  ERROR_SITE site{"Machine", "IMachine", "LockMachine(a->session, LockType_Write)", line, file};
  print_com_error(inv.out, "The machine '" + m.name + "' is already locked for a session (or being unlocked)",
                  kInvalidObjectState, site);
  return true;
}

// Moves i onto the value, so the caller's own loop increment steps past it. The next argument is
// taken whatever it looks like, even if it begins with a dash.
bool take_option_value(INVOCATION& inv, size_t& i, std::string& out) {
  if (i + 1 >= inv.args.size()) {
    print_argument_error(inv.out, "Missing argument to '" + inv.args[i] + "'", 2);
    return false;
  }
  out = inv.args[++i];
  return true;
}

// Accepts just the lower-case words "on" and "off". For anything else out keeps its old value and
// the caller has to report the error.
bool parse_on_off(const std::string& v, bool& out) {
  if (v == "on") {
    out = true;
    return true;
  }
  if (v == "off") {
    out = false;
    return true;
  }
  return false;
}

// Base 0 lets the prefix choose the base: "0x10" is 16 and "010" is 8. Empty text, trailing
// characters as in "12MB" and values beyond the range are refused. Apart from empty text, out is
// written even when the result is false.
bool parse_int_arg(const std::string& v, long long& out) {
  if (v.empty()) return false;
  char* end = nullptr;
  // strtoll sets errno on overflow but doesn't clear it on success, so an old error would
  // otherwise make a good number fail.
  errno = 0;
  out = strtoll(v.c_str(), &end, 0);
  return errno == 0 && end && *end == '\0';
}

struct OS_TYPE {
  const char* id;
  const char* description;
};

// The ids are what machines store, and the order here is the order "list ostypes" prints. Ids
// ending in _64 also switch on 64-bit defaults in createvm and the long mode key in showvminfo, so
// the suffix matters.
static const OS_TYPE kOsTypes[] = {
    {"Other", "Other/Unknown"},
    {"Other_64", "Other/Unknown (64-bit)"},
    {"Windows31", "Windows 3.1"},
    {"Windows95", "Windows 95"},
    {"Windows98", "Windows 98"},
    {"WindowsMe", "Windows ME"},
    {"WindowsNT4", "Windows NT 4"},
    {"Windows2000", "Windows 2000"},
    {"WindowsXP", "Windows XP"},
    {"WindowsXP_64", "Windows XP (64-bit)"},
    {"Windows2003", "Windows 2003"},
    {"Windows2003_64", "Windows 2003 (64-bit)"},
    {"WindowsVista", "Windows Vista"},
    {"WindowsVista_64", "Windows Vista (64-bit)"},
    {"Windows2008", "Windows 2008"},
    {"Windows2008_64", "Windows 2008 (64-bit)"},
    {"Windows7", "Windows 7"},
    {"Windows7_64", "Windows 7 (64-bit)"},
    {"Windows8", "Windows 8"},
    {"Windows8_64", "Windows 8 (64-bit)"},
    {"Windows81", "Windows 8.1"},
    {"Windows81_64", "Windows 8.1 (64-bit)"},
    {"Windows2012_64", "Windows 2012 (64-bit)"},
    {"WindowsNT", "Other Windows"},
    {"WindowsNT_64", "Other Windows (64-bit)"},
    {"Linux22", "Linux 2.2"},
    {"Linux24", "Linux 2.4"},
    {"Linux24_64", "Linux 2.4 (64-bit)"},
    {"Linux26", "Linux 2.6 / 3.x"},
    {"Linux26_64", "Linux 2.6 / 3.x (64-bit)"},
    {"ArchLinux", "Arch Linux"},
    {"ArchLinux_64", "Arch Linux (64-bit)"},
    {"Debian", "Debian"},
    {"Debian_64", "Debian (64-bit)"},
    {"OpenSUSE", "openSUSE"},
    {"OpenSUSE_64", "openSUSE (64-bit)"},
    {"Fedora", "Fedora"},
    {"Fedora_64", "Fedora (64-bit)"},
    {"Gentoo", "Gentoo"},
    {"Gentoo_64", "Gentoo (64-bit)"},
    {"Mandriva", "Mandriva"},
    {"Mandriva_64", "Mandriva (64-bit)"},
    {"RedHat", "Red Hat"},
    {"RedHat_64", "Red Hat (64-bit)"},
    {"Turbolinux", "Turbolinux"},
    {"Turbolinux_64", "Turbolinux (64-bit)"},
    {"Ubuntu", "Ubuntu"},
    {"Ubuntu_64", "Ubuntu (64-bit)"},
    {"Xandros", "Xandros"},
    {"Xandros_64", "Xandros (64-bit)"},
    {"Oracle", "Oracle"},
    {"Oracle_64", "Oracle (64-bit)"},
    {"Linux", "Other Linux"},
    {"Linux_64", "Other Linux (64-bit)"},
    {"Solaris", "Oracle Solaris 10 5/09 and earlier"},
    {"Solaris_64", "Oracle Solaris 10 5/09 and earlier (64-bit)"},
    {"OpenSolaris", "Oracle Solaris 10 10/09 and later"},
    {"OpenSolaris_64", "Oracle Solaris 10 10/09 and later (64-bit)"},
    {"Solaris11_64", "Oracle Solaris 11 (64-bit)"},
    {"FreeBSD", "FreeBSD"},
    {"FreeBSD_64", "FreeBSD (64-bit)"},
    {"OpenBSD", "OpenBSD"},
    {"OpenBSD_64", "OpenBSD (64-bit)"},
    {"NetBSD", "NetBSD"},
    {"NetBSD_64", "NetBSD (64-bit)"},
    {"OS2Warp3", "OS/2 Warp 3"},
    {"OS2Warp4", "OS/2 Warp 4"},
    {"OS2Warp45", "OS/2 Warp 4.5"},
    {"OS2eCS", "eComStation"},
    {"OS2", "Other OS/2"},
    {"MacOS", "Mac OS X"},
    {"MacOS_64", "Mac OS X (64-bit)"},
    {"DOS", "DOS"},
    {"Netware", "Netware"},
    {"L4", "L4"},
    {"QNX", "QNX"},
    {"JRockitVE", "JRockitVE"},
};

// The casts keep bytes above 127 from reaching tolower as negative values, for which its behaviour
// is undefined.
static bool iequal(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Turns an id typed in any case into the table's spelling, so "linux26_64" becomes "Linux26_64".
// An empty result means that the type is unknown.
std::string canonical_os_type(const std::string& id) {
  for (const auto& t : kOsTypes) {
    if (iequal(id, t.id)) return t.id;
  }
  return "";
}

// Expects the canonical spelling, as the comparison is exact. An id that isn't in the table is
// shown as it is, so a machine with an unlisted type can still be printed.
std::string os_type_description(const std::string& id) {
  for (const auto& t : kOsTypes) {
    if (id == t.id) return t.description;
  }
  return id;
}

// Converts the type word of an attachment into the device word that media are filed under. An
// unknown type gives an empty string.
std::string device_of_attachment_type(const std::string& type) {
  if (type == "hdd") return "HardDisk";
  if (type == "dvddrive") return "DVD";
  if (type == "fdd") return "Floppy";
  return "";
}

// Judges by the text after the last dot of the whole path, in any case: "/a/DISK.VDI" is VDI. A
// dot in a directory doesn't mislead it, since "/a.vdi/disk" yields "vdi/disk", which matches
// nothing and falls to RAW. The file's contents aren't read.
std::string medium_format_of(const std::string& path) {
  size_t dot = path.rfind('.');
  std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
  for (auto& c : ext) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  if (ext == "vdi") return "VDI";
  if (ext == "vmdk") return "VMDK";
  if (ext == "vhd") return "VHD";
  if (ext == "hdd") return "Parallels";
  return "RAW";
}

// Uses the file's length, not the blocks it occupies, in units of 1024 * 1024 bytes. A file that
// can't be examined counts as 0.
double file_size_mb(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  return static_cast<double>(st.st_size) / (1024.0 * 1024.0);
}

// Registers a new medium without looking for an existing one, so callers search first. The
// returned pointer refers to the vector's last element and is lost when media grows or shrinks.
MEDIUM* add_medium(INVOCATION& inv, const std::string& location, const std::string& device) {
  MEDIUM md;
  md.uuid = new_uuid();
  md.location = location;
  md.device = device;
  md.format = device == "HardDisk" ? medium_format_of(location) : "RAW";
  inv.reg.media.push_back(md);
  return &inv.reg.media.back();
}

// True for anything that stat can reach, directories included; open_medium relies on that to tell
// a missing directory from a missing file.
bool file_exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// ---------------------------------------------------------------- list

static std::string cpu_description() {
  std::string text;
  if (read_whole_file("/proc/cpuinfo", text)) {
    size_t p = text.find("model name");
    if (p != std::string::npos) {
      size_t colon = text.find(':', p);
      size_t nl = text.find('\n', p);
      // Both positions are searched from the key, so the colon must come before the line's end.
      // Otherwise the value would be taken from a later line.
      if (colon != std::string::npos && nl != std::string::npos && colon < nl) {
        std::string d = text.substr(colon + 1, nl - colon - 1);
        size_t a = d.find_first_not_of(' ');
        return a == std::string::npos ? "" : d.substr(a);
      }
    }
  }
  return "Unknown CPU";
}

// The key must include its colon. strtoll skips the blanks after it and stops at the unit, and the
// division turns kB into MB: 8192000 kB gives 8000. An unreadable file or a missing key gives 0.
static long long meminfo_mb(const char* key) {
  std::string text;
  if (!read_whole_file("/proc/meminfo", text)) return 0;
  size_t p = text.find(key);
  if (p == std::string::npos) return 0;
  return strtoll(text.c_str() + p + strlen(key), nullptr, 10) / 1024;
}

// Describes the host from its real values, each of which a host_* setting can replace, so that a
// chosen host can be shown whatever machine this runs on.
static void list_hostinfo(INVOCATION& inv) {
  const SETTINGS& s = inv.settings;
  long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  std::string count = s.get("host_cpus", std::to_string(cpus > 0 ? cpus : 1));
  // The text is printed as it was set, while this number drives the loop below. A host_cpus that
  // isn't a number gives 0 and therefore no per-processor lines.
  long n = atol(count.c_str());
  std::string desc = s.get("host_cpu_description", cpu_description());
  struct utsname u;
  uname(&u);
  auto tr = [&](const char* english) { return standin_text(inv.profile, english); };
  std::string o = tr("Host Information:") + "\n\nHost time: " + iso_time(inv.now(), true) + "\n";
  o += tr("Processor online count:") + " " + count + "\n";
  o += tr("Processor count:") + " " + count + "\n";
  o += "Processor online core count: " + count + "\n";
  o += "Processor core count: " + count + "\n";
  if (inv.shapes.processor_supports) {
    const std::string hw = s.get_bool("host_hw_virt", true) ? "yes" : "no";
    o += "Processor supports HW virtualization: " + hw + "\n";
    o += "Processor supports PAE: yes\n";
    o += "Processor supports long mode: yes\n";
    o += "Processor supports nested paging: " + hw + "\n";
  }
  std::string speed = s.get("host_cpu_speed", "2394");
  for (long i = 0; i < n; ++i) {
    // A speed of "0" is the way to show a processor whose speed isn't known; it prints "unknown"
    // without a unit.
    o += "Processor#" + std::to_string(i) + " speed: " + (speed == "0" ? "unknown" : speed + " MHz") + "\n";
    o += "Processor#" + std::to_string(i) + " description: " + desc + "\n";
  }
  o += tr("Memory size:") + " " + s.get("host_memory_mb", std::to_string(meminfo_mb("MemTotal:"))) + " MByte\n";
  o += "Memory available: " + s.get("host_memory_available_mb", std::to_string(meminfo_mb("MemAvailable:"))) +
       " MByte\n";
  o += "Operating system: " + s.get("host_os", "Linux") + "\n";
  o += "Operating system version: " + s.get("host_os_version", u.release) + "\n";
  inv.out.out(o);
}

static void list_extpacks(INVOCATION& inv) {
  // With the extpack setting off, the listing is just the zero count, as if no extension pack were
  // installed.
  if (!inv.settings.get_bool("extpack", true)) {
    inv.out.out("Extension Packs: 0\n");
    return;
  }
  // 7.x pads every label to 16 columns, earlier versions to 14.
  const size_t width = inv.shapes.extpack_wide_labels ? 16 : 14;
  // Pads a label on the right and never cuts it. "Version:" has 8 characters and gets 6 blanks in
  // the narrow layout, 8 in the wide one.
  auto label = [width](const char* text) {
    std::string l = text;
    if (l.size() < width) l.append(width - l.size(), ' ');
    return l;
  };
  std::string o = "Extension Packs: 1\n";
  o += "Pack no. 0:   " + inv.profile.extension_pack_name + "\n";
  // A pack left at an older release than VirtualBox is played with
  // extpack_version.
  o += label("Version:") + inv.settings.get("extpack_version", inv.settings.short_version()) + "\n";
  o += label("Revision:") + inv.settings.revision() + "\n";
  o += label("Edition:") + "\n";
  o += label("Description:") + inv.profile.extension_pack_description + "\n";
  o += label("VRDE Module:") + inv.profile.vrde_module + "\n";
  if (inv.shapes.extpack_crypto_module) o += label("Crypto Module:") + inv.profile.crypto_module + "\n";
  // The narrow layout ends the value with a blank, which belongs to the output. A parser or test
  // that compares whole lines depends on it.
  o += label("Usable:") + (inv.shapes.extpack_wide_labels ? "true" : "true ") + "\n";
  o += label("Why unusable:") + "\n";
  inv.out.out(o);
}

// Prints the media of one device kind, each block closed by a blank line. Parent, type, format and
// capacity appear only for hard disks.
static void list_media(INVOCATION& inv, const std::string& device) {
  std::string o;
  for (const auto& md : inv.reg.media) {
    if (md.device != device) continue;
    // Accessibility is tested at listing time and isn't stored, so an entry turns "inaccessible"
    // once its file disappears and recovers when the file is back.
    bool ok = file_exists(md.location);
    o += "UUID:           " + md.uuid + "\n";
    if (device == "HardDisk") o += "Parent UUID:    base\n";
    o += std::string("State:          ") + (ok ? "created" : "inaccessible") + "\n";
    if (device == "HardDisk") o += "Type:           normal (base)\n";
    o += "Location:       " + md.location + "\n";
    if (device == "HardDisk") {
      o += "Storage format: " + md.format + "\n";
      // The capacity is the image file's own size with the fraction dropped, so a file of 1.9 MB
      // shows 1 and a missing one 0.
      o += "Capacity:       " + std::to_string(static_cast<long long>(file_size_mb(md.location))) + " MBytes\n";
    }
    o += "\n";
  }
  inv.out.out(o);
}

// Parses options and at most one subcommand, in either order, and builds the whole listing before
// printing it. A second plain word is an error.
void cmd_list(INVOCATION& inv) {
  std::vector<std::string> a(inv.args.begin() + 1, inv.args.end());
  bool lng = false;
  std::string what;
  for (const auto& x : a) {
    if (x == "--long" || x == "-l") {
      lng = true;
    } else if (x[0] == '-') {
      print_option_error(inv.out, inv.settings.version(), "list", "Unknown option: " + x);
      return;
    } else if (what.empty()) {
      what = x;
    } else {
      print_syntax_error(inv.out, inv.settings.version(), "list", "Too many parameters");
      return;
    }
  }
  (void)lng;
  if (what == "vms" || what == "runningvms") {
    std::string o;
    for (const auto& m : inv.reg.machines) {
      // Running means accessible and online by the stored state, so paused machines count whenever
      // state_is_online accepts them. Plain "vms" applies no filter and lists inaccessible
      // machines too.
      if (what == "runningvms" && !(m.accessible && state_is_online(m.state))) continue;
      o += "\"" + m.name + "\" {" + m.uuid + "}\n";
    }
    inv.out.out(o);
  } else if (what == "hostinfo") {
    list_hostinfo(inv);
  } else if (what == "extpacks") {
    list_extpacks(inv);
  } else if (what == "hdds") {
    list_media(inv, "HardDisk");
  } else if (what == "dvds") {
    list_media(inv, "DVD");
  } else if (what == "floppies") {
    list_media(inv, "Floppy");
  } else if (what == "systemproperties") {
    const char* h = getenv("HOME");
    std::string o = "Minimum guest RAM size:          4 Megabytes\n";
    o += "Maximum guest RAM size:          2097152 Megabytes\n";
    o += "Minimum video RAM size:          1 Megabytes\n";
    o += "Maximum video RAM size:          256 Megabytes\n";
    o += "Minimum guest CPU count:         1\n";
    o += "Maximum guest CPU count:         32\n";
    o += "Default machine folder:          " + std::string(h ? h : "") + "/VirtualBox VMs\n";
    o += "Log history count:               3\n";
    inv.out.out(o);
  } else if (what == "ostypes") {
    std::string o;
    for (const auto& t : kOsTypes) o += std::string("ID:          ") + t.id + "\nDescription: " + t.description + "\n\n";
    inv.out.out(o);
  } else if (what.empty()) {
    print_syntax_error(inv.out, inv.settings.version(), "list", "Missing command");
  } else {
    print_syntax_error(inv.out, inv.settings.version(), "list", "Unknown subcommand '" + what + "'");
  }
}

// ---------------------------------------------------------------- showvminfo

static std::string q(const std::string& v) {
  std::string o = "\"";
  for (char c : v) {
    // Quotes and backslashes get a backslash in front, so that a reader can find the end of the
    // value: a"b becomes "a\"b".
    if (c == '"' || c == '\\') o += '\\';
    o += c;
  }
  return o + "\"";
}

// Collects key=value lines and can stop early, which is how output that breaks off partway is
// produced. Callers go on writing without checking, because lines after the cut are dropped here.
struct MR_WRITER {
  std::string text;
  int lines = 0;
  int limit = -1;  // stop after this many lines
  bool cut = false;
  void line(const std::string& l) {
    if (cut) return;
    // With a limit of 3 the fourth line sets cut and is lost. A limit of 0 lets nothing through,
    // and a negative one means no limit.
    if (limit >= 0 && lines >= limit) {
      cut = true;
      return;
    }
    text += l + "\n";
    ++lines;
  }
  void str(const std::string& key, const std::string& v) { line(key + "=" + q(v)); }
  void num(const std::string& key, long long v) { line(key + "=" + std::to_string(v)); }
  void onoff(const std::string& key, bool v) { line(key + "=\"" + (v ? "on" : "off") + "\""); }
};

// Walks the snapshot tree depth first, finding children by their parent's UUID. The first child of
// the root gets "-1", its own first child "-1-1" and the root's second child "-2". The walk ends
// at snapshots that no other names as parent, so the parent links must not form a loop.
static void snapshot_keys(const MACHINE& m, const std::string& parent, const std::string& suffix, MR_WRITER& w) {
  int child = 0;
  for (const auto& s : m.snapshots) {
    if (s.parent != parent) continue;
    // The root has no suffix; children count from 1 below their parent.
    std::string sfx = parent.empty() ? suffix : suffix + "-" + std::to_string(++child);
    w.str("SnapshotName" + sfx, s.name);
    w.str("SnapshotUUID" + sfx, s.uuid);
    if (!s.description.empty()) w.str("SnapshotDescription" + sfx, s.description);
    // The three current-snapshot keys come right after the snapshot they refer to, in the middle
    // of the tree. The node value is the name of the key, suffix included, not the snapshot's
    // name.
    if (s.uuid == m.current_snapshot) {
      w.str("CurrentSnapshotName", s.name);
      w.str("CurrentSnapshotUUID", s.uuid);
      w.str("CurrentSnapshotNode", "SnapshotName" + sfx);
    }
    snapshot_keys(m, s.uuid, sfx, w);
  }
}

// Appends the snapshot keys alone to out, without a line limit, in the same form as showvminfo
// prints them.
void write_snapshot_keys(const MACHINE& m, std::string& out) {
  MR_WRITER w;
  snapshot_keys(m, "", "", w);
  out += w.text;
}

// Prefers the registry's path for the medium, matched by UUID. The path kept in the attachment
// serves only when the registry doesn't know that UUID.
static std::string medium_location(const REGISTRY& reg, const ATTACHMENT& a) {
  for (const auto& md : reg.media) {
    if (md.uuid == a.medium_uuid) return md.location;
  }
  return a.location;
}

// Writes the full set of keys in a fixed order. The order matters beyond looks, since a line limit
// in the writer keeps just the first lines. The shapes flags add keys in their places for output
// forms that have them.
static void machine_readable(INVOCATION& inv, const MACHINE& m, MR_WRITER& w) {
  // An inaccessible machine has no settings worth showing, so the name placeholder and the UUID
  // are all that is printed.
  if (!m.accessible) {
    w.str("name", "<inaccessible>");
    w.str("UUID", m.uuid);
    return;
  }
  bool online = state_is_online(m.visible_state());
  w.str("name", m.name);
  w.str("groups", "/");
  w.str("ostype", os_type_description(m.ostype));
  w.str("UUID", m.uuid);
  w.str("CfgFile", m.settings_file);
  w.str("SnapFldr", m.snapshot_folder());
  w.str("LogFldr", m.log_folder());
  w.str("hardwareuuid", m.uuid);
  w.num("memory", m.memory);
  w.str("pagefusion", "off");
  w.num("vram", m.vram);
  w.num("cpuexecutioncap", m.cpu_cap);
  w.str("hpet", "off");
  if (inv.shapes.vminfo_keys_61) w.str("cpu-profile", "host");
  w.str("chipset", "piix3");
  w.str("firmware", "BIOS");
  w.num("cpus", m.cpus);
  w.onoff("pae", m.pae);
  // No separate setting is read here: long mode follows from the type's id, so "Linux26_64" prints
  // on and "Linux26" off.
  w.onoff("longmode", m.ostype.find("_64") != std::string::npos);
  if (inv.profile.synthcpu_option) w.str("synthcpu", "off");
  if (inv.shapes.vminfo_keys_52) {
    w.str("triplefaultreset", "off");
    w.str("apic", "on");
    w.str("x2apic", "on");
    if (inv.shapes.vminfo_keys_61) w.str("nested-hw-virt", "off");
    w.num("cpuid-portability-level", 0);
  }
  w.str("bootmenu", "messageandmenu");
  for (int i = 0; i < 4; ++i) w.str("boot" + std::to_string(i + 1), m.boot[i]);
  w.onoff("acpi", m.acpi);
  w.onoff("ioapic", m.ioapic);
  if (inv.shapes.vminfo_keys_52) w.str("biosapic", "apic");
  w.num("biossystemtimeoffset", 0);
  w.str("rtcuseutc", "off");
  w.onoff("hwvirtex", m.hwvirtex);
  w.str("nestedpaging", "on");
  w.str("largepages", "on");
  w.str("vtxvpid", "on");
  w.str("vtxux", "on");
  if (inv.shapes.vminfo_keys_52) {
    w.str("paravirtprovider", "default");
    w.str("effparavirtprovider", "kvm");
  }
  if (inv.shapes.vminfo_keys_61) w.str("vmprocpriority", "default");
  w.line("VMState=\"" + m.visible_state() + "\"");
  w.line("VMStateChangeTime=\"" + iso_time(m.state_change_time, false) + "\"");
  // This test reads the stored state, while the VMState line shows the visible one. The two can
  // differ, so a state file may be listed beside another state word.
  if (!m.state_file.empty() && m.state == "saved") w.line("VMStateFile=\"" + m.state_file + "\"");
  if (inv.shapes.vminfo_keys_61) w.str("graphicscontroller", "vboxvga");
  w.num("monitorcount", 1);
  w.str("accelerate3d", "off");
  w.str("accelerate2dvideo", "off");
  w.str("teleporterenabled", "off");
  w.num("teleporterport", 0);
  w.str("teleporteraddress", "");
  w.str("teleporterpassword", "");
  w.str("tracing-enabled", "off");
  w.str("tracing-allow-vm-access", "off");
  w.str("tracing-config", "");
  w.str("autostart-enabled", "off");
  w.num("autostart-delay", 0);
  w.str("defaultfrontend", "");
  for (size_t i = 0; i < m.controllers.size(); ++i) {
    const auto& c = m.controllers[i];
    std::string n = std::to_string(i);
    w.str("storagecontrollername" + n, c.name);
    w.str("storagecontrollertype" + n, c.type);
    w.str("storagecontrollerinstance" + n, std::to_string(c.instance));
    w.str("storagecontrollermaxportcount" + n, std::to_string(c.bus == "ide" ? 2 : c.bus == "floppy" ? 1 : 30));
    w.str("storagecontrollerportcount" + n, std::to_string(c.port_count));
    w.onoff("storagecontrollerbootable" + n, c.bootable);
  }
  for (const auto& c : m.controllers) {
    // Every possible slot is printed, not only the occupied ones. An IDE controller with a port
    // count of 2 gives 0-0, 0-1, 1-0 and 1-1; a floppy controller gives 0-0 and 0-1; other buses
    // have one device on each port.
    int devices = (c.bus == "ide") ? 2 : (c.bus == "floppy" ? 2 : 1);
    int ports = c.bus == "floppy" ? 1 : c.port_count;
    for (int p = 0; p < ports; ++p) {
      for (int d = 0; d < devices; ++d) {
        const ATTACHMENT* found = nullptr;
        for (const auto& a : m.attachments) {
          // The search doesn't stop at a match, so if two attachments claimed the same slot the
          // later one would be shown.
          if (a.controller == c.name && a.port == p && a.device == d) found = &a;
        }
        std::string slot = std::to_string(p) + "-" + std::to_string(d);
        if (!found) {
          w.line(q(c.name + "-" + slot) + "=\"none\"");
          continue;
        }
        // A drive without a medium differs from a slot without a drive: the first prints
        // "emptydrive", the second "none".
        if (found->medium_uuid.empty()) {
          w.line(q(c.name + "-" + slot) + "=\"emptydrive\"");
          continue;
        }
        // The key is quoted as a whole here because it contains the controller's name, which may
        // have blanks in it.
        w.line(q(c.name + "-" + slot) + "=" + q(medium_location(inv.reg, *found)));
        w.line(q(c.name + "-ImageUUID-" + slot) + "=" + q(found->medium_uuid));
      }
    }
  }
  for (int i = 0; i < kNicCount; ++i) {
    const NIC& n = m.nics[i];
    std::string k = std::to_string(i + 1);
    // A disabled adapter prints a single line, so no MAC address or cable state appears for it.
    if (n.attachment == "none") {
      w.str("nic" + k, "none");
      continue;
    }
    if (n.attachment == "nat") w.str("natnet" + k, "nat");
    w.str("macaddress" + k, n.mac);
    w.onoff("cableconnected" + k, n.cable);
    w.str("nic" + k, n.attachment);
    w.str("nictype" + k, n.type);
    w.str("nicspeed" + k, std::to_string(n.speed));
    if (n.attachment == "nat") {
      w.str("mtu", "0");
      w.str("sockSnd", "64");
      w.str("sockRcv", "64");
      w.str("tcpWndSnd", "64");
      w.str("tcpWndRcv", "64");
      for (size_t r = 0; r < n.rules.size(); ++r) {
        const NAT_RULE& rule = n.rules[r];
        w.str("Forwarding(" + std::to_string(r) + ")", rule.name + "," + rule.proto + "," + rule.host_ip + "," +
                                                          std::to_string(rule.host_port) + "," + rule.guest_ip +
                                                          "," + std::to_string(rule.guest_port));
      }
    }
  }
  w.str("hidpointing", "ps2mouse");
  w.str("hidkeyboard", "ps2kbd");
  w.onoff("uart1", m.uart[0]);
  w.onoff("uart2", m.uart[1]);
  if (inv.shapes.vminfo_keys_52) {
    w.str("uart3", "off");
    w.str("uart4", "off");
  }
  w.onoff("lpt1", m.lpt[0]);
  w.onoff("lpt2", m.lpt[1]);
  w.str("audio", m.audio);
  w.str("clipboard", m.clipboard);
  w.str("draganddrop", m.draganddrop);
  w.onoff("vrde", m.vrde);
  if (m.vrde) {
    // The port in use is known only while the machine is online; otherwise -1 is printed. The
    // configured text stays visible in vrdeports either way.
    w.num("vrdeport", online ? atoll(m.vrde_port.c_str()) : -1);
    w.str("vrdeports", m.vrde_port);
    w.str("vrdeaddress", "0.0.0.0");
    w.str("vrdeauthtype", m.vrde_authtype);
    w.str("vrdemulticon", "off");
    w.str("vrdereusecon", "off");
    w.str("vrdevideochannel", "off");
    if (inv.shapes.vminfo_keys_52) {
      // Properties never set print unquoted.
      w.str("vrdeproperty[TCP/Ports]", m.vrde_port);
      w.str("vrdeproperty[TCP/Address]", "0.0.0.0");
      for (const char* p : {"VideoChannel/Enabled", "VideoChannel/Quality", "VideoChannel/DownscaleProtection",
                            "Client/DisableDisplay", "Client/DisableInput", "Client/DisableAudio",
                            "Client/DisableUSB", "Client/DisableClipboard", "Security/Method"}) {
        w.line(std::string("vrdeproperty[") + p + "]=<not set>");
      }
    }
  }
  w.onoff("usb", m.usb);
  w.onoff("ehci", m.ehci);
  if (inv.shapes.vminfo_keys_52) w.str("xhci", "off");
  for (size_t i = 0; i < m.bandwidth_groups.size(); ++i) {
    const auto& b = m.bandwidth_groups[i];
    w.line("BandwidthGroup" + std::to_string(i) + "=" + b.name + "," + b.type + "," + std::to_string(b.limit));
  }
  // Permanent and transient folders are numbered separately, each from 1. That is why the list is
  // walked twice and the counter starts over in between.
  int sf = 0;
  for (const auto& s : m.shared_folders) {
    if (s.transient) continue;
    ++sf;
    w.str("SharedFolderNameMachineMapping" + std::to_string(sf), s.name);
    w.str("SharedFolderPathMachineMapping" + std::to_string(sf), s.host_path);
  }
  sf = 0;
  for (const auto& s : m.shared_folders) {
    if (!s.transient) continue;
    ++sf;
    w.str("SharedFolderNameTransientMapping" + std::to_string(sf), s.name);
    w.str("SharedFolderPathTransientMapping" + std::to_string(sf), s.host_path);
  }
  if (online) {
    w.str("VRDEActiveConnection", "off");
    w.num("VRDEClients", 0);
  }
  if (!m.description.empty()) w.str("description", m.description);
  if (inv.shapes.vminfo_keys_52) {
    w.str("vcpenabled", "off");
    w.num("vcpscreens", 0);
    w.str("vcpfile", m.folder() + "/" + m.name + ".webm");
    w.num("vcpwidth", 1024);
    w.num("vcpheight", 768);
    w.num("vcprate", 512);
    w.num("vcpfps", 25);
  }
  w.num("GuestMemoryBalloon", 0);
  if (online) {
    w.str("GuestOSType", m.ostype);
    w.num("GuestAdditionsRunLevel", 0);
  }
  snapshot_keys(m, "", "", w);
}

// Prints a shorter summary for people, taken from the same machine fields. It has no line limit,
// so the early cut-off applies only to the machine-readable form.
static void human_readable(INVOCATION& inv, const MACHINE& m) {
  std::string o;
  if (!m.accessible) {
    o += "Name:            <inaccessible!>\nUUID:            " + m.uuid + "\nConfig file:     " + m.settings_file + "\n";
    inv.out.out(o);
    return;
  }
  o += "Name:            " + m.name + "\n";
  o += "Groups:          /\n";
  o += "Guest OS:        " + os_type_description(m.ostype) + "\n";
  o += "UUID:            " + m.uuid + "\n";
  o += "Config file:     " + m.settings_file + "\n";
  o += "Snapshot folder: " + m.snapshot_folder() + "\n";
  o += "Log folder:      " + m.log_folder() + "\n";
  o += "Hardware UUID:   " + m.uuid + "\n";
  o += "Memory size:     " + std::to_string(m.memory) + "MB\n";
  o += "VRAM size:       " + std::to_string(m.vram) + "MB\n";
  o += "CPU exec cap:    " + std::to_string(m.cpu_cap) + "%\n";
  o += "Number of CPUs:  " + std::to_string(m.cpus) + "\n";
  o += std::string("ACPI:            ") + (m.acpi ? "on" : "off") + "\n";
  o += std::string("IOAPIC:          ") + (m.ioapic ? "on" : "off") + "\n";
  o += "State:           " + machine_state_human(m.visible_state()) + " (since " +
       iso_time(m.state_change_time, false) + ")\n";
  for (const auto& c : m.controllers) {
    o += "Storage Controller Name (" + std::to_string(c.instance) + "):            " + c.name + "\n";
  }
  for (int i = 0; i < kNicCount; ++i) {
    const NIC& n = m.nics[i];
    std::string label = "NIC " + std::to_string(i + 1) + ":";
    // Fills the label to 17 columns, the width of the fixed labels above, so that the values line
    // up: "NIC 1:" gets 11 blanks.
    label.resize(17, ' ');
    if (n.attachment == "none") {
      o += label + "disabled\n";
      continue;
    }
    o += label + "MAC: " + n.mac + ", Attachment: " + (n.attachment == "nat" ? "NAT" : n.attachment) +
         ", Cable connected: " + (n.cable ? "on" : "off") + ", Type: " + n.type + "\n";
  }
  o += std::string("VRDE:            ") + (m.vrde ? "enabled (Address 0.0.0.0, Ports " + m.vrde_port + ")" : "disabled") + "\n";
  if (!m.description.empty()) o += "Description:\n" + m.description + "\n";
  inv.out.out(o);
}

// Options may stand before or after the machine's name, with one or two dashes for the long forms
// listed. Nothing is printed before the whole command line has been accepted.
void cmd_showvminfo(INVOCATION& inv) {
  std::string vm;
  bool mr = false;
  for (size_t i = 1; i < inv.args.size(); ++i) {
    const std::string& a = inv.args[i];
    if (a == "--machinereadable" || a == "-machinereadable") {
      mr = true;
    } else if (a == "--details" || a == "-details") {
    } else if (a == "--log") {
      // The option's value is taken and dropped, so that it isn't mistaken for the machine's name.
      std::string ignored;
      if (!take_option_value(inv, i, ignored)) return;
    } else if (!a.empty() && a[0] == '-') {
      print_option_error(inv.out, inv.settings.version(), "showvminfo", "Unknown option: " + a);
      return;
    } else if (vm.empty()) {
      vm = a;
    } else {
      print_option_error(inv.out, inv.settings.version(), "showvminfo", "Invalid parameter '" + a + "'");
      return;
    }
  }
  if (vm.empty()) {
    print_syntax_error(inv.out, inv.settings.version(), "showvminfo", "VM name or UUID required");
    return;
  }
  ERROR_SITE site{"VirtualBox", "IVirtualBox", "FindMachine(Bstr(VMNameOrUuid).raw(), machine.asOutParam())", 2611,
                  "VBoxManageInfo.cpp"};
  MACHINE* m = find_machine_or_error(inv, vm, site);
  if (!m) return;
  if (!mr) {
    human_readable(inv, *m);
    return;
  }
  MR_WRITER w;
  w.limit = inv.notready_lines;
  machine_readable(inv, *m, w);
  // The collected lines go out before the error below, so a caller sees a partial listing followed
  // by a failure.
  inv.out.out(w.text);
  // A value of 0 or more means that this read is to fail. The writer then had the same number as
  // its limit, and the error follows even if the listing was shorter than that.
  if (inv.notready_lines >= 0) {
    ERROR_SITE nr{"SessionMachine", "IMachine", "GetHPETEnabled(&f)", 453, "VBoxManageInfo.cpp"};
    print_com_error(inv.out, "The object is not ready", kAccessDenied, nr);
  }
  // A sticky state can be limited to a number of reads.
  if (!m->sticky_state.empty() && m->sticky_calls > 0 && --m->sticky_calls == 0) m->sticky_state.clear();
}

// ---------------------------------------------------------------- showhdinfo

static const ERROR_SITE kOpenMediumSite{
    "Medium", "IMedium",
    "OpenMedium(Bstr(pszFilenameOrUuid).raw(), enmDevType, enmAccessMode, fForceNewUuidOnOpen, pMedium.asOutParam())",
    178, "VBoxManageDisk.cpp"};

// Opens a medium the way OpenMedium does: a registered one by UUID or path,
// else a file, which then becomes known. Prints the error and returns null
// when it cannot be opened.
static MEDIUM* open_medium(INVOCATION& inv, const std::string& arg, const std::string& device) {
  // The returned pointer refers to inv.reg.media, for known and newly added media alike, so it
  // must not be kept across a change to that vector.
  MEDIUM* md = inv.reg.find_medium(arg, device);
  if (md) return md;
  // An argument in the form of a UUID that the registry doesn't know is refused here and isn't
  // tried as a file name.
  if (is_uuid(arg)) {
    print_com_error(inv.out, "The given path '" + arg + "' is not fully qualified", kFileError, kOpenMediumSite);
    return nullptr;
  }
  std::string abs = absolute_path(arg);
  if (!file_exists(abs)) {
    // The parent directory decides the error code. For "/slot/x/disk.vdi" it is "/slot/x": if that
    // exists only the file is missing, otherwise the path is.
    std::string dir = abs.substr(0, abs.rfind('/'));
    const char* why = file_exists(dir) ? "VERR_FILE_NOT_FOUND" : "VERR_PATH_NOT_FOUND";
    print_com_error(inv.out, "Could not find file for the medium '" + abs + "' (" + why + ")", kFileError,
                    kOpenMediumSite);
    return nullptr;
  }
  // Asking about an unknown file also registers it, so even showhdinfo can add a medium to the
  // registry.
  return add_medium(inv, abs, device);
}

// The stand-in keeps no differencing images; the one a snapshot left gets
// a UUID of its own, derived from the snapshot's so that it stays the same.
static std::string differencing_image_uuid(const std::string& snapshot_uuid) {
  std::string u = snapshot_uuid;
  for (char& c : u) {
    if (isxdigit(static_cast<unsigned char>(c))) {
      // Each hex digit moves up by 7 and wraps at 16, so 0 becomes 7, 9 becomes 0 and f becomes 6.
      // Dashes stay in place. No two digits share a result, so different snapshots keep different
      // ids.
      int v = isdigit(static_cast<unsigned char>(c)) ? c - '0' : tolower(static_cast<unsigned char>(c)) - 'a' + 10;
      c = "0123456789abcdef"[(v + 7) % 16];
    }
  }
  return u;
}

// Reports one hard disk together with its users. The disk may be given by UUID or by path, and a
// file not seen before is registered on the way.
void cmd_showhdinfo(INVOCATION& inv) {
  if (inv.args.size() != 2) {
    print_syntax_error(inv.out, inv.settings.version(), "showhdinfo", "Incorrect number of parameters");
    return;
  }
  if (inv.args[1][0] == '-') {
    print_syntax_error(inv.out, inv.settings.version(), "showhdinfo", "Invalid parameter '" + inv.args[1] + "'");
    return;
  }
  MEDIUM* md = open_medium(inv, inv.args[1], "HardDisk");
  if (!md) return;
  std::string o;
  o += "UUID:           " + md->uuid + "\n";
  o += "Parent UUID:    base\n";
  bool locked = false;
  std::vector<const MACHINE*> users = inv.reg.users_of(md->uuid);
  // One online user is enough to show the disk as locked, even if other machines that use it are
  // powered off.
  for (const MACHINE* u : users) {
    if (state_is_online(u->state)) locked = true;
  }
  // A missing file takes precedence: the disk is "inaccessible" even while an online machine holds
  // it.
  o += std::string("State:          ") + (!file_exists(md->location) ? "inaccessible" : locked ? "locked write" : "created") + "\n";
  o += "Type:           normal (base)\n";
  o += "Location:       " + md->location + "\n";
  o += "Storage format: " + md->format + "\n";
  o += "Format variant: dynamic default\n";
  o += "Capacity:       " + std::to_string(static_cast<long long>(file_size_mb(md->location))) + " MBytes\n";
  o += "Size on disk:   " + std::to_string(static_cast<long long>(file_size_mb(md->location))) + " MBytes\n";
  if (inv.shapes.medium_encryption) o += "Encryption:     disabled\n";
  // A snapshot also holds the disk: it is named after the VM, and the
  // differencing image the snapshot left is a child of the disk.
  std::vector<std::string> children;
  for (size_t i = 0; i < users.size(); ++i) {
    // Only the first user carries the label. Later ones start with 16 blanks, which keeps them in
    // the value column; the child UUIDs below follow the same layout.
    o += std::string(i == 0 ? "In use by VMs:  " : "                ") + users[i]->name + " (UUID: " + users[i]->uuid + ")";
    for (const auto& snap : users[i]->snapshots) {
      o += " [" + snap.name + " (UUID: " + snap.uuid + ")]";
      children.push_back(differencing_image_uuid(snap.uuid));
    }
    o += "\n";
  }
  for (size_t i = 0; i < children.size(); ++i) {
    o += std::string(i == 0 ? "Child UUIDs:    " : "                ") + children[i] + "\n";
  }
  inv.out.out(o);
}

// ---------------------------------------------------------------- createvm

static std::string random_mac() {
  std::string u = new_uuid();
  std::string hex;
  for (char c : u) {
    if (c != '-') hex += static_cast<char>(toupper(static_cast<unsigned char>(c)));
  }
  // The result always has 12 digits, a fixed prefix of six and the first six hex digits of a fresh
  // UUID. Nothing compares it with addresses already in use.
  return "080027" + hex.substr(0, 6);
}

// Checks the arguments, the type, the UUID and the target path before touching the disk, then
// creates the folder, writes the settings file and registers the machine if asked. Without
// --register the file exists but the registry doesn't know it.
void cmd_createvm(INVOCATION& inv) {
  std::string name, ostype, basefolder, uuid;
  bool reg = false;
  for (size_t i = 1; i < inv.args.size(); ++i) {
    const std::string& a = inv.args[i];
    // Captures i by reference, so fetching a value also moves the enclosing loop past it.
    auto value = [&](std::string& out) { return take_option_value(inv, i, out); };
    std::string ignored;
    if (a == "--name" || a == "-name") {
      if (!value(name)) return;
    } else if (a == "--ostype" || a == "-ostype") {
      if (!value(ostype)) return;
    } else if (a == "--basefolder" || a == "-basefolder") {
      if (!value(basefolder)) return;
    } else if (a == "--uuid" || a == "-uuid") {
      if (!value(uuid)) return;
    } else if (a == "--groups" || a == "-groups") {
      if (!value(ignored)) return;
    } else if (a == "--register" || a == "-register") {
      reg = true;
    } else if (!a.empty() && a[0] == '-') {
      print_option_error(inv.out, inv.settings.version(), "createvm", "Unknown option: " + a);
      return;
    } else {
      print_option_error(inv.out, inv.settings.version(), "createvm", "Invalid parameter '" + a + "'");
      return;
    }
  }
  if (name.empty()) {
    print_syntax_error(inv.out, inv.settings.version(), "createvm", "Parameter --name is required");
    return;
  }
  static const char* const kCreateContext =
      "CreateMachine(bstrSettingsFile.raw(), bstrName.raw(), ComSafeArrayAsInParam(groups), bstrOsTypeId.raw(), "
      "createFlags.raw(), machine.asOutParam())";
  ERROR_SITE site{"VirtualBox", "IVirtualBox", kCreateContext, 267, "VBoxManageMisc.cpp"};
  std::string os = "Other";
  if (!ostype.empty()) {
    os = canonical_os_type(ostype);
    // An unknown type is refused in one of two forms, chosen by the shapes flag: a plain error
    // line with status 1 here, or the full error with its code and site just below.
    if (os.empty() && inv.shapes.os_type_refusal_without_code) {
      print_error_line(inv.out, "Guest OS type '" + ostype + "' is invalid");
      inv.out.exit_status = 1;
      return;
    }
    if (os.empty()) {
      print_com_error(inv.out, "Guest OS type '" + ostype + "' is invalid", kInvalidArg, site);
      return;
    }
  }
  if (!uuid.empty() && !is_uuid(uuid)) {
    print_error_line(inv.out, "Invalid UUID format " + uuid);
    inv.out.exit_status = 2;
    return;
  }
  if (basefolder.empty()) {
    const char* h = getenv("HOME");
    basefolder = std::string(h ? h : "/tmp") + "/VirtualBox VMs";
  }
  basefolder = absolute_path(basefolder);
  std::string file_name = sanitise_file_name(name);
  std::string file = basefolder + "/" + file_name + "/" + file_name + ".vbox";
  // An existing settings file is never overwritten, even if no registered machine refers to it.
  if (file_exists(file)) {
    ERROR_SITE s2{"Machine", "IMachine", kCreateContext, 267, "VBoxManageMisc.cpp"};
    print_com_error(inv.out, "Machine settings file '" + file + "' already exists", kFileError, s2);
    return;
  }
  MACHINE m;
  // Braces around a given UUID are dropped, so that stored UUIDs have one form and comparisons
  // match.
  m.uuid = uuid.empty() ? new_uuid() : strip_braces(uuid);
  // The UUID is compared with known machines only when registering. Otherwise the check is left to
  // registervm, which makes its own.
  if (reg && inv.reg.find_machine(m.uuid)) {
    print_com_error(inv.out, "A virtual machine with UUID {" + m.uuid + "} is already registered", kObjectInUse, site);
    return;
  }
  m.name = name;
  m.ostype = os;
  m.settings_file = file;
  bool is64 = os.find("_64") != std::string::npos;
  // I/O APIC and PAE start on for types with "_64" in the id and off for the others; both are
  // stored settings of the machine.
  m.ioapic = is64;
  m.pae = is64;
  m.nics[0].attachment = "nat";
  // 64-bit types and ids that begin with "Windows" get the first card, the rest the second.
  // "WindowsXP" and "Linux26_64" thus start with 82540EM, "Linux26" with Am79C973.
  m.nics[0].type = (is64 || os.compare(0, 7, "Windows") == 0) ? "82540EM" : "Am79C973";
  // All adapters get an address now, including disabled ones, so enabling one later finds an
  // address in place.
  for (auto& n : m.nics) n.mac = random_mac();
  m.state_change_time = inv.now();
  std::error_code ec;
  // The error code overload reports failure without throwing. Directories that already exist
  // aren't an error, so a folder left without its settings file can be used again.
  fs::create_directories(m.folder(), ec);
  if (ec) {
    print_com_error(inv.out, "Could not create the directory '" + m.folder() + "' (VERR_ACCESS_DENIED)", kFileError,
                    site);
    return;
  }
  // The settings file is written before registration.
  if (inv.reg.save_machine(m) != 0) {
    print_com_error(inv.out, "Could not create the settings file '" + file + "' (VERR_ACCESS_DENIED)", kFileError,
                    site);
    return;
  }
  if (reg) {
    // entries and machines are extended together and must keep the same order, because
    // unregistervm removes from both by a single index.
    inv.reg.entries.push_back({m.uuid, m.settings_file});
    inv.reg.machines.push_back(m);
    inv.target_uuid = m.uuid;
  }
  inv.out.out("Virtual machine '" + name + "' is created" + (reg ? " and registered" : "") + ".\n");
  inv.out.out("UUID: " + m.uuid + "\n");
  inv.out.out("Settings file: '" + file + "'\n");
}

// ---------------------------------------------------------------- registervm

void cmd_registervm(INVOCATION& inv) {
  if (inv.args.size() != 2) {
    print_syntax_error(inv.out, inv.settings.version(), "registervm", "Incorrect number of parameters");
    return;
  }
  std::string path = absolute_path(inv.args[1]);
  ERROR_SITE site{"Machine", "IMachine", "OpenMachine(Bstr(a->argv[0]).raw(), machine.asOutParam())", 112,
                  "VBoxManageMisc.cpp"};
  MACHINE m;
  int rc = load_machine_file(path, m);
  // This result is reported as a missing file; any other nonzero one is reported as a file that
  // can't be parsed.
  if (rc == -108) {
    print_com_error(inv.out, "Runtime error opening '" + path + "' for reading: -102 (File not found).", kFileError,
                    site);
    return;
  }
  if (rc != 0) {
    print_com_error(inv.out, "Not a valid settings file '" + path + "' (VERR_PARSE_ERROR)", 0x80bb000a, site);
    return;
  }
  for (const auto& e : inv.reg.entries) {
    // Either match is enough: the same UUID under another path, or the same path again. The
    // message speaks of the UUID in both cases.
    if (e.uuid == m.uuid || e.settings_file == path) {
      ERROR_SITE s2{"VirtualBox", "IVirtualBox", "RegisterMachine(machine)", 119, "VBoxManageMisc.cpp"};
      print_com_error(inv.out,
                      "Trying to open a VM config '" + path + "' which has the same UUID as an existing virtual machine",
                      kInvalidArg, s2);
      return;
    }
  }
  // The machine's own media come back with it.
  for (const auto& a : m.attachments) {
    // Empty drives have nothing to register, and a medium that is already known keeps its entry,
    // so registering a machine doesn't duplicate a shared disk.
    if (a.medium_uuid.empty() || inv.reg.find_medium(a.medium_uuid, "")) continue;
    MEDIUM md;
    md.uuid = a.medium_uuid;
    md.location = a.location;
    md.device = device_of_attachment_type(a.type);
    md.format = a.format;
    // Without a location there is no file to point to, so the medium is left out of the registry
    // while the attachment stays in the machine.
    if (!md.location.empty()) inv.reg.media.push_back(md);
  }
  inv.reg.entries.push_back({m.uuid, path});
  inv.reg.machines.push_back(m);
  inv.target_uuid = m.uuid;
  // Runs once the machine is in the registry, so that a state left over from a session that has
  // since ended is dealt with for it too.
  inv.reg.reap_dead_sessions(inv.now(), inv.settings.version());
}

// ---------------------------------------------------------------- unregistervm

static void remove_file(const std::string& p) {
  // With the error code overload a missing or undeletable file neither throws nor stops the
  // caller, so clean-up continues with the next item.
  std::error_code ec;
  fs::remove(p, ec);
}

// Removes a machine from the registry and, with --delete, its files too. All refusals come before
// the first change, so a refused call leaves registry and disk alone, apart from the countdown of
// locked_calls.
void cmd_unregistervm(INVOCATION& inv) {
  std::string vm;
  bool del = false;
  for (size_t i = 1; i < inv.args.size(); ++i) {
    const std::string& a = inv.args[i];
    if (a == "--delete" || a == "-delete") {
      del = true;
    } else if (!a.empty() && a[0] == '-') {
      print_syntax_error(inv.out, inv.settings.version(), "unregistervm", "unknown option: " + a + "\n");
      return;
    } else if (vm.empty()) {
      vm = a;
    } else {
      print_syntax_error(inv.out, inv.settings.version(), "unregistervm", "Invalid parameter '" + a + "'");
      return;
    }
  }
  if (vm.empty()) {
    print_syntax_error(inv.out, inv.settings.version(), "unregistervm", "VM name required");
    return;
  }
  ERROR_SITE site{"VirtualBox", "IVirtualBox", "FindMachine(Bstr(VMName).raw(), machine.asOutParam())", 161,
                  "VBoxManageMisc.cpp"};
  MACHINE* m = find_machine_or_error(inv, vm, site);
  if (!m) return;
  if (state_is_online(m->state) || m->locked_calls > 0) {
    if (m->locked_calls > 0) --m->locked_calls;
    ERROR_SITE s2{"Machine", "IMachine",
                  "Unregister(fDelete ? (CleanupMode_T)CleanupMode_DetachAllReturnHardDisksOnly : "
                  "(CleanupMode_T)CleanupMode_DetachAllReturnNone, ComSafeArrayAsOutParam(aMedia))",
                  173, "VBoxManageMisc.cpp"};
    print_com_error(inv.out, "Cannot unregister the machine '" + m->name + "' while it is locked", kInvalidObjectState,
                    s2);
    return;
  }
  // Erasing the element below makes m invalid, so the later steps work on this copy.
  MACHINE gone = *m;
  // The position in machines is used for entries as well, which holds only while the two vectors
  // run in parallel.
  size_t index = static_cast<size_t>(m - &inv.reg.machines[0]);
  inv.reg.machines.erase(inv.reg.machines.begin() + static_cast<long>(index));
  inv.reg.entries.erase(inv.reg.entries.begin() + static_cast<long>(index));
  if (!del) return;
  // Detach everything; hard disks go with the machine, removable media stay
  // registered.
  for (const auto& a : gone.attachments) {
    if (a.type != "hdd" || a.medium_uuid.empty()) continue;
    // The machine has already left the registry, so users found here are others. A disk they still
    // use keeps both its file and its entry.
    if (!inv.reg.users_of(a.medium_uuid).empty()) continue;
    for (size_t i = 0; i < inv.reg.media.size(); ++i) {
      if (inv.reg.media[i].uuid == a.medium_uuid) {
        remove_file(inv.reg.media[i].location);
        inv.reg.media.erase(inv.reg.media.begin() + static_cast<long>(i));
        // The erase has invalidated the positions, and a UUID names one medium, so the search ends
        // here.
        break;
      }
    }
  }
  // Each snapshot may have a saved state named by its UUID in braces. For a snapshot without one
  // the call does nothing.
  for (const auto& s : gone.snapshots) remove_file(gone.snapshot_folder() + "/{" + s.uuid + "}.sav");
  if (!gone.state_file.empty()) remove_file(gone.state_file);
  remove_file(gone.settings_file);
  remove_file(gone.settings_file + "-prev");
  std::string logs = gone.log_folder();
  for (const char* l : {"/VBox.log", "/VBox.log.1", "/VBox.log.2", "/VBox.log.3"}) remove_file(logs + l);
  std::error_code ec;
  // fs::remove deletes a directory only when it is empty. The files therefore go first and the
  // machine's own folder last, and a folder that still holds anything else stays.
  fs::remove(logs, ec);
  fs::remove(gone.snapshot_folder(), ec);
  fs::remove(gone.folder(), ec);
  remove_file(runtime_file(inv.home, gone.uuid));
  print_progress(inv.out);
}

// ---------------------------------------------------------------- closemedium

void cmd_closemedium(INVOCATION& inv) {
  // Takes the kind of medium, then its path or UUID, with --delete allowed anywhere.
  std::string type, target;
  bool del = false;
  for (size_t i = 1; i < inv.args.size(); ++i) {
    const std::string& a = inv.args[i];
    if (a == "disk" || a == "dvd" || a == "floppy") {
      // Only the first plain argument can be the kind. In "closemedium disk disk" the second word
      // fails this test and becomes the target, so a file of that name can still be closed.
      if (type.empty() && target.empty()) {
        type = a;
        continue;
      }
    }
    if (a == "--delete" || a == "-delete") {
      del = true;
    } else if (!a.empty() && a[0] == '-') {
      print_syntax_error(inv.out, inv.settings.version(), "closemedium", "unknown option: " + a + "\n");
      return;
    } else if (target.empty()) {
      target = a;
    } else {
      print_syntax_error(inv.out, inv.settings.version(), "closemedium", "Invalid parameter '" + a + "'");
      return;
    }
  }
  if (type.empty()) {
    print_syntax_error(inv.out, inv.settings.version(), "closemedium", "Command variant disk/dvd/floppy required");
    return;
  }
  if (target.empty()) {
    print_syntax_error(inv.out, inv.settings.version(), "closemedium", "Disk name or UUID required");
    return;
  }
  std::string device = type == "disk" ? "HardDisk" : type == "dvd" ? "DVD" : "Floppy";
  // A file that isn't registered is added first and then closed like any other, so --delete works
  // on it as well.
  MEDIUM* md = open_medium(inv, target, device);
  if (!md) return;
  std::vector<const MACHINE*> users = inv.reg.users_of(md->uuid);
  // An attached medium is refused whatever state its machines are in, and the count in the message
  // is the number of machines.
  if (!users.empty()) {
    ERROR_SITE site{"Medium", "IMedium", "Close()", 1290, "VBoxManageDisk.cpp"};
    print_com_error(inv.out,
                    "Medium '" + md->location + "' cannot be closed because it is still attached to " +
                        std::to_string(users.size()) + " virtual machines",
                    kObjectInUse, site);
    return;
  }
  // Copied because md points into the vector, and the erase below leaves it invalid before the
  // file is removed.
  std::string location = md->location;
  for (size_t i = 0; i < inv.reg.media.size(); ++i) {
    // Compares addresses, not UUIDs, so exactly the entry that was looked up is erased.
    if (&inv.reg.media[i] == md) {
      inv.reg.media.erase(inv.reg.media.begin() + static_cast<long>(i));
      break;
    }
  }
  // Without --delete the medium is only forgotten and its file stays on disk; no progress output
  // is printed then.
  if (del) {
    remove_file(location);
    print_progress(inv.out);
  }
}
