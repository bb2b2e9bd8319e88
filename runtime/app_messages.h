// What the program sends to the client beside the timer's own work: status
// reports, trickle-up files, upload requests and their answers, trickle-down
// files, the network handshake, graphics announcements and the timer
// callback. Main thread unless stated.
#ifndef CORVANE_RUNTIME_APP_MESSAGES_H_
#define CORVANE_RUNTIME_APP_MESSAGES_H_

#include <cstddef>

constexpr const char* kTrickleUpFileName = "trickle_up.xml";

// Posts a status message on status_out. 0; -103 when the client has not
// taken the previous message yet; 0 without sending in standalone mode.
// other_pid, bytes_sent and bytes_received are left out when 0.
int tarvo_report_status_full(double cpu_time, double checkpoint_cpu_time, double fraction_done,
                             int other_pid, double bytes_sent, double bytes_received);
int tarvo_report_status(double cpu_time, double checkpoint_cpu_time, double fraction_done);
// Byte counts for the timer's status message.
void tarvo_set_network_bytes(double bytes_sent, double bytes_received);

// Writes trickle_up.xml ("<variety>%s</variety>\n" and the text) for the
// timer to announce. 0; -191 when trickle-ups are not enabled; -108 when the
// file cannot be created; -103 when the text was not written whole (an empty
// text counts as not written).
int tarvo_send_trickle_up(const char* variety, const char* text);
// A trickle-up handed over earlier is not the client's yet: it has not
// been announced, or the notice is still in trickle_up_out. Sending another
// now would overwrite trickle_up.xml before the client read it. Always
// false in standalone mode or without a block, where nobody reads it. Any
// thread.
bool tarvo_trickle_up_pending();

// The name of the first file in the slot directory whose name contains
// "trickle_down", cut to size; false when there is none (or trickle-downs are
// off). Reading and removing the file is the caller's.
bool tarvo_receive_trickle_down(char* buf, size_t size);

// Asks the client to upload a file: creates "tarvo_ufr_" + name. 0; -116 for
// a null name; -108 when the file cannot be created.
int tarvo_upload_file(const char* name);
// The client's status for the file: the earliest answer recorded; -161 when
// none arrived.
int tarvo_upload_status(const char* name);

void tarvo_need_network();
// 0 once the network is available, else 1.
int tarvo_network_poll();
void tarvo_network_done();

// Stored (255 characters at most) and announced by the timer on
// graphics_out; ignored in standalone mode. Any thread.
void tarvo_set_web_graphics_url(const char* url);
void tarvo_set_remote_desktop_addr(const char* addr);
// Called once a second on the timer thread, whose stack is small (32 KiB):
// keep large buffers off it. Null removes it.
void tarvo_register_timer_callback(void (*callback)());

#endif  // CORVANE_RUNTIME_APP_MESSAGES_H_
