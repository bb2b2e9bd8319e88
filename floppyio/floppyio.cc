// The floppy-image message channel: each side writes its whole area before
// it raises its control byte, and lowers the peer's byte only after it has
// read the whole area, so the control bytes are the only coordination the
// two sides need.
#include "floppyio/floppyio.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "support/clock.h"

FloppyIOException::FloppyIOException(int c, const std::string& m)
    : code(c), message(m), what_text_(m + ". Error code = " + std::to_string(c)) {}

FloppyIOException::~FloppyIOException() = default;

const char* FloppyIOException::what() const noexcept { return what_text_.c_str(); }

FloppyIO::FloppyIO(const std::string& filename, int flags) {
  error_code = 0;
  error_text.clear();

  std::ios_base::openmode mode = std::ios::in | std::ios::out | std::ios::binary;
  if (!(flags & F_NOCREATE)) mode |= std::ios::trunc;

  stream.reset(new std::fstream());
  use_exceptions = (flags & F_THROW_ERRORS) != 0;

  // The stream raises its own exceptions only once it is open: a missing
  // image must still reach the second open below, and a failed open must
  // still be reported with its own code.
  stream->open(filename, mode);
  if (flags & F_NOCREATE) {
    if (!stream->is_open()) {
      stream->clear();
      stream->open(filename, mode | std::ios::trunc);
      if (!stream->is_open()) {
        set_error(FIO_ERR_CREATE,
                  "Error while creating floppy I/O file, because it wasn't found even though "
                  "F_NOCREATE was specified!");
        return;
      }
      // A new image has nothing worth keeping.
      flags &= ~F_KEEP_IMAGE;
    }
  } else if (!stream->is_open()) {
    set_error(FIO_ERR_CREATE, "Error while creating floppy I/O file!");
    return;
  }
  if (use_exceptions) stream->exceptions(std::ios::failbit | std::ios::badbit);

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

  if (!(flags & F_KEEP_IMAGE)) reset();
}

FloppyIO::~FloppyIO() {
  if (!stream) return;
  // A failing close must not throw out of a destructor.
  stream->exceptions(std::ios::goodbit);
  stream->close();
}

int FloppyIO::send(const std::string& text) {
  std::vector<char> buffer(static_cast<size_t>(std::max(output_size, 0)), 0);

  if (!ready()) return set_error(FIO_ERR_NOT_READY, "Stream is not ready!");

  size_t room = buffer.empty() ? 0 : buffer.size() - 1;
  size_t sent = std::min(text.size(), room);
  if (sent) memcpy(buffer.data(), text.data(), sent);

  static const char kSendFailed[] = "I/O Stream reported no-good state while sending!";
  if (!stream->good()) return set_error(FIO_ERR_STREAM, kSendFailed);

  stream->seekp(output_offset);
  stream->write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  // The peer must never see the flag over an area that was not written.
  if (!stream->good()) return set_error(FIO_ERR_STREAM, kSendFailed);

  const char one = 1;
  stream->seekp(output_control_offset);
  stream->write(&one, 1);
  stream->flush();
  if (!stream->good()) return set_error(FIO_ERR_STREAM, kSendFailed);

  if (synchronised) {
    int rc = wait_sync(output_control_offset, 0, sync_timeout);
    if (rc < 0) return rc;
  }
  return static_cast<int>(sent);
}

int FloppyIO::receive(std::string& text) {
  if (!ready()) return set_error(FIO_ERR_NOT_READY, "Stream is not ready!");

  if (synchronised) {
    int rc = wait_sync(input_control_offset, 1, sync_timeout);
    if (rc < 0) return rc;
  }

  static const char kReceiveFailed[] = "I/O Stream reported no-good state while receiving!";
  if (!stream->good()) return set_error(FIO_ERR_STREAM, kReceiveFailed);

  std::vector<char> buffer(static_cast<size_t>(std::max(input_size, 0)), 0);
  stream->seekg(input_offset);
  stream->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  // A short or failed read leaves the peer's flag up: its message is not
  // taken until it has been read whole.
  if (!stream->good()) return set_error(FIO_ERR_STREAM, kReceiveFailed);

  const char zero = 0;
  stream->seekp(input_control_offset);
  stream->write(&zero, 1);
  stream->flush();
  if (!stream->good()) return set_error(FIO_ERR_STREAM, kReceiveFailed);

  const char* end = static_cast<const char*>(memchr(buffer.data(), 0, buffer.size()));
  size_t length = end ? static_cast<size_t>(end - buffer.data()) : buffer.size();
  text.assign(buffer.data(), length);
  return static_cast<int>(length);
}

int FloppyIO::reset() {
  if (!ready()) return set_error(FIO_ERR_NOT_READY, "Stream is not ready!");
  std::vector<char> zeros(static_cast<size_t>(image_size), 0);
  stream->seekp(0);
  stream->write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
  // The guest may look at the image as soon as the constructor returns.
  stream->flush();
  return 0;
}

bool FloppyIO::ready() const { return error_code == 0 && stream && stream->good(); }

void FloppyIO::clear_error() {
  error_code = 0;
  error_text.clear();
  if (stream) stream->clear();
}

int FloppyIO::wait_sync(int control_offset, char value, int timeout) {
  double deadline = wall_time() + timeout;
  for (;;) {
    // Both failures end the wait: looping on would never return.
    if (timeout != 0 && wall_time() > deadline) {
      return set_error(FIO_ERR_SYNC_TIMEOUT, "Timed-out while waiting for sync!");
    }
    if (!stream->good()) {
      return set_error(FIO_ERR_STREAM, "I/O Stream reported no-good state while waiting for sync!");
    }
    char byte = 0;
    stream->seekg(control_offset);
    stream->read(&byte, 1);
    if (stream->good() && byte == value) return 0;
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
