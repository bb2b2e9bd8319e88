// Fuzz target for the floppy channel: the input is a damaged image (any
// length, any bytes) that both views open, read, answer and read back. It
// stops on any overrun, on a text that breaks the area rules, and on a
// message that does not survive the trip.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "floppyio/floppyio.h"
#include "fuzz/fuzz_clock.h"
#include "support/clock.h"

namespace {

struct IMAGE_FILE {
  IMAGE_FILE() {
    const char* base = getenv("TMPDIR");
    path = std::string(base && *base ? base : "/tmp") + "/corvane_floppy_fuzz_XXXXXX";
    int fd = mkstemp(&path[0]);
    if (fd < 0) {
      perror("mkstemp");
      abort();
    }
    close(fd);
  }
  ~IMAGE_FILE() { unlink(path.c_str()); }
  std::string path;
};

void check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "floppy fuzz: %s\n", what);
    abort();
  }
}

void write_image(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  check(out.good(), "cannot write the image");
}

// A received text is the area up to its first zero, never more than the area.
void check_received(int rc, const std::string& text) {
  if (rc < 0) return;
  check(rc <= kFloppyAreaSize, "text longer than the area");
  check(static_cast<size_t>(rc) == text.size(), "length does not match the text");
  check(memchr(text.data(), 0, text.size()) == nullptr, "zero byte inside a text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static INSTANT_CLOCK clock;
  static IMAGE_FILE image;
  set_clock(&clock);

  // The last byte of a full image also picks whether the reader waits for
  // its flag, so both kinds of receive see damaged images.
  int wait = (size > 0 && (data[size - 1] & 0x80)) ? F_WAIT_SYNC : 0;
  const int keep = F_NOCREATE | F_KEEP_IMAGE;

  write_image(image.path, data, size);
  {
    FloppyIO host(image.path, keep | wait);
    std::string text;
    check_received(host.receive(text), text);
  }
  write_image(image.path, data, size);
  {
    FloppyIO guest(image.path, keep | F_GUEST_LAYOUT | wait);
    std::string text;
    check_received(guest.receive(text), text);
  }

  // Over whatever is left, a message must arrive whole in each direction.
  {
    FloppyIO host(image.path, keep);
    FloppyIO guest(image.path, keep | F_GUEST_LAYOUT);
    std::string question(reinterpret_cast<const char*>(data), size < 64 ? size : 64);
    question = question.substr(0, question.find('\0'));
    std::string got;
    check(host.send(question) == static_cast<int>(question.size()), "send failed");
    int rc = guest.receive(got);
    check_received(rc, got);
    // A short image is made whole again by the flag writes; a read may still
    // fail on it, but what is read must be what was sent.
    if (rc >= 0) check(got == question, "message changed on the way to the guest");
    if (guest.ready()) {
      check(guest.send(got) == static_cast<int>(got.size()), "answer failed");
      std::string back;
      rc = host.receive(back);
      check_received(rc, back);
      if (rc >= 0) check(back == got, "message changed on the way to the host");
    }
  }

  // Throwing channels raise only their own exception.
  write_image(image.path, data, size);
  try {
    FloppyIO fio(image.path, keep | F_THROW_ERRORS | wait);
    std::string text;
    check_received(fio.receive(text), text);
    fio.send(text);
  } catch (const FloppyIOException& e) {
    check(e.code < 0 && e.what() != nullptr, "exception without a code");
  }

  set_clock(nullptr);
  return 0;
}
