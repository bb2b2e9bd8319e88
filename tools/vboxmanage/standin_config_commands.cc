// Configuration commands of the stand-in: modifyvm, storagectl,
// storageattach, bandwidthctl, sharedfolder, setextradata, getextradata.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>

#include "tools/vboxmanage/standin_commands.h"

namespace {

// Works on its own copy of the string, so the caller's text keeps its case for error messages. The
// cast to unsigned char is needed because tolower is undefined for negative char values.
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// Splits "--nic1" into ("--nic", 1); index 0 when there is no number.
std::string option_base(const std::string& opt, int& index) {
  // Walks back from the end over digits, so digits inside a name stay put: "--x2apic" ends in a
  // letter and comes back whole with index 0.
  size_t end = opt.size();
  while (end > 0 && isdigit(static_cast<unsigned char>(opt[end - 1]))) --end;
  // "--nic0" and "--nic" both yield 0. The numbered branches in modify_one count from 1, so both
  // are refused there.
  index = end < opt.size() ? atoi(opt.c_str() + end) : 0;
  return opt.substr(0, end);
}

// Goes into the error sites of modifyvm, paired with the line number that each call passes.
const char* kModifyFile = "VBoxManageModifyVM.cpp";

// A later spelling of a modifyvm option and the 4.x name it stands for
// (both stay accepted from the version that brought the new one). Numbered
// options are given by their base: "--nat-pf" for "--nat-pf1".
struct OPTION_ALIAS {
  // Compared with the option after its trailing digits are cut off, so it must be listed without a
  // number.
  const char* name;
  // The spelling that modify_one branches on. A new alias needs a branch for this name there.
  const char* old_name;
  int major, minor;  // first version that knows the name
};
// The lookup stops at the first entry whose name matches, so a spelling may appear once. Several
// spellings may share one old name: "--usbohci" and "--usb-ohci" both lead to "--usb".
const OPTION_ALIAS kAliases[] = {
    {"--clipboard-mode", "--clipboard", 6, 1},
    {"--usbohci", "--usb", 6, 1},
    {"--os-type", "--ostype", 7, 0},
    {"--cpu-execution-cap", "--cpuexecutioncap", 7, 0},
    {"--nat-dns-proxy", "--natdnsproxy", 7, 0},
    {"--cable-connected", "--cableconnected", 7, 0},
    {"--nic-type", "--nictype", 7, 0},
    {"--nat-pf", "--natpf", 7, 0},
    {"--nic-speed", "--nicspeed", 7, 0},
    {"--nic-bandwidth-group", "--nicbandwidthgroup", 7, 0},
    {"--vrde-port", "--vrdeport", 7, 0},
    {"--vrde-address", "--vrdeaddress", 7, 0},
    {"--vrde-extpack", "--vrdeextpack", 7, 0},
    {"--vrde-auth-library", "--vrdeauthlibrary", 7, 0},
    {"--vrde-auth-type", "--vrdeauthtype", 7, 0},
    {"--nested-paging", "--nestedpaging", 7, 0},
    {"--large-pages", "--largepages", 7, 0},
    {"--vtx-vpid", "--vtxvpid", 7, 0},
    {"--long-mode", "--longmode", 7, 0},
    {"--drag-and-drop", "--draganddrop", 7, 0},
    {"--usb-ohci", "--usb", 7, 0},
    {"--x86-hwvirtex", "--hwvirtex", 7, 1},
    {"--x86-nested-paging", "--nestedpaging", 7, 1},
    {"--x86-large-pages", "--largepages", 7, 1},
    {"--x86-vtx-vpid", "--vtxvpid", 7, 1},
    {"--x86-pae", "--pae", 7, 1},
    {"--x86-long-mode", "--longmode", 7, 1},
    {"--x86-x2apic", "--x2apic", 7, 1},
};

// Options of the 4.x table that a version does not have.
bool option_missing(const STANDIN_PROFILE& p, const std::string& base) {
  // Tested on the 4.x name, after aliases are resolved, so one entry covers the newer spellings
  // too: where longmode_option is off, "--long-mode" is refused along with "--longmode".
  if (base == "--description") return !p.description_option;
  if (base == "--longmode") return !p.longmode_option;
  if (base == "--x2apic") return !p.x2apic_option;
  if (base == "--synthcpu") return !p.synthcpu_option;
  // The same profile flag that brings these two options also makes "--audio" print its deprecation
  // warning.
  if (base == "--audio-driver" || base == "--audio-enabled") return !p.audio_deprecated;
  return false;
}

// The 4.x name the option at hand is read as, with its number; empty when
// this version does not know it.
std::string option_as_read(const STANDIN_PROFILE& p, const std::string& given) {
  // Keeps the digits as text instead of using option_base, so they can be put back exactly as
  // typed. With an alias, "--nat-pf1" splits into "--nat-pf" and "1", and returns as "--natpf1".
  size_t end = given.size();
  while (end > 0 && isdigit(static_cast<unsigned char>(given[end - 1]))) --end;
  std::string base = given.substr(0, end);
  std::string number = given.substr(end);
  for (const OPTION_ALIAS& a : kAliases) {
    if (base != a.name) continue;
    // A spelling newer than the version counts as unknown, just like a misspelt option.
    if (!p.at_least(a.major, a.minor, 0)) return "";
    // From here on the base is the 4.x name. That lets "--clipboard-mode" pass the hyphen test
    // below in 6.1, because it has already become "--clipboard".
    base = a.old_name;
    break;
  }
  // Before 7.0 no option but the autostart ones had a hyphen in its name.
  if (base.find('-', 2) != std::string::npos && !p.hyphenated_options &&
      base != "--autostart-enabled" && base != "--autostart-delay") {
    // The search starts at position 2 to skip the leading "--". An argument shorter than that
    // finds nothing and goes on to the checks that follow.
    return "";
  }
  if (option_missing(p, base)) return "";
  return base + number;
}

// State of one modifyvm run, passed from option to option. The helpers print or pass on an error,
// set failed and return false; callers then just leave the setting alone, and the loop in
// cmd_modifyvm stops.
struct MODIFY {
  INVOCATION& inv;
  // Refers to the session copy made in cmd_modifyvm, so writes through it stay invisible until
  // that copy is stored.
  MACHINE& m;
  // Index of the argument being read, starting after the command word and the machine. Reading a
  // value moves it onto that value, which is why the format errors name args[i - 1] as the option.
  size_t i = 2;
  // Once set it stays set for the rest of the run, and the changes made so far are dropped.
  bool failed = false;

