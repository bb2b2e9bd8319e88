// Finding VirtualBox's own signs in a VM log read in pieces. The pieces
// are whatever a refresh of the log's copy gained, cut anywhere: a line
// is examined only when it is whole, or a segment at a time when it is
// very long, so no text is missed where a piece ends.
#include "vbox/vm_log_scan.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

struct SIGN_TEXT {
  std::string_view text;
  uint32_t sign;
  // Counts in the guest's own lines too: it is the guest's report of
  // itself, which VirtualBox never writes, and it can only fail the
  // guest's own task.
  bool guests_word = false;
};

// Every transition of the VM's state machine (guest power-off, guru
// meditation, a pause from the GUI or by the host going to sleep, an
// abort) is logged by the VM process with the first text; the console
// line and the guru banner are looked for as well, in case a version
// words the transition differently.
constexpr SIGN_TEXT kSignTexts[] = {
    {"Changing the VM state from '", kVmLogStateChange},
    {"Console: Machine state changed to '", kVmLogStateChange},
    {"Guru Meditation", kVmLogStateChange},
    {"EXIT_OUT_OF_MEMORY", kVmLogGuestOutOfMemory, true},
    {"VERR_EM_NO_MEMORY", kVmLogHostOutOfMemory},
    {"VERR_NO_MEMORY", kVmLogHostOutOfMemory},
    {"VERR_VMX_NO_VMX", kVmLogExtensionsUnsupported},
    {"VERR_SVM_NO_SVM", kVmLogExtensionsUnsupported},
    {"VERR_VMX_IN_VMX_ROOT_MODE", kVmLogExtensionsInUse},
    {"VERR_SVM_IN_USE", kVmLogExtensionsInUse},
    {"VERR_SVM_HOST_SVME_NOT_ENABLED", kVmLogExtensionsInUse},
    {"VERR_SVM_HOST_VM_HSAVE_PA_INVALID", kVmLogExtensionsInUse},
    // What 5.2 and later write for VT-x switched off in the firmware ("VT-x
    // is disabled in the BIOS for all CPU modes").
    {"VERR_VMX_MSR_ALL_VMX_DISABLED", kVmLogExtensionsDisabled},
    {"VERR_VMX_MSR_LOCKED_OR_DISABLED", kVmLogExtensionsDisabled},
    {"VERR_SVM_DISABLED", kVmLogExtensionsDisabled},
    {"VERR_VMX_MSR_VMXON_DISABLED", kVmLogExtensionsDisabled},
    {"VERR_VMX_MSR_SMX_VMXON_DISABLED", kVmLogExtensionsDisabled},
};

constexpr std::string_view kGuestMarks[] = {
    "Guest Log:",
    "Guest Additions information report:",
};

constexpr size_t longest_sign_text() {
  size_t n = 0;
  for (const SIGN_TEXT& t : kSignTexts) n = std::max(n, t.text.size());
  return n;
}

// What a segment keeps of the one before it, so that a text across the
// cut is still whole in one of them.
constexpr size_t kOverlap = longest_sign_text() - 1;
static_assert(kOverlap < kVmLogSegmentSize / 2, "segments must move on");

}  // namespace

bool vm_log_line_is_guests(const char* line, size_t size) {
  std::string_view head(line, std::min(size, kVmLogSegmentSize));
  for (std::string_view mark : kGuestMarks) {
    if (head.find(mark) != std::string_view::npos) return true;
  }
  return false;
}

void VM_LOG_SCAN::feed(const char* data, size_t size) {
  fed += static_cast<int64_t>(size);
  while (size > 0) {
    const char* eol = static_cast<const char*>(memchr(data, '\n', size));
    size_t take = eol ? static_cast<size_t>(eol - data) : size;
    // A long line is examined a segment at a time, as the segments fill.
    while (take > 0) {
      size_t room = kVmLogSegmentSize - pending.size();
      size_t part = std::min(room, take);
      pending.append(data, part);
      data += part;
      size -= part;
      take -= part;
      if (pending.size() >= kVmLogSegmentSize) examine(false);
    }
    if (!eol) break;
    examine(true);
    ++data;
    --size;
  }
}

void VM_LOG_SCAN::finish() {
  if (!pending.empty() || line_started) examine(true);
}

void VM_LOG_SCAN::reset() { *this = VM_LOG_SCAN(); }

void VM_LOG_SCAN::examine(bool line_ends) {
  if (!line_started) {
    line_is_guests = vm_log_line_is_guests(pending.data(), pending.size());
    line_started = true;
  }
  {
    for (const SIGN_TEXT& t : kSignTexts) {
      if (line_is_guests && !t.guests_word) continue;
      bool known = t.sign == kVmLogStateChange ? change_untaken : has(t.sign);
      if (known) continue;
      // Only a text that ends past what the segment before has seen: the
      // overlap alone would find the same text twice.
      size_t from = kept >= t.text.size() ? kept - t.text.size() + 1 : 0;
      if (std::string_view(pending).find(t.text, from) == std::string_view::npos) continue;
      signs |= t.sign;
      if (t.sign == kVmLogStateChange) change_untaken = true;
    }
  }
  if (line_ends) {
    pending.clear();
    kept = 0;
    line_started = false;
    line_is_guests = false;
  } else {
    pending.erase(0, pending.size() - kOverlap);
    kept = pending.size();
  }
}
