// Registry, machine settings files and the home lock of the stand-in.
#include "tools/vboxmanage/standin_model.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>

#include "tools/vboxmanage/standin_profile.h"
#include "tools/vboxmanage/standin_settings.h"

namespace fs = std::filesystem;

// Rebuilds the simulated tool's world from key/value files at the start of a call and writes it
// back at the end. REGISTRY::load reads the home's VirtualBox.xml, then the settings file of each
// machine listed there; REGISTRY::save stores both again. machine_to_kv and machine_from_kv are
// mirror images and have to agree on key names. Changes live in memory between load and save, so a
// caller has to hold HOME_LOCK across the whole cycle, or a parallel call's changes are
// overwritten. The free functions at the end supply uuids, process checks, paths and time stamps.
std::string MACHINE::folder() const {
  size_t slash = settings_file.rfind('/');
  return slash == std::string::npos ? std::string(".") : settings_file.substr(0, slash);
}

const STORAGE_CONTROLLER* MACHINE::find_controller(const std::string& ctl) const {
  for (const auto& c : controllers) {
    if (c.name == ctl) return &c;
  }
  return nullptr;
}

// A uuid match beats a name match: the whole list is searched by uuid before any name is tried, so
// a snapshot named like another one's uuid cannot hide it. Among equal names the one that comes
// first in the list wins.
const SNAPSHOT* MACHINE::find_snapshot(const std::string& name_or_uuid) const {
  std::string key = strip_braces(name_or_uuid);
  for (const auto& s : snapshots) {
    if (s.uuid == key) return &s;
  }
  for (const auto& s : snapshots) {
    if (s.name == name_or_uuid) return &s;
  }
  return nullptr;
}

// Compares the id exactly as given, with no brace stripping and no fallback to names, so unlike
// find_snapshot it cannot return a snapshot that merely carries the id as its name.
const SNAPSHOT* MACHINE::snapshot_by_uuid(const std::string& id) const {
  for (const auto& s : snapshots) {
    if (s.uuid == id) return &s;
  }
  return nullptr;
}

void MACHINE::set_state(const std::string& new_state, double now) {
  // The comparison has to come before the assignment below. Setting the state a machine already
  // has keeps the old time, so state_change_time tells when the current state began.
  if (state != new_state) state_change_time = now;
  state = new_state;
}

std::string MACHINE::visible_state() const {
  // This only reads the sticky state; counting down sticky_calls and clearing the text is left to
  // the caller.
  if (!sticky_state.empty()) return sticky_state;
  return state;
}

// Lists are kept as "<list>.count" and one "<list>.<i>.<field>" key per
// field of each entry.
struct ENTRY_KEYS {
  // Builds keys such as "ctl.0.name" from list "ctl", index 0 and field "name". The pointer is not
  // owned, so the list name has to outlive the object; the callers here pass string literals.
  const char* list;
  size_t i;
  std::string operator()(const char* field) const {
    return std::string(list) + "." + std::to_string(i) + "." + field;
  }
};

using EXTRA_ITEM = std::pair<std::string, std::string>;  // key, value
using RULE_HIT = std::pair<std::string, long long>;      // rule text, hits

// Writes the count first, then hands each entry to save_entry together with its key builder. Two
// controllers give "ctl.count" = 2 and keys that start with "ctl.0." and "ctl.1.".
template <typename T, typename SAVE>
static void save_list(KV_FILE& kv, const char* list, const std::vector<T>& items, SAVE save_entry) {
  kv.set_int(std::string(list) + ".count", static_cast<long long>(items.size()));
  for (size_t i = 0; i < items.size(); ++i) save_entry(items[i], ENTRY_KEYS{list, i});
}

// Counterpart of save_list. It appends to items and does not clear them, so callers start with an
// empty vector. Each entry begins with its type's default values, and a count of zero or less adds
// nothing.
template <typename T, typename LOAD>
static void load_list(const KV_FILE& kv, const char* list, std::vector<T>& items, LOAD load_entry) {
  for (long long i = 0, n = kv.get_int(std::string(list) + ".count"); i < n; ++i) {
    T entry;
    load_entry(entry, ENTRY_KEYS{list, static_cast<size_t>(i)});
    items.push_back(entry);
  }
}

