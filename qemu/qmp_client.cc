// QMP over an abstract UNIX socket, and the little JSON the commands need.
#include "qemu/qmp_client.h"

#include <errno.h>
#include <poll.h>
#include <stddef.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

// Carries QMP commands and events over a socket, with deadlines kept on the monotonic clock so
// that changes of the wall clock do not move them. connect_qmp yields a channel, and a QMP_CLIENT
// uses it by reference, so the channel must outlive the client. handshake has to succeed before
// other commands. execute then handles one command at a time and sets aside events that arrive
// before the answer, which next_event hands out first. JSON is searched as text rather than parsed
// into a tree.
double monotonic_now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Owns the descriptor and closes it when destroyed.
struct SOCKET_CHANNEL : QMP_CHANNEL {
  explicit SOCKET_CHANNEL(int f) : fd(f) {}
  ~SOCKET_CHANNEL() override { close(fd); }

  int send_line(const std::string& line) override {
    std::string data = line + "\n";
    size_t done = 0;
    while (done < data.size()) {
      // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a vanished peer
      // into an error return; otherwise SIGPIPE could end this process.
      ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return -1;
      done += static_cast<size_t>(n);
    }
    return 0;
  }

  int read_line(std::string& line, double timeout) override {
    double deadline = monotonic_now() + timeout;
    while (true) {
      // One recv can bring several lines or half of one. Complete lines are served from the buffer
      // first, and a partial line stays there, even across a time-out, for the next call.
      size_t nl = buffer.find('\n');
      if (nl != std::string::npos) {
        line = buffer.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        buffer.erase(0, nl + 1);
        return 0;
      }
      // A time-out of 0 still takes what has already arrived.
      double left = deadline - monotonic_now();
      // A negative time-out would make poll wait without limit.
      if (left < 0) left = 0;
      struct pollfd p = {fd, POLLIN, 0};
      int r = poll(&p, 1, static_cast<int>(left * 1000));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return -1;
      char chunk[4096];
      ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return -1;
      buffer.append(chunk, static_cast<size_t>(n));
    }
  }

  int fd;
  std::string buffer;
};

}  // namespace

std::string qmp_quote(const std::string& text) {
  std::string o = "\"";
  // Unsigned, so that UTF-8 bytes from 0x80 up do not compare as below 0x20; they pass through
  // unchanged.
  for (unsigned char c : text) {
    if (c == '"') o += "\\\"";
    else if (c == '\\') o += "\\\\";
    else if (c == '\n') o += "\\n";
    else if (c == '\r') o += "\\r";
    else if (c == '\t') o += "\\t";
    else if (c < 0x20) {
      char buf[8];
      snprintf(buf, sizeof(buf), "\\u%04x", c);
      o += buf;
    } else {
      o += static_cast<char>(c);
    }
  }
  return o + "\"";
}

std::unique_ptr<QMP_CHANNEL> connect_qmp(const std::string& socket_name, double timeout) {
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof(addr));
  addr.sun_family = AF_UNIX;
  // The leading zero byte takes one place of sun_path, so a name may have at most sizeof(sun_path)
  // - 1 bytes.
  if (socket_name.size() + 1 > sizeof(addr.sun_path)) return nullptr;
  // Abstract namespace: a leading zero byte, the name, no terminator.
  memcpy(addr.sun_path + 1, socket_name.data(), socket_name.size());
  // An abstract name is defined by its length; counting the unused zero bytes would address a
  // different socket.
  socklen_t len = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + 1 + socket_name.size());
  double deadline = monotonic_now() + timeout;
  // The deadline is checked after a failed attempt, so a time-out of 0 still tries once. Each try
  // uses a fresh socket.
  while (true) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    if (connect(fd, reinterpret_cast<struct sockaddr*>(&addr), len) == 0) {
      return std::unique_ptr<QMP_CHANNEL>(new SOCKET_CHANNEL(fd));
    }
    close(fd);
    if (monotonic_now() >= deadline) return nullptr;
    struct timespec ts = {0, 20 * 1000 * 1000};
    nanosleep(&ts, nullptr);
  }
}

