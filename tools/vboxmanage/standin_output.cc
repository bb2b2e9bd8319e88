// Output shapes of the tool: error blocks, progress, usage and syntax errors.
#include "tools/vboxmanage/standin_output.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Collects what one invocation prints as an ordered list of chunks, and writes nothing to a
// descriptor until flush runs. The printers append through err, which ends in add, so their text
// lands in the list in call order. The error printers build on print_error_line, and those that
// stand for a whole failure also set exit_status, where the last one called wins. Codes become
// names through kCodes, component names and source lines go through the shapes the OUTPUT points
// to, and syntax and option errors take their usage from kUsage.
void OUTPUT::add(int fd, const std::string& s) {
  // An empty text leaves no trace, so it can neither start a chunk nor come between two texts of
  // the same stream.
  if (s.empty()) return;
  // Text for the stream of the last chunk is joined to that chunk. Three err calls in a row give
  // one chunk, while err, out, err give three, which keeps the order between the streams.
  if (!chunks.empty() && chunks.back().fd == fd) {
    chunks.back().text += s;
  } else {
    chunks.push_back({fd, s});
  }
}

// Joins the chunks of one descriptor in recorded order: after err "a", out "b", err "c", stream(2)
// gives "ac". A descriptor without chunks gives an empty string.
std::string OUTPUT::stream(int fd) const {
  std::string s;
  for (const auto& c : chunks) {
    if (c.fd == fd) s += c.text;
  }
  return s;
}

// Loops because write may take fewer bytes than it was given; p and n then describe what is still
// to be written.
static void write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    // Has to come before the two updates: with a result of -1, p would step back and n would grow
    // by one.
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}

static void pause_for(double seconds) {
  if (seconds <= 0) return;
  struct timespec ts;
  // The whole seconds come off first because tv_nsec must stay below 1e9: 1.25 seconds becomes
  // tv_sec 1 and tv_nsec 250000000.
  ts.tv_sec = static_cast<time_t>(seconds);
  ts.tv_nsec = static_cast<long>((seconds - static_cast<double>(ts.tv_sec)) * 1e9);
  // When a signal interrupts the sleep, nanosleep stores the time left in its second argument.
  // Passing ts for both makes the next round sleep only for the rest, not the full time again.
  while (nanosleep(&ts, &ts) != 0) {
  }
}

// Writes the chunks in recorded order with unbuffered write calls, so stdout and stderr text
// reaches the descriptors in the order it was added. The list is left as it was, so a second call
// would write everything again.
void OUTPUT::flush(size_t pieces, double piece_delay) const {
  // Declared outside the chunk loop so that the delay also falls between the last piece of one
  // chunk and the first piece of the next; only the very first piece goes out without a wait.
  bool first = true;
  for (const auto& c : chunks) {
    // Zero means no splitting: each chunk is written whole and piece_delay is not used. It also
    // keeps zero away from the loop below, whose offset would then never advance.
    if (pieces == 0) {
      write_all(c.fd, c.text.data(), c.text.size());
      continue;
    }
    // Pieces are counted in bytes within one chunk, not in lines or characters, so a cut can fall
    // inside a line or a multibyte character. A chunk of 10 bytes with pieces of 4 goes out as 4,
    // 4 and 2.
    for (size_t off = 0; off < c.text.size(); off += pieces) {
      if (!first) pause_for(piece_delay);
      first = false;
      // The minimum keeps the last piece inside the text: at offset 8 of 10 bytes, 2 are left
      // although pieces is 4.
      write_all(c.fd, c.text.data() + off, std::min(pieces, c.text.size() - off));
    }
  }
}