// Flattens a machine into keys. The settings file path and the accessible flag are not stored:
// load_machine_file supplies the path, and the flag is worked out anew at each load. A field added
// here also needs a line in machine_from_kv, or it is lost on the next call.
void machine_to_kv(const MACHINE& m, KV_FILE& kv) {
  // Without this, keys left from an earlier use of kv, such as entries of a list that has since
  // shrunk, would end up in the file.
  kv.items.clear();
  kv.set("uuid", m.uuid);
  kv.set("name", m.name);
  kv.set("ostype", m.ostype);
  kv.set("description", m.description);
  kv.set_int("memory", m.memory);
  kv.set_int("vram", m.vram);
  kv.set_int("cpus", m.cpus);
  kv.set_int("cpu_cap", m.cpu_cap);
  kv.set_bool("acpi", m.acpi);
  kv.set_bool("ioapic", m.ioapic);
  kv.set_bool("hwvirtex", m.hwvirtex);
  kv.set_bool("pae", m.pae);
  for (int i = 0; i < 4; ++i) kv.set("boot" + std::to_string(i + 1), m.boot[i]);
  for (int i = 0; i < kNicCount; ++i) {
    const NIC& n = m.nics[i];
    // Adapters are numbered from 1 in the keys but from 0 in the array, while rules count from 0
    // in both. The first rule of nics[0] is therefore stored under "nic1.rule.0.", and the number
    // of rules under "nic1.rules".
    std::string p = "nic" + std::to_string(i + 1) + ".";
    kv.set(p + "attachment", n.attachment);
    kv.set(p + "type", n.type);
    kv.set(p + "mac", n.mac);
    kv.set_bool(p + "cable", n.cable);
    kv.set_int(p + "speed", n.speed);
    kv.set_bool(p + "dns_proxy", n.dns_proxy);
    kv.set(p + "bandwidth_group", n.bandwidth_group);
    kv.set_int(p + "rules", static_cast<long long>(n.rules.size()));
    for (size_t r = 0; r < n.rules.size(); ++r) {
      const NAT_RULE& rule = n.rules[r];
      std::string q = p + "rule." + std::to_string(r) + ".";
      kv.set(q + "name", rule.name);
      kv.set(q + "proto", rule.proto);
      kv.set(q + "host_ip", rule.host_ip);
      kv.set_int(q + "host_port", rule.host_port);
      kv.set(q + "guest_ip", rule.guest_ip);
      kv.set_int(q + "guest_port", rule.guest_port);
    }
  }
  kv.set_bool("usb", m.usb);
  kv.set_bool("ehci", m.ehci);
  kv.set_bool("uart1", m.uart[0]);
  kv.set_bool("uart2", m.uart[1]);
  kv.set_bool("lpt1", m.lpt[0]);
  kv.set_bool("lpt2", m.lpt[1]);
  kv.set("audio", m.audio);
  kv.set("clipboard", m.clipboard);
  kv.set("draganddrop", m.draganddrop);
  kv.set_bool("vrde", m.vrde);
  kv.set("vrde_port", m.vrde_port);
  kv.set("vrde_extpack", m.vrde_extpack);
  kv.set("vrde_authtype", m.vrde_authtype);
  kv.set("vrde_authlib", m.vrde_authlib);
  save_list(kv, "ctl", m.controllers, [&](const STORAGE_CONTROLLER& c, const ENTRY_KEYS& k) {
    kv.set(k("name"), c.name);
    kv.set(k("bus"), c.bus);
    kv.set(k("type"), c.type);
    kv.set_int(k("port_count"), c.port_count);
    kv.set_int(k("instance"), c.instance);
    kv.set_bool(k("host_io_cache"), c.host_io_cache);
    kv.set_bool(k("bootable"), c.bootable);
  });
  save_list(kv, "att", m.attachments, [&](const ATTACHMENT& a, const ENTRY_KEYS& k) {
    kv.set(k("controller"), a.controller);
    kv.set_int(k("port"), a.port);
    kv.set_int(k("device"), a.device);
    kv.set(k("type"), a.type);
    // The key is "medium" although the field is medium_uuid; the reader uses the same short key.
    // Renaming it on one side alone would make every attachment lose its medium on load.
    kv.set(k("medium"), a.medium_uuid);
    kv.set(k("location"), a.location);
    kv.set(k("format"), a.format);
  });
  save_list(kv, "sf", m.shared_folders, [&](const SHARED_FOLDER& s, const ENTRY_KEYS& k) {
    kv.set(k("name"), s.name);
    kv.set(k("host_path"), s.host_path);
    kv.set_bool(k("readonly"), s.readonly);
    kv.set_bool(k("automount"), s.automount);
    kv.set_bool(k("transient"), s.transient);
  });
  save_list(kv, "bw", m.bandwidth_groups, [&](const BANDWIDTH_GROUP& b, const ENTRY_KEYS& k) {
    kv.set(k("name"), b.name);
    kv.set(k("type"), b.type);
    kv.set_int(k("limit"), b.limit);
  });
  save_list(kv, "snap", m.snapshots, [&](const SNAPSHOT& s, const ENTRY_KEYS& k) {
    kv.set(k("uuid"), s.uuid);
    kv.set(k("name"), s.name);
    kv.set(k("description"), s.description);
    kv.set(k("parent"), s.parent);
    kv.set_double(k("time"), s.time_stamp);
    kv.set_bool(k("online"), s.online);
    kv.set_double(k("guest_time"), s.guest_time);
  });
  kv.set("current_snapshot", m.current_snapshot);
  save_list(kv, "extra", m.extra_data, [&](const EXTRA_ITEM& e, const ENTRY_KEYS& k) {
    kv.set(k("key"), e.first);
    kv.set(k("value"), e.second);
  });
  kv.set("state", m.state);
  kv.set_double("state_change_time", m.state_change_time);
  kv.set_int("vm_pid", m.vm_pid);
  kv.set_int("vm_pid_start", m.vm_pid_start);
  kv.set("session_type", m.session_type);
  kv.set("state_file", m.state_file);
  kv.set_double("start_guest_time", m.start_guest_time);
  kv.set("powerup_error", m.powerup_error);
  kv.set_double("stats_rx_offset", m.stats_rx_offset);
  kv.set_double("stats_tx_offset", m.stats_tx_offset);
  kv.set("sticky_state", m.sticky_state);
  kv.set_int("sticky_calls", m.sticky_calls);
  kv.set_int("locked_calls", m.locked_calls);
}

