// Message texts of the slots. Client messages are matched by substring, so
// requests can share one message in any order.
#include "runtime/client_messages.h"

#include <errno.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/text_helpers.h"
#include "support/xml_line.h"

namespace {

// Reads the number that follows the first occurrence of tag. On failure value keeps what it had.
// The closing tag is not looked for, so "<wss>12</wss>" and "<wss>12" both give 12.
bool number_after(const char* text, const char* tag, double& value) {
  const char* p = strstr(text, tag);
  if (!p) return false;
  p += strlen(tag);
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so an old error would
  // otherwise reject a good number.
  errno = 0;
  double v = strtod(p, &end);
  // end == p means that no number was there. Texts such as "inf" and "nan" are accepted by strtod
  // and only the last test stops them.
  if (errno != 0 || end == p || !std::isfinite(v)) return false;
  value = v;
  return true;
}

// Formats onto the end of a buffer that is being filled; nothing is added
// once it is full.
__attribute__((format(printf, 3, 4))) void append_format(char* buf, size_t size,
                                                         const char* format, ...) {
  size_t n = strnlen(buf, size);
  // Needs room for at least one character besides the terminator. With size 10 and 7 characters
  // present, two more fit. This also returns when size is 0 or no terminator was found.
  if (n + 1 >= size) return;
  va_list args;
  va_start(args, format);
  vsnprintf(buf + n, size - n, format, args);
  va_end(args);
}

}  // namespace

void parse_heartbeat_msg(const char* text, HEARTBEAT_MSG& msg) {
  // Clears what an earlier message left in msg, so a number that is absent or unreadable reads as
  // 0 with its have_ flag false.
  msg = HEARTBEAT_MSG{};
  msg.heartbeat = strstr(text, "<heartbeat/>") != nullptr;
  msg.have_wss = number_after(text, "<wss>", msg.wss);
  msg.have_max_wss = number_after(text, "<max_wss>", msg.max_wss);
  msg.have_suspend_network = parse_line_bool(text, "suspend_network", msg.suspend_network);
}

// Every field is assigned, so a reused msg keeps nothing old. Contradictory requests such as
// suspend and resume can both come out true, and the choice between them is left to the caller.
void parse_control_msg(const char* text, CONTROL_MSG& msg) {
  msg.suspend = strstr(text, "<suspend/>") != nullptr;
  msg.resume = strstr(text, "<resume/>") != nullptr;
  msg.quit = strstr(text, "<quit/>") != nullptr;
  msg.abort = strstr(text, "<abort/>") != nullptr;
  msg.reread_app_info = strstr(text, "<reread_app_info/>") != nullptr;
  msg.network_available = strstr(text, "<network_available/>") != nullptr;
}

void parse_trickle_down_msg(const char* text, TRICKLE_DOWN_MSG& msg) {
  msg.have_trickle_down = strstr(text, "<have_trickle_down/>") != nullptr;
  msg.upload_file_status = strstr(text, "<upload_file_status/>") != nullptr;
}

// Base 0 takes the prefix into account: "0x10" gives 16 and "010" gives 8. When it returns false,
// status is unchanged.
bool parse_upload_status_line(const char* line, int& status) {
  const char* p = strstr(line, "<status>");
  if (!p) return false;
  p += strlen("<status>");
  char* end = nullptr;
  errno = 0;
  long v = strtol(p, &end, 0);
  if (errno != 0 || end == p) return false;
  status = static_cast<int>(v);
  return true;
}

char* format_timer_status(char* buf, size_t size, double cpu_time, double checkpoint_cpu_time,
                          bool want_network, double fraction_done, double bytes_sent,
                          double bytes_received) {
  // With no room even for a terminator, buf is returned untouched.
  if (size == 0) return buf;
  snprintf(buf, size, "<current_cpu_time>%e</current_cpu_time>\n<checkpoint_cpu_time>%e</checkpoint_cpu_time>\n",
           cpu_time, checkpoint_cpu_time);
  if (want_network) bounded_append(buf, "<want_network>1</want_network>\n", size);
  // A fraction of 0 is sent, since only negative values mean that there is none to report. A NaN
  // fails the comparison too and is left out.
  if (fraction_done >= 0) append_format(buf, size, "<fraction_done>%e</fraction_done>\n", fraction_done);
  if (bytes_sent != 0) append_format(buf, size, "<bytes_sent>%f</bytes_sent>\n", bytes_sent);
  if (bytes_received != 0) append_format(buf, size, "<bytes_received>%f</bytes_received>\n", bytes_received);
  return buf;
}

// Unlike the timer's message, this one always writes the fraction, even a negative one.
char* format_report_status(char* buf, size_t size, double cpu_time, double checkpoint_cpu_time,
                           double fraction_done, int other_pid, double bytes_sent,
                           double bytes_received) {
  if (size == 0) return buf;
  snprintf(buf, size,
           "<current_cpu_time>%e</current_cpu_time>\n<checkpoint_cpu_time>%e</checkpoint_cpu_time>\n"
           "<fraction_done>%e</fraction_done>\n",
           cpu_time, checkpoint_cpu_time, fraction_done);
  if (other_pid) append_format(buf, size, "<other_pid>%d</other_pid>\n", other_pid);
  if (bytes_sent != 0) append_format(buf, size, "<bytes_sent>%f</bytes_sent>\n", bytes_sent);
  if (bytes_received != 0) append_format(buf, size, "<bytes_received>%f</bytes_received>\n", bytes_received);
  return buf;
}

char* format_trickle_up_notice(char* buf, size_t size, bool trickle_up, bool upload_file) {
  if (size == 0) return buf;
  // The appends below continue existing text, so the buffer must start as an empty string. It
  // stays empty when neither flag is set.
  buf[0] = 0;
  if (trickle_up) bounded_append(buf, "<have_new_trickle_up/>\n", size);
  if (upload_file) bounded_append(buf, "<have_new_upload_file/>\n", size);
  return buf;
}
