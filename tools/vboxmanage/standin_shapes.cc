// The stand-in's per-version output shapes (see standin_shapes.h).
#include "tools/vboxmanage/standin_shapes.h"

#include <cctype>

namespace {

// Facts that change with every release line. A version newer than the
// last line takes the last line's facts.
struct RELEASE_LINE {
  int major, minor;
  const char* build_date;
  const char* build_tree;
  int hm_init_line;
  int context_line_shift;
  // Oracle's driver warning: the command that rebuilds the module.
  const char* driver_remedy;
};

const RELEASE_LINE kReleaseLines[] = {
    {4, 2, "Sep 19 2013 10:31:52", "4.2-lnx64-rel", 406, -14, "/etc/init.d/vboxdrv setup"},
    {4, 3, "May 16 2014 12:00:00", "4.3-lnx64-rel", 441, 0, "/etc/init.d/vboxdrv setup"},
    {5, 0, "Nov 10 2015 14:07:42", "5.0-lnx64-rel", 598, 23, "/sbin/rcvboxdrv setup"},
    {5, 1, "Jan 16 2017 17:53:10", "5.1-lnx64-rel", 664, 37, "/sbin/vboxconfig"},
    {5, 2, "Jan 14 2020 08:36:22", "5.2-lnx64-rel", 712, 52, "/sbin/vboxconfig"},
    {6, 0, "Jan 13 2020 16:53:51", "6.0-lnx64-rel", 690, 71, "/sbin/vboxconfig"},
    {6, 1, "Oct 16 2023 19:02:11", "6.1-lnx64-rel", 684, 96, "/sbin/vboxconfig"},
    {7, 0, "Apr 10 2024 21:06:37", "7.0-lnx64-rel", 698, 138, "/sbin/vboxconfig"},
    {7, 1, "Oct 11 2024 10:25:21", "7.1-lnx64-rel", 703, 161, "/sbin/vboxconfig"},
};

const RELEASE_LINE& release_line(const STANDIN_PROFILE& p) {
  // Starting at the first row gives a version older than 4.2 the 4.2 facts instead of a null
  // pointer. 6.1.50 passes every row up to 6.1 and fails 7.0, so the 6.1 row is the last one kept.
  const RELEASE_LINE* chosen = &kReleaseLines[0];
  for (const RELEASE_LINE& line : kReleaseLines) {
    if (p.at_least(line.major, line.minor, 0)) chosen = &line;
  }
  return *chosen;
}

bool contains_word(const std::string& text, const char* word) {
  std::string lower;
  // The text is lowered and the word is not, so callers must pass the word in lower case. The cast
  // matters because tolower is undefined for negative char values.
  for (char c : text) lower += static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return lower.find(word) != std::string::npos;
}

// Debian's and Ubuntu's headers package for a kernel such as
// "5.15.0-91-generic": its flavour after the last dash.
std::string headers_flavour(const std::string& kernel) {
  size_t dash = kernel.rfind('-');
  std::string flavour = dash == std::string::npos ? "" : kernel.substr(dash + 1);
  // "5.15.0-91-generic" gives "generic" and "6.1.0-18-amd64" gives "amd64". A name without a dash,
  // with nothing after it, or with a digit there ("5.10.0-8" leaves "8") names no flavour and
  // falls back to "generic".
  if (flavour.empty() || !isalpha(static_cast<unsigned char>(flavour[0]))) return "generic";
  return flavour;
}

}  // namespace

STANDIN_SHAPES standin_shapes(const STANDIN_PROFILE& p, const std::string& version_text,
                              const std::string& host_kind) {
  STANDIN_SHAPES s;
  // This is a substring search since the revision follows the tag directly, as in
  // "5.2.34_Ubuntur133883". A version with no tag, or one not looked for here such as "_OSE",
  // keeps the default ORACLE.
  if (contains_word(version_text, "_ubuntu") || contains_word(version_text, "_debian")) {
    s.packager = STANDIN_PACKAGER::DEBIAN;
  } else if (contains_word(version_text, "_rpmfusion")) {
    s.packager = STANDIN_PACKAGER::RPM_FUSION;
  }
  s.windows_host = host_kind == "windows";
  const RELEASE_LINE& line = release_line(p);
  s.build_date = line.build_date;
  s.build_tree = line.build_tree;
  s.hm_init_line = line.hm_init_line;
  s.driver_remedy = line.driver_remedy;
  // Lines move between the releases of one line too.
  s.context_line_shift = line.context_line_shift + p.release % 4;
  s.stamped_first_line = p.at_least(6, 0, 0);
  if (p.at_least(7, 0, 0)) s.powerup_result_label = "hrc=";
  s.wrapped_components = p.at_least(5, 0, 0);
  s.silent_powerup_failure = !p.at_least(5, 0, 0);
  s.os_type_refusal_without_code = p.at_least(7, 1, 0);
  s.processor_supports = p.at_least(5, 0, 0);
  s.medium_encryption = p.at_least(5, 0, 0);
  s.extpack_wide_labels = p.at_least(7, 0, 0);
  s.extpack_crypto_module = p.at_least(7, 1, 0);
  s.vminfo_keys_52 = p.at_least(5, 2, 0);
  s.vminfo_keys_61 = p.at_least(6, 1, 0);
  return s;
}

std::string standin_driver_warning(const STANDIN_SHAPES& shapes, const std::string& kernel) {
  // The leading newline makes the blank line between the remedy and the closing sentence, so each
  // text before it must end its own line.
  const std::string tail = "\n         You will not be able to start VMs until this problem is fixed.\n";
  if (shapes.packager == STANDIN_PACKAGER::DEBIAN) {
    return "WARNING: The character device /dev/vboxdrv does not exist.\n"
           "         Please install the virtualbox-dkms package and the appropriate\n"
           "         headers, most likely linux-headers-" +
           headers_flavour(kernel) + ".\n" + tail;
  }
  const std::string head =
      "WARNING: The vboxdrv kernel module is not loaded. Either there is no module\n"
      "         available for the current kernel (" +
      kernel + ") or it failed to\n";
  if (shapes.packager == STANDIN_PACKAGER::RPM_FUSION) {
    return head +
           "         load. Please try load the kernel module by executing as root\n\n"
           "           dnf install akmod-VirtualBox kernel-devel-" + kernel + "\n"
           "           akmods --kernels " + kernel + " && systemctl restart vboxdrv.service\n" +
           tail;
  }
  return head +
         "         load. Please recompile the kernel module and install it by\n\n"
         "           sudo " + shapes.driver_remedy + "\n" + tail;
}

std::string standin_component(const STANDIN_SHAPES& shapes, const std::string& component) {
  // An empty component has to stay empty, or the suffix would stand alone as a name.
  if (!shapes.wrapped_components || component.empty() || component == "SessionMachine") {
    return component;
  }
  return component + "Wrap";
}
