// Which hypervisor runs the job: "--hypervisor virtualbox|qemu|auto". The
// default is VirtualBox, as it always was. auto takes VirtualBox where it
// is installed and the KVM decision lets it run, otherwise QEMU where it is
// installed and KVM can serve it. Software emulation is tens of times
// slower than KVM: it is used only where CORVANE_QEMU_ALLOW_TCG=1 allows it
// (tests), never as a quiet fallback.
#ifndef CORVANE_DRIVER_HYPERVISOR_CHOICE_H_
#define CORVANE_DRIVER_HYPERVISOR_CHOICE_H_

#include <string>

enum class HYPERVISOR { virtualbox, qemu, automatic };

// Reads "virtualbox", "qemu" or "auto"; false for another word.
bool parse_hypervisor(const char* word, HYPERVISOR& hypervisor);

// What the choice looks at on the host; tests script it.
struct HOST_LOOK {
  virtual ~HOST_LOOK() = default;
  // The program's path found through PATH, "" when there is none.
  virtual std::string find_program(const std::string& name) = 0;
  // "VBoxManage --version", "" when it cannot be read.
  virtual std::string virtualbox_version() = 0;
  virtual bool kvm_device_opens() = 0;
  virtual bool tcg_allowed() = 0;
  // Where the KVM decision reads the host's files ("/" but in tests).
  virtual std::string host_root() = 0;
};
HOST_LOOK& system_host_look();

struct HYPERVISOR_DECISION {
  bool use_qemu = false;
  bool usable = true;       // false: no hypervisor can run the job
  std::string accel;        // QEMU's accelerator: "kvm" or "tcg"
  bool allow_tcg = false;   // a KVM that fails at the guest's start may give way to software emulation
  std::string qemu_program;
  std::string why;          // for the log; empty for the default
};

HYPERVISOR_DECISION choose_hypervisor(HYPERVISOR wanted, HOST_LOOK& host);

#endif  // CORVANE_DRIVER_HYPERVISOR_CHOICE_H_