  const std::string& opt() const { return inv.args[i]; }
  bool value(std::string& out) {
    // Adds no message of its own when the value cannot be taken; it just records the failure.
    if (take_option_value(inv, i, out)) return true;
    failed = true;
    return false;
  }
  bool onoff(bool& out) {
    std::string v;
    if (!value(v)) return false;
    if (!parse_on_off(v, out)) {
      print_option_error(inv.out, inv.settings.version(), "modifyvm",
                         "Invalid argument format: " + inv.args[i - 1] + " " + v);
      failed = true;
      return false;
    }
    return true;
  }
  // Refuses text that is not a number, and negative numbers. Zero passes, and upper bounds are
  // left to the branch of the option, such as 1 to 32 for "--cpus".
  bool number(long long& out) {
    std::string v;
    if (!value(v)) return false;
    if (!parse_int_arg(v, out) || out < 0) {
      print_option_error(inv.out, inv.settings.version(), "modifyvm",
                         "Invalid argument format: " + inv.args[i - 1] + " " + v);
      failed = true;
      return false;
    }
    return true;
  }
  // The value when it is one of the allowed words; otherwise the argument
  // error "<what> '<value>'<after>".
  bool one_of(std::string& out, std::initializer_list<const char*> allowed, const std::string& what,
              const std::string& after = "") {
    // The comparison is case-sensitive, so "NAT" is not "nat". On failure out still holds the
    // refused word, so a caller must store it only after a true result. A bad "--nictype1 foo"
    // reads: Invalid NIC type 'foo' specified for NIC 1.
    if (!value(out)) return false;
    for (const char* word : allowed) {
      if (out == word) return true;
    }
    print_argument_error(inv.out, what + " '" + out + "'" + after, 1);
    failed = true;
    return false;
  }
  void api_error(const std::string& text, uint32_t code, const char* context, int line) {
    // The line argument is the number to report for the failing call, not a position in this
    // source.
    ERROR_SITE site{"SessionMachine", "IMachine", context, line, kModifyFile};
    print_com_error(inv.out, text, code, site);
    failed = true;
  }
  bool nic_index(int n) {
    // Adapter numbers count from 1 while the nics array counts from 0, so this check must pass
    // before nics[n - 1] is touched. A missing number arrives as 0 and is reported as an unknown
    // option, in the spelling the user typed.
    if (n < 1 || n > kNicCount) {
      print_option_error(inv.out, inv.settings.version(), "modifyvm", "Unknown option: " + opt());
      failed = true;
      return false;
    }
    return true;
  }
};

// Reads "name,protocol,host ip,host port,guest ip,guest port". Returns false without printing; the
// caller reports the text as a whole.
bool parse_nat_rule(const std::string& text, NAT_RULE& r) {
  std::vector<std::string> f;
  size_t start = 0;
  while (true) {
    size_t c = text.find(',', start);
    // Empty fields are kept, which is what makes the optional parts work: ",tcp,,2222,,22" splits
    // into six fields, with the name and both addresses empty.
    f.push_back(text.substr(start, c == std::string::npos ? std::string::npos : c - start));
    if (c == std::string::npos) break;
    start = c + 1;
  }
  if (f.size() != 6) return false;
  long long hp = 0, gp = 0;
  // Ports are limited to 0 through 65535, so the later casts to int lose nothing.
  if (!parse_int_arg(f[3], hp) || !parse_int_arg(f[5], gp) || hp < 0 || hp > 65535 || gp < 0 || gp > 65535) return false;
  if (f[1] != "tcp" && f[1] != "udp") return false;
  // The rule is written from here on, after the checks have passed, so a refused text leaves r as
  // it was.
  r.name = f[0];
  r.proto = f[1];
  r.host_ip = f[2];
  r.host_port = static_cast<int>(hp);
  r.guest_ip = f[4];
  r.guest_port = static_cast<int>(gp);
  // A rule without a name is named from its protocol and the ports as typed: ",tcp,,2222,,22"
  // becomes "tcp_2222_22". The duplicate check and "delete" then work on that name.
  if (r.name.empty()) r.name = r.proto + "_" + f[3] + "_" + f[5];
  return true;
}

// Applies the option under the cursor to the session copy and consumes its values, leaving the
// cursor on the last argument used so that the loop's increment reaches the next option.
void modify_one(MODIFY& c) {
  MACHINE& m = c.m;
  // Holds the 4.x spelling with its number. Errors for a name that is not recognised here quote
  // c.opt() instead, so the user sees the spelling they typed.
  const std::string o = option_as_read(c.inv.profile, c.opt());
  if (o.empty()) {
    print_option_error(c.inv.out, c.inv.settings.version(), "modifyvm", "Unknown option: " + c.opt());
    c.failed = true;
    return;
  }
  int n = 0;
  // For a plain option base equals o and n is 0. The numbered branches below compare base, the
  // others compare o.
  std::string base = option_base(o, n);
  std::string v;
  long long num = 0;
  bool b = false;
  if (o == "--name") {
    if (c.value(v)) m.name = v;
  } else if (o == "--ostype") {
    if (!c.value(v)) return;
    // An empty result means the type is not recognised. Otherwise the canonical form is stored
    // rather than the user's spelling.
    std::string os = canonical_os_type(v);
    if (os.empty()) c.api_error("Guest OS type '" + v + "' is invalid", kInvalidArg, "COMSETTER(OSTypeId)(Bstr(ValueUnion.psz).raw())", 500);
    else m.ostype = os;
  } else if (o == "--memory") {
    if (!c.number(num)) return;
    // Both bounds are allowed values, and the check is made before the cast to int.
    if (num < 4 || num > 2097152) {
      c.api_error("Invalid RAM size: " + std::to_string(num) + " MB (must be in range [4, 2097152] MB)", kInvalidArg,
                  "COMSETTER(MemorySize)(ValueUnion.u32)", 520);
    } else {
      m.memory = static_cast<int>(num);
    }
  } else if (o == "--vram") {
    if (c.number(num)) m.vram = static_cast<int>(num);
  } else if (o == "--cpus") {
    if (!c.number(num)) return;
    if (num < 1 || num > 32) {
      c.api_error("Invalid virtual CPU count: " + std::to_string(num) + " (must be in range [1, 32])", kInvalidArg,
                  "COMSETTER(CPUCount)(ValueUnion.u32)", 577);
    } else {
      m.cpus = static_cast<int>(num);
    }
  } else if (o == "--cpuexecutioncap") {
    if (!c.number(num)) return;
    if (num < 1 || num > 100) {
      c.api_error("Invalid CPU execution cap value: " + std::to_string(num) + " (must be in range [1, 100])",
                  kInvalidArg, "COMSETTER(CPUExecutionCap)(ValueUnion.u32)", 606);
    } else {
      m.cpu_cap = static_cast<int>(num);
    }
  } else if (o == "--acpi") {
    if (c.onoff(b)) m.acpi = b;
  } else if (o == "--ioapic") {
    if (c.onoff(b)) m.ioapic = b;
  } else if (o == "--hwvirtex") {
    if (c.onoff(b)) m.hwvirtex = b;
  } else if (o == "--pae") {
    if (c.onoff(b)) m.pae = b;
  } else if (o == "--usb") {
    if (c.onoff(b)) m.usb = b;
  } else if (o == "--usbehci") {
    if (c.onoff(b)) m.ehci = b;
  } else if (o == "--vrde") {
    if (c.onoff(b)) m.vrde = b;
  } else if (o == "--vrdeport") {
    // The word "default" is resolved here, so the machine stores the real port text and not the
    // keyword.
    if (c.value(v)) m.vrde_port = v == "default" ? "3389" : v;
  } else if (o == "--vrdeextpack") {
    // Choosing "default" clears the field, meaning that no particular pack is set.
    if (c.value(v)) m.vrde_extpack = v == "default" ? "" : v;
  } else if (o == "--vrdeauthtype") {
    if (c.one_of(v, {"null", "external", "guest"}, "Invalid --vrdeauthtype argument")) m.vrde_authtype = v;
  } else if (o == "--vrdeauthlibrary") {
    if (c.value(v)) m.vrde_authlib = v == "default" ? "VBoxAuth" : v;
  } else if (o == "--description") {
    if (c.value(v)) m.description = v;
  } else if (o == "--audio") {
    if (c.inv.profile.audio_deprecated) {
      // Just a warning: failed stays false and the option below still takes effect.
      c.inv.out.err("Warning: --audio is deprecated and will be removed soon. Use --audio-driver instead!\n");
    }
    if (c.one_of(v, {"none", "null", "oss", "alsa", "pulse"}, "Invalid --audio argument")) m.audio = v;
  } else if (o == "--audio-driver") {
    // Writes the same field as "--audio" but also accepts "default", which "--audio" refuses.
    if (c.one_of(v, {"none", "null", "default", "oss", "alsa", "pulse"}, "Invalid --audio-driver argument")) {
      m.audio = v;
    }
  } else if (o == "--audio-enabled") {
    // Switching off overwrites the driver with "none"; switching on changes nothing. Order
    // therefore matters: "--audio-driver alsa --audio-enabled off" ends as "none", while the
    // reverse order ends as "alsa".
    if (c.onoff(b) && !b) m.audio = "none";
  } else if (o == "--clipboard") {
    if (c.one_of(v, {"disabled", "hosttoguest", "guesttohost", "bidirectional"}, "Invalid --clipboard argument")) {
      m.clipboard = v;
    }
  } else if (o == "--draganddrop") {
    if (c.one_of(v, {"disabled", "hosttoguest", "guesttohost", "bidirectional"}, "Invalid --draganddrop argument")) {
      m.draganddrop = v;
    }
  } else if (base == "--boot" && n >= 1 && n <= 4) {
    // Positions 1 to 4 map to boot[0] to boot[3]. A number outside that range fails the condition
    // above and drops through to the unknown-option error at the end of the chain.
    if (c.one_of(v, {"none", "floppy", "dvd", "disk", "net"}, "Invalid boot device")) m.boot[n - 1] = v;
  } else if (base == "--nic") {
    // The index is checked first, so a bad adapter number is reported before its value is looked
    // at. The other adapter branches use the same order.
    if (c.nic_index(n) &&
        c.one_of(v, {"none", "null", "nat", "bridged", "intnet", "hostonly", "generic", "natnetwork"},
                 "Invalid type", " specfied for NIC " + std::to_string(n))) {
      m.nics[n - 1].attachment = v;
    }
  } else if (base == "--nictype") {
    if (c.nic_index(n) &&
        c.one_of(v, {"Am79C970A", "Am79C973", "82540EM", "82543GC", "82545EM", "virtio"}, "Invalid NIC type",
                 " specified for NIC " + std::to_string(n))) {
      m.nics[n - 1].type = v;
    }
  } else if (base == "--cableconnected") {
    if (c.nic_index(n) && c.onoff(b)) m.nics[n - 1].cable = b;
  } else if (base == "--nicspeed") {
    if (c.nic_index(n) && c.number(num)) m.nics[n - 1].speed = static_cast<int>(num);
  } else if (base == "--natdnsproxy") {
    if (c.nic_index(n) && c.onoff(b)) m.nics[n - 1].dns_proxy = b;
  } else if (base == "--natdnshostresolver" || base == "--natdnspassdomain") {
    // The value must still be a valid on/off word, but the result is dropped because the machine
    // keeps no field for it here.
    if (c.nic_index(n)) c.onoff(b);
  } else if (base == "--macaddress") {
    // "auto" keeps the address the adapter already has instead of making a new one.
    if (c.nic_index(n) && c.value(v)) m.nics[n - 1].mac = v == "auto" ? m.nics[n - 1].mac : v;
  } else if (base == "--nicbandwidthgroup") {
    if (!c.nic_index(n) || !c.value(v)) return;
    // Tested before the lookup, so "none" always detaches the adapter, even if a group bears that
    // name.
    if (v == "none") {
      m.nics[n - 1].bandwidth_group.clear();
      return;
    }
    // An adapter may name just a group that exists on this machine. The remove command of
    // bandwidthctl holds the other half of this rule by refusing to drop a group that an adapter
    // still uses.
    bool found = false;
    for (const auto& g : m.bandwidth_groups) found = found || g.name == v;
    if (!found) {
      c.api_error("Could not find a bandwidth group named '" + v + "'", kObjectNotFound,
                  "GetBandwidthGroup(Bstr(ValueUnion.psz).raw(), bwGroup.asOutParam())", 1129);
    } else {
      m.nics[n - 1].bandwidth_group = v;
    }
  } else if (base == "--natpf") {
    if (!c.nic_index(n) || !c.value(v)) return;
    NIC& nic = m.nics[n - 1];
    // This form takes two values: "--natpf1 delete ssh" reads "delete", then the rule name.
    // Without the second read, the loop would take "ssh" for an option.
    if (v == "delete") {
      std::string rule;
      if (!c.value(rule)) return;
      for (size_t r = 0; r < nic.rules.size(); ++r) {
        if (nic.rules[r].name == rule) {
          // Returning straight after the erase avoids going on with an index into a shifted list.
          // One match is enough, since adding refuses a second rule of the same name.
          nic.rules.erase(nic.rules.begin() + static_cast<long>(r));
          return;
        }
      }
      ERROR_SITE site{"NATEngine", "INATEngine", "RemoveRedirect(Bstr(ValueUnion.psz).raw())", 1241, kModifyFile};
      print_com_error(c.inv.out, "A NAT rule of this name does not exist", kInvalidArg, site);
      c.failed = true;
      return;
    }
    NAT_RULE rule;
    if (!parse_nat_rule(v, rule)) {
      print_argument_error(c.inv.out, "Invalid NAT rule format '" + v + "'", 1);
      c.failed = true;
      return;
    }
    // Rules clash by name alone and per adapter, so the same ports may appear under two names. Two
    // unnamed rules with equal protocol and ports do clash, because both get the same derived
    // name.
    for (const auto& r : nic.rules) {
      if (r.name == rule.name) {
        ERROR_SITE site{"NATEngine", "INATEngine",
                        "AddRedirect(Bstr(strName).raw(), proto, Bstr(strHostIp).raw(), RTStrToUInt16(strHostPort), "
                        "Bstr(strGuestIp).raw(), RTStrToUInt16(strGuestPort))",
                        1218, kModifyFile};
        print_com_error(c.inv.out, "A NAT rule of this name already exists", kInvalidArg, site);
        c.failed = true;
        return;
      }
    }
    nic.rules.push_back(rule);
  } else if (base == "--uart" || base == "--lpt") {
    if (n < 1 || n > 2) {
      print_option_error(c.inv.out, c.inv.settings.version(), "modifyvm", "Unknown option: " + o);
      c.failed = true;
      return;
    }
    if (!c.value(v)) return;
    // "off" and "disabled" stand alone, while other words are followed by a second value: "--uart1
    // 0x3F8 4" consumes both. The second must be read even though it is not kept, or "4" would be
    // taken as the next option. The machine stores just whether the port is on.
    bool on = v != "off" && v != "disabled";
    if (on) {
      std::string irq;
      if (!c.value(irq)) return;
    }
    (base == "--uart" ? m.uart : m.lpt)[n - 1] = on;
  } else if (o == "--hpet" || o == "--largepages" || o == "--nestedpaging" || o == "--vtxvpid" || o == "--vtxux" ||
             o == "--rtcuseutc" || o == "--longmode" || o == "--synthcpu" || o == "--pagefusion" || o == "--x2apic" ||
             o == "--accelerate3d" || o == "--accelerate2dvideo" || o == "--hwvirtexexcl" ||
             o == "--vrdemulticon" || o == "--vrdereusecon" || o == "--vrdevideochannel" ||
             o == "--autostart-enabled" || o == "--teleporter") {
    // These switches are accepted and their on/off word is checked, but nothing is stored.
    c.onoff(b);
  } else if (o == "--firmware" || o == "--chipset" || o == "--mouse" || o == "--keyboard" ||
             o == "--biosbootmenu" || o == "--vrdeaddress" || o == "--groups" || o == "--audiocontroller" ||
             o == "--snapshotfolder" || o == "--biossystemtimeoffset" || o == "--monitorcount" ||
             o == "--autostart-delay" || o == "--defaultfrontend" || o == "--vrdeproperty" || o == "--iconfile") {
    // The value is consumed unchecked so that the loop does not read it as an option. A missing
    // value still fails the command.
    c.value(v);
  } else {
    // Reached by names that option_as_read let through, since it filters by version and not by a
    // list of known options.
    print_option_error(c.inv.out, c.inv.settings.version(), "modifyvm", "Unknown option: " + o);
    c.failed = true;
  }
}

}  // namespace

