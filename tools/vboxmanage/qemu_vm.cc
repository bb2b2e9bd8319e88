// Real-VM mode: QEMU's command line from the machine, the saved-machine
// file, and VBoxManage's QMP operations.
#include "tools/vboxmanage/qemu_vm.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/vboxmanage/vm_session.h"

namespace {

// Fixed width, so that the header can be written before the sizes are
// known and rewritten in place.
const char kStateMagic[] = "VBOXSIM-QEMU-STATE";
// The writer pads to this size and the reader takes the disk as starting right after it, so
// changing it breaks saved files that already exist.
const int kStateHeaderSize = 64;

std::string state_header(long long disk_size, bool ram) {
  char line[kStateHeaderSize + 1];
  // The text takes 50 characters: 18 for the magic, 6 for " disk=", 20 digits, 5 for " ram=" and
  // the flag. That leaves room within the 63 that are padded below.
  snprintf(line, sizeof(line), "%s disk=%020lld ram=%d", kStateMagic, disk_size, ram ? 1 : 0);
  std::string h(line);
  // Spaces fill up to 63 characters and the newline makes 64, so the disk starts at offset 64
  // whatever its size.
  h.resize(kStateHeaderSize - 1, ' ');
  return h + "\n";
}

// Appends the file at from to the open descriptor out, which stays open for the caller. A short
// write counts as a failure, because the header has already promised the full disk size.
bool copy_into(int out, const std::string& from) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  char buf[65536];
  ssize_t n;
  bool ok = true;
  while ((n = read(in, buf, sizeof(buf))) > 0) {
    if (write(out, buf, static_cast<size_t>(n)) != n) {
      ok = false;
      break;
    }
  }
  // A read error also ends the loop, and n tells it apart from the end of the file, where it is 0.
  if (n < 0) ok = false;
  close(in);
  return ok;
}

// Returns -1 for a path that cannot be examined, which keeps a missing file distinct from an empty
// one.
long long file_size(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// Starts sav's temporary with the header and the disk. The descriptor is
// closed again: QEMU's migration appends after it.
bool write_head(const std::string& temp, const std::string& overlay, bool ram) {
  // An empty overlay path means a machine without a hard disk, recorded as size 0. A path whose
  // file is missing gives -1 and fails the save. The size is taken before the copy, so the guest
  // must not be writing to the overlay in between, or header and contents would disagree.
  long long disk = overlay.empty() ? 0 : file_size(overlay);
  if (disk < 0) return false;
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::string h = state_header(disk, ram);
  bool ok = write(fd, h.data(), h.size()) == static_cast<ssize_t>(h.size());
  if (ok && disk > 0) ok = copy_into(fd, overlay);
  // close comes first in the expression so that it runs even after a failed write, and its own
  // result counts because a delayed write error can surface there.
  ok = close(fd) == 0 && ok;
  return ok;
}

// Recognises QEMU's refusal to migrate while a 9p share is mounted in the guest. This is the one
// error save_stopped_guest retries, since the guest may unmount the folder by itself.
bool migration_blocked(const std::string& desc) {
  return desc.find("Migration is disabled") != std::string::npos || desc.find("VirtFS") != std::string::npos;
}

// Connects and negotiates; null when the machine has no real VM process.
struct CONTROL {
  // One attempt: QEMU listens from its start, and a simulated VM has no
  // monitor at all (its callers must not wait for one).
  explicit CONTROL(const MACHINE& m, double timeout = 0) {
    if (m.vm_pid <= 0) return;
    channel = connect_qmp(qmp_control_socket(m.uuid), timeout);
    if (!channel) return;
    client.reset(new QMP_CLIENT(*channel));
    // A failed handshake leaves client null just as a failed connection does, so callers need to
    // test client alone.
    if (client->handshake() != 0) client.reset();
  }
  // channel is declared before client because members are destroyed in reverse order, and client
  // works on the channel it was given.
  std::unique_ptr<QMP_CHANNEL> channel;
  std::unique_ptr<QMP_CLIENT> client;
};

}  // namespace

bool real_vm_wanted(const SETTINGS& settings) { return settings.get("real_vm", "") == "qemu"; }

// These are names in the abstract socket namespace, not file paths, which matches abstract=on in
// qemu_arguments. The uuid keeps the monitors of different machines apart.
std::string qmp_control_socket(const std::string& uuid) { return "vboxsim-" + uuid + "-control"; }
std::string qmp_vm_socket(const std::string& uuid) { return "vboxsim-" + uuid + "-vm"; }

// The path depends on home and uuid alone, so real_vm_save finds the overlay without asking the VM
// process for it.
std::string disk_overlay_path(const std::string& home, const std::string& uuid) {
  return home + "/standin-run/" + uuid + ".disk.qcow2";
}

