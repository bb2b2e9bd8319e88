// The floppy-image message channel: each side writes its whole area before
// it raises its control byte, and lowers the peer's byte only after it has
// read the whole area, so the control bytes are the only coordination the
// two sides need. The image is a plain descriptor with positional reads and
// writes: nothing is buffered, so what a call wrote is on the image when it
// returns, and a static build carries no stream library.
#include "floppyio/floppyio.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "support/clock.h"

namespace {

// Reads or writes all of size bytes at the offset. False on an error, or
// when the image ends first (reading) or the system takes no more (a full
// disk, a file size limit).
bool transfer_all_at(bool writing, int fd, char* data, size_t size, off_t offset) {
  while (size > 0) {
    ssize_t n = writing ? pwrite(fd, data, size, offset) : pread(fd, data, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

bool write_all_at(int fd, const char* data, size_t size, off_t offset) {
  // pwrite does not write to the buffer.
  return transfer_all_at(true, fd, const_cast<char*>(data), size, offset);
}

bool read_all_at(int fd, char* data, size_t size, off_t offset) {
  return transfer_all_at(false, fd, data, size, offset);
}

int open_retrying(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Makes or truncates the image at path without following a link at its
// name. Whatever else is there (a FIFO, a device, a directory, a second
// name of another file) is refused before a byte is written: the image
// receives the init data.
int create_image(const char* path) {
  // O_NONBLOCK only so that a FIFO planted at the name cannot hold the open.
  int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = open_retrying(path, flags, kFloppyImageMode);
  if (fd < 0) return -1;
  struct stat st;
  // The mode before the truncation, so that an image the program may not
  // make its own is refused with its content whole.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink > 1 ||
      fcntl(fd, F_SETFL, 0) != 0 || fchmod(fd, kFloppyImageMode) != 0 || ftruncate(fd, 0) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

FloppyIOException::FloppyIOException(int c, const std::string& m)
    : code(c), message(m), what_text_(m + ". Error code = " + std::to_string(c)) {}

FloppyIOException::~FloppyIOException() = default;

const char* FloppyIOException::what() const noexcept { return what_text_.c_str(); }

FloppyIO::FloppyIO(const std::string& filename, int flags) {
  error_code = 0;
  error_text.clear();
  use_exceptions = (flags & F_THROW_ERRORS) != 0;

  if (flags & F_NOCREATE) {
    fd = open_retrying(filename.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) {
      // O_EXCL: a dangling link at the name is not a missing image.
      fd = open_retrying(filename.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kFloppyImageMode);
      if (fd >= 0) fchmod(fd, kFloppyImageMode);
      if (fd < 0) {
        set_error(FIO_ERR_CREATE,
                  "Error while creating floppy I/O file, because it wasn't found even though "
                  "F_NOCREATE was specified!");
        return;
      }
      // A new image has nothing worth keeping.
      flags &= ~F_KEEP_IMAGE;
    }
  } else {
    fd = create_image(filename.c_str());
    if (fd < 0) {
      set_error(FIO_ERR_CREATE, "Error while creating floppy I/O file!");
      return;
    }
  }

  image_size = kFloppyImageSize;
  output_size = image_size / 2 - 1;
  input_size = output_size;

  if (flags & F_GUEST_LAYOUT) {
    output_offset = input_size;
    input_offset = 0;
    input_control_offset = input_size + output_size;
    output_control_offset = input_control_offset + 1;
  } else {
    output_offset = 0;
    input_offset = output_size;
    output_control_offset = input_size + output_size;
    input_control_offset = output_control_offset + 1;
  }

  synchronised = (flags & F_WAIT_SYNC) != 0;
  sync_timeout = kFloppySyncTimeout;

  if (flags & F_KEEP_IMAGE) return;
  try {
    reset();
  } catch (...) {
    // No destructor runs for an object whose constructor throws.
    close(fd);
    fd = -1;
    throw;
  }
}

FloppyIO::~FloppyIO() {
  if (fd >= 0) close(fd);
}

int FloppyIO::send(const std::string& text) {
  std::vector<char> buffer(static_cast<size_t>(std::max(output_size, 0)), 0);

  if (!ready()) return set_error(FIO_ERR_NOT_READY, "Stream is not ready!");

  size_t room = buffer.empty() ? 0 : buffer.size() - 1;
  size_t sent = std::min(text.size(), room);
  if (sent) memcpy(buffer.data(), text.data(), sent);

  static const char kSendFailed[] = "I/O Stream reported no-good state while sending!";
  // The peer must never see the flag over an area that was not written.
  if (!write_all_at(fd, buffer.data(), buffer.size(), output_offset)) {
    io_failed = true;
    return set_error(FIO_ERR_STREAM, kSendFailed);
  }
  const char one = 1;
  if (!write_all_at(fd, &one, 1, output_control_offset)) {
    io_failed = true;
    return set_error(FIO_ERR_STREAM, kSendFailed);
  }

  if (synchronised) {
    int rc = wait_sync(output_control_offset, 0, sync_timeout);
    if (rc < 0) return rc;
  }
  return static_cast<int>(sent);
}

namespace {
const char kReceiveFailed[] = "I/O Stream reported no-good state while receiving!";
}  // namespace

int FloppyIO::receive(std::string& text) {
  int length = peek(text);
  if (length < 0) return length;
  int rc = take();
  if (rc < 0) return rc;
  return length;
}

int FloppyIO::peek(std::string& text) {
  if (!ready()) return set_error(FIO_ERR_NOT_READY, "Stream is not ready!");

  if (synchronised) {
    int rc = wait_sync(input_control_offset, 1, sync_timeout);
    if (rc < 0) return rc;
  }

  std::vector<char> buffer(static_cast<size_t>(std::max(input_size, 0)), 0);
  // A short or failed read leaves the peer's flag up: its message is not
  // taken until it has been read whole.
  if (!read_all_at(fd, buffer.data(), buffer.size(), input_offset)) {
    io_failed = true;
    return set_error(FIO_ERR_STREAM, kReceiveFailed);
  }
  const char* end = static_cast<const char*>(memchr(buffer.data(), 0, buffer.size()));
  size_t length = end ? static_cast<size_t>(end - buffer.data()) : buffer.size();
  text.assign(buffer.data(), length);
  return static_cast<int>(length);
}

int FloppyIO::take() {
  if (!ready()) return set_error(FIO_ERR_NOT_READY, "Stream is not ready!");
  const char zero = 0;
  if (!write_all_at(fd, &zero, 1, input_control_offset)) {
    io_failed = true;
    return set_error(FIO_ERR_STREAM, kReceiveFailed);
  }
  return 0;
}

int FloppyIO::reset() {
  if (!ready()) return set_error(FIO_ERR_NOT_READY, "Stream is not ready!");
  std::vector<char> zeros(static_cast<size_t>(image_size), 0);
  // The guest may look at the image as soon as the constructor returns, and
  // a channel whose image is not all zeros must not count as ready.
  if (!write_all_at(fd, zeros.data(), zeros.size(), 0)) {
    io_failed = true;
    return set_error(FIO_ERR_STREAM, "I/O Stream reported no-good state while resetting!");
  }
  return 0;
}

bool FloppyIO::ready() const { return error_code == 0 && fd >= 0 && !io_failed; }

void FloppyIO::clear_error() {
  error_code = 0;
  error_text.clear();
  io_failed = false;
}

int FloppyIO::wait_sync(int control_offset, char value, int timeout) {
  double deadline = monotonic_time() + timeout;
  for (;;) {
    // Both failures end the wait: looping on would never return.
    if (timeout != 0 && monotonic_time() > deadline) {
      return set_error(FIO_ERR_SYNC_TIMEOUT, "Timed-out while waiting for sync!");
    }
    if (io_failed) {
      return set_error(FIO_ERR_STREAM, "I/O Stream reported no-good state while waiting for sync!");
    }
    char byte = 0;
    if (!read_all_at(fd, &byte, 1, control_offset)) {
      io_failed = true;
    } else if (byte == value) {
      return 0;
    }
    sleep_seconds(kFloppySyncPoll);
  }
}

int FloppyIO::set_error(int code, const std::string& text) {
  error_code = code;
  if (error_text.empty()) {
    error_text = text;
  } else {
    error_text = text + " (" + error_text + ")";
  }
  if (use_exceptions) throw FloppyIOException(code, text);
  return code;
}