// Finds the machine, checks that it may be changed, then runs the options in order against a copy.
// The caller must supply args[1].
void cmd_modifyvm(INVOCATION& inv) {
  ERROR_SITE site{"VirtualBox", "IVirtualBox", "FindMachine(Bstr(a->argv[0]).raw(), machine.asOutParam())", 462,
                  kModifyFile};
  MACHINE* found = find_machine_or_error(inv, inv.args[1], site);
  // Leaves without a further message; reporting is left to the lookup helper.
  if (!found) return;
  if (refuse_write_lock(inv, *found, kModifyFile, 471)) return;
  // Changes are made on a session copy and saved only when all succeed.
  MACHINE copy = *found;
  // Sets just the two references; the cursor and the flag keep their defaults. The copy must
  // outlive c, which refers to it.
  MODIFY c{inv, copy};
  // A saved machine refuses the command as soon as one option is given. Without options there is
  // nothing to change, so the command passes.
  if (found->state == "saved" && inv.args.size() > 2) {
    c.api_error("The machine is not mutable (state is Saved)", kInvalidVmState, "SaveSettings()", 2656);
    return;
  }
  // The counter is also the value cursor, so an option with values moves the loop past them. The
  // first failure ends it.
  for (c.i = 2; c.i < inv.args.size() && !c.failed; ++c.i) modify_one(c);
  // Makes the command all or nothing: "--memory 2048 --cpus 99" fails at the second option and
  // leaves the memory as it was.
  if (c.failed) return;
  *found = copy;
}