// Expects a freshly constructed plan: forwards are appended, and disk, floppy and vnc_display are
// set only when the machine has something to map, so values from an earlier run would stay.
void plan_qemu_run(const MACHINE& m, const SETTINGS& s, const std::string& home, QEMU_PLAN& plan,
                   std::vector<std::string>& notes) {
  plan.qemu = s.get("real_vm_qemu", "qemu-system-x86_64");
  plan.accel = s.get("real_vm_accel", "tcg");
  plan.name = m.name;
  plan.memory_mb = m.memory > 0 ? m.memory : 128;
  plan.cpus = m.cpus > 0 ? m.cpus : 1;
  plan.kernel = s.get("real_vm_kernel", "");
  plan.initrd = s.get("real_vm_initrd", "");
  std::string extra = s.get("real_vm_append", "");
  // qemu_arguments passes this line on only together with a kernel. With panic=-1 a panicking
  // kernel reboots at once, which -no-reboot turns into a stop that can be noticed.
  plan.append = "console=ttyS0 panic=-1 quiet loglevel=1" + (extra.empty() ? "" : " " + extra);
  bool have_disk = false;
  for (const auto& a : m.attachments) {
    // The order of the attachments decides: the first hard disk and the first floppy with a
    // location are taken. A further disk gets a note, a further floppy is passed over silently.
    if (a.type == "hdd" && !a.location.empty()) {
      if (have_disk) {
        notes.push_back("only the first hard disk is attached to the real guest; " + a.location + " is left out");
        continue;
      }
      have_disk = true;
      // QEMU is given the overlay and not a.location, so the overlay has to exist by the time QEMU
      // starts.
      plan.disk = disk_overlay_path(home, m.uuid);
    } else if (a.type == "fdd" && !a.location.empty() && plan.floppy.empty()) {
      plan.floppy = a.location;
    }
  }
  plan.shares = m.shared_folders;
  const NIC& nic = m.nics[0];
  plan.network = nic.attachment == "nat";
  if (plan.network) {
    for (const auto& r : nic.rules) {
      if (r.proto != "tcp") {
        notes.push_back("port rule " + r.name + ": only TCP rules are forwarded");
        continue;
      }
      plan.forwards.push_back(r);
    }
  } else if (nic.attachment != "none") {
    notes.push_back("adapter 1 attached to " + nic.attachment + " runs as NAT without forwards in the real guest");
    plan.network = true;
  }
  if (m.vrde) {
    // QEMU counts VNC displays from port 5900, so port 40123 becomes display 34223. atoi gives 0
    // for text that is no number, which ends in the note as a low port does.
    int port = atoi(m.vrde_port.c_str());
    if (port >= 5900 && port < 65536) plan.vnc_display = port - 5900;
    else notes.push_back("remote display port " + m.vrde_port + " cannot be offered (VNC needs 5900 or above)");
  }
  plan.control_socket = qmp_control_socket(m.uuid);
  plan.vm_socket = qmp_vm_socket(m.uuid);
}

std::vector<std::string> qemu_arguments(const QEMU_PLAN& p) {
  std::vector<std::string> a = {"-accel", p.accel, "-name", p.name, "-m", std::to_string(p.memory_mb),
                                "-smp", std::to_string(p.cpus), "-nodefaults", "-no-user-config", "-display",
                                "none", "-no-reboot", "-no-shutdown"};
  // A guest that powers off (or reboots) stops instead of ending QEMU, so
  // that the VM process can record the power-off before it ends; the
  // console comes out on standard output, for VBox.log.
  a.insert(a.end(), {"-chardev", "stdio,id=console,signal=off", "-serial", "chardev:console"});
  // Both monitors are declared alike, and comparing addresses picks the id that ties each -mon to
  // its -chardev.
  for (const std::string* sock : {&p.control_socket, &p.vm_socket}) {
    std::string id = sock == &p.control_socket ? "qmp_control" : "qmp_vm";
    a.insert(a.end(), {"-chardev", "socket,id=" + id + ",path=" + *sock + ",abstract=on,server=on,wait=off", "-mon",
                       "chardev=" + id + ",mode=control"});
  }
  if (!p.kernel.empty()) {
    a.insert(a.end(), {"-kernel", p.kernel, "-append", p.append});
    if (!p.initrd.empty()) a.insert(a.end(), {"-initrd", p.initrd});
  }
  if (!p.disk.empty()) a.insert(a.end(), {"-drive", "file=" + p.disk + ",if=ide,format=qcow2"});
  if (!p.floppy.empty()) a.insert(a.end(), {"-drive", "file=" + p.floppy + ",if=floppy,format=raw"});
  for (size_t i = 0; i < p.shares.size(); ++i) {
    // The id comes from the index, so it is unique whatever the shares are called. The share's own
    // name appears as the mount tag the guest mounts by.
    std::string id = "share" + std::to_string(i);
    std::string ro = p.shares[i].readonly ? ",readonly=on" : "";
    a.insert(a.end(), {"-fsdev", "local,id=" + id + ",path=" + p.shares[i].host_path + ",security_model=none" + ro,
                       "-device", "virtio-9p-pci,fsdev=" + id + ",mount_tag=" + p.shares[i].name});
  }
  if (p.network) {
    std::string netdev = "user,id=nic1";
    for (const auto& r : p.forwards) {
      netdev += ",hostfwd=tcp:" + std::string(r.host_ip.empty() ? "127.0.0.1" : r.host_ip) + ":" +
                std::to_string(r.host_port) + "-" + r.guest_ip + ":" + std::to_string(r.guest_port);
    }
    // No boot ROM: the guest never boots from the network, and the ROM's
    // probe costs seconds of emulated time.
    a.insert(a.end(), {"-netdev", netdev, "-device", "e1000,netdev=nic1,romfile="});
  }
  if (p.vnc_display >= 0) a.insert(a.end(), {"-vnc", "127.0.0.1:" + std::to_string(p.vnc_display)});
  // -S holds the guest's processors after the memory is loaded, until a cont command comes over a
  // monitor.
  if (!p.incoming.empty()) a.insert(a.end(), {"-S", "-incoming", p.incoming});
  return a;
}

