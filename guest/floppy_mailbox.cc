// Guest side of the floppy channel over the kernel's block-device cache.
#include "guest/floppy_mailbox.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "floppyio/floppyio.h"
#include "support/clock.h"

namespace {

// The host raises its flag to exactly 1; any other byte there (a torn write,
// an image not made for the channel) is no message.
const char kFlagRaised = 1;

// 1 when the byte at offset is the raised flag, 0 when it is not, -1 when
// unreadable (error set).
int flag_raised(const std::string& device, int offset, CACHE_DROP drop, std::string& error) {
  if (drop(device) != 0) {
    error = device + ": cannot drop the cached blocks: " + strerror(errno);
    return -1;
  }
  int fd = open(device.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = device + ": cannot read the control byte: " + strerror(errno);
    return -1;
  }
  char flag = 0;
  ssize_t n = pread(fd, &flag, 1, offset);
  close(fd);
  if (n != 1) {
    error = device + ": cannot read the control byte";
    return -1;
  }
  return flag == kFlagRaised ? 1 : 0;
}

bool device_exists(const std::string& device) {
  struct stat st;
  return stat(device.c_str(), &st) == 0;
}

// The guest's view of an image that must already be there: never create
// or clear it.
const int kGuestFlags = F_GUEST_LAYOUT | F_NOCREATE | F_KEEP_IMAGE;

}  // namespace

int drop_device_cache(const std::string& device) {
  int fd = open(device.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return -1;
  int rc = 0;
  // A file system that keeps nothing to write back says so; that is no
  // failure.
  if (fsync(fd) != 0 && errno != EINVAL && errno != EROFS) rc = -1;
  struct stat st;
  if (rc == 0 && fstat(fd, &st) == 0 && S_ISBLK(st.st_mode) && ioctl(fd, BLKFLSBUF, 0) != 0) rc = -1;
  int saved = errno;
  close(fd);
  errno = saved;
  return rc;
}

int receive_host_message(const std::string& device, double wait_seconds, const KEEP_MESSAGE& keep,
                         std::string& text, std::string& error, CACHE_DROP drop) {
  if (!device_exists(device)) {
    error = device + ": no such floppy device";
    return MAILBOX_NO_DEVICE;
  }
  int control = 0;
  {
    FloppyIO probe(device, kGuestFlags);
    if (!probe.ready()) {
      error = probe.error_text;
      return MAILBOX_CHANNEL;
    }
    control = probe.input_control_offset;
  }
  double deadline = wall_time() + wait_seconds;
  while (true) {
    int raised = flag_raised(device, control, drop, error);
    if (raised < 0) return MAILBOX_CHANNEL;
    if (raised == 1) break;
    if (wall_time() >= deadline) return MAILBOX_EMPTY;
    sleep_seconds(0.1);
  }
  FloppyIO f(device, kGuestFlags);
  std::string message;
  if (!f.ready() || f.peek(message) < 0) {
    error = f.error_text;
    return MAILBOX_CHANNEL;
  }
  // Taken off the floppy only once it is safe: the host writes each
  // message once, so one lost here would be gone for good.
  if (keep(message, error) != 0) return MAILBOX_NOT_KEPT;
  if (f.take() < 0) {
    error = f.error_text;
    return MAILBOX_CHANNEL;
  }
  text = message;
  // The lowered control byte must reach the drive, or the host would see
  // its message as still unread.
  if (drop(device) != 0) {
    error = device + ": the message was taken but the drive may not show it: " + strerror(errno);
    return MAILBOX_CHANNEL;
  }
  return 0;
}

int send_host_message(const std::string& device, const std::string& text, std::string& error,
                      CACHE_DROP drop) {
  if (!device_exists(device)) {
    error = device + ": no such floppy device";
    return MAILBOX_NO_DEVICE;
  }
  if (drop(device) != 0) {
    error = device + ": cannot drop the cached blocks: " + strerror(errno);
    return MAILBOX_CHANNEL;
  }
  int sent = 0;
  {
    FloppyIO f(device, kGuestFlags);
    sent = f.ready() ? f.send(text) : f.error_code;
    if (sent < 0) error = f.error_text;
  }
  if (sent < 0) return MAILBOX_CHANNEL;
  if (drop(device) != 0) {
    error = device + ": the message may not have reached the drive: " + strerror(errno);
    return MAILBOX_CHANNEL;
  }
  return 0;
}
