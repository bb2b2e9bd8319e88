// The guest's end of the floppy channel on a real floppy drive. The kernel
// keeps what it read from a block device in its cache, so the host's later
// writes to the image would stay unseen: every look at the drive drops that
// cache first, and what the guest writes is pushed out to the drive before
// it returns. On a plain file (tests, or a guest that sees the image as a
// file) the same calls work unchanged.
#ifndef CORVANE_GUEST_FLOPPY_MAILBOX_H_
#define CORVANE_GUEST_FLOPPY_MAILBOX_H_

#include <functional>
#include <string>

enum : int {
  MAILBOX_EMPTY = 1,          // no message from the host is waiting
  MAILBOX_NO_DEVICE = -20,    // the floppy device (or file) does not exist
  MAILBOX_CHANNEL = -21,      // the channel failed; the FloppyIO text is in error
  MAILBOX_NOT_KEPT = -22,     // the message could not be kept; it stays on the floppy
};

// Writes back what the kernel holds of the device and, for a block device,
// forgets its cached blocks. 0, or -1 with errno set.
int drop_device_cache(const std::string& device);

// The seam over the cache drop, so a test can see when it happens.
using CACHE_DROP = int (*)(const std::string& device);

// Called with a message before it is taken off the floppy: 0 when the text
// is safe, else a failure with error set.
using KEEP_MESSAGE = std::function<int(const std::string& text, std::string& error)>;

// Reads the host's message from the floppy, waiting up to wait_seconds
// (polled every 0.1 s) for one to arrive, and takes it off only after keep
// accepted it; a message keep refuses stays on the floppy. The taking is
// pushed out to the drive before this returns. Returns 0 with text set,
// MAILBOX_EMPTY when none came, or a negative code with error set.
int receive_host_message(const std::string& device, double wait_seconds, const KEEP_MESSAGE& keep,
                         std::string& text, std::string& error, CACHE_DROP drop = drop_device_cache);

// Sends text to the host (the guest-to-host area). Returns 0 or a negative
// code with error set.
int send_host_message(const std::string& device, const std::string& text, std::string& error,
                      CACHE_DROP drop = drop_device_cache);

#endif  // CORVANE_GUEST_FLOPPY_MAILBOX_H_