// state is written only after the checks have passed, so a refused file leaves the caller's value
// as it was.
int read_saved_state(const std::string& path, SAVED_STATE& state) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  // The extra zeroed byte ends the string for strncmp and sscanf, as the header itself carries no
  // terminator.
  char head[kStateHeaderSize + 1] = {};
  ssize_t n = read(fd, head, kStateHeaderSize);
  close(fd);
  if (n != kStateHeaderSize || strncmp(head, kStateMagic, strlen(kStateMagic)) != 0) return -1;
  long long disk = -1;
  int ram = -1;
  if (sscanf(head + strlen(kStateMagic), " disk=%lld ram=%d", &disk, &ram) != 2 || disk < 0 || ram < 0 || ram > 1)
    return -1;
  long long total = file_size(path);
  // A file that ends inside the disk part is refused, since extract_saved_disk could not fill the
  // size the header states.
  if (total < kStateHeaderSize + disk) return -1;
  state.disk_offset = kStateHeaderSize;
  state.disk_size = disk;
  state.ram_offset = kStateHeaderSize + disk;
  // The flag alone is not enough: a header that says ram=1 with nothing after the disk counts as
  // having no memory image.
  state.has_ram = ram == 1 && total > state.ram_offset;
  return 0;
}

// The disk goes to a temporary beside the overlay and is renamed at the end, so a failed
// extraction leaves an existing overlay untouched.
int extract_saved_disk(const std::string& path, const SAVED_STATE& state, const std::string& overlay) {
  int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return -1;
  std::string temp = overlay + ".tmp";
  int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    close(in);
    return -1;
  }
  long long left = state.disk_size;
  off_t at = static_cast<off_t>(state.disk_offset);
  char buf[65536];
  bool ok = true;
  while (left > 0) {
    ssize_t n = pread(in, buf, static_cast<size_t>(left < 65536 ? left : 65536), at);
    // Bytes are still owed whenever this runs, so reaching the end of the file (0) is as much a
    // failure as a read error.
    if (n <= 0 || write(out, buf, static_cast<size_t>(n)) != n) {
      ok = false;
      break;
    }
    left -= n;
    at += n;
  }
  close(in);
  ok = close(out) == 0 && ok;
  if (ok) ok = rename(temp.c_str(), overlay.c_str()) == 0;
  if (!ok) unlink(temp.c_str());
  return ok ? 0 : -1;
}