// Rebuilds a machine from its keys. Many reads pass the field's present value as the fallback, so
// a file that lacks the key leaves the default from the MACHINE declaration in place.
void machine_from_kv(const KV_FILE& kv, MACHINE& m) {
  // The reset has two uses: it puts the defaults in place that serve as fallbacks below, and it
  // empties the vectors, to which load_list and the rule loop append.
  m = MACHINE();
  m.uuid = kv.get("uuid");
  m.name = kv.get("name");
  m.ostype = kv.get("ostype", m.ostype);
  m.description = kv.get("description");
  m.memory = static_cast<int>(kv.get_int("memory", m.memory));
  m.vram = static_cast<int>(kv.get_int("vram", m.vram));
  m.cpus = static_cast<int>(kv.get_int("cpus", m.cpus));
  m.cpu_cap = static_cast<int>(kv.get_int("cpu_cap", m.cpu_cap));
  m.acpi = kv.get_bool("acpi", m.acpi);
  m.ioapic = kv.get_bool("ioapic", m.ioapic);
  m.hwvirtex = kv.get_bool("hwvirtex", m.hwvirtex);
  m.pae = kv.get_bool("pae", m.pae);
  for (int i = 0; i < 4; ++i) m.boot[i] = kv.get("boot" + std::to_string(i + 1), m.boot[i]);
  for (int i = 0; i < kNicCount; ++i) {
    NIC& n = m.nics[i];
    std::string p = "nic" + std::to_string(i + 1) + ".";
    n.attachment = kv.get(p + "attachment", n.attachment);
    n.type = kv.get(p + "type", n.type);
    n.mac = kv.get(p + "mac");
    n.cable = kv.get_bool(p + "cable", n.cable);
    n.speed = static_cast<int>(kv.get_int(p + "speed"));
    n.dns_proxy = kv.get_bool(p + "dns_proxy");
    n.bandwidth_group = kv.get(p + "bandwidth_group");
    long long rules = kv.get_int(p + "rules");
    for (long long r = 0; r < rules; ++r) {
      std::string q = p + "rule." + std::to_string(r) + ".";
      NAT_RULE rule;
      rule.name = kv.get(q + "name");
      rule.proto = kv.get(q + "proto");
      rule.host_ip = kv.get(q + "host_ip");
      rule.host_port = static_cast<int>(kv.get_int(q + "host_port"));
      rule.guest_ip = kv.get(q + "guest_ip");
      rule.guest_port = static_cast<int>(kv.get_int(q + "guest_port"));
      n.rules.push_back(rule);
    }
  }
  m.usb = kv.get_bool("usb");
  m.ehci = kv.get_bool("ehci");
  m.uart[0] = kv.get_bool("uart1");
  m.uart[1] = kv.get_bool("uart2");
  m.lpt[0] = kv.get_bool("lpt1");
  m.lpt[1] = kv.get_bool("lpt2");
  m.audio = kv.get("audio", m.audio);
  m.clipboard = kv.get("clipboard", m.clipboard);
  m.draganddrop = kv.get("draganddrop", m.draganddrop);
  m.vrde = kv.get_bool("vrde");
  m.vrde_port = kv.get("vrde_port", m.vrde_port);
  m.vrde_extpack = kv.get("vrde_extpack");
  m.vrde_authtype = kv.get("vrde_authtype", m.vrde_authtype);
  m.vrde_authlib = kv.get("vrde_authlib", m.vrde_authlib);
  load_list(kv, "ctl", m.controllers, [&](STORAGE_CONTROLLER& c, const ENTRY_KEYS& k) {
    c.name = kv.get(k("name"));
    c.bus = kv.get(k("bus"));
    c.type = kv.get(k("type"));
    // The entry's own default is not passed here, so this 2 and the two true values below repeat
    // the defaults of STORAGE_CONTROLLER and need to change along with them.
    c.port_count = static_cast<int>(kv.get_int(k("port_count"), 2));
    c.instance = static_cast<int>(kv.get_int(k("instance")));
    c.host_io_cache = kv.get_bool(k("host_io_cache"), true);
    c.bootable = kv.get_bool(k("bootable"), true);
  });
  load_list(kv, "att", m.attachments, [&](ATTACHMENT& a, const ENTRY_KEYS& k) {
    a.controller = kv.get(k("controller"));
    a.port = static_cast<int>(kv.get_int(k("port")));
    a.device = static_cast<int>(kv.get_int(k("device")));
    a.type = kv.get(k("type"));
    a.medium_uuid = kv.get(k("medium"));
    a.location = kv.get(k("location"));
    a.format = kv.get(k("format"));
  });
  load_list(kv, "sf", m.shared_folders, [&](SHARED_FOLDER& s, const ENTRY_KEYS& k) {
    s.name = kv.get(k("name"));
    s.host_path = kv.get(k("host_path"));
    s.readonly = kv.get_bool(k("readonly"));
    s.automount = kv.get_bool(k("automount"));
    s.transient = kv.get_bool(k("transient"));
  });
  load_list(kv, "bw", m.bandwidth_groups, [&](BANDWIDTH_GROUP& b, const ENTRY_KEYS& k) {
    b.name = kv.get(k("name"));
    b.type = kv.get(k("type"));
    b.limit = kv.get_int(k("limit"));
  });
  load_list(kv, "snap", m.snapshots, [&](SNAPSHOT& s, const ENTRY_KEYS& k) {
    s.uuid = kv.get(k("uuid"));
    s.name = kv.get(k("name"));
    s.description = kv.get(k("description"));
    s.parent = kv.get(k("parent"));
    s.time_stamp = kv.get_double(k("time"));
    s.online = kv.get_bool(k("online"));
    s.guest_time = kv.get_double(k("guest_time"));
  });
  m.current_snapshot = kv.get("current_snapshot");
  load_list(kv, "extra", m.extra_data, [&](EXTRA_ITEM& e, const ENTRY_KEYS& k) {
    e.first = kv.get(k("key"));
    e.second = kv.get(k("value"));
  });
  m.state = kv.get("state", "poweroff");
  m.state_change_time = kv.get_double("state_change_time");
  m.vm_pid = static_cast<pid_t>(kv.get_int("vm_pid"));
  // Stored next to the pid so that process_alive can tell the VM process from a later, unrelated
  // process that was given the same number.
  m.vm_pid_start = kv.get_int("vm_pid_start");
  m.session_type = kv.get("session_type");
  m.state_file = kv.get("state_file");
  m.start_guest_time = kv.get_double("start_guest_time");
  m.powerup_error = kv.get("powerup_error");
  m.stats_rx_offset = kv.get_double("stats_rx_offset");
  m.stats_tx_offset = kv.get_double("stats_tx_offset");
  m.sticky_state = kv.get("sticky_state");
  m.sticky_calls = static_cast<int>(kv.get_int("sticky_calls"));
  m.locked_calls = static_cast<int>(kv.get_int("locked_calls"));
}