// The order matters where two names share a value, because searches by value take the first match.
// 0x80004005 therefore prints as NS_ERROR_FAILURE and 0x80070057 as NS_ERROR_INVALID_ARG, while
// E_FAIL and E_INVALIDARG are reached only by name.
static const RESULT_CODE kCodes[] = {
    {"VBOX_E_OBJECT_NOT_FOUND", 0x80bb0001, "Object not found"},
    {"VBOX_E_INVALID_VM_STATE", 0x80bb0002, "Invalid machine state"},
    {"VBOX_E_VM_ERROR", 0x80bb0003, "Virtual machine error"},
    {"VBOX_E_FILE_ERROR", 0x80bb0004, "File not accessible or erroneous file contents"},
    {"VBOX_E_IPRT_ERROR", 0x80bb0005, "Runtime subsystem error"},
    {"VBOX_E_PDM_ERROR", 0x80bb0006, "Pluggable Device Manager error"},
    {"VBOX_E_INVALID_OBJECT_STATE", 0x80bb0007, "The machine is already locked for a session (or being unlocked)"},
    {"VBOX_E_HOST_ERROR", 0x80bb0008, "Host operating system related error"},
    {"VBOX_E_NOT_SUPPORTED", 0x80bb0009, "Requested operation is not supported"},
    {"VBOX_E_XML_ERROR", 0x80bb000a, "Invalid XML found"},
    {"VBOX_E_INVALID_SESSION_STATE", 0x80bb000b, "Current session state prohibits operation"},
    {"VBOX_E_OBJECT_IN_USE", 0x80bb000c, "Object being in use prohibits operation"},
    {"E_ACCESSDENIED", 0x80070005, "The object is not ready"},
    {"NS_ERROR_FAILURE", 0x80004005, "Operation failed"},
    {"E_FAIL", 0x80004005, "Operation failed"},
    {"NS_ERROR_INVALID_ARG", 0x80070057, "Invalid argument"},
    {"E_INVALIDARG", 0x80070057, "Invalid argument"},
    {"E_NOINTERFACE", 0x80004002, "No such interface supported"},
    {"E_OUTOFMEMORY", 0x8007000e, "Out of memory"},
    {"CO_E_SERVER_EXEC_FAILURE", 0x80080005, "Server execution failed"},
    {"NS_ERROR_FACTORY_NOT_REGISTERED", 0x80040154, "Class not registered"},
    {"RPC_S_SERVER_UNAVAILABLE", 0x800706ba, "The RPC server is unavailable."},
    {"NS_ERROR_CALL_FAILED", 0x800706be, "Call to remote object failed"},
    {"E_UNEXPECTED", 0x8000ffff, "Unexpected error"},
};

// Tries the text as an exact, case-sensitive name first, then as a hexadecimal value with a 0x
// prefix. The pointer returned leads into the static table, so the caller must not free it; null
// means that neither way matched.
const RESULT_CODE* find_result_code(const std::string& name_or_hex) {
  for (const auto& c : kCodes) {
    if (name_or_hex == c.name) return &c;
  }
  // Without the prefix a text counts as a name only, so "80004005" is not found while "0x80004005"
  // is. Comparing at position 0 is valid for texts shorter than two characters too.
  if (name_or_hex.compare(0, 2, "0x") == 0 || name_or_hex.compare(0, 2, "0X") == 0) {
    // Parsing starts after the prefix and stops at the first character that is not a hex digit. A
    // bare "0x" gives 0, which no entry has, so the result is null.
    uint32_t v = static_cast<uint32_t>(strtoul(name_or_hex.c_str() + 2, nullptr, 16));
    for (const auto& c : kCodes) {
      if (c.value == v) return &c;
    }
  }
  return nullptr;
}

// Searches the other way, from value to name. It need not give back the name a code was looked up
// by: the value found for E_FAIL comes out as NS_ERROR_FAILURE.
std::string result_code_name(uint32_t value) {
  for (const auto& c : kCodes) {
    if (c.value == value) return c.name;
  }
  // A value that is not in the table stands in for its own name, so the Details line then shows
  // the same number twice, as in "code 0x00000005 (0x00000005)".
  char buf[32];
  snprintf(buf, sizeof(buf), "0x%08x", value);
  return buf;
}

// Pads to eight lowercase digits, so that small values keep the same width: 5 becomes 0x00000005.
static std::string hex8(uint32_t v) {
  char buf[16];
  snprintf(buf, sizeof(buf), "0x%08x", v);
  return buf;
}

