// A client of QEMU's machine protocol (QMP): one JSON object a line each
// way. The transport is a seam (QMP_CHANNEL), so the command sequences of
// QEMU backend (and the stand-in's real-VM mode) are tested against a scripted fake
// (testlib/fake_qmp_channel.h); the real channel is an abstract UNIX socket,
// which needs no file (no path-length limit, nothing left behind).
#ifndef CORVANE_QEMU_QMP_CLIENT_H_
#define CORVANE_QEMU_QMP_CLIENT_H_

#include <memory>
#include <string>
#include <vector>


// One connection to a QMP monitor.
struct QMP_CHANNEL {
  virtual ~QMP_CHANNEL() = default;
  // Sends one line (the newline is added). 0, or -1 when the peer is gone.
  virtual int send_line(const std::string& line) = 0;
  // Next line without its newline, waiting up to timeout seconds. 0, or -1
  // on end of stream, error or time-out.
  virtual int read_line(std::string& line, double timeout) = 0;
};

// Connects to the abstract socket of that name, retrying while nobody
// listens yet, for up to timeout seconds. Null when it never answered.
std::unique_ptr<QMP_CHANNEL> connect_qmp(const std::string& socket_name, double timeout);

enum : int {
  QMP_IO = -1,     // the monitor went away or did not answer in time
  QMP_ERROR = -2,  // the command failed; reply holds QEMU's description
};

struct QMP_CLIENT {
  explicit QMP_CLIENT(QMP_CHANNEL& channel, double reply_timeout = 30) : ch(channel), timeout(reply_timeout) {}

  // Reads the greeting and leaves capability negotiation. 0 or QMP_IO.
  int handshake();
  // Runs command with arguments (a JSON object text, "" for none). Returns
  // 0 with reply set to the text of "return", QMP_ERROR with reply set to
  // the error's "desc", or QMP_IO. Events that arrive in between are kept
  // in events.
  int execute(const std::string& command, const std::string& arguments, std::string& reply);
  // The next event: one kept from an earlier execute, else one that
  // arrives within timeout seconds. 0 with line set, or QMP_IO.
  int next_event(std::string& line, double timeout);

  QMP_CHANNEL& ch;
  double timeout;
  std::vector<std::string> events;
};

// text as a JSON string, quotes included.
std::string qmp_quote(const std::string& text);

// The value of the first string member "key" in a JSON text, unescaped;
// empty when there is none.
std::string json_string_member(const std::string& json, const std::string& key);

#endif  // CORVANE_QEMU_QMP_CLIENT_H_