// Returns 0, the error of kv_load, or -112 when the file was read but has no uuid or no name. On
// failure m is left as it was, because it is filled only after both checks.
int load_machine_file(const std::string& path, MACHINE& m) {
  KV_FILE kv;
  int rc = kv_load(path, kv);
  if (rc != 0) return rc;
  if (kv.get("uuid").empty() || kv.get("name").empty()) return -112;
  machine_from_kv(kv, m);
  // This has to follow machine_from_kv, which resets the whole machine and would wipe the path.
  m.settings_file = path;
  return 0;
}

// Old contents are dropped before the file is read, so after an error the object holds an empty
// registry and not a mix of two homes. Status -108 from kv_load counts as success with nothing
// registered.
int REGISTRY::load(const std::string& home_dir) {
  home = home_dir;
  entries.clear();
  machines.clear();
  media.clear();
  rule_hits.clear();
  call_counter = 0;
  KV_FILE kv;
  int rc = kv_load(home + "/VirtualBox.xml", kv);
  if (rc == -108) return 0;  // a fresh home
  if (rc != 0) return rc;
  call_counter = kv.get_int("calls");
  load_list(kv, "rule", rule_hits, [&](RULE_HIT& r, const ENTRY_KEYS& k) {
    r.first = kv.get(k("text"));
    r.second = kv.get_int(k("hits"));
  });
  load_list(kv, "machine", entries, [&](MACHINE_ENTRY& e, const ENTRY_KEYS& k) {
    e.uuid = kv.get(k("uuid"));
    e.settings_file = kv.get(k("file"));
  });
  for (const MACHINE_ENTRY& e : entries) {
    MACHINE m;
    // A machine whose file cannot be loaded, or holds another uuid than the registry lists,
    // becomes a placeholder. That keeps machines parallel to entries and lets the user still
    // address the machine by uuid.
    if (load_machine_file(e.settings_file, m) != 0 || m.uuid != e.uuid) {
      // After a uuid mismatch m already holds the other machine's data, so it is emptied before
      // the placeholder values go in.
      m = MACHINE();
      m.uuid = e.uuid;
      m.name = "<inaccessible>";
      m.settings_file = e.settings_file;
      m.accessible = false;
    }
    machines.push_back(m);
  }
  load_list(kv, "medium", media, [&](MEDIUM& md, const ENTRY_KEYS& k) {
    md.uuid = kv.get(k("uuid"));
    md.location = kv.get(k("location"));
    md.device = kv.get(k("device"));
    md.format = kv.get(k("format"));
  });
  return 0;
}