// Records one prefixed line on stderr per line of text and leaves exit_status alone, so callers
// set it themselves. "a\n\nb" gives a prefixed a, a bare empty line and a prefixed b.
void print_error_line(OUTPUT& o, const std::string& text) {
  // The message helper prefixes every line of the text, and prints an empty
  // line of the text as a bare empty line.
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    // The count passed to substr is a length, hence nl - start; without a further newline the rest
    // of the text is the line.
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    // An empty line is printed only when a newline ends it. An entirely empty text therefore
    // prints nothing at all.
    if (line.empty() && nl != std::string::npos) {
      o.err("\n");
    } else if (!line.empty()) {
      o.err("VBoxManage: error: " + line + "\n");
    }
    if (nl == std::string::npos) break;
    start = nl + 1;
    // A newline at the very end closes the last line and does not open another, so "a" and "a\n"
    // print the same.
    if (start >= text.size()) break;
  }
}

// Returns a reference to either the caller's shapes or one shared default. The OUTPUT holds only a
// pointer, so the shapes it names must outlive the printer calls that use it.
static const STANDIN_SHAPES& shapes_of(const OUTPUT& o) {
  static const STANDIN_SHAPES kDefault;
  return o.shapes ? *o.shapes : kDefault;
}

// Keeps the choice between set and default shapes in one place, so the printers can pass the
// component name just as the call site gives it.
static std::string component_of(const OUTPUT& o, const char* component) {
  return standin_component(shapes_of(o), component);
}

// The source line as this release has it.
static std::string context_line(const OUTPUT& o, int line) {
  char buf[32];
  snprintf(buf, sizeof(buf), "%d", line + shapes_of(o).context_line_shift);
  return buf;
}

// Records the message first, then Details, then Context. A message of several lines makes the
// block longer than three lines, since each gets its own prefix.
void print_com_error(OUTPUT& o, const std::string& text, uint32_t code, const ERROR_SITE& site) {
  print_error_line(o, text);
  // The callee is fixed text, the same for every site; the component is the only part of this line
  // that goes through the shapes.
  o.err("VBoxManage: error: Details: code " + result_code_name(code) + " (" + hex8(code) + "), component " +
        component_of(o, site.component) + ", interface " + site.interface + ", callee nsISupports\n");
  std::string line = context_line(o, site.line);
  o.err(std::string("VBoxManage: error: Context: \"") + site.context + "\" at line " + line + " of file " +
        site.file + "\n");
  o.exit_status = 1;
}

// Leaves out both the callee and the Context line. print_progress_failure relies on this, because
// it adds a Context line of its own right after the block.
void print_com_error_no_context(OUTPUT& o, const std::string& text, uint32_t code, const char* component,
                                const char* interface) {
  print_error_line(o, text);
  o.err("VBoxManage: error: Details: code " + result_code_name(code) + " (" + hex8(code) + "), component " +
        component_of(o, component) + ", interface " + interface + "\n");
  o.exit_status = 1;
}

// Takes the description as the whole message, without print_error_line, so a newline in it would
// not get a prefix on the next line.
void print_no_info_error(OUTPUT& o, uint32_t code, const char* description, const ERROR_SITE* site) {
  o.err("VBoxManage: error: Code " + result_code_name(code) + " (" + hex8(code) + ") - " + description +
        " (extended info not available)\n");
  // A null site just drops the Context line. When there is one, only its context, line and file
  // are used, as this form names no component or interface.
  if (site) {
    std::string line = context_line(o, site->line);
    o.err(std::string("VBoxManage: error: Context: \"") + site->context + "\" at line " + line + " of file " +
          site->file + "\n");
  }
  o.exit_status = 1;
}

// The status is stored as given, even 0, and replaces one set by an earlier printer.
void print_argument_error(OUTPUT& o, const std::string& msg, int exit_status) {
  print_error_line(o, msg);
  o.exit_status = exit_status;
}