// ---------------------------------------------------------------- storagectl

static const char* kStorageFile = "VBoxManageStorageController.cpp";

// Collects the options as plain text first and looks at the machine afterwards, so a malformed
// command line is reported before an unknown machine or a lock.
void cmd_storagectl(INVOCATION& inv) {
  std::string name, add, type, portcount, cache, bootable;
  bool remove = false;
  for (size_t i = 2; i < inv.args.size(); ++i) {
    const std::string& a = inv.args[i];
    // Captures i by reference, so reading a value also moves the option loop past it.
    auto value = [&](std::string& out) { return take_option_value(inv, i, out); };
    std::string ignored;
    if (a == "--name") {
      if (!value(name)) return;
    } else if (a == "--add") {
      if (!value(add)) return;
    } else if (a == "--controller") {
      if (!value(type)) return;
    } else if ((a == "--sataportcount" && inv.profile.sata_port_count_option) ||
               (a == "--portcount" && inv.profile.port_count_option)) {
      // The profile decides which of the two spellings is known; both fill the same variable and
      // share the checks below.
      if (!value(portcount)) return;
    } else if (a == "--hostiocache") {
      if (!value(cache)) return;
    } else if (a == "--bootable") {
      if (!value(bootable)) return;
    } else if (a == "--remove") {
      remove = true;
    } else if (a == "--sataideemulation1" || a == "--sataideemulation2" || a == "--sataideemulation3" ||
               a == "--sataideemulation4") {
      // Accepted with its value so that command lines using it still parse; the value is dropped.
      if (!value(ignored)) return;
    } else {
      // For an empty argument a[0] is the terminating null character, so it is reported as an
      // invalid parameter, not as an option.
      print_option_error(inv.out, inv.settings.version(), "storagectl",
                         a[0] == '-' ? "Unknown option: " + a : "Invalid parameter '" + a + "'");
      return;
    }
  }
  if (name.empty()) {
    print_syntax_error(inv.out, inv.settings.version(), "storagectl", "Storage controller name not specified");
    return;
  }
  ERROR_SITE site{"VirtualBox", "IVirtualBox", "FindMachine(Bstr(a->argv[0]).raw(), machine.asOutParam())", 1016,
                  kStorageFile};
  MACHINE* m = find_machine_or_error(inv, inv.args[1], site);
  if (!m) return;
  if (refuse_write_lock(inv, *m, kStorageFile, 1024)) return;
  // Removal wins over the other options: "--add" or "--bootable" on the same command line has no
  // effect.
  if (remove) {
    for (size_t i = 0; i < m->controllers.size(); ++i) {
      if (m->controllers[i].name != name) continue;
      m->controllers.erase(m->controllers.begin() + static_cast<long>(i));
      // Attachments refer to their controller by name, so those of the removed one must go too.
      // Otherwise they would point nowhere, or turn up on a later controller of the same name.
      std::vector<ATTACHMENT> keep;
      for (const auto& at : m->attachments) {
        if (at.controller != name) keep.push_back(at);
      }
      m->attachments = keep;
      return;
    }
    ERROR_SITE s2{"SessionMachine", "IMachine", "RemoveStorageController(Bstr(pszCtl).raw())", 1117, kStorageFile};
    print_com_error(inv.out, "Could not find a storage controller named '" + name + "'", kObjectNotFound, s2);
    return;
  }
  // Points either at fresh or at a controller inside the machine's list, so the option code below
  // serves both cases.
  STORAGE_CONTROLLER* ctl = nullptr;
  STORAGE_CONTROLLER fresh;
  if (!add.empty()) {
    // The bus name is matched without regard to case, but the error below quotes it as typed.
    std::string bus = lower(add);
    // One row per bus: the default controller type and port count of a new controller, and the
    // constant named in the error context.
    static const struct {
      const char* bus;
      const char* def_type;
      int ports;
      const char* api;
    } kBuses[] = {{"ide", "PIIX4", 2, "StorageBus_IDE"},
                  {"sata", "IntelAhci", 30, "StorageBus_SATA"},
                  {"scsi", "LsiLogic", 16, "StorageBus_SCSI"},
                  {"floppy", "I82078", 1, "StorageBus_Floppy"},
                  {"sas", "LsiLogicSas", 8, "StorageBus_SAS"}};
    bool known = false;
    for (const auto& k : kBuses) {
      if (bus != k.bus) continue;
      known = true;
      fresh.bus = k.bus;
      fresh.type = k.def_type;
      fresh.port_count = k.ports;
      // Checked inside the loop because the error context needs the constant of the matched bus.
      if (m->find_controller(name)) {
        // Kept in a named string because the error site stores a bare pointer to its text, which
        // must stay valid until the error is printed.
        std::string ctx = std::string("AddStorageController(Bstr(pszCtl).raw(), ") + k.api + ", ctl.asOutParam())";
        ERROR_SITE s2{"SessionMachine", "IMachine", ctx.c_str(), 1140, kStorageFile};
        print_com_error(inv.out, "Storage controller named '" + name + "' already exists", kObjectInUse, s2);
        return;
      }
    }
    if (!known) {
      print_argument_error(inv.out, "Invalid --add argument '" + add + "'", 1);
      return;
    }
    // Raises the instance number once for each controller already on the same bus, so a second
    // SATA controller gets one more than the first.
    for (const auto& c : m->controllers) {
      if (c.bus == fresh.bus) ++fresh.instance;
    }
    fresh.name = name;
    ctl = &fresh;
  } else {
    // Without "--add" the options change an existing controller in place, and the name must match
    // exactly, case included.
    for (auto& c : m->controllers) {
      if (c.name == name) ctl = &c;
    }
    if (!ctl) {
      ERROR_SITE s2{"SessionMachine", "IMachine",
                    "GetStorageControllerByName(Bstr(pszCtl).raw(), ctl.asOutParam())", 1188, kStorageFile};
      print_com_error(inv.out, "Could not find a storage controller named '" + name + "'", kObjectNotFound, s2);
      return;
    }
  }
  if (!type.empty()) {
    static const struct {
      const char* bus;
      const char* type;
    } kTypes[] = {{"ide", "PIIX3"},     {"ide", "PIIX4"},     {"ide", "ICH6"},        {"sata", "IntelAhci"},
                  {"scsi", "LsiLogic"}, {"scsi", "BusLogic"}, {"floppy", "I82078"}, {"sas", "LsiLogicSas"}};
    bool ok = false;
    for (const auto& t : kTypes) {
      // The type must belong to the controller's own bus: PIIX3 is refused on a SATA controller.
      // Case is ignored and the table's spelling is stored, so "intelahci" is kept as "IntelAhci".
      if (ctl->bus == t.bus && lower(type) == lower(t.type)) {
        ctl->type = t.type;
        ok = true;
      }
    }
    if (!ok) {
      print_argument_error(inv.out, "Invalid --type argument '" + type + "'", 1);
      return;
    }
  }
  if (!portcount.empty()) {
    long long pc = 0;
    // The range applies on every bus, so a bad count is always an error. A good one takes effect
    // on SATA and SAS alone and is dropped elsewhere.
    if (!parse_int_arg(portcount, pc) || pc < 1 || pc > 30) {
      print_argument_error(inv.out, "Invalid --portcount argument '" + portcount + "'", 1);
      return;
    }
    if (ctl->bus == "sata" || ctl->bus == "sas") ctl->port_count = static_cast<int>(pc);
  }
  if (!cache.empty()) {
    bool v = false;
    if (!parse_on_off(cache, v)) {
      print_argument_error(inv.out, "Invalid --hostiocache argument '" + cache + "'", 1);
      return;
    }
    ctl->host_io_cache = v;
  }
  if (!bootable.empty()) {
    bool v = false;
    if (!parse_on_off(bootable, v)) {
      print_argument_error(inv.out, "Invalid --bootable argument '" + bootable + "'", 1);
      return;
    }
    ctl->bootable = v;
  }
  // A new controller joins the machine last, once its options have passed, so a bad "--bootable"
  // adds nothing. Appending earlier could also move the list's storage under ctl.
  if (ctl == &fresh) m->controllers.push_back(fresh);
}