int REGISTRY::save_machine(const MACHINE& m) {
  // A placeholder has only a uuid and a made-up name; writing it would replace whatever is in the
  // real settings file. Skipping it counts as success.
  if (!m.accessible) return 0;
  KV_FILE kv;
  machine_to_kv(m, kv);
  return kv_save(m.settings_file, kv, "VirtualBox");
}

// Writes the registry file first and then every accessible machine. A failure does not stop the
// loop: the remaining machines are still written, and the first error met is the one returned.
int REGISTRY::save() {
  KV_FILE kv;
  kv.set_int("calls", call_counter);
  save_list(kv, "rule", rule_hits, [&](const RULE_HIT& r, const ENTRY_KEYS& k) {
    kv.set(k("text"), r.first);
    kv.set_int(k("hits"), r.second);
  });
  save_list(kv, "machine", entries, [&](const MACHINE_ENTRY& e, const ENTRY_KEYS& k) {
    kv.set(k("uuid"), e.uuid);
    kv.set(k("file"), e.settings_file);
  });
  save_list(kv, "medium", media, [&](const MEDIUM& md, const ENTRY_KEYS& k) {
    kv.set(k("uuid"), md.uuid);
    kv.set(k("location"), md.location);
    kv.set(k("device"), md.device);
    kv.set(k("format"), md.format);
  });
  int rc = kv_save(home + "/VirtualBox.xml", kv, "VirtualBox");
  for (const auto& m : machines) {
    int r = save_machine(m);
    if (rc == 0) rc = r;
  }
  return rc;
}