// The bar is recorded as one finished line, so time passes between its steps only if flush splits
// the text into pieces with a delay. The exit status stays as it was.
void print_progress(OUTPUT& o) { o.err("0%...10%...20%...30%...40%...50%...60%...70%...80%...90%...100%\n"); }

// Puts a failed operation together in order: the bar stopped at 0%, the state name, the summary,
// then the error block. Summary and text are separate messages, each prefixed line by line.
void print_progress_failure(OUTPUT& o, const std::string& summary, const std::string& text, uint32_t code,
                            const char* component, const char* interface, const char* function, int line,
                            const char* file) {
  o.err("0%...\n");
  o.err("Progress state: " + result_code_name(code) + "\n");
  print_error_line(o, summary);
  // Must run before the Context line below, so that message, Details and Context follow each other
  // as in print_com_error.
  print_com_error_no_context(o, text, code, component, interface);
  o.err(std::string("VBoxManage: error: Context: \"") + function + "\" at line " + context_line(o, line) +
        " of file " + file + "\n");
  o.exit_status = 1;
}

// Cuts the version down to its numbers: "4.3.12r93733" gives 4.3.12. A text with neither an r nor
// an underscore is used unchanged.
std::string logo_text(const std::string& version) {
  // The logo shows the version without the revision.
  std::string v = version;
  // This finds the first r anywhere, which may belong to a suffix: "7.1.4_Ubuntur165100" first
  // becomes "7.1.4_Ubuntu", and the underscore cut below then leaves 7.1.4.
  size_t r = v.find('r');
  if (r != std::string::npos) v = v.substr(0, r);
  size_t u = v.find('_');
  if (u != std::string::npos) v = v.substr(0, u);
  return "Oracle VM VirtualBox Command Line Management Interface Version " + v +
         "\n(C) 2005-2014 Oracle Corporation\nAll rights reserved.\n\n";
}

// Pairs the command word as typed with its complete usage text, continuation lines and final
// newline included.
struct USAGE {
  const char* command;
  const char* text;
};

