// The texts exchanged through the slots: reading the client's heartbeat,
// control and trickle-down messages, and writing the program's status
// messages. Pure functions over NUL-terminated text; no state, any thread.
#ifndef CORVANE_RUNTIME_CLIENT_MESSAGES_H_
#define CORVANE_RUNTIME_CLIENT_MESSAGES_H_

#include <cstddef>

// What one heartbeat_in message says. Fields not present stay false.
struct HEARTBEAT_MSG {
  bool heartbeat;            // "<heartbeat/>"
  bool have_wss;             // "<wss>" with a finite number
  double wss;
  bool have_max_wss;         // "<max_wss>" with a finite number
  double max_wss;
  bool have_suspend_network; // a readable suspend_network element
  bool suspend_network;
};

// The requests in one control_in message; several may share a message.
struct CONTROL_MSG {
  bool suspend;
  bool resume;
  bool quit;
  bool abort;
  bool reread_app_info;
  bool network_available;
};

// The announcements in one trickle_down_in message.
struct TRICKLE_DOWN_MSG {
  bool have_trickle_down;
  bool upload_file_status;
};

void parse_heartbeat_msg(const char* text, HEARTBEAT_MSG& msg);
void parse_control_msg(const char* text, CONTROL_MSG& msg);
void parse_trickle_down_msg(const char* text, TRICKLE_DOWN_MSG& msg);

// The first line of a "tarvo_ufs_" file: true with the status when it holds
// "<status>" followed by an integer (base 0).
bool parse_upload_status_line(const char* line, int& status);

// The timer's status message. fraction_done < 0 leaves the element out;
// zero byte counts leave theirs out. Cut to fit size; returns buf.
char* format_timer_status(char* buf, size_t size, double cpu_time, double checkpoint_cpu_time,
                          bool want_network, double fraction_done, double bytes_sent,
                          double bytes_received);
// The program's own status report: times and fraction as given, then the
// other process id when not 0 and the byte counts when not 0.
char* format_report_status(char* buf, size_t size, double cpu_time, double checkpoint_cpu_time,
                           double fraction_done, int other_pid, double bytes_sent,
                           double bytes_received);
// The trickle_up_out announcement: either line, both, or empty.
char* format_trickle_up_notice(char* buf, size_t size, bool trickle_up, bool upload_file);

#endif  // CORVANE_RUNTIME_CLIENT_MESSAGES_H_