// Finds the counter for a rule or adds one that starts at 0. The reference points into rule_hits,
// so it must not be kept across a later call that may add a rule, since a growing vector can move
// its elements.
long long& REGISTRY::hits_of(const std::string& rule_text) {
  for (auto& h : rule_hits) {
    if (h.first == rule_text) return h.second;
  }
  rule_hits.emplace_back(rule_text, 0);
  return rule_hits.back().second;
}

// Tries uuids over all machines before names. An inaccessible machine is found by uuid only, so
// its placeholder name never matches. The pointer stays valid until the machines vector changes.
MACHINE* REGISTRY::find_machine(const std::string& name_or_uuid) {
  std::string key = strip_braces(name_or_uuid);
  for (auto& m : machines) {
    if (m.uuid == key) return &m;
  }
  for (auto& m : machines) {
    if (m.accessible && m.name == name_or_uuid) return &m;
  }
  return nullptr;
}

// Compares text after making the path absolute, so "a.vdi" and "./a.vdi" find the same medium,
// provided its location was stored in that form. An empty device accepts any kind of medium.
MEDIUM* REGISTRY::find_medium_by_location(const std::string& path, const std::string& device) {
  std::string abs = absolute_path(path);
  for (auto& md : media) {
    if (md.location == abs && (device.empty() || md.device == device)) return &md;
  }
  return nullptr;
}

MEDIUM* REGISTRY::find_medium(const std::string& path_or_uuid, const std::string& device) {
  std::string key = strip_braces(path_or_uuid);
  for (auto& md : media) {
    if (md.uuid == key && (device.empty() || md.device == device)) return &md;
  }
  return find_medium_by_location(path_or_uuid, device);
}

std::vector<const MACHINE*> REGISTRY::users_of(const std::string& medium_uuid) const {
  std::vector<const MACHINE*> out;
  for (const auto& m : machines) {
    for (const auto& a : m.attachments) {
      if (a.medium_uuid == medium_uuid) {
        // One matching attachment is enough; leaving the inner loop keeps a machine from being
        // listed twice when it uses the medium in two places.
        out.push_back(&m);
        break;
      }
    }
  }
  return out;
}