// The order here is the order of the full listing. Each text must end in a newline, because
// usage_text and its callers add their own line breaks on that assumption.
static const USAGE kUsage[] = {
    {"list", "VBoxManage list [--long|-l] vms|runningvms|ostypes|hostdvds|hostfloppies|\n"
             "                            bridgedifs|dhcpservers|hostinfo|\n"
             "                            hostcpuids|hddbackends|hdds|dvds|floppies|\n"
             "                            usbhost|usbfilters|systemproperties|extpacks|\n"
             "                            groups\n"},
    {"showvminfo", "VBoxManage showvminfo      <uuid|vmname> [--details]\n"
                   "                            [--machinereadable]\n"
                   "VBoxManage showvminfo      <uuid|vmname> --log <idx>\n"},
    {"registervm", "VBoxManage registervm      <filename>\n"},
    {"unregistervm", "VBoxManage unregistervm    <uuid|vmname> [--delete]\n"},
    {"createvm", "VBoxManage createvm        --name <name>\n"
                 "                            [--groups <group>, ...]\n"
                 "                            [--ostype <ostype>]\n"
                 "                            [--register]\n"
                 "                            [--basefolder <path>]\n"
                 "                            [--uuid <uuid>]\n"},
    {"modifyvm", "VBoxManage modifyvm        <uuid|vmname>\n"
                 "                            [--name <name>]\n"
                 "                            [--ostype <ostype>]\n"
                 "                            [--memory <memorysize in MB>]\n"
                 "                            [--vram <vramsize in MB>]\n"
                 "                            [--acpi on|off]\n"
                 "                            [--ioapic on|off]\n"
                 "                            [--hwvirtex on|off]\n"
                 "                            [--cpus <number>]\n"
                 "                            [--cpuexecutioncap <1-100>]\n"
                 "                            [--boot<1-4> none|floppy|dvd|disk|net>]\n"
                 "                            [--nic<1-N> none|null|nat|bridged|intnet|hostonly|\n"
                 "                                        generic|natnetwork]\n"
                 "                            [--nictype<1-N> Am79C970A|Am79C973|82540EM|82543GC|82545EM|virtio]\n"
                 "                            [--cableconnected<1-N> on|off]\n"
                 "                            [--nicspeed<1-N> <kbps>]\n"
                 "                            [--nicbandwidthgroup<1-N> none|<name>]\n"
                 "                            [--natpf<1-N> [<rulename>],tcp|udp,[<hostip>],\n"
                 "                                          <hostport>,[<guestip>],<guestport>]\n"
                 "                            [--natpf<1-N> delete <rulename>]\n"
                 "                            [--natdnsproxy<1-N> on|off]\n"
                 "                            [--macaddress<1-N> auto|<mac>]\n"
                 "                            [--uart<1-N> off|<I/O base> <IRQ>]\n"
                 "                            [--lpt<1-N> off|<I/O base> <IRQ>]\n"
                 "                            [--audio none|null|oss|alsa|pulse]\n"
                 "                            [--clipboard disabled|hosttoguest|guesttohost|\n"
                 "                                         bidirectional]\n"
                 "                            [--draganddrop disabled|hosttoguest]\n"
                 "                            [--vrde on|off]\n"
                 "                            [--vrdeextpack default|<name>\n"
                 "                            [--vrdeport <hostport>]\n"
                 "                            [--vrdeauthtype null|external|guest]\n"
                 "                            [--vrdeauthlibrary default|<name>\n"
                 "                            [--usb on|off]\n"
                 "                            [--usbehci on|off]\n"
                 "                            [--description <desc>]\n"},
    {"startvm", "VBoxManage startvm         <uuid|vmname>...\n"
                "                            [--type gui|sdl|headless]\n"},
    {"controlvm", "VBoxManage controlvm       <uuid|vmname>\n"
                  "                            pause|resume|reset|poweroff|savestate|\n"
                  "                            acpipowerbutton|acpisleepbutton|\n"
                  "                            setlinkstate<1-N> on|off |\n"
                  "                            nic<1-N> null|nat|bridged|intnet|hostonly|generic|\n"
                  "                            natpf<1-N> [<rulename>],tcp|udp,[<hostip>],\n"
                  "                                          <hostport>,[<guestip>],<guestport> |\n"
                  "                            natpf<1-N> delete <rulename> |\n"
                  "                            vrde on|off |\n"
                  "                            vrdeport <port> |\n"
                  "                            cpuexecutioncap <1-100>\n"},
    {"snapshot", "VBoxManage snapshot        <uuid|vmname>\n"
                 "                            take <name> [--description <desc>] [--pause] |\n"
                 "                            delete <uuid|snapname> |\n"
                 "                            restore <uuid|snapname> |\n"
                 "                            restorecurrent |\n"
                 "                            edit <uuid|snapname>|--current\n"
                 "                                 [--name <name>]\n"
                 "                                 [--description <desc>] |\n"
                 "                            list [--details|--machinereadable]\n"
                 "                            showvminfo <uuid|snapname>\n"},
    {"closemedium", "VBoxManage closemedium     disk|dvd|floppy <uuid|filename>\n"
                    "                            [--delete]\n"},
    {"storageattach", "VBoxManage storageattach   <uuid|vmname>\n"
                      "                            --storagectl <name>\n"
                      "                            [--port <number>]\n"
                      "                            [--device <number>]\n"
                      "                            [--type dvddrive|hdd|fdd]\n"
                      "                            [--medium none|emptydrive|additions|\n"
                      "                                      <uuid|filename>|host:<drive>|iscsi]\n"
                      "                            [--mtype normal|writethrough|immutable|shareable|\n"
                      "                                     readonly|multiattach]\n"
                      "                            [--nonrotational on|off]\n"
                      "                            [--setuuid <uuid>]\n"
                      "                            [--setparentuuid <uuid>]\n"},
    {"storagectl", "VBoxManage storagectl      <uuid|vmname>\n"
                   "                            --name <name>\n"
                   "                            [--add ide|sata|scsi|floppy|sas]\n"
                   "                            [--controller LSILogic|LSILogicSAS|BusLogic|\n"
                   "                                          IntelAHCI|PIIX3|PIIX4|ICH6|I82078]\n"
                   "                            [--portcount <1-30>]\n"
                   "                            [--hostiocache on|off]\n"
                   "                            [--bootable on|off]\n"
                   "                            [--remove]\n"},
    {"bandwidthctl", "VBoxManage bandwidthctl    <uuid|vmname>\n"
                     "                            add <name> --type disk|network\n"
                     "                                --limit <megabytes per second>[k|m|g|K|M|G] |\n"
                     "                            set <name>\n"
                     "                                --limit <megabytes per second>[k|m|g|K|M|G] |\n"
                     "                            remove <name> |\n"
                     "                            list [--machinereadable]\n"
                     "                            (limit units: k=kilobit, m=megabit, g=gigabit,\n"
                     "                                          K=kilobyte, M=megabyte, G=gigabyte)\n"},
    {"showhdinfo", "VBoxManage showhdinfo      <uuid|filename>\n"},
    {"sharedfolder", "VBoxManage sharedfolder     add <uuid|vmname>\n"
                     "                            --name <name> --hostpath <hostpath>\n"
                     "                            [--transient] [--readonly] [--automount]\n"
                     "\n"
                     "VBoxManage sharedfolder     remove <uuid|vmname>\n"
                     "                            --name <name> [--transient]\n"},
    {"setextradata", "VBoxManage setextradata    global|<uuid|vmname>\n"
                     "                            <key>\n"
                     "                            [<value>] (no value deletes key)\n"},
    {"getextradata", "VBoxManage getextradata    global|<uuid|vmname>\n"
                     "                            <key>|enumerate\n"},
    {"debugvm", "VBoxManage debugvm         <uuid|vmname>\n"
                "                            dumpguestcore --filename <name> |\n"
                "                            info <item> [args] |\n"
                "                            injectnmi |\n"
                "                            log [--release|--debug] <settings> ...|\n"
                "                            logdest [--release|--debug] <settings> ...|\n"
                "                            logflags [--release|--debug] <settings> ...|\n"
                "                            osdetect |\n"
                "                            osinfo |\n"
                "                            getregisters [--cpu <id>] <reg>|all ... |\n"
                "                            setregisters [--cpu <id>] <reg>=<value> ... |\n"
                "                            show [--human-readable|--sh-export|--sh-eval|\n"
                "                                  --cmd-set] \n"
                "                                <logdbg-settings|logrel-settings>\n"
                "                                [[opt] what ...] |\n"
                "                            statistics [--reset] [--pattern <pattern>]\n"
                "                            [--descriptions]\n"},
};

