// Guest side of the floppy channel over the kernel's block-device cache.
#include "guest/floppy_mailbox.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "floppyio/floppyio.h"
#include "support/clock.h"

namespace {

// Writes back and forgets the kernel's cached blocks of a block device; on
// a plain file it only writes back.
void drop_device_cache(const std::string& device) {
  int fd = open(device.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISBLK(st.st_mode)) ioctl(fd, BLKFLSBUF, 0);
  close(fd);
}

// 1 when the byte at offset is 1, 0 when it is not, -1 when unreadable.
int flag_raised(const std::string& device, int offset) {
  drop_device_cache(device);
  int fd = open(device.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char flag = 0;
  ssize_t n = pread(fd, &flag, 1, offset);
  close(fd);
  if (n != 1) return -1;
  return flag == 1 ? 1 : 0;
}

bool device_exists(const std::string& device) {
  struct stat st;
  return stat(device.c_str(), &st) == 0;
}

// The guest's view of an image that must already be there: never create
// or clear it.
const int kGuestFlags = F_GUEST_LAYOUT | F_NOCREATE | F_KEEP_IMAGE;

}  // namespace

int receive_host_message(const std::string& device, double wait_seconds, std::string& text, std::string& error) {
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
    int raised = flag_raised(device, control);
    if (raised < 0) {
      error = device + ": cannot read the control byte";
      return MAILBOX_CHANNEL;
    }
    if (raised == 1) break;
    if (wall_time() >= deadline) return MAILBOX_EMPTY;
    sleep_seconds(0.1);
  }
  int got = 0;
  {
    FloppyIO f(device, kGuestFlags);
    got = f.ready() ? f.receive(text) : f.error_code;
    if (got < 0) error = f.error_text;
  }
  // The lowered control byte must reach the drive, or the host would see
  // its message as still unread.
  drop_device_cache(device);
  return got < 0 ? MAILBOX_CHANNEL : 0;
}

int send_host_message(const std::string& device, const std::string& text, std::string& error) {
  if (!device_exists(device)) {
    error = device + ": no such floppy device";
    return MAILBOX_NO_DEVICE;
  }
  drop_device_cache(device);
  int sent = 0;
  {
    FloppyIO f(device, kGuestFlags);
    sent = f.ready() ? f.send(text) : f.error_code;
    if (sent < 0) error = f.error_text;
  }
  drop_device_cache(device);
  return sent < 0 ? MAILBOX_CHANNEL : 0;
}