// Changes the machines in memory only. A true result tells the caller that there is something to
// save.
bool REGISTRY::reap_dead_sessions(double now, const std::string& version) {
  bool changed = false;
  for (auto& m : machines) {
    if (!m.accessible || m.vm_pid == 0) continue;
    if (process_alive(m.vm_pid, m.vm_pid_start)) continue;
    // The VM process went away without recording a clean end: the service
    // sees the session die and the machine is aborted.
    if (state_is_online(m.state)) {
      // 7.0 tells a VM that died while restoring its saved state (which is
      // still there) from a plain crash.
      bool saved_left = m.state == "restoring" && !m.state_file.empty() &&
                        standin_profile(version).aborted_saved;
      m.set_state(saved_left ? "aborted-saved" : "aborted", now);
      KV_FILE rt;
      // Takes over the guest time the dead process last recorded. If its run-time file cannot be
      // read, the earlier value stays.
      if (kv_load(runtime_file(home, m.uuid), rt) == 0) m.start_guest_time = rt.get_double("guest_time");
    }
    m.vm_pid = 0;
    m.vm_pid_start = 0;
    m.session_type.clear();
    changed = true;
  }
  return changed;
}

// Environment variables that are set but empty count as unset. With HOME=/home/u and no other
// variable the first candidate is /home/u/.VirtualBox; if that is no directory and the version's
// profile allows it, /home/u/.config/VirtualBox is used instead.
std::string resolve_user_home() {
  std::string home;
  const char* v = getenv("VBOX_USER_HOME");
  if (v && *v) {
    home = v;
  } else {
    const char* h = getenv("HOME");
    std::string base = h && *h ? h : "/tmp";
    home = base + "/.VirtualBox";
    // The settings file is in the home, so only the environment can name
    // the version here.
    const char* version = getenv("VBOXSIM_VERSION");
    std::error_code ec;
    if (standin_profile(version ? version : kDefaultStandinVersion).xdg_user_home &&
        !fs::is_directory(home, ec)) {
      const char* xdg = getenv("XDG_CONFIG_HOME");
      home = (xdg && *xdg ? std::string(xdg) : base + "/.config") + "/VirtualBox";
    }
  }
  std::error_code ec;
  // The error code overload does not throw. The path is returned even if the folder could not be
  // made, so trouble shows up when files in it are opened.
  fs::create_directories(home, ec);
  return absolute_path(home);
}

HOME_LOCK::HOME_LOCK(const std::string& home) : path(home + "/.standin.lock") { acquire(); }

HOME_LOCK::~HOME_LOCK() { release(); }

// Blocks until no other holder is left. Calling it while the lock is held does nothing. If the
// lock file cannot be opened, fd stays -1, which is how a caller can tell that no lock was taken.
void HOME_LOCK::acquire() {
  if (fd >= 0) return;
  // Close-on-exec matters because an flock belongs to the open file: a started program that
  // inherited the descriptor could keep the home locked after this process is done.
  fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // A signal can interrupt the wait, in which case the lock was not obtained and the call is
  // repeated.
  while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

void HOME_LOCK::release() {
  if (fd < 0) return;
  flock(fd, LOCK_UN);
  close(fd);
  // Marks the lock as free, so the destructor may run after an explicit release without closing a
  // foreign descriptor, and acquire can take the lock again.
  fd = -1;
}

// Makes a random uuid of version 4. The generator is seeded once per process from pid, time and
// processor time.
std::string new_uuid() {
  static std::mt19937_64 rng(static_cast<unsigned long long>(getpid()) * 6364136223846793005ULL ^
                             static_cast<unsigned long long>(time(nullptr)) ^
                             static_cast<unsigned long long>(clock()));
  unsigned long long a = rng(), b = rng();
  char buf[40];
  // The literal 4 is the version digit. Masking with 0x3fff and setting 0x8000 fixes the variant:
  // top bits 0xffff become 0xbfff, so that group starts with 8, 9, a or b.
  snprintf(buf, sizeof(buf), "%08llx-%04llx-4%03llx-%04llx-%012llx", a >> 32, (a >> 16) & 0xffff, a & 0xfff,
           ((b >> 48) & 0x3fff) | 0x8000, b & 0xffffffffffffULL);
  return buf;
}

std::string strip_braces(const std::string& s) {
  if (s.size() >= 2 && s.front() == '{' && s.back() == '}') return s.substr(1, s.size() - 2);
  return s;
}

// Accepts the 36-character form with or without braces and in either letter case. Only the layout
// is checked, not the version or variant digits.
bool is_uuid(const std::string& s) {
  std::string u = strip_braces(s);
  if (u.size() != 36) return false;
  for (size_t i = 0; i < u.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (u[i] != '-') return false;
    } else if (!isxdigit(static_cast<unsigned char>(u[i]))) {
      return false;
    }
  }
  return true;
}