// Returns the text of one command, or all texts when the name matches no entry. An unknown command
// thus gets the same full listing as an empty one.
std::string usage_text(const std::string& command) {
  std::string all;
  for (const auto& u : kUsage) {
    if (command == u.command) return u.text;
    // The listing grows while the search goes on and is dropped if a later entry matches. Each
    // text gets an extra newline here, which separates the commands by an empty line; a single
    // command's text has none.
    all += u.text;
    all += "\n";
  }
  return all;
}

// Ends with the message under its own label instead of the usual error prefix. The message is
// added as it is, so further lines in it stay unprefixed.
void print_syntax_error(OUTPUT& o, const std::string& version, const std::string& command, const std::string& msg) {
  o.err(logo_text(version));
  o.err("Usage:\n\n");
  o.err(usage_text(command));
  o.err("\nSyntax error: " + msg + "\n");
  o.exit_status = 2;
}

// Has the same logo and usage as print_syntax_error, but the message goes through
// print_error_line, so each of its lines carries the error prefix and an empty message prints
// nothing.
void print_option_error(OUTPUT& o, const std::string& version, const std::string& command, const std::string& msg) {
  o.err(logo_text(version));
  o.err("Usage:\n\n");
  o.err(usage_text(command));
  o.err("\n");
  print_error_line(o, msg);
  o.exit_status = 2;
}