int QMP_CLIENT::handshake() {
  std::string line;
  do {
    if (ch.read_line(line, timeout) != 0) return QMP_IO;
  } while (line.find("\"QMP\"") == std::string::npos);
  std::string reply;
  // QEMU accepts no other command before this one. A refusal is also returned as QMP_IO.
  return execute("qmp_capabilities", "", reply) == 0 ? 0 : QMP_IO;
}

// The request carries no id, so the first return or error read is taken as its answer; commands
// must not overlap. arguments is inserted as it is and must already be valid JSON.
int QMP_CLIENT::execute(const std::string& command, const std::string& arguments, std::string& reply) {
  std::string request = "{\"execute\": " + qmp_quote(command);
  if (!arguments.empty()) request += ", \"arguments\": " + arguments;
  request += "}";
  if (ch.send_line(request) != 0) return QMP_IO;
  std::string line;
  while (true) {
    // The time-out starts anew for each line, so arriving events prolong the wait.
    if (ch.read_line(line, timeout) != 0) return QMP_IO;
    if (line.find("\"event\"") != std::string::npos && line.find("\"return\"") == std::string::npos) {
      events.push_back(line);
      continue;
    }
    size_t at = line.find("\"return\"");
    if (at != std::string::npos) {
      size_t colon = line.find(':', at);
      reply = colon == std::string::npos ? "" : line.substr(colon + 1);
      while (!reply.empty() && (reply.front() == ' ')) reply.erase(0, 1);
      // Drop the closing brace of the reply object itself.
      size_t last = reply.find_last_of('}');
      if (last != std::string::npos) reply.erase(last);
      while (!reply.empty() && reply.back() == ' ') reply.pop_back();
      return 0;
    }
    if (line.find("\"error\"") != std::string::npos) {
      reply = json_string_member(line, "desc");
      return QMP_ERROR;
    }
  }
}

int QMP_CLIENT::next_event(std::string& line, double wait) {
  if (!events.empty()) {
    // Oldest first, so events keep the order in which they arrived.
    line = events.front();
    events.erase(events.begin());
    return 0;
  }
  while (ch.read_line(line, wait) == 0) {
    // Nothing else arrives unasked; a stray reply is dropped.
    if (line.find("\"event\"") != std::string::npos) return 0;
  }
  return QMP_IO;
}

std::string json_string_member(const std::string& json, const std::string& key) {
  // The quotes are part of the needle, so "desc" does not match inside "description".
  std::string needle = qmp_quote(key);
  size_t at = json.find(needle);
  while (at != std::string::npos) {
    size_t i = at + needle.size();
    while (i < json.size() && json[i] == ' ') ++i;
    // Without a colon the match was a value, not a key, and the search goes on; the same holds for
    // a member whose value is not a string. Nesting is ignored.
    if (i < json.size() && json[i] == ':') {
      ++i;
      while (i < json.size() && json[i] == ' ') ++i;
      if (i < json.size() && json[i] == '"') {
        std::string out;
        for (++i; i < json.size() && json[i] != '"'; ++i) {
          // Taking the character after a backslash here keeps an escaped quote from ending the
          // value.
          if (json[i] == '\\' && i + 1 < json.size()) {
            char n = json[++i];
            if (n == 'n') out += '\n';
            else if (n == 't') out += '\t';
            else if (n == 'u' && i + 4 < json.size()) {
              out += static_cast<char>(strtol(json.substr(i + 1, 4).c_str(), nullptr, 16));
              i += 4;
            } else out += n;
          } else {
            out += json[i];
          }
        }
        return out;
      }
    }
    at = json.find(needle, at + 1);
  }
  return "";
}
