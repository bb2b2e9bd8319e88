// VBOX_PROFILE: what the installed VirtualBox accepts and prints, decided
// once from the text of `VBoxManage --version` at probe time and kept in the
// controller record. Command builders and readers ask the profile which form
// to use; none of them compares version numbers itself, so every version
// rule of the program is in the table in version_profile.cc.
//
// A version text that cannot be read gives the profile of the oldest
// VirtualBox the program knows (every rule at its 4.2.0 side), which is how
// the program behaved before it knew about versions.
#ifndef CORVANE_VBOX_VERSION_PROFILE_H_
#define CORVANE_VBOX_VERSION_PROFILE_H_

#include <string>

struct VBOX_VERSION {
  int major = 0;
  int minor = 0;
  int release = 0;
};

// Finds the version in the output of `VBoxManage --version`: the first line
// that starts with a digit (the Linux wrapper prints "WARNING: ..." lines
// before it), read as "%d.%d.%d" with anything after the third number (a
// publisher such as "_Ubuntu", a pre-release tag such as "_BETA2" or "_RC1",
// then "r<revision>") ignored. False when no such line holds three numbers;
// version is then left as it was.
bool parse_vbox_version(const std::string& output, VBOX_VERSION& version);

// a is strictly newer than major.minor.release.
bool version_newer_than(const VBOX_VERSION& a, int major, int minor, int release);

struct VBOX_PROFILE {
  VBOX_VERSION version;
  bool known = false;  // version was read from the text

  // Storage controller: the option that sets a SATA controller's port
  // count, with its value, as a command fragment.
  const char* port_count_fragment = "--sataportcount 1 ";
  // Network bandwidth groups exist (and so the adapter can be linked to
  // one); without them the adapter's own speed is the only cap, and it can
  // be set only while the VM is powered off.
  bool bandwidth_groups = false;
  // The modifyvm fragment that leaves the VM without sound.
  const char* audio_off_fragment = "--audio none ";
  // Names under which `list extpacks` shows the pack that brings the remote
  // desktop; an empty second name when there is only one.
  const char* extension_pack_name = "Oracle VM VirtualBox Extension Pack";
  const char* extension_pack_other_name = "";
  // VirtualBox can run a VM without VT-x/AMD-V (software virtualisation);
  // without it `--hwvirtex off` is accepted and ignored.
  bool software_virtualization = true;
  // Without VBOX_USER_HOME the per-user directory is ~/.VirtualBox only when
  // that exists, else the XDG configuration directory's VirtualBox.
  bool xdg_user_home = false;
  // The VM processes as the "no longer running" status line names them
  // (the window-showing one, then the headless one).
  const char* vm_process_names = "virtualbox/vboxheadless";
  // modifyvm takes --description (4.2 refuses it).
  bool description_option = false;
  // The remote-desktop server is part of VirtualBox itself: no extension
  // pack is needed for it, and `list extpacks` shows an empty VRDE module.
  bool remote_desktop_in_base = false;
  // Linux hosts where KVM took VT-x/AMD-V when it loaded (vbox/kvm_host.h):
  // on kernel 6.16 and later VirtualBox borrows them from KVM, on Intel
  // hosts and on AMD hosts...
  bool kvm_shares_vtx = false;
  bool kvm_shares_amdv = false;
  // ...and from then on, where KVM is loaded there, KVM must have taken
  // them (kvm.enable_virt_at_load not 0).
  bool kvm_must_hold_extensions = false;
  // A release that may freeze the host when KVM is loaded with
  // kvm.enable_virt_at_load 0: no VM is started there at all.
  bool kvm_override_freezes_host = false;
};

// The profile of one version.
VBOX_PROFILE vbox_profile(const VBOX_VERSION& version);
// The profile for the output of `VBoxManage --version`.
VBOX_PROFILE vbox_profile_from_output(const std::string& output);

#endif  // CORVANE_VBOX_VERSION_PROFILE_H_
