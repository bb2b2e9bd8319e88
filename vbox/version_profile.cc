// The version rules. Each one names the first release that changed what the
// program sends or reads; where the published facts leave a release open,
// the rule takes the form known to work there.
#include "vbox/version_profile.h"

#include <cctype>
#include <climits>
#include <cstdlib>

namespace {

// Reads "%d.%d.%d" from the front of text, clamping values that do not fit
// an int. False when fewer than three numbers are there.
bool read_three_numbers(const char* text, VBOX_VERSION& v) {
  int numbers[3];
  const char* p = text;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (*p != '.') return false;
      ++p;
    }
    // strtol would also take blanks and a sign; a version has neither.
    if (!isdigit(static_cast<unsigned char>(*p))) return false;
    char* end = nullptr;
    long n = strtol(p, &end, 10);
    if (n > INT_MAX) n = INT_MAX;
    numbers[i] = static_cast<int>(n);
    p = end;
  }
  v.major = numbers[0];
  v.minor = numbers[1];
  v.release = numbers[2];
  return true;
}

bool at_least(const VBOX_VERSION& v, int major, int minor, int release) {
  if (v.major != major) return v.major > major;
  if (v.minor != minor) return v.minor > minor;
  return v.release >= release;
}

}  // namespace

bool parse_vbox_version(const std::string& output, VBOX_VERSION& version) {
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    if (isdigit(static_cast<unsigned char>(output[start]))) {
      VBOX_VERSION v;
      if (!read_three_numbers(output.substr(start, end - start).c_str(), v)) return false;
      version = v;
      return true;
    }
    start = end + 1;
  }
  return false;
}

bool version_newer_than(const VBOX_VERSION& a, int major, int minor, int release) {
  if (a.major != major) return a.major > major;
  if (a.minor != minor) return a.minor > minor;
  return a.release > release;
}

VBOX_PROFILE vbox_profile(const VBOX_VERSION& v) {
  VBOX_PROFILE p;
  p.version = v;
  p.known = true;
  // 4.3 renamed the option and kept no alias for the old name.
  if (at_least(v, 4, 3, 0)) p.port_count_fragment = "--portcount 1 ";
  // Network bandwidth groups came with 4.2; 4.2.0 itself is left on the
  // adapter-speed side, as the program always had it.
  p.bandwidth_groups = version_newer_than(v, 4, 2, 0);
  // From 7.0.6 "--audio" prints a deprecation warning; the manual's
  // replacement is known to exist from that release on, so earlier 7.0
  // releases keep the option that is known to work there.
  if (at_least(v, 7, 0, 6)) p.audio_off_fragment = "--audio-enabled off ";
  // 7.1 renamed the pack. Releases of 7.0 after 7.0.18 were not looked at,
  // so 7.0 accepts either name.
  if (at_least(v, 7, 1, 0)) {
    p.extension_pack_name = "Oracle VirtualBox Extension Pack";
  } else if (at_least(v, 7, 0, 0)) {
    p.extension_pack_other_name = "Oracle VirtualBox Extension Pack";
  }
  // 6.1 dropped the recompiler: every VM needs VT-x/AMD-V.
  p.software_virtualization = !at_least(v, 6, 1, 0);
  p.xdg_user_home = at_least(v, 4, 3, 0);
  // 6.1 runs a window-showing VM in its own VirtualBoxVM process; 6.0 was
  // not looked at and keeps the older name.
  if (at_least(v, 6, 1, 0)) p.vm_process_names = "virtualboxvm/vboxheadless";
  p.description_option = at_least(v, 4, 3, 0);
  // 7.2.6 moved the server out of the pack; the pack lists no VRDE module.
  p.remote_desktop_in_base = at_least(v, 7, 2, 6);
  // 7.2.2 takes VT-x through KVM's own calls on kernel 6.16+; the same for
  // AMD-V came with 7.2.6. 7.2.10 began to expect KVM to hold them, and
  // 7.2.10 alone froze Intel hosts where KVM held nothing (fixed in 7.2.12).
  // Test builds (7.2.97) have the later rules by their number.
  p.kvm_shares_vtx = at_least(v, 7, 2, 2);
  p.kvm_shares_amdv = at_least(v, 7, 2, 6);
  p.kvm_must_hold_extensions = at_least(v, 7, 2, 10);
  p.kvm_override_freezes_host = v.major == 7 && v.minor == 2 && v.release == 10;
  return p;
}

VBOX_PROFILE vbox_profile_from_output(const std::string& output) {
  VBOX_VERSION v;
  if (!parse_vbox_version(output, v)) return VBOX_PROFILE();
  return vbox_profile(v);
}
