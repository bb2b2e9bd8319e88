// What the stand-in's configured VirtualBox version accepts, refuses and
// prints differently, read once from the `version` setting. Every version
// rule of the stand-in is in standin_profile.cc; doc/vboxmanage_standin.md
// lists them.
#ifndef CORVANE_TOOLS_VBOXMANAGE_STANDIN_PROFILE_H_
#define CORVANE_TOOLS_VBOXMANAGE_STANDIN_PROFILE_H_

#include <string>

struct STANDIN_PROFILE {
  int major = 4, minor = 3, release = 12;

  bool at_least(int ma, int mi, int re) const;

  // storagectl: --sataportcount up to 4.2, --portcount from 4.3 (4.3 kept
  // no alias).
  bool sata_port_count_option = false;
  bool port_count_option = true;
  // modifyvm: the hyphenated spellings (7.0) beside the old ones, the
  // --x86-... forms (7.1), options that came or went.
  bool hyphenated_options = false;
  bool x86_options = false;
  bool description_option = true;  // 4.3
  bool longmode_option = true;     // 4.3
  bool x2apic_option = false;      // 5.1
  bool synthcpu_option = true;     // gone in 5.0
  // 7.0.6: "--audio" still works but warns; --audio-driver and
  // --audio-enabled take over.
  bool audio_deprecated = false;
  // list extpacks.
  std::string extension_pack_name = "Oracle VM VirtualBox Extension Pack";
  std::string vrde_module_label = "VRDE Module:  ";
  // The pack's remote-desktop module and description; from 7.2.6 the
  // server is part of VirtualBox and the pack lists no module.
  std::string vrde_module = "VBoxVRDP";
  std::string crypto_module = "VBoxPuelCrypto";
  std::string extension_pack_description =
      "USB 2.0 Host Controller, Host Webcam, VirtualBox RDP, PXE ROM with E1000 support.";
  bool remote_desktop_in_base = false;
  // snapshot take of a VM that is not powered off shows onlinesnapshotting
  // (5.0) instead of 4.x's saving/livesnapshotting; of a powered-off one,
  // snapshotting.
  bool snapshot_states = false;
  // A VM process that dies while restoring from a saved state leaves the
  // machine aborted-saved (7.0).
  bool aborted_saved = false;
  // Human-readable texts follow the locale (7.0).
  bool translations = false;
  // The Linux wrapper warns when LOGNAME or USER is not the effective user
  // (7.0.16).
  bool logname_warning = false;
  // Without VBOX_USER_HOME: ~/.VirtualBox only if it exists, else the XDG
  // configuration folder (4.3).
  bool xdg_user_home = true;
  // Statistics: devices named "e1000#0" instead of "E1k0" (6.1), and the
  // /Public/... copies of the NIC byte counters (5.1, renamed in 6.1).
  bool relative_device_names = false;
  bool public_net_counters = false;
  // VBox.log: guest lines are "VMMDev: Guest Log: ..." from 5.0.
  std::string guest_log_prefix = "Guest Log: ";
  // VBox.log's VMSetError lines name the source: the hardware-acceleration
  // set-up and the VM's creation moved to other files in 7.2 (an empty
  // hm_init_site: the older release's HM.cpp line of its shapes).
  std::string hm_init_site;
  std::string vm_create_site =
      "/home/vbox/tinderbox/4.3-lnx64-rel/src/VBox/VMM/VMMR3/VM.cpp(335) int VMR3Create(uint32_t, "
      "PCVMM2USERMETHODS, PFNVMATERROR, void *, PFNCFGMCONSTRUCTOR, void *, PVM *, PUVM *)";
};

// The profile of a version text such as "4.3.12r93733" or
// "7.1.4_Ubuntur165100"; a text without three numbers gives 4.3.12's.
STANDIN_PROFILE standin_profile(const std::string& version);

// The language the stand-in's translated texts are in when the version
// translates: the first of LC_ALL, LC_MESSAGES, LANG that is set and not
// empty decides; "ru" for a Russian locale, "" otherwise (English).
std::string standin_language();

// The text in the language of the profile and the environment; english is
// one of the few texts the stand-in translates (returned unchanged when it
// has no translation).
std::string standin_text(const STANDIN_PROFILE& p, const std::string& english);

#endif  // CORVANE_TOOLS_VBOXMANAGE_STANDIN_PROFILE_H_