// ---------------------------------------------------------------- storageattach

void cmd_storageattach(INVOCATION& inv) {
  // Port and device default to "0", so leaving both out addresses the first slot of the
  // controller.
  std::string ctl_name, port_text = "0", device_text = "0", type, medium, setuuid;
  bool have_setuuid = false;
  for (size_t i = 2; i < inv.args.size(); ++i) {
    const std::string& a = inv.args[i];
    auto value = [&](std::string& out) { return take_option_value(inv, i, out); };
    std::string ignored;
    if (a == "--storagectl") {
      if (!value(ctl_name)) return;
    } else if (a == "--port") {
      if (!value(port_text)) return;
    } else if (a == "--device") {
      if (!value(device_text)) return;
    } else if (a == "--type") {
      if (!value(type)) return;
    } else if (a == "--medium") {
      if (!value(medium)) return;
    } else if (a == "--setuuid") {
      if (!value(setuuid)) return;
      // A separate flag is needed because an empty UUID is a valid request and must be told apart
      // from an option that was not given.
      have_setuuid = true;
    } else if (a == "--mtype" || a == "--comment" || a == "--setparentuuid" || a == "--passthrough" ||
               a == "--tempeject" || a == "--nonrotational" || a == "--discard" || a == "--bandwidthgroup" ||
               a == "--forceunmount" || a == "--hotpluggable") {
      // "--forceunmount" is the one switch of this group that stands alone. Reading a value for it
      // would swallow the next option.
      if (a != "--forceunmount" && !value(ignored)) return;
    } else {
      print_option_error(inv.out, inv.settings.version(), "storageattach",
                         a[0] == '-' ? "Unknown option: " + a : "Invalid parameter '" + a + "'");
      return;
    }
  }
  if (ctl_name.empty()) {
    print_syntax_error(inv.out, inv.settings.version(), "storageattach", "Storage controller name not specified");
    return;
  }
  long long port = 0, device = 0;
  if (!parse_int_arg(port_text, port) || !parse_int_arg(device_text, device)) {
    print_argument_error(inv.out, "Invalid port or device number", 2);
    return;
  }
  ERROR_SITE site{"VirtualBox", "IVirtualBox", "FindMachine(Bstr(a->argv[0]).raw(), machine.asOutParam())", 142,
                  kStorageFile};
  MACHINE* m = find_machine_or_error(inv, inv.args[1], site);
  // No write lock is asked for here, unlike in storagectl: drives of an online machine can still
  // be changed, and just hard disks are refused further down.
  if (!m) return;
  const STORAGE_CONTROLLER* ctl = m->find_controller(ctl_name);
  if (!ctl) {
    ERROR_SITE s2{"SessionMachine", "IMachine",
                  "GetStorageControllerByName(Bstr(pszCtl).raw(), storageCtl.asOutParam())", 391, kStorageFile};
    print_com_error(inv.out, "Could not find a storage controller named '" + ctl_name + "'", kObjectNotFound, s2);
    return;
  }
  // IDE and floppy controllers take devices 0 and 1 on a port; on the other buses device 0 is the
  // sole choice.
  int max_device = ctl->bus == "ide" ? 1 : ctl->bus == "floppy" ? 1 : 0;
  // A floppy controller has one port whatever its stored count. For the defaults, the error below
  // shows a limit of 1:1 on IDE and 29:0 on SATA.
  int ports = ctl->bus == "floppy" ? 1 : ctl->port_count;
  if (port < 0 || port >= ports || device < 0 || device > max_device) {
    print_argument_error(inv.out,
                         "The port and/or device parameter are out of range [max " + std::to_string(ports - 1) + ":" +
                             std::to_string(max_device) + "]",
                         1);
    return;
  }
  // Points into the attachment list, so it holds until that list is changed. Null means the slot
  // is free.
  ATTACHMENT* existing = nullptr;
  for (auto& at : m->attachments) {
    if (at.controller == ctl_name && at.port == port && at.device == device) existing = &at;
  }
  // A missing type is filled in from the floppy bus or from what the slot already holds, so
  // changing the disc in a DVD drive needs no "--type". On a free slot it stays empty, which is
  // tolerated until a medium is attached.
  if (type.empty()) {
    if (ctl->bus == "floppy") type = "fdd";
    else if (existing) type = existing->type;
  }
  if (!type.empty() && type != "hdd" && type != "dvddrive" && type != "fdd") {
    print_argument_error(inv.out, "Invalid --type argument '" + type + "'", 1);
    return;
  }
  if (medium.empty()) {
    print_syntax_error(inv.out, inv.settings.version(), "storageattach", "Missing argument --medium");
    return;
  }
  // The type may come from the slot itself, so this also stops the detaching of a hard disk from
  // an online machine. It must therefore stand before the "none" case.
  if (state_is_online(m->state) && type == "hdd") {
    ERROR_SITE s2{"SessionMachine", "IMachine", "AttachDevice(Bstr(pszCtl).raw(), port, device, DeviceType_HardDisk, pMedium2Mount)",
                  714, kStorageFile};
    print_com_error(inv.out, "Invalid machine state: " + console_state_name(m->state), kInvalidVmState, s2);
    return;
  }
  // Detaching needs no type, which is why the check for a missing one comes after this block.
  if (medium == "none") {
    if (!existing) {
      ERROR_SITE s2{"SessionMachine", "IMachine", "DetachDevice(Bstr(pszCtl).raw(), port, device)", 417, kStorageFile};
      print_com_error(inv.out,
                      "No storage device attached to device slot " + std::to_string(device) + " on port " +
                          std::to_string(port) + " of controller '" + ctl_name + "'",
                      kObjectNotFound, s2);
      return;
    }
    std::vector<ATTACHMENT> keep;
    for (const auto& at : m->attachments) {
      // Compares addresses to leave out exactly the slot found above. The loop variable must be a
      // reference, because the address of a copy would not match.
      if (&at != existing) keep.push_back(at);
    }
    m->attachments = keep;
    return;
  }
  if (type.empty()) {
    print_syntax_error(inv.out, inv.settings.version(), "storageattach", "Argument --type must be specified");
    return;
  }
  ATTACHMENT at;
  at.controller = ctl_name;
  at.port = static_cast<int>(port);
  at.device = static_cast<int>(device);
  at.type = type;
  // For "emptydrive" the medium fields keep their defaults: the drive is attached with nothing in
  // it.
  if (medium != "emptydrive") {
    std::string dev = device_of_attachment_type(type);
    // Known media are looked up first, and the file check applies just to those not found. A
    // registered medium is accepted here even when its file is absent.
    MEDIUM* md = inv.reg.find_medium(medium, dev);
    if (!md) {
      std::string abs = absolute_path(medium);
      if (!file_exists(abs)) {
        ERROR_SITE s2{"VirtualBox", "IVirtualBox",
                      "OpenMedium(Bstr(pszMedium).raw(), devTypeRequested, AccessMode_ReadWrite, fForceNewUuidOnOpen, "
                      "pMedium2Mount.asOutParam())",
                      681, kStorageFile};
        print_com_error(inv.out, "Could not find file for the medium '" + abs + "' (VERR_FILE_NOT_FOUND)", kFileError,
                        s2);
        return;
      }
      // Registers the new medium, so the UUID change below acts on the registry's entry.
      md = add_medium(inv, abs, dev);
    }
    if (have_setuuid) {
      if (!setuuid.empty() && !is_uuid(setuuid)) {
        print_argument_error(inv.out, "Invalid UUID '" + setuuid + "' specified", 1);
        return;
      }
      // An empty UUID asks for a new random one.
      md->uuid = setuuid.empty() ? new_uuid() : strip_braces(setuuid);
    }
    // Copied after the UUID step, so the attachment carries the new UUID and not the one it
    // replaced.
    at.medium_uuid = md->uuid;
    at.location = md->location;
    at.format = md->format;
  }
  // Overwriting an occupied slot keeps to one attachment per controller, port and device.
  if (existing) {
    *existing = at;
  } else {
    m->attachments.push_back(at);
  }
}