int save_stopped_guest(QMP_CLIENT& qmp, const std::string& overlay, const std::string& sav, const SAVE_POLICY& policy,
                       std::string& note) {
  void (*nap)(double) = policy.nap ? policy.nap : pause_briefly;
  const std::string temp = sav + ".tmp";
  std::string reply;
  // The path is put between single quotes in a shell command, so a quote inside it would end the
  // quoting early. Such a path skips the migration and gets a disk-only save.
  bool quotable = temp.find('\'') == std::string::npos;
  if (!quotable) note = "the saved-state path cannot be handed to QEMU";
  for (int attempt = 0; quotable && attempt < policy.attempts; ++attempt) {
    if (attempt > 0) {
      // Let the guest finish its write and unmount the folder.
      if (qmp.execute("cont", "", reply) != 0) return SAVE_FAILED;
      // The guest has to run here, because a stopped guest could never unmount the folder.
      nap(policy.retry_pause);
      if (qmp.execute("stop", "", reply) != 0) return SAVE_FAILED;
    }
    // The disk is copied while the guest stands, so it matches the memory.
    if (!write_head(temp, overlay, true)) {
      unlink(temp.c_str());
      return SAVE_FAILED;
    }
    // The shell's cat appends the stream behind the header and disk written just before.
    // json_quote then makes the whole command fit into the JSON argument.
    int rc = qmp.execute("migrate", "{\"uri\": " + json_quote("exec:cat >> '" + temp + "'") + "}", reply);
    if (rc == QMP_IO) {
      unlink(temp.c_str());
      return SAVE_FAILED;
    }
    if (rc == QMP_ERROR) {
      if (migration_blocked(reply)) {
        note = reply;
        // A further attempt starts with write_head, which truncates the temporary and copies the
        // disk again, as the guest has run and may have changed it.
        continue;
      }
      note = reply;
      break;
    }
    // Counts the naps, not the time the monitor commands take. With the default limit of 120
    // seconds that is about 6000 polls of 0.02 seconds.
    double waited = 0;
    std::string status;
    while (true) {
      if (qmp.execute("query-migrate", "", reply) != 0) {
        unlink(temp.c_str());
        return SAVE_FAILED;
      }
      status = json_string_member(reply, "status");
      if (status == "completed" || status == "failed" || status == "cancelled") break;
      if (waited >= policy.migrate_timeout) {
        qmp.execute("migrate_cancel", "", reply);
        status = "timed out";
        break;
      }
      nap(0.02);
      waited += 0.02;
    }
    if (status == "completed") {
      // sav changes only by this rename, so a save that breaks off earlier leaves a previous file
      // in place.
      if (rename(temp.c_str(), sav.c_str()) != 0) {
        unlink(temp.c_str());
        return SAVE_FAILED;
      }
      return SAVE_WITH_RAM;
    }
    note = "the migration ended " + status;
    std::string error = json_string_member(reply, "error-desc");
    if (!error.empty()) note += ": " + error;
    // A migration that started and then failed or timed out is not tried again; the disk-only save
    // below takes over.
    break;
  }
  // Disk only: the next start boots afresh from the saved disk.
  if (!write_head(temp, overlay, false) || rename(temp.c_str(), sav.c_str()) != 0) {
    unlink(temp.c_str());
    return SAVE_FAILED;
  }
  return SAVE_DISK_ONLY;
}

// True means that a monitor was reached, not that the command worked, as the replies are dropped.
// Signals outside this list send nothing and still return true.
bool real_vm_signal(const MACHINE& m, int sig) {
  CONTROL c(m);
  if (!c.client) return false;
  std::string reply;
  if (sig == SIGSTOP) c.client->execute("stop", "", reply);
  else if (sig == SIGCONT) c.client->execute("cont", "", reply);
  else if (sig == SIGUSR2) c.client->execute("system_powerdown", "", reply);
  else if (sig == SIGTERM || sig == SIGUSR1 || sig == SIGKILL) c.client->execute("quit", "", reply);
  return true;
}

bool real_vm_set_link(const MACHINE& m, int nic, bool on) {
  CONTROL c(m);
  if (!c.client) return false;
  // Other adapters have no counterpart in QEMU. Returning true keeps the caller from falling back
  // to the model for a machine that is real.
  if (nic != 1) return true;
  std::string reply;
  c.client->execute("set_link", std::string("{\"name\": \"nic1\", \"up\": ") + (on ? "true" : "false") + "}", reply);
  return true;
}

bool real_vm_save(const std::string& home, const MACHINE& m, const std::string& sav, const SETTINGS& s,
                  std::string& note) {
  CONTROL c(m);
  if (!c.client) return false;
  std::string reply;
  c.client->execute("stop", "", reply);
  SAVE_POLICY policy;
  // The fraction is cut off, so 2.9 gives 2 attempts. A value below 1 skips the migration
  // altogether and leads straight to a disk-only save.
  policy.attempts = static_cast<int>(s.get_double("real_vm_save_attempts", policy.attempts));
  bool has_disk = false;
  // This is the condition under which plan_qemu_run sets an overlay, and the two must stay in
  // step: asking for an overlay that was not made would fail the save.
  for (const auto& a : m.attachments) has_disk = has_disk || (a.type == "hdd" && !a.location.empty());
  int rc = save_stopped_guest(*c.client, has_disk ? disk_overlay_path(home, m.uuid) : "", sav, policy, note);
  // A reason already given by save_stopped_guest is kept; this text only fills an empty note.
  if (rc == SAVE_FAILED && note.empty()) note = "the guest could not be saved";
  return rc != SAVE_FAILED;
}
