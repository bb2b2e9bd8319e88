// A runtime port for driver tests: flags a test sets by hand, scripted
// answers, and a record of every report, trickle-up and ending. An ending
// is recorded instead of ending the process, and the driver's step hands
// ENDED back to the test.
#ifndef CORVANE_TESTLIB_FAKE_RUNTIME_PORT_H_
#define CORVANE_TESTLIB_FAKE_RUNTIME_PORT_H_

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "driver/runtime_port.h"
#include "runtime/app_init_data.h"

struct FAKE_RUNTIME_PORT : RUNTIME_PORT {
  enum END_KIND { NONE, FINISH, TEMPORARY_EXIT, EXIT };

  struct REPORT {
    bool full;
    double cpu_time;
    double checkpoint_cpu_time;
    double fraction_done;
    int other_pid;
    double bytes_sent;
    double bytes_received;
  };

  int start_runtime(const RUNTIME_OPTIONS& o) override {
    options = o;
    ++starts;
    return 0;
  }
  int copy_init_data(APP_INIT_DATA& dest) override {
    dest = init_data;
    ++copies;
    return 0;
  }
  int load_init_data() override {
    ++loads;
    return 0;
  }
  bool running_standalone() override { return standalone; }
  RUNTIME_STATUS& status() override { return flags; }

  void finish(int s) override { end(FINISH, s); }
  int temporary_exit(int d, const char* r, bool n) override {
    if (temporary_exit_result) return temporary_exit_result;
    end(TEMPORARY_EXIT, 0);
    delay = d;
    has_reason = r != nullptr;
    reason = r ? r : "";
    notice = n;
    return 0;
  }
  void exit(int s) override { end(EXIT, s); }

  int report_status(double cpu, double ckpt, double fraction) override {
    reports.push_back({false, cpu, ckpt, fraction, 0, 0, 0});
    return report_result;
  }
  int report_status_full(double cpu, double ckpt, double fraction, int pid, double sent,
                         double received) override {
    reports.push_back({true, cpu, ckpt, fraction, pid, sent, received});
    return full_report_result;
  }
  int checkpoint_due() override {
    ++due_questions;
    if (due_answer == 1) ++open_sections;
    return due_answer;
  }
  int checkpoint_done() override {
    ++checkpoints_done;
    --open_sections;
    return 0;
  }
  int send_trickle_up(const char* variety, const char* text) override {
    trickles.emplace_back(variety, text);
    if (on_trickle) on_trickle();
    if (trickle_result == 0 && hold_trickles) pending = true;
    return trickle_result;
  }
  bool trickle_up_pending() override { return pending; }
  void set_remote_desktop_addr(const char* addr) override {
    remote_desktop_addr = addr;
    handed_over.push_back("remote_desktop_addr");
  }
  void set_web_graphics_url(const char* url) override {
    web_graphics_url = url;
    handed_over.push_back("web_graphics_url");
  }

  void end(END_KIND kind, int s) {
    ++ends;
    if (end_kind != NONE) return;  // the first ending is the one that counts
    end_kind = kind;
    end_status = s;
  }

  // Set by the test.
  APP_INIT_DATA init_data;
  RUNTIME_STATUS flags;
  bool standalone = false;
  int temporary_exit_result = 0;
  int report_result = 0;
  int full_report_result = 0;
  int due_answer = 0;
  int trickle_result = 0;
  bool hold_trickles = false;  // a sent trickle-up stays pending until cleared
  std::function<void()> on_trickle;  // runs inside each send, as another party would
  bool pending = false;

  // Recorded.
  RUNTIME_OPTIONS options{};
  int starts = 0;
  int copies = 0;
  int loads = 0;
  END_KIND end_kind = NONE;
  int end_status = 0;
  int ends = 0;
  int delay = 0;
  bool has_reason = false;
  std::string reason;
  bool notice = false;
  std::vector<REPORT> reports;
  int due_questions = 0;
  int checkpoints_done = 0;
  int open_sections = 0;  // critical sections opened by answers of 1, not closed
  std::vector<std::pair<std::string, std::string>> trickles;
  std::string remote_desktop_addr;
  std::string web_graphics_url;
  std::vector<std::string> handed_over;  // the two setters' names, in call order
};

#endif  // CORVANE_TESTLIB_FAKE_RUNTIME_PORT_H_
