// Real-VM mode: the QEMU plan from the machine, and VBoxManage's QMP
// operations.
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

// Connects and negotiates; null when the machine has no real VM process.
struct CONTROL {
  // One attempt: QEMU listens from its start, and a simulated VM has no
  // monitor at all (its callers must not wait for one).
  explicit CONTROL(const MACHINE& m, double timeout = 0) {
    // A machine with no VM process leaves both pointers null. A refused connection and a failed
    // handshake end with client null as well, so callers test client alone.
    if (m.vm_pid <= 0) return;
    channel = connect_qmp(qmp_control_socket(m.uuid), timeout);
    if (!channel) return;
    client.reset(new QMP_CLIENT(*channel));
    if (client->handshake() != 0) client.reset();
  }
  // The client is built on a reference to this channel. Members are destroyed in reverse order, so
  // channel has to stay declared before client to outlive it.
  std::unique_ptr<QMP_CHANNEL> channel;
  std::unique_ptr<QMP_CLIENT> client;
};

}  // namespace

bool real_vm_wanted(const SETTINGS& settings) { return settings.get("real_vm", "") == "qemu"; }

std::string qmp_control_socket(const std::string& uuid) { return "vboxsim-" + uuid + "-control"; }
std::string qmp_vm_socket(const std::string& uuid) { return "vboxsim-" + uuid + "-vm"; }

std::string disk_overlay_path(const std::string& home, const std::string& uuid) {
  return home + "/standin-run/" + uuid + ".disk.qcow2";
}

// Fills the plan from the machine's first disk, first floppy and first adapter. Shares, forwards
// and notes are appended, so the caller should pass an empty plan and an empty list.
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
  // The serial console is where the guest's output comes from, so the user's additions follow the
  // fixed arguments and don't replace them. An empty setting adds no trailing blank.
  plan.append = "console=ttyS0 panic=-1 quiet loglevel=1" + (extra.empty() ? "" : " " + extra);
  bool have_disk = false;
  for (const auto& a : m.attachments) {
    if (a.type == "hdd" && !a.location.empty()) {
      if (have_disk) {
        notes.push_back("only the first hard disk is attached to the real guest; " + a.location + " is left out");
        continue;
      }
      have_disk = true;
      // The plan gets the overlay's path, not a.location, so guest writes go to the overlay.
      plan.disk = disk_overlay_path(home, m.uuid);
    } else if (a.type == "fdd" && !a.location.empty() && plan.floppy.empty()) {
      plan.floppy = a.location;
    }
  }
  for (const auto& f : m.shared_folders) {
    QEMU_SHARE share;
    share.name = f.name;
    share.host_path = f.host_path;
    share.readonly = f.readonly;
    plan.shares.push_back(share);
  }
  const NIC& nic = m.nics[0];
  plan.network = nic.attachment == "nat";
  if (plan.network) {
    for (const auto& r : nic.rules) {
      if (r.proto != "tcp") {
        notes.push_back("port rule " + r.name + ": only TCP rules are forwarded");
        continue;
      }
      QEMU_FORWARD f;
      f.host_ip = r.host_ip;
      f.host_port = r.host_port;
      f.guest_ip = r.guest_ip;
      f.guest_port = r.guest_port;
      plan.forwards.push_back(f);
    }
  } else if (nic.attachment != "none") {
    // With no forwards copied, rules stored on such an adapter have no effect on the real guest.
    // Only "none" leaves the network off.
    notes.push_back("adapter 1 attached to " + nic.attachment + " runs as NAT without forwards in the real guest");
    plan.network = true;
  }
  if (m.vrde) {
    int port = atoi(m.vrde_port.c_str());
    // VNC display numbers count from port 5900, so port 40123 becomes display 34223. Text that
    // atoi can't read gives 0 and ends in the note.
    if (port >= 5900 && port < 65536) plan.vnc_display = port - 5900;
    else notes.push_back("remote display port " + m.vrde_port + " cannot be offered (VNC needs 5900 or above)");
  }
  plan.monitors = {qmp_control_socket(m.uuid), qmp_vm_socket(m.uuid)};
}

// True means that a monitor was reached, not that the command succeeded, since the reply isn't
// examined. A signal outside the list sends nothing and still returns true.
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
  // Reports the request as handled, because false would send the caller to the simulated model
  // although a real VM is running.
  if (nic != 1) return true;
  std::string reply;
  c.client->execute("set_link", std::string("{\"name\": \"nic1\", \"up\": ") + (on ? "true" : "false") + "}", reply);
  return true;
}

// Stops the guest first, so that memory and disk are saved from the same moment. Without a monitor
// it returns false and leaves note untouched.
bool real_vm_save(const std::string& home, const MACHINE& m, const std::string& sav, const SETTINGS& s,
                  std::string& note) {
  CONTROL c(m);
  if (!c.client) return false;
  std::string reply;
  c.client->execute("stop", "", reply);
  SAVE_POLICY policy;
  policy.attempts = static_cast<int>(s.get_double("real_vm_save_attempts", policy.attempts));
  bool has_disk = false;
  // Uses the same test as plan_qemu_run, so the overlay is passed exactly when the plan gave the
  // guest a disk.
  for (const auto& a : m.attachments) has_disk = has_disk || (a.type == "hdd" && !a.location.empty());
  int rc = save_stopped_guest(*c.client, has_disk ? disk_overlay_path(home, m.uuid) : "", sav, policy, note);
  if (rc == SAVE_FAILED && note.empty()) note = "the guest could not be saved";
  return rc != SAVE_FAILED;
}
