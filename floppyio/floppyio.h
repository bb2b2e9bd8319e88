// A message channel between the host and a VM's guest through a raw floppy
// disk image: one text at a time each way, with one control byte per
// direction as the mailbox flag. The layout is written down in
// doc/floppy_format.md.
#ifndef CORVANE_FLOPPYIO_FLOPPYIO_H_
#define CORVANE_FLOPPYIO_FLOPPYIO_H_

#include <exception>
#include <string>

// Size of the whole image; each data area is half of it less one byte, and
// the two control bytes fill the last two bytes.
constexpr int kFloppyImageSize = 28672;
constexpr int kFloppyAreaSize = kFloppyImageSize / 2 - 1;  // 14335
// Longest text one message carries; the area keeps room for its zero.
constexpr int kFloppyMaxText = kFloppyAreaSize - 1;  // 14334
// Mode of an image the channel creates or truncates, whatever the umask: it
// carries the init data with its credentials, and the VM process that opens
// it runs as the same user as the program.
constexpr int kFloppyImageMode = 0600;
// Seconds send and receive wait for the peer when synchronised.
constexpr int kFloppySyncTimeout = 5;
// Pause between two looks at the peer's control byte.
constexpr double kFloppySyncPoll = 0.25;

// Constructor flags, combined with "or".
enum : int {
  F_KEEP_IMAGE = 1,     // do not zero the image after opening
  F_NOCREATE = 2,       // keep an existing image; create it only when missing
  F_WAIT_SYNC = 4,      // send and receive wait for the control bytes
  F_THROW_ERRORS = 8,   // errors throw FloppyIOException
  F_GUEST_LAYOUT = 16,  // the guest's view: the two areas swap roles
};

// Error codes of the channel, with the texts recorded beside them.
enum : int {
  FIO_ERR_STREAM = -1,        // the stream failed while sending, receiving or waiting
  FIO_ERR_SYNC_TIMEOUT = -2,  // the peer did not answer within the sync time-out
  FIO_ERR_CREATE = -3,        // the image could not be opened or created
  FIO_ERR_NOT_READY = -4,     // an earlier error is still recorded
};

// Thrown instead of returning a code when the channel was made with
// F_THROW_ERRORS. It carries the one error that raised it; a failed read or
// write of the image raises it too, with FIO_ERR_STREAM.
class FloppyIOException : public std::exception {
 public:
  FloppyIOException(int code, const std::string& message);
  ~FloppyIOException() override;
  // The message, ". Error code = " and the code in decimal, as raised; the
  // pointer stays valid while this object lives.
  const char* what() const noexcept override;

  int code;
  std::string message;

 private:
  std::string what_text_;
};

// One end of the channel. The host uses the default layout, the guest
// F_GUEST_LAYOUT; both ends may be objects of this class on the same image.
// Errors are sticky: after the first one every operation fails with
// FIO_ERR_NOT_READY, adding to error_text, until clear_error. The class
// never logs; the caller reads error_code and error_text. One object is used
// by one thread.
class FloppyIO {
 public:
  // Opens (and, unless F_NOCREATE finds an existing image, creates or
  // truncates) the image. Check ready() afterwards; with F_THROW_ERRORS a
  // failure throws instead.
  //
  // Without F_NOCREATE the name must be a regular file or absent: a
  // symbolic link, a FIFO, a second name of another file or anything else
  // at the name is refused with FIO_ERR_CREATE and nothing is written
  // through it. An image made or
  // truncated here gets kFloppyImageMode. With F_NOCREATE an existing
  // image (a file or the guest's floppy device, links followed) is opened
  // as it is; a missing one is created anew, never through a dangling link.
  FloppyIO(const std::string& filename, int flags);
  // Closes the image.
  virtual ~FloppyIO();
  FloppyIO(const FloppyIO&) = delete;
  FloppyIO& operator=(const FloppyIO&) = delete;

  // The class-scoped spellings of the flags, for callers that prefer them.
  static constexpr int F_KEEP_IMAGE = ::F_KEEP_IMAGE;
  static constexpr int F_NOCREATE = ::F_NOCREATE;
  static constexpr int F_WAIT_SYNC = ::F_WAIT_SYNC;
  static constexpr int F_THROW_ERRORS = ::F_THROW_ERRORS;
  static constexpr int F_GUEST_LAYOUT = ::F_GUEST_LAYOUT;

  // Writes the text (cut to kFloppyMaxText bytes) zero-padded over the whole
  // output area, then sets the output control byte. Synchronised, it then
  // waits until the peer clears that byte. Returns the bytes of text sent,
  // or a negative FIO_ERR_ code; the control byte is not set when the area
  // could not be written.
  int send(const std::string& text);

  // Reads the input area into text (up to its first zero byte) and clears
  // the input control byte. Synchronised, it first waits until the peer sets
  // that byte. Returns the length of the text, or a negative FIO_ERR_ code;
  // the control byte is left alone when the area could not be read, so the
  // message is not lost.
  int receive(std::string& text);
  // The two halves of receive: peek reads the input area as receive does
  // but leaves the control byte raised, so the message stays waiting until
  // take clears it; a reader that must keep the text safe first takes it
  // only after that. take returns 0 or a negative FIO_ERR_ code.
  int peek(std::string& text);
  int take();

  // Zeroes the whole image. Returns 0, FIO_ERR_NOT_READY, or FIO_ERR_STREAM
  // when the zeros could not all be written (a full disk).
  int reset();

  // True when no error is recorded and the image is open and in a good
  // state. Whenever it is false, error_code holds a code.
  bool ready() const;

  // Forgets the recorded error and the failed state of the image.
  void clear_error();

  int input_offset = 0;
  int input_size = 0;
  int output_offset = 0;
  int output_size = 0;
  int input_control_offset = 0;
  int output_control_offset = 0;
  bool synchronised = false;
  int sync_timeout = kFloppySyncTimeout;  // seconds; 0 waits without limit
  int error_code = 0;
  std::string error_text;  // the latest error first, earlier ones in brackets
  bool use_exceptions = false;
  int fd = -1;             // the open image, -1 when it could not be opened
  bool io_failed = false;  // a read or write of the image failed or came up short
  int image_size = kFloppyImageSize;

 private:
  // Polls the byte at control_offset every kFloppySyncPoll seconds until it
  // equals value. Returns 0, FIO_ERR_SYNC_TIMEOUT after timeout seconds, or
  // FIO_ERR_STREAM.
  int wait_sync(int control_offset, char value, int timeout);
  // Records the error and returns its code, or throws it with use_exceptions.
  int set_error(int code, const std::string& text);
};

#endif  // CORVANE_FLOPPYIO_FLOPPYIO_H_