// Returns the start time in clock ticks since boot, or -1 if the process is gone, a zombie or
// dead.
long long process_start_time(pid_t pid) {
  std::string stat;
  if (!read_whole_file("/proc/" + std::to_string(pid) + "/stat", stat)) return -1;
  // The command name in parentheses may itself contain spaces and parentheses, so fields are
  // counted from the last ')'. Two characters further on is the state letter.
  size_t paren = stat.rfind(')');
  if (paren == std::string::npos) return -1;
  // Fields after the command: state is field 3, start time field 22.
  const char* p = stat.c_str() + paren + 2;
  if (*p == 'Z' || *p == 'X') return -1;
  int field = 3;
  while (*p && field < 22) {
    if (*p == ' ') ++field;
    ++p;
  }
  return strtoll(p, nullptr, 10);
}

bool process_alive(pid_t pid, long long expected_start) {
  if (pid <= 0) return false;
  // Signal 0 only probes. A failure other than ESRCH, such as a missing permission, still means
  // that the process exists.
  if (kill(pid, 0) != 0 && errno == ESRCH) return false;
  long long st = process_start_time(pid);
  if (st < 0) return false;
  // An expected start of 0 means that none was recorded, and then any live process with this pid
  // is accepted.
  return expected_start == 0 || st == expected_start;
}

bool state_is_online(const std::string& s) {
  static const char* const kOnline[] = {"running", "paused", "gurumeditation", "livesnapshotting",
                                        "onlinesnapshotting", "snapshotting", "starting",
                                        "stopping", "saving", "restoring", "deletingsnapshotlive",
                                        "deletingsnapshotlivepaused", "teleporting", "teleportingpausedvm"};
  for (const char* o : kOnline) {
    if (s == o) return true;
  }
  return false;
}

// Works on the text alone: the file need not exist and symbolic links are not followed. In
// /home/u, "x/../a.vdi" becomes "/home/u/a.vdi".
std::string absolute_path(const std::string& p) {
  if (p.empty()) return p;
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  if (ec) return p;
  return a.lexically_normal().string();
}

std::string iso_time(double t, bool with_z) {
  // Rounding to whole milliseconds before splitting lets a carry reach the seconds: 1.9996 becomes
  // 2000 ms and prints as second 2 with .000, not as second 1 with 1000 ms.
  long long total_ms = llround(t * 1000.0);
  time_t secs = static_cast<time_t>(total_ms / 1000);
  int ms = static_cast<int>(total_ms % 1000);
  struct tm tmv;
  gmtime_r(&secs, &tmv);
  char buf[64];
  snprintf(buf, sizeof(buf), "%04d-%02d-%02dT%02d:%02d:%02d.%03d000000%s", tmv.tm_year + 1900, tmv.tm_mon + 1,
           tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec, ms, with_z ? "Z" : "");
  return buf;
}

std::string runtime_file(const std::string& home, const std::string& uuid) {
  return home + "/standin-run/" + uuid + ".xml";
}

std::string sanitise_file_name(const std::string& name) {
  std::string out;
  for (char c : name) {
    bool bad = c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' ||
               c == '|' || static_cast<unsigned char>(c) < 0x20;
    out += bad ? '_' : c;
  }
  if (out.empty() || out == "." || out == "..") out = "_" + out;
  return out;
}

// The machine name passes through sanitise_file_name first, so a name like "a/b" gives one folder
// "a_b" and not two nested ones.
std::string guest_record_folder(const std::string& home, const std::string& vm_name) {
  std::string dir = home + "/guest/" + sanitise_file_name(vm_name);
  std::error_code ec;
  fs::create_directories(dir, ec);
  return dir;
}
