// The stand-in's version rules (see standin_profile.h).
#include "tools/vboxmanage/standin_profile.h"

#include <cctype>
#include <cstdlib>

namespace {

// Reads three numbers joined by dots and ignores whatever follows, so "4.3.12r93733" gives 4, 3
// and 12. On false, out may be partly filled ("4.3" sets two entries), so callers must use it only
// on true.
bool read_version(const std::string& text, int out[3]) {
  const char* p = text.c_str();
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (*p != '.') return false;
      ++p;
    }
    // strtol alone would accept leading blanks and signs; this check admits only a digit.
    if (!isdigit(static_cast<unsigned char>(*p))) return false;
    char* end = nullptr;
    out[i] = static_cast<int>(strtol(p, &end, 10));
    p = end;
  }
  return true;
}

struct TRANSLATION {
  const char* english;
  const char* russian;
};

// The stand-in's own Russian, standing for VirtualBox's translations: what
// matters is that the texts a program might look for are not there.
const TRANSLATION kRussian[] = {
    {"Host Information:", "Информация о хосте:"},
    {"Processor online count:", "Количество активных процессоров:"},
    {"Processor count:", "Количество процессоров:"},
    {"Memory size:", "Размер памяти:"},
    {"This machine does not have any snapshots", "У этой машины нет снимков"},
    {" Name: ", " Имя: "},
};

}  // namespace

// The first part that differs decides, so 5.0.0 is at least 4.3.12 although its release is lower.
// Equal versions count as reached.
bool STANDIN_PROFILE::at_least(int ma, int mi, int re) const {
  if (major != ma) return major > ma;
  if (minor != mi) return minor > mi;
  return release >= re;
}

// Starts from the member defaults, which an unreadable version keeps, and then applies each rule
// to the numbers.
STANDIN_PROFILE standin_profile(const std::string& version) {
  STANDIN_PROFILE p;
  int v[3];
  if (read_version(version, v)) {
    p.major = v[0];
    p.minor = v[1];
    p.release = v[2];
  }
  // This and the next rule are opposites at the same threshold, so exactly one spelling is
  // accepted.
  p.sata_port_count_option = !p.at_least(4, 3, 0);
  p.port_count_option = p.at_least(4, 3, 0);
  p.hyphenated_options = p.at_least(7, 0, 0);
  p.x86_options = p.at_least(7, 1, 0);
  p.description_option = p.at_least(4, 3, 0);
  p.longmode_option = p.at_least(4, 3, 0);
  p.x2apic_option = p.at_least(5, 1, 0);
  p.synthcpu_option = !p.at_least(5, 0, 0);
  p.audio_deprecated = p.at_least(7, 0, 6);
  if (p.at_least(7, 1, 0)) p.extension_pack_name = "Oracle VirtualBox Extension Pack";
  if (p.at_least(7, 0, 0)) p.vrde_module_label = "VRDE Module:    ";
  p.snapshot_states = p.at_least(5, 0, 0);
  p.aborted_saved = p.at_least(7, 0, 0);
  p.translations = p.at_least(7, 0, 0);
  p.logname_warning = p.at_least(7, 0, 16);
  p.xdg_user_home = p.at_least(4, 3, 0);
  p.relative_device_names = p.at_least(6, 1, 0);
  p.public_net_counters = p.at_least(5, 1, 0);
  if (p.at_least(5, 0, 0)) p.guest_log_prefix = "VMMDev: Guest Log: ";
  // Thresholds add up: 7.2.6 takes these values and those of the block below.
  if (p.at_least(7, 2, 0)) {
    p.hm_init_site =
        "/home/vbox/tinderbox/7.2-lnx64-rel/src/VBox/VMM/VMMR3/target-x86/HMR3-x86.cpp(679) int "
        "HMR3Init(PVM)";
    p.vm_create_site =
        "/home/vbox/tinderbox/7.2-lnx64-rel/src/VBox/VMM/VMMR3/VMR3.cpp(341) int VMR3Create(uint32_t, "
        "PCVMM2USERMETHODS, uint64_t, PFNVMATERROR, void *, PFNCFGMCONSTRUCTOR, void *, PVM *, PUVM *)";
  }
  if (p.at_least(7, 2, 6)) {
    p.vrde_module = "";
    p.crypto_module = "";
    p.extension_pack_description = "Oracle Cloud Infrastructure integration, PXE ROM.";
    p.remote_desktop_in_base = true;
  }
  return p;
}

std::string standin_language() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = getenv(name);
    // An empty variable counts as unset. The first one with a value ends the search, so LC_ALL=C
    // wins over LANG=ru_RU.UTF-8.
    if (!v || !*v) continue;
    std::string value = v;
    return value.compare(0, 2, "ru") == 0 ? "ru" : "";
  }
  return "";
}

// Matches whole texts only, blanks included: " Name: " is translated, "Name:" is not. The
// environment is read again on each call that gets past the version check.
std::string standin_text(const STANDIN_PROFILE& p, const std::string& english) {
  if (!p.translations || standin_language() != "ru") return english;
  for (const TRANSLATION& t : kRussian) {
    if (english == t.english) return t.russian;
  }
  return english;
}
