// Bringing the job's VM into VirtualBox's registry and taking it out again:
// registration checks, registering an existing VM folder, creating a VM with
// every setting the job needs, and removal with or without its media.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "runtime/app_init_data.h"
#include "runtime/init_data_access.h"
#include "support/clock.h"
#include "support/error_codes.h"
#include "support/file_open.h"
#include "support/limits.h"
#include "support/slot_file.h"
#include "support/stream_socket.h"
#include "support/string_util.h"
#include "support/timestamp_prefix.h"
#include "vbox/vbox_machine.h"

namespace {

// Rule name of the port-forward rule the guest's service is reached by.
constexpr const char kPortForwardRuleFormat[] = "corvane,tcp,127.0.0.1,%d,,%d";
// The pause after removing a VM, so VirtualBox's service has written its
// registry before the process ends.
constexpr double kTearDownPause = 5;

bool contains(const std::string& text, const char* word) {
  return text.find(word) != std::string::npos;
}

// Binds sock to the loopback address and port (0: any free port). A port
// number outside the TCP range counts as taken rather than being cut down
// to some other port.
bool bind_loopback(int sock, int port) {
  if (port < 0 || port > 65535) return false;
  sockaddr_in addr;
  memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  return bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

// The port sock is bound to, or 0 when it cannot be read.
int bound_port(int sock) {
  sockaddr_in addr;
  socklen_t len = sizeof addr;
  memset(&addr, 0, sizeof addr);
  if (getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

// One VM's "showvminfo --machinereadable" output: lines KEY=VALUE, either
// side possibly in double quotes.
struct MACHINE_INFO {
  explicit MACHINE_INFO(const std::string& text) {
    size_t start = 0;
    while (start < text.size()) {
      size_t eol = text.find('\n', start);
      if (eol == std::string::npos) eol = text.size();
      std::string line = text.substr(start, eol - start);
      start = eol + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::string key, value;
      size_t at = 0;
      if (!take(line, at, '=', key) || at >= line.size() || line[at] != '=') continue;
      ++at;
      take(line, at, '\0', value);
      pairs.emplace_back(key, value);
    }
  }
  // A quoted text up to its closing quote, or plain text up to stop.
  static bool take(const std::string& line, size_t& at, char stop, std::string& out) {
    if (at < line.size() && line[at] == '"') {
      size_t close = line.find('"', at + 1);
      if (close == std::string::npos) return false;
      out = line.substr(at + 1, close - at - 1);
      at = close + 1;
      return true;
    }
    size_t end = stop ? line.find(stop, at) : std::string::npos;
    if (end == std::string::npos) end = line.size();
    out = line.substr(at, end - at);
    at = end;
    return true;
  }
  bool has(const std::string& key) const {
    for (const auto& kv : pairs) {
      if (kv.first == key) return true;
    }
    return false;
  }
  std::string value(const std::string& key) const {
    for (const auto& kv : pairs) {
      if (kv.first == key) return kv.second;
    }
    return "";
  }
  // Values of the keys that start with prefix.
  std::vector<std::string> values_of(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& kv : pairs) {
      if (kv.first.compare(0, prefix.size(), prefix) == 0) out.push_back(kv.second);
    }
    return out;
  }
  bool has_value_of(const std::string& prefix, const std::string& wanted) const {
    for (const std::string& v : values_of(prefix)) {
      if (v == wanted) return true;
    }
    return false;
  }
  std::vector<std::pair<std::string, std::string>> pairs;
};

// The VM's figure and the job's text name the same whole number; a job
// text that is no number (create_vm would have failed on it) is not held
// against the VM.
bool same_number(const std::string& vm_value, const std::string& job_value) {
  char* end = nullptr;
  long wanted = strtol(job_value.c_str(), &end, 10);
  if (job_value.empty() || *end) return true;
  long have = strtol(vm_value.c_str(), &end, 10);
  return !vm_value.empty() && !*end && have == wanted;
}

// The init data record is large; it stays off the stack.
std::unique_ptr<APP_INIT_DATA> copy_init_data() {
  std::unique_ptr<APP_INIT_DATA> aid(new APP_INIT_DATA);
  tarvo_copy_init_data(*aid);
  return aid;
}

}  // namespace

int VBOX_MACHINE::is_registered() {
  VBM_COMMAND command;
  command.fixed("showvminfo \"").value(vm_master_name).fixed("\" ").fixed("--machinereadable ");
  std::string output;
  int retval = vbm_popen(command, output, "registration detection", false, false, true);
  registered_vm_info = output;
  if (contains(output, "VBOX_E_OBJECT_NOT_FOUND")) return ERR_NOT_FOUND;
  std::string name_line = "name=\"" + vm_master_name + "\"";
  if (retval == 0 && output.find(name_line) != std::string::npos) return 0;

  std::string block = "Error in registration for VM: " + std::to_string(retval) +
                      "\nArguments:\n" + command.text() + "\nOutput:\n" + output + "\n";
  log_line("%s", block.c_str());
  return retval;
}

bool VBOX_MACHINE::vm_settings_file_exists() {
  std::string dir;
  slot_directory(dir);
  return path_exists(dir + "/" + vm_master_name + "/" + vm_master_name + ".vbox");
}

bool VBOX_MACHINE::is_hdd_registered() {
  std::string dir;
  slot_directory(dir);
  VBM_COMMAND command;
  command.fixed("showhdinfo \"").value(dir).fixed("/").value(image_filename).fixed("\" ");
  std::string output;
  if (vbm_popen(command, output, "hdd registration", false, false, true) != 0) return false;
  return !contains(output, "VBOX_E_FILE_ERROR") && !contains(output, "VBOX_E_OBJECT_NOT_FOUND") &&
         !contains(output, "does not match the value");
}

int VBOX_MACHINE::remove_stale_media() {
  std::string dir;
  slot_directory(dir);
  VBM_COMMAND info;
  info.fixed("showhdinfo \"").value(dir).fixed("/").value(image_filename).fixed("\" ");
  std::string output;
  int retval = vbm_popen(info, output, "get HDD info", true, true, true);
  if (retval) return retval;

  std::string uuid;
  if (text_after_marker(output, "(UUID: ", ')', uuid) != std::string::npos) {
    // The disk is still attached to a VM left behind by an earlier run;
    // removing that VM (by its UUID) frees the disk, which stays on disk.
    vm_name = uuid;
    return deregister_vm(false);
  }

  VBM_COMMAND disk;
  disk.fixed("closemedium disk \"").value(dir).fixed("/").value(image_filename).fixed("\" ");
  vbm_popen(disk, output, "remove virtual disk", false, false, true);
  if (enable_floppyio) {
    VBM_COMMAND fd;
    fd.fixed("closemedium floppy \"").value(dir).fixed("/").value(floppy_image_filename)
        .fixed("\" ");
    vbm_popen(fd, output, "remove virtual floppy disk", false, false, true);
  }
  return 0;
}

int VBOX_MACHINE::register_vm() {
  std::unique_ptr<APP_INIT_DATA> aid = copy_init_data();
  std::string dir;
  slot_directory(dir);
  vm_name = vm_master_name;
  log_line("Register VM. (%s, slot#%d) \n", vm_name.c_str(), aid->slot);

  VBM_COMMAND command;
  command.fixed("registervm \"").value(dir).fixed("/").value(vm_name).fixed("/").value(vm_name)
      .fixed(".vbox\" ");
  std::string output;
  return vbm_popen(command, output, "register", true, true, true);
}

bool VBOX_MACHINE::client_newer_than(const APP_INIT_DATA& aid, int major, int minor,
                                     int release) {
  if (aid.major_version != major) return aid.major_version > major;
  if (aid.minor_version != minor) return aid.minor_version > minor;
  return aid.release > release;
}

int VBOX_MACHINE::create_vm() {
  std::string dir;
  slot_directory(dir);
  vm_name = vm_master_name;
  std::unique_ptr<APP_INIT_DATA> aid = copy_init_data();
  std::string output;
  int retval;

  // Every "modifyvm" step addresses the VM the same way.
  auto modify = [this]() {
    VBM_COMMAND c;
    c.fixed("modifyvm \"").value(vm_name).fixed("\" ");
    return c;
  };

  log_line("Create VM. (%s, slot#%d) \n", vm_name.c_str(), aid->slot);
  {
    VBM_COMMAND c;
    c.fixed("createvm ").fixed("--name \"").value(vm_name).fixed("\" ").fixed("--basefolder \"")
        .value(dir).fixed("\" ").fixed("--ostype \"").value(os_name).fixed("\" ")
        .fixed("--register");
    retval = vbm_popen(c, output, "create", true, true, true);
    if (retval) return retval;
  }
  // 4.2 has no --description; the step was best-effort there anyway.
  if (profile.description_option) {
    VBM_COMMAND c = modify();
    c.fixed("--description \"").value(vm_master_description).fixed("\" ");
    vbm_popen(c, output, "modifydescription", false, false, true);
  }

  log_line("Setting CPU Count for VM. (%s)\n", vm_cpu_count.c_str());
  {
    VBM_COMMAND c = modify();
    c.fixed("--cpus ").value(vm_cpu_count).fixed(" ");
    retval = vbm_popen(c, output, "modifycpu", true, true, true);
    if (retval) return retval;
  }

  log_line("Setting Memory Size for VM. (%sMB)\n", memory_size_mb.c_str());
  {
    VBM_COMMAND c = modify();
    c.fixed("--memory ").value(memory_size_mb).fixed(" ");
    retval = vbm_popen(c, output, "modifymem", true, true, true);
    if (retval) return retval;
  }

  log_line("Setting Chipset Options for VM.\n");
  {
    VBM_COMMAND c = modify();
    c.fixed("--acpi on ").fixed("--ioapic on ");
    retval = vbm_popen(c, output, "modifychipset", true, true, true);
    if (retval) return retval;
  }

  log_line("Setting Boot Options for VM.\n");
  {
    VBM_COMMAND c = modify();
    c.fixed("--boot1 disk ").fixed("--boot2 none ").fixed("--boot3 none ").fixed("--boot4 none ");
    retval = vbm_popen(c, output, "modifyboot", true, true, true);
    if (retval) return retval;
  }

  // The cable stays unplugged until the job asks for the network below.
  log_line("Setting Network Configuration for VM.\n");
  {
    VBM_COMMAND c = modify();
    c.fixed("--nic1 nat ").fixed("--natdnsproxy1 on ").fixed("--cableconnected1 off ");
    retval = vbm_popen(c, output, "modifynetwork", true, true, true);
    if (retval) return retval;
  }

  // Peripherals the guest has no use for; an older VirtualBox that lacks an
  // option must not stop the creation.
  log_line("Disabling USB Support for VM.\n");
  {
    VBM_COMMAND c = modify();
    c.fixed("--usb off ");
    vbm_popen(c, output, "modifyusb", false, false, true);
  }
  log_line("Disabling COM Port Support for VM.\n");
  {
    VBM_COMMAND c = modify();
    c.fixed("--uart1 off ").fixed("--uart2 off ");
    vbm_popen(c, output, "modifycom", false, false, true);
  }
  log_line("Disabling LPT Port Support for VM.\n");
  {
    VBM_COMMAND c = modify();
    c.fixed("--lpt1 off ").fixed("--lpt2 off ");
    vbm_popen(c, output, "modifylpt", false, false, true);
  }
  log_line("Disabling Audio Support for VM.\n");
  {
    VBM_COMMAND c = modify();
    c.fixed_from_table(profile.audio_off_fragment);
    vbm_popen(c, output, "modifyaudio", false, false, true);
  }
  log_line("Disabling Clipboard Support for VM.\n");
  {
    VBM_COMMAND c = modify();
    c.fixed("--clipboard disabled ");
    vbm_popen(c, output, "modifyclipboard", false, false, true);
  }
  log_line("Disabling Drag and Drop Support for VM.\n");
  {
    VBM_COMMAND c = modify();
    c.fixed("--draganddrop disabled ");
    vbm_popen(c, output, "modifydragdrop", false, false, true);
  }

  // Hardware acceleration: each reason to go without it is logged.
  bool disable_acceleration = false;
  const char* features = aid->host_info.p_features;
  bool cpu_extensions = strstr(features, "vmx") || strstr(features, "svm");
  if (!cpu_extensions) {
    log_line("Hardware acceleration CPU extensions not detected. Disabling VirtualBox hardware "
             "acceleration support.\n");
    disable_acceleration = true;
  }
  if (strstr(features, "hypervisor")) {
    log_line("Running under Hypervisor. Disabling VirtualBox hardware acceleration support.\n");
    disable_acceleration = true;
  }
  if (client_newer_than(*aid, 7, 2, 16)) {
    if (aid->vm_extensions_disabled) {
      log_line("Hardware acceleration failed with previous execution. Disabling VirtualBox "
               "hardware acceleration support.\n");
      disable_acceleration = true;
    }
  } else if (vm_cpu_count == "1") {
    // Older clients cannot tell us that acceleration failed last time; a
    // single-CPU job is how they ask for the safe configuration.
    char prefix[kStringSize];
    timestamp_prefix(prefix, sizeof prefix);
    log_line("Legacy fallback configuration detected. Disabling VirtualBox hardware acceleration "
             "support.\n%s NOTE: Upgrading to TARVO 7.2.16 or better may re-enable hardware "
             "acceleration.\n",
             prefix);
    disable_acceleration = true;
  }
  if (disable_acceleration) {
    // A 64-bit guest cannot run without the CPU extensions, and no guest
    // can where VirtualBox has no software virtualisation left.
    bool needs_acceleration = os_name.find("_64") != std::string::npos ||
                              (!profile.software_virtualization && !cpu_extensions);
    if (needs_acceleration) {
      log_line("ERROR: Invalid configuration.  VM type requires acceleration but the current "
               "configuration cannot support it.\n");
      return ERR_INVALID_PARAM;
    }
    if (profile.software_virtualization) {
      log_line("Disabling hardware acceleration support for virtualization.\n");
      VBM_COMMAND c = modify();
      c.fixed("--hwvirtex off ");
      retval = vbm_popen(c, output, "VT-x/AMD-V support", true, true, true);
      if (retval) return retval;
    } else {
      // The option would be accepted and ignored; the extensions are there.
      log_line("NOTE: This VirtualBox cannot run a VM without hardware acceleration, so it stays "
               "enabled.\n");
    }
  }

  log_line("Adding storage controller to VM.\n");
  {
    VBM_COMMAND c;
    c.fixed("storagectl \"").value(vm_name).fixed("\" ").fixed("--name \"Hard Disk Controller\" ")
        .fixed("--add \"").value(vm_disk_controller_type).fixed("\" ").fixed("--controller \"")
        .value(vm_disk_controller_model).fixed("\" ").fixed("--hostiocache off ");
    if (vm_disk_controller_type == "sata" || vm_disk_controller_type == "SATA") {
      c.fixed_from_table(profile.port_count_fragment);
    }
    retval = vbm_popen(c, output, "add storage controller (fixed disk)", true, true, true);
    if (retval) return retval;
  }
  if (enable_floppyio) {
    VBM_COMMAND c;
    c.fixed("storagectl \"").value(vm_name).fixed("\" ").fixed("--name \"Floppy Controller\" ")
        .fixed("--add floppy ");
    retval = vbm_popen(c, output, "add storage controller (floppy)", true, true, true);
    if (retval) return retval;
  }

  log_line("Adding virtual disk drive to VM. (%s)\n", image_filename.c_str());
  {
    // A fresh UUID lets the same image be used by a VM of an earlier run.
    VBM_COMMAND c;
    c.fixed("storageattach \"").value(vm_name).fixed("\" ")
        .fixed("--storagectl \"Hard Disk Controller\" ").fixed("--port 0 ").fixed("--device 0 ")
        .fixed("--type hdd ").fixed("--setuuid \"\" ").fixed("--medium \"").value(dir).fixed("/")
        .value(image_filename).fixed("\" ");
    retval = vbm_popen(c, output, "storage attach (fixed disk)", true, true, true);
    if (retval) return retval;
  }

  if (profile.bandwidth_groups) {
    log_line("Adding network bandwidth throttle group to VM. (Defaulting to 1024GB)\n");
    {
      VBM_COMMAND c;
      c.fixed("bandwidthctl \"").value(vm_name).fixed("\" ").fixed("add \"").value(vm_name)
          .fixed("_net\" ").fixed("--type network ").fixed("--limit 1024G ");
      retval = vbm_popen(c, output, "network throttle group (add)", true, true, true);
      if (retval) return retval;
    }
    // A group limits nothing until the adapter is linked to it.
    VBM_COMMAND c = modify();
    c.fixed("--nicbandwidthgroup1 \"").value(vm_name).fixed("_net\" ");
    retval = vbm_popen(c, output, "network throttle group (link)", true, true, true);
    if (retval) return retval;
  } else if (network_throttle_at_creation > 0) {
    // Without bandwidth groups the adapter's speed is the cap, and it can
    // be set only while the VM is powered off: now.
    log_line("Setting network throttle for VM. (%dKB)\n", network_throttle_at_creation);
    VBM_COMMAND c = modify();
    c.fixed("--nicspeed1 ").value(network_throttle_at_creation).fixed(" ");
    vbm_popen(c, output, "network throttle", true, true, true);
  }

  if (enable_floppyio) {
    retval = open_floppy_image();
    if (retval) return retval;
    log_line("Adding virtual floppy disk drive to VM.\n");
    VBM_COMMAND c;
    c.fixed("storageattach \"").value(vm_name).fixed("\" ")
        .fixed("--storagectl \"Floppy Controller\" ").fixed("--port 0 ").fixed("--device 0 ")
        .fixed("--medium \"").value(dir).fixed("/").value(floppy_image_filename).fixed("\" ");
    retval = vbm_popen(c, output, "storage attach (floppy disk)", true, true, true);
    if (retval) return retval;
  }

  if (enable_network) {
    set_network_access(true);
    if (pf_guest_port) {
      if (!pf_host_port) {
        retval = pick_port_forward_port();
        if (retval) return retval;
      }
      log_line("Enabling VM firewall rules.\n");
      char rule[kStringSize];
      snprintf(rule, sizeof rule, kPortForwardRuleFormat, pf_host_port, pf_guest_port);
      VBM_COMMAND c = modify();
      c.fixed("--natpf1 \"").value(rule).fixed("\" ");
      retval = vbm_popen(c, output, "add updated port forwarding rule", true, true, true);
      if (retval) return retval;
    }
  }

  if (enable_remotedesktop) {
    log_line("Enabling remote desktop for VM.\n");
    if (remote_desktop_offered()) {
      retval = pick_remote_desktop_port();
      if (retval) return retval;
      // No authentication is asked of the viewer, so the server listens on
      // the loopback address only: the client hands out "localhost:<port>"
      // and nobody else on the network may take the console. The provider
      // is VirtualBox's default, never a pack by name: from 7.2.6 the pack
      // has no server, and a VM that names it does not start.
      VBM_COMMAND c = modify();
      c.fixed("--vrde on ").fixed("--vrdeextpack default ").fixed("--vrdeauthlibrary default ")
          .fixed("--vrdeauthtype null ").fixed("--vrdeaddress 127.0.0.1 ").fixed("--vrdeport ")
          .value(rd_host_port).fixed(" ");
      retval = vbm_popen(c, output, "remote desktop", true, true, true);
      if (retval) return retval;
    }
  }

  if (enable_shared_directory) {
    log_line("Enabling shared directory for VM.\n");
    VBM_COMMAND c;
    c.fixed("sharedfolder add \"").value(vm_name).fixed("\" ").fixed("--name \"shared\" ")
        .fixed("--hostpath \"").value(dir).fixed("/shared\"");
    return vbm_popen(c, output, "enable shared dir", true, true, true);
  }
  return 0;
}

int VBOX_MACHINE::open_floppy_image() {
  // Anything someone else left at the image's name (a link, a second name
  // of another file) is replaced as at every slot file, rather than ending
  // the task: the image is made afresh at every start anyway.
  int fd = open_slot_file(floppy_image_filename.c_str(), 0, kFloppyImageMode);
  if (fd >= 0) close(fd);
  floppy.reset(new FloppyIO(floppy_image_filename, 0));
  if (!floppy->ready()) {
    char prefix[kStringSize];
    timestamp_prefix(prefix, sizeof prefix);
    log_line("Creating virtual floppy image failed.\n%s Error Code '%d' Error Message '%s'\n",
             prefix, floppy->error_code, floppy->error_text.c_str());
    return ERR_FWRITE;
  }
  return 0;
}

bool VBOX_MACHINE::vm_matches_job(const std::string& info, std::string& reason) {
  MACHINE_INFO mi(info);
  std::string dir;
  slot_directory(dir);
  auto differs = [&reason](const std::string& what) {
    reason = what;
    return false;
  };

  // The settings create_vm fixes before anything else may fail.
  if (!same_number(mi.value("memory"), memory_size_mb)) {
    return differs("memory " + mi.value("memory") + " MB, the job asks for " + memory_size_mb);
  }
  if (!same_number(mi.value("cpus"), vm_cpu_count)) {
    return differs(mi.value("cpus") + " CPUs, the job asks for " + vm_cpu_count);
  }
  // Keys a version may print elsewhere or not at all are judged only when
  // they are there.
  auto set_otherwise = [&mi](const char* key, const char* wanted) {
    return mi.has(key) && mi.value(key) != wanted;
  };
  if (set_otherwise("acpi", "on") || set_otherwise("ioapic", "on")) {
    return differs("chipset settings");
  }
  if (set_otherwise("boot1", "disk")) return differs("boot order");
  if (mi.value("nic1") != "nat") return differs("no NAT network adapter");

  if (!mi.has_value_of("storagecontrollername", "Hard Disk Controller")) {
    return differs("no hard disk controller");
  }
  // After a snapshot the disk attached is a differencing image of the
  // job's disk, in the VM's snapshot folder.
  const std::string disk = mi.value("Hard Disk Controller-0-0");
  const std::string snapshots = mi.value("SnapFldr");
  bool differencing =
      !snapshots.empty() && disk.compare(0, snapshots.size() + 1, snapshots + "/") == 0;
  if (disk != dir + "/" + image_filename && !differencing) {
    return differs("disk '" + disk + "' attached, not the job's " + image_filename);
  }
  if (enable_floppyio && mi.value("Floppy Controller-0-0") != dir + "/" + floppy_image_filename) {
    return differs("no floppy image " + floppy_image_filename + " attached");
  }
  if (enable_network && pf_guest_port) {
    char rule[kStringSize];
    snprintf(rule, sizeof rule, kPortForwardRuleFormat, pf_host_port, pf_guest_port);
    const std::string guest_end = ",," + std::to_string(pf_guest_port);
    bool found = false;
    for (const std::string& value : mi.values_of("Forwarding(")) {
      bool ours = value.compare(0, 8, "corvane,") == 0 && value.size() > guest_end.size() &&
                  value.compare(value.size() - guest_end.size(), guest_end.size(), guest_end) == 0;
      // The host port is known only from a checkpoint file.
      if (ours && (pf_host_port == 0 || value == rule)) found = true;
    }
    if (!found) return differs("no port-forward rule");
  }
  if (enable_remotedesktop && mi.value("vrde") != "on" && has_extension_pack()) {
    return differs("remote desktop off");
  }
  if (enable_shared_directory) {
    bool found = false;
    for (int i = 1; i < 100 && !found; ++i) {
      const std::string n = std::to_string(i);
      found = mi.value("SharedFolderNameMachineMapping" + n) == "shared" &&
              mi.value("SharedFolderPathMachineMapping" + n) == dir + "/shared";
    }
    if (!found) return differs("no shared folder 'shared'");
  }
  return true;
}

int VBOX_MACHINE::remove_unusable_vm() {
  vm_name = vm_master_name;
  deregister_vm(false);
  // Without media deregister_vm leaves the VM's files; createvm refuses to
  // make a VM over a settings file that is still there.
  std::string dir;
  slot_directory(dir);
  const std::string settings = dir + "/" + vm_master_name + "/" + vm_master_name + ".vbox";
  unlink(settings.c_str());
  unlink((settings + "-prev").c_str());
  return 0;
}

int VBOX_MACHINE::pick_port_forward_port() {
  int sock = -1;
  int retval = open_stream_socket(sock, AF_INET);
  if (retval) return retval;
  if (!bind_loopback(sock, pf_host_port)) {
    // The wanted port is taken; any free one will do.
    close_socket(sock);
    retval = open_stream_socket(sock, AF_INET);
    if (retval) return retval;
    if (!bind_loopback(sock, 0)) {
      close_socket(sock);
      return ERR_BIND;
    }
  }
  pf_host_port = bound_port(sock);
  close_socket(sock);
  return 0;
}

int VBOX_MACHINE::pick_remote_desktop_port() {
  int sock = -1;
  int retval = open_stream_socket(sock, AF_INET);
  if (retval) return retval;
  if (!bind_loopback(sock, 0)) {
    close_socket(sock);
    return ERR_BIND;
  }
  rd_host_port = bound_port(sock);
  close_socket(sock);
  return 0;
}

int VBOX_MACHINE::write_floppy(const std::string& text) {
  if (!enable_floppyio || !floppy) return 1;
  floppy->send(text);
  return 0;
}

int VBOX_MACHINE::deregister_vm(bool delete_media) {
  std::string dir;
  slot_directory(dir);
  std::string output;

  log_line("Deregistering VM.\n");
  delete_stale_snapshots(true);

  if (profile.bandwidth_groups) {
    log_line("Removing network bandwidth throttle group from VM.\n");
    VBM_COMMAND c;
    c.fixed("bandwidthctl \"").value(vm_name).fixed("\" ").fixed("remove \"").value(vm_name)
        .fixed("_net\" ");
    vbm_popen(c, output, "network throttle group (remove)", false, false, true);
  }

  // Detaching the controllers first keeps the unregistration below from
  // deleting the disk image with the VM folder.
  log_line("Removing storage controller(s) from VM.\n");
  {
    VBM_COMMAND c;
    c.fixed("storagectl \"").value(vm_name).fixed("\" ").fixed("--name \"Hard Disk Controller\" ")
        .fixed("--remove ");
    vbm_popen(c, output, "deregister storage controller (fixed disk)", false, false, true);
  }
  if (enable_floppyio) {
    VBM_COMMAND c;
    c.fixed("storagectl \"").value(vm_name).fixed("\" ").fixed("--name \"Floppy Controller\" ")
        .fixed("--remove ");
    vbm_popen(c, output, "deregister storage controller (floppy disk)", false, false, true);
  }

  // Unregistering with --delete also deletes every disk still attached.
  // A stale VM may hold the job's disk on a controller of another name, so
  // its files are deleted only when the media are to go as well.
  log_line("Removing VM from VirtualBox.\n");
  // A registration left behind outlives the task; one refusal (VirtualBox
  // busy for a moment) gets a second try before it is given up.
  for (int attempt = 0; attempt < 2; ++attempt) {
    VBM_COMMAND c;
    c.fixed("unregistervm \"").value(vm_name).fixed("\" ");
    if (delete_media) c.fixed("--delete ");
    if (vbm_popen(c, output, "delete VM", false, false, true) == 0) break;
  }

  log_line("Removing virtual disk drive from VirtualBox.\n");
  {
    VBM_COMMAND c;
    c.fixed("closemedium disk \"").value(dir).fixed("/").value(image_filename).fixed("\" ");
    if (delete_media) c.fixed("--delete ");
    vbm_popen(c, output, "remove virtual disk", false, false, true);
  }
  if (enable_floppyio) {
    log_line("Removing virtual floppy disk from VirtualBox.\n");
    VBM_COMMAND c;
    c.fixed("closemedium floppy \"").value(dir).fixed("/").value(floppy_image_filename)
        .fixed("\" ");
    if (delete_media) c.fixed("--delete ");
    vbm_popen(c, output, "remove virtual floppy disk", false, false, true);
  }
  return 0;
}

void VBOX_MACHINE::tear_down() {
  // VirtualBox does not unregister a running machine: a VM that refused
  // the power-off once would stay registered and go on running after the
  // task ended, so the power-off gets a second try.
  if (poweroff() != 0) poweroff();
  deregister_vm(true);
  sleep_seconds(kTearDownPause);
}
