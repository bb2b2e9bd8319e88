// What the stand-in prints and writes where real VirtualBox's output
// changed from release to release, or differs by who packaged it: the
// driver warning's wording, the VM log's first line and dumps, the shape
// of a failed power-up, the error blocks' component names and source
// lines, the listings' key sets. Read once from the version text and the
// settings, beside the profile (standin_profile.h); the printers take
// their texts from here instead of comparing versions.
#ifndef CORVANE_TOOLS_VBOXMANAGE_STANDIN_SHAPES_H_
#define CORVANE_TOOLS_VBOXMANAGE_STANDIN_SHAPES_H_

#include <string>

#include "tools/vboxmanage/standin_profile.h"

// Who built the installation, told by the version's tag: "_Ubuntu" (and
// Debian's own builds, which carry the same tag), "_rpmfusion", none.
enum class STANDIN_PACKAGER { ORACLE, DEBIAN, RPM_FUSION };

struct STANDIN_SHAPES {
  STANDIN_PACKAGER packager = STANDIN_PACKAGER::ORACLE;
  // The host the stand-in plays: Linux, unless the setting host_kind is
  // "windows" (the service's failure codes differ).
  bool windows_host = false;

  // Release line facts (kReleaseLines in standin_shapes.cc).
  const char* build_date = "May 16 2014 12:00:00";
  const char* build_tree = "4.3-lnx64-rel";  // in VMSetError source paths
  int hm_init_line = 441;                     // HM.cpp, where VT-x/AMD-V are checked
  int context_line_shift = 0;                 // added to every Context line's number
  const char* driver_remedy = "/etc/init.d/vboxdrv setup";  // in Oracle's driver warning

  // VBox.log: the first line carries a time stamp (6.0).
  bool stamped_first_line = false;
  // VBox.log: a failed power-up says "hrc=" (7.0), before that "rc=".
  const char* powerup_result_label = "rc=";
  // Error blocks and the log name the API wrappers: MachineWrap,
  // VirtualBoxWrap, ConsoleWrap (5.0).
  bool wrapped_components = false;
  // createvm refuses an unknown OS type with a bare error line, no result
  // code (7.1); before, with E_INVALIDARG's block.
  bool os_type_refusal_without_code = false;
  // A 4.x headless start whose power-up failed still says "successfully
  // started" and prints no error block: the failure is only in VBox.log.
  bool silent_powerup_failure = false;

  // list hostinfo: "Processor supports ..." lines (5.0).
  bool processor_supports = false;
  // showhdinfo: "Encryption:" (5.0).
  bool medium_encryption = false;
  // list extpacks: every label padded to 16 columns (7.0) and the
  // "Crypto Module:" line (7.1).
  bool extpack_wide_labels = false;
  bool extpack_crypto_module = false;
  // showvminfo --machinereadable: the keys 5.2 added (paravirtprovider,
  // triplefaultreset, apic, x2apic, uart3/4, xhci, vcp*, ...) and those
  // 6.1 added (cpu-profile, nested-hw-virt, graphicscontroller,
  // vmprocpriority), in place of 4.3's synthcpu.
  bool vminfo_keys_52 = false;
  bool vminfo_keys_61 = false;
};

STANDIN_SHAPES standin_shapes(const STANDIN_PROFILE& profile, const std::string& version_text,
                              const std::string& host_kind);

// The warning the Linux wrapper prints before every answer when the
// kernel driver is missing, in the packager's own wording; kernel names the
// running kernel.
std::string standin_driver_warning(const STANDIN_SHAPES& shapes, const std::string& kernel);

// An API component as the error blocks and the VM log name it: "Machine"
// becomes "MachineWrap" from 5.0 ("SessionMachine" and "" stay).
std::string standin_component(const STANDIN_SHAPES& shapes, const std::string& component);

#endif  // CORVANE_TOOLS_VBOXMANAGE_STANDIN_SHAPES_H_