// ---------------------------------------------------------------- bandwidthctl

static const char* kBandwidthFile = "VBoxManageBandwidthControl.cpp";

// Limit text to bytes per second; 0 on success, else prints and returns 1.
static int parse_limit(INVOCATION& inv, const std::string& text, long long& bytes) {
  // Lower-case suffixes count bits in decimal units and upper-case ones count bytes in binary
  // units. "8m" is 8 * 125000 = 1000000 bytes, while "8M" is 8 * 1048576 = 8388608.
  size_t i = 0;
  if (!text.empty() && text[0] == '-') {
    print_argument_error(inv.out, "Limit cannot be negative", 1);
    return 1;
  }
  while (i < text.size() && isdigit(static_cast<unsigned char>(text[i]))) ++i;
  if (i == 0) {
    print_argument_error(inv.out, "No digits in limit specifier", 1);
    return 1;
  }
  // On overflow strtoll returns the largest long long, which the size check below then refuses.
  long long n = strtoll(text.substr(0, i).c_str(), nullptr, 10);
  // A number without a suffix counts as mebibytes, so "10" means the same as "10M".
  long long mult = 1024 * 1024;
  if (i < text.size()) {
    switch (text[i]) {
      case 'k': mult = 125; break;
      case 'm': mult = 125000; break;
      case 'g': mult = 125000000; break;
      case 'K': mult = 1024; break;
      case 'M': mult = 1024 * 1024; break;
      case 'G': mult = 1024LL * 1024 * 1024; break;
      case ' ':
        print_argument_error(inv.out, "Trailing spaces in limit!", 1);
        return 1;
      default:
        print_argument_error(inv.out, "Invalid unit suffix. Valid suffixes are: k, m, g, K, M, G", 1);
        return 1;
    }
    // Just one suffix character may follow the digits, so "10MB" is refused.
    ++i;
    if (i < text.size()) {
      print_argument_error(inv.out, text[i] == ' ' ? "Trailing spaces in limit!" : "Invalid unit suffix. Valid suffixes are: k, m, g, K, M, G", 1);
      return 1;
    }
  }
  // Divides the ceiling instead of multiplying the input, so the test itself cannot overflow. With
  // "G" the ceiling is 2^62 / 2^30 = 4294967296, and that number itself still passes.
  if (n > (1LL << 62) / mult) {
    print_argument_error(inv.out, "Limit is too big", 1);
    return 1;
  }
  bytes = n * mult;
  return 0;
}

