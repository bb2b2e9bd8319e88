// The guest's end of the floppy channel on a real floppy drive. The kernel
// keeps what it read from a block device in its cache, so the host's later
// writes to the image would stay unseen: every look at the drive drops that
// cache first, and what the guest writes is pushed out to the drive before
// it returns. On a plain file (tests, or a guest that sees the image as a
// file) the same calls work unchanged.
#ifndef CORVANE_GUEST_FLOPPY_MAILBOX_H_
#define CORVANE_GUEST_FLOPPY_MAILBOX_H_

#include <string>

enum : int {
  MAILBOX_EMPTY = 1,          // no message from the host is waiting
  MAILBOX_NO_DEVICE = -20,    // the floppy device (or file) does not exist
  MAILBOX_CHANNEL = -21,      // the channel failed; the FloppyIO text is in error
};

// Takes the host's message off the floppy, waiting up to wait_seconds
// (polled every 0.1 s) for one to arrive. Returns 0 with text set,
// MAILBOX_EMPTY when none came, or a negative code with error set.
int receive_host_message(const std::string& device, double wait_seconds, std::string& text, std::string& error);

// Sends text to the host (the guest-to-host area). Returns 0 or a negative
// code with error set.
int send_host_message(const std::string& device, const std::string& text, std::string& error);

#endif  // CORVANE_GUEST_FLOPPY_MAILBOX_H_
