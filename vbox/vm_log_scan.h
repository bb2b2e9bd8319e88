// What VirtualBox itself wrote in a VM log (VBox.log): the lines that mark
// a change of the VM's state and the texts of the failures the controller
// recognises. The log is read once, as it grows, every byte of it, so a
// cause is found however far the dumps that follow it push it back. Lines
// whose text the guest chose are set aside: the guest writes into the same
// log, and what it writes must never pass for VirtualBox's word. The one
// exception is the guest's report that it ran out of memory, which is its
// own word by nature.
//
// Memory stays bounded whatever the log holds: the signs found are bits,
// and of a line only one segment of kVmLogSegmentSize bytes is held at a
// time. One record per followed log, main thread only.
#ifndef CORVANE_VBOX_VM_LOG_SCAN_H_
#define CORVANE_VBOX_VM_LOG_SCAN_H_

#include <cstddef>
#include <cstdint>
#include <string>

// The signs a log can show, one bit each; the texts that give each are in
// the table of vm_log_scan.cc.
enum VM_LOG_SIGN : uint32_t {
  kVmLogStateChange = 1u << 0,            // a change of the VM's state, a guru meditation
  kVmLogGuestOutOfMemory = 1u << 1,       // the guest ran out of memory
  kVmLogHostOutOfMemory = 1u << 2,        // VirtualBox could not get the VM's memory
  kVmLogExtensionsUnsupported = 1u << 3,  // the processor lacks VT-x / AMD-V
  kVmLogExtensionsInUse = 1u << 4,        // another hypervisor holds them
  kVmLogExtensionsDisabled = 1u << 5,     // they are switched off in the firmware
};

// A line is examined this many bytes at a time; a longer one in segments
// that overlap by the longest text looked for, less one byte.
constexpr size_t kVmLogSegmentSize = 4096;

// Whether a line (without its line end; of a longer one, its first
// segment) is the guest's: one of the guest's own log lines ("Guest Log:",
// with or without "VMMDev: " in front), or one in which VirtualBox repeats
// what the guest's additions reported of themselves ("Guest Additions
// information report:", whose version name is the guest's text).
bool vm_log_line_is_guests(const char* line, size_t size);

struct VM_LOG_SCAN {
  // Examines the bytes that follow those fed before. A line is examined
  // once its line end has come (or once a segment of it has).
  void feed(const char* data, size_t size);
  // Examines the line that has no line end yet, as it stands: for a log
  // whose writer is gone. Nothing may be fed after it but a new log.
  void finish();
  // Forgets everything: what is fed next is a new log from its start.
  void reset();

  bool has(uint32_t sign) const { return (signs & sign) != 0; }
  // Whether a state-change sign was found since the last take.
  bool take_change() {
    bool c = change_untaken;
    change_untaken = false;
    return c;
  }

  // Signs found since the last reset.
  uint32_t signs = 0;
  // A state-change sign found and not taken yet.
  bool change_untaken = false;
  // Bytes fed since the last reset: where in the log the next byte is.
  int64_t fed = 0;

  // The part of the current line not yet examined, after the overlap kept
  // from its segment before.
  std::string pending;
  // Bytes at the start of pending that the segment before examined.
  size_t kept = 0;
  // The current line's first segment was examined; then line_is_guests
  // holds what it showed.
  bool line_started = false;
  bool line_is_guests = false;

 private:
  void examine(bool line_ends);
};

#endif  // CORVANE_VBOX_VM_LOG_SCAN_H_