void cmd_bandwidthctl(INVOCATION& inv) {
  // Counts what follows the command word. The longest form has seven: machine, subcommand, group
  // name, and "--type" and "--limit" with a value each.
  size_t argc = inv.args.size() - 1;
  if (argc < 2) {
    print_syntax_error(inv.out, inv.settings.version(), "bandwidthctl", "Too few parameters");
    return;
  }
  if (argc > 7) {
    print_syntax_error(inv.out, inv.settings.version(), "bandwidthctl", "Too many parameters");
    return;
  }
  ERROR_SITE site{"VirtualBox", "IVirtualBox", "FindMachine(Bstr(a->argv[0]).raw(), machine.asOutParam())", 264,
                  kBandwidthFile};
  MACHINE* m = find_machine_or_error(inv, inv.args[1], site);
  if (!m) return;
  const std::string& sub = inv.args[2];
  if (sub == "list") {
    bool mr = inv.args.size() > 3 && inv.args[3] == "--machinereadable";
    std::string o;
    for (size_t i = 0; i < m->bandwidth_groups.size(); ++i) {
      const auto& b = m->bandwidth_groups[i];
      // Machine-readable lines give the limit in plain bytes and number the groups by their place
      // in the list, so removing one renumbers those after it.
      if (mr) {
        o += "BandwidthGroup" + std::to_string(i) + "=" + b.name + "," + b.type + "," + std::to_string(b.limit) + "\n";
      } else {
        // Integer division rounds down: 10485760 bytes show as 83 mbits and 10 mbytes, and a limit
        // of "100k", 12500 bytes, shows as 0 in both.
        o += "Name: '" + b.name + "', Type: " + b.type + ", Limit: " + std::to_string(b.limit * 8 / 1000000) +
             " mbits/sec (" + std::to_string(b.limit / (1024 * 1024)) + " mbytes/sec)\n";
      }
    }
    // The placeholder is for people; the machine-readable form prints nothing for an empty list.
    if (o.empty() && !mr) o = "<none>\n";
    inv.out.out(o);
    return;
  }
  if (sub != "add" && sub != "set" && sub != "remove") {
    print_syntax_error(inv.out, inv.settings.version(), "bandwidthctl", "Invalid parameter '" + sub + "'");
    return;
  }
  if (inv.args.size() < 4) {
    print_syntax_error(inv.out, inv.settings.version(), "bandwidthctl", "Too few parameters");
    return;
  }
  const std::string& name = inv.args[3];
  std::string type, limit;
  for (size_t i = 4; i < inv.args.size(); ++i) {
    const std::string& a = inv.args[i];
    // An option at the very end, with no value after it, fails this test and is reported as
    // unknown.
    if ((a == "--type" || a == "-t") && i + 1 < inv.args.size()) {
      type = inv.args[++i];
    } else if ((a == "--limit" || a == "-l") && i + 1 < inv.args.size()) {
      limit = inv.args[++i];
    } else {
      print_option_error(inv.out, inv.settings.version(), "bandwidthctl",
                         a[0] == '-' ? "Unknown option: " + a : "Invalid parameter '" + a + "'");
      return;
    }
  }
  bool running = state_is_online(m->state);
  BANDWIDTH_GROUP* group = nullptr;
  for (auto& g : m->bandwidth_groups) {
    if (g.name == name) group = &g;
  }
  if (sub == "add") {
    if (running) {
      // Printed, but the handler leaves with success.
      print_error_line(inv.out, "Bandwidth groups cannot be created while the VM is running");
      return;
    }
    // The type is checked for "add" alone; "set" and "remove" parse it and ignore it.
    std::string t = lower(type);
    if (t != "disk" && t != "network") {
      print_argument_error(inv.out, type.empty() ? "Type not specified" : "Invalid bandwidth group type '" + type + "'", 1);
      return;
    }
    long long bytes = 0;
    if (limit.empty()) {
      print_argument_error(inv.out, "Limit not specified", 1);
      return;
    }
    if (parse_limit(inv, limit, bytes) != 0) return;
    if (group) {
      ERROR_SITE s2{"BandwidthControl", "IBandwidthControl",
                    "CreateBandwidthGroup(name.raw(), enmType, cMaxBytesPerSec)", 117, kBandwidthFile};
      print_com_error(inv.out, "Bandwidth group named '" + name + "' already exists", kObjectInUse, s2);
      return;
    }
    // Asked for last, so wrong arguments and a duplicate name are reported before a lock conflict.
    if (refuse_write_lock(inv, *m, kBandwidthFile, 272)) return;
    // The type is stored capitalised, whatever case was typed, and the list output prints that
    // form.
    m->bandwidth_groups.push_back({name, t == "disk" ? "Disk" : "Network", bytes});
    return;
  }
  // Unlike "add" and "remove", this is allowed while the machine runs and asks for no write lock.
  if (sub == "set") {
    if (limit.empty()) {
      print_argument_error(inv.out, "Limit not specified", 1);
      return;
    }
    long long bytes = 0;
    if (parse_limit(inv, limit, bytes) != 0) return;
    if (!group) {
      ERROR_SITE s2{"BandwidthControl", "IBandwidthControl", "GetBandwidthGroup(name.raw(), bwGroup.asOutParam())",
                    163, kBandwidthFile};
      print_com_error(inv.out, "Could not find a bandwidth group named '" + name + "'", kObjectNotFound, s2);
      return;
    }
    group->limit = bytes;
    return;
  }
  // Just "remove" is left at this point, since the two other subcommands have returned.
  if (running) {
    print_error_line(inv.out, "Bandwidth groups cannot be deleted while the VM is running");
    return;
  }
  if (!group) {
    ERROR_SITE s2{"BandwidthControl", "IBandwidthControl", "DeleteBandwidthGroup(name.raw())", 196, kBandwidthFile};
    print_com_error(inv.out, "Could not find a bandwidth group named '" + name + "'", kObjectNotFound, s2);
    return;
  }
  // Adapters hold the group by name, so removing one in use would leave a name without a group.
  for (int i = 0; i < kNicCount; ++i) {
    if (m->nics[i].bandwidth_group == name) {
      ERROR_SITE s2{"BandwidthControl", "IBandwidthControl", "DeleteBandwidthGroup(name.raw())", 196, kBandwidthFile};
      print_com_error(inv.out, "The bandwidth group '" + name + "' is currently in use", kObjectInUse, s2);
      return;
    }
  }
  if (refuse_write_lock(inv, *m, kBandwidthFile, 272)) return;
  for (size_t i = 0; i < m->bandwidth_groups.size(); ++i) {
    if (m->bandwidth_groups[i].name == name) {
      m->bandwidth_groups.erase(m->bandwidth_groups.begin() + static_cast<long>(i));
      break;
    }
  }
}

// ---------------------------------------------------------------- sharedfolder

static const char* kMiscFile = "VBoxManageMisc.cpp";

// Here the subcommand comes first and the machine second, the reverse of bandwidthctl, so the
// options start at index 3.
void cmd_sharedfolder(INVOCATION& inv) {
  const std::string& sub = inv.args[1];
  if (sub != "add" && sub != "remove") {
    print_syntax_error(inv.out, inv.settings.version(), "sharedfolder", "Invalid parameter '" + sub + "'");
    return;
  }
  if (inv.args.size() < 3) {
    print_syntax_error(inv.out, inv.settings.version(), "sharedfolder", "Not enough parameters");
    return;
  }
  std::string name, hostpath;
  bool readonly = false, transient = false, automount = false;
  for (size_t i = 3; i < inv.args.size(); ++i) {
    const std::string& a = inv.args[i];
    if ((a == "--name" || a == "-name") && i + 1 < inv.args.size()) {
      name = inv.args[++i];
    } else if ((a == "--hostpath" || a == "-hostpath") && i + 1 < inv.args.size() && sub == "add") {
      hostpath = inv.args[++i];
    } else if ((a == "--readonly" || a == "-readonly") && sub == "add") {
      readonly = true;
    } else if ((a == "--automount" || a == "-automount") && sub == "add") {
      automount = true;
    } else if (a == "--transient" || a == "-transient") {
      transient = true;
    } else {
      print_syntax_error(inv.out, inv.settings.version(), "sharedfolder", "Invalid parameter '" + a + "'");
      return;
    }
  }
  if (name.find(' ') != std::string::npos) {
    print_syntax_error(inv.out, inv.settings.version(), "sharedfolder", "No spaces allowed in parameter '-name'!");
    return;
  }
  if (name.empty()) {
    print_syntax_error(inv.out, inv.settings.version(), "sharedfolder", "Shared folder name (--name) required");
    return;
  }
  if (sub == "add" && hostpath.empty()) {
    print_syntax_error(inv.out, inv.settings.version(), "sharedfolder", "Shared folder path (--hostpath) required");
    return;
  }
  ERROR_SITE site{"VirtualBox", "IVirtualBox", "FindMachine(Bstr(a->argv[1]).raw(), machine.asOutParam())", 940,
                  kMiscFile};
  MACHINE* m = find_machine_or_error(inv, inv.args[2], site);
  if (!m) return;
  // The two kinds have opposite needs: a transient folder requires an online machine, while a
  // permanent one must pass the write-lock check.
  if (transient) {
    if (!state_is_online(m->state)) {
      print_argument_error(inv.out, "Machine '" + m->name + "' is not currently running.", 1);
      return;
    }
  } else if (refuse_write_lock(inv, *m, kMiscFile, 977)) {
    return;
  }
  // A folder is identified by name and kind together. A permanent and a transient folder may share
  // a name, and "remove" needs "--transient" to reach the latter.
  SHARED_FOLDER* existing = nullptr;
  for (auto& s : m->shared_folders) {
    if (s.name == name && s.transient == transient) existing = &s;
  }
  // From here on the handler reports failures but still exits with 0.
  if (sub == "remove") {
    if (!existing) {
      ERROR_SITE s2{"SessionMachine", "IMachine", "RemoveSharedFolder(Bstr(name).raw())", 1057, kMiscFile};
      print_com_error(inv.out, "Could not find a shared folder named '" + name + "'.", kObjectNotFound, s2);
      // Set after the error is printed, so that this value is the one that remains.
      inv.out.exit_status = 0;
      return;
    }
    std::vector<SHARED_FOLDER> keep;
    for (const auto& s : m->shared_folders) {
      if (&s != existing) keep.push_back(s);
    }
    m->shared_folders = keep;
    return;
  }
  // Shared by both ways in which adding can fail below, since they report the same call.
  ERROR_SITE s2{"SessionMachine", "IMachine",
                "CreateSharedFolder(Bstr(name).raw(), Bstr(hostpath).raw(), fWritable, fAutoMount)", 991, kMiscFile};
  if (existing) {
    print_com_error(inv.out, "Shared folder named '" + name + "' already exists", kObjectInUse, s2);
    inv.out.exit_status = 0;
    return;
  }
  std::string abs = absolute_path(hostpath);
  std::error_code ec;
  // The overload with an error code does not throw: a missing or unreadable path just gives false
  // and is reported as not existing.
  if (!std::filesystem::is_directory(abs, ec)) {
    print_com_error(inv.out, "Shared folder path '" + abs + "' does not exist on the host", kInvalidArg, s2);
    inv.out.exit_status = 0;
    return;
  }
  SHARED_FOLDER s;
  s.name = name;
  s.host_path = abs;
  s.readonly = readonly;
  s.automount = automount;
  s.transient = transient;
  m->shared_folders.push_back(s);
}

// ---------------------------------------------------------------- extradata

void cmd_setextradata(INVOCATION& inv) {
  // Three arguments delete the key, four set it.
  if (inv.args.size() < 3 || inv.args.size() > 4) {
    print_syntax_error(inv.out, inv.settings.version(), "setextradata", "Incorrect number of parameters");
    return;
  }
  // Global settings are accepted without being stored, which fits getextradata answering that no
  // value is set for them.
  if (inv.args[1] == "global") return;
  ERROR_SITE site{"VirtualBox", "IVirtualBox", "FindMachine(Bstr(a->argv[0]).raw(), machine.asOutParam())", 680,
                  kMiscFile};
  MACHINE* m = find_machine_or_error(inv, inv.args[1], site);
  if (!m) return;
  const std::string& key = inv.args[2];
  // Drops the old entry and appends the new one, which keeps one entry per key but moves a changed
  // key to the end: setting "a" again in the list a, b gives b, a. An empty value deletes just as
  // a missing one does, and deleting an unknown key is no error.
  std::vector<std::pair<std::string, std::string>> keep;
  for (const auto& kv : m->extra_data) {
    if (kv.first != key) keep.push_back(kv);
  }
  if (inv.args.size() == 4 && !inv.args[3].empty()) keep.emplace_back(key, inv.args[3]);
  m->extra_data = keep;
}

void cmd_getextradata(INVOCATION& inv) {
  if (inv.args.size() != 3) {
    print_syntax_error(inv.out, inv.settings.version(), "getextradata", "Incorrect number of parameters");
    return;
  }
  if (inv.args[1] == "global") {
    inv.out.out("No value set!\n");
    return;
  }
  ERROR_SITE site{"VirtualBox", "IVirtualBox", "FindMachine(Bstr(a->argv[0]).raw(), machine.asOutParam())", 625,
                  kMiscFile};
  MACHINE* m = find_machine_or_error(inv, inv.args[1], site);
  if (!m) return;
  // The word is reserved, so an entry whose key is "enumerate" shows up in this listing but cannot
  // be asked for by name.
  if (inv.args[2] == "enumerate") {
    std::string o;
    for (const auto& kv : m->extra_data) o += "Key: " + kv.first + ", Value: " + kv.second + "\n";
    inv.out.out(o);
    return;
  }
  // The first match is enough because setextradata keeps one entry per key.
  for (const auto& kv : m->extra_data) {
    if (kv.first == inv.args[2]) {
      inv.out.out("Value: " + kv.second + "\n");
      return;
    }
  }
  // An unknown key is an ordinary answer on the normal output, not an error.
  inv.out.out("No value set!\n");
}
