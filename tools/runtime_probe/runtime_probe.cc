// A test program for the runtime: starts it with the options named on the
// command line and then runs the listed actions in order, writing one
// "probe: ..." line per result to standard error (which the runtime sends to
// stderr.txt). With --time-scale the runtime's clock runs that many times
// faster than real time, so 30 s heartbeat losses and 35 s lock waits pass
// in a fraction of that.
//
// Usage: runtime_probe [--time-scale X] [--options LIST] ACTION...
//   LIST: "defaults", or comma-separated names among driver (the driver's
//   three), main, heartbeat, trickle_up, trickle_down, control, status, act,
//   descendants. Default: driver.
//   Actions: start | sleep S | report CPU CKPT FRAC |
//     report_full CPU CKPT FRAC PID SENT RECV | network_bytes SENT RECV |
//     trickle_up VARIETY TEXT | trickle_pending | upload NAME | upload_status NAME |
//     trickle_down | web_url URL | rdp ADDR | need_network | network_poll |
//     network_done | fraction F | min_checkpoint S | begin_critical |
//     end_critical | checkpoints S | watch S | wait_flag NAME S | print_init |
//     finish N | temporary_exit DELAY REASON NOTICE | exit N | crash |
//     overflow (the main thread's stack) | overflow_timer (the timer thread's)
#include <signal.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/app_messages.h"
#include "runtime/checkpoints.h"
#include "runtime/init_data_access.h"
#include "runtime/runtime_start.h"
#include "support/clock.h"

namespace {

// Real time stretched by a factor: sleeps are shortened, the clock runs fast.
struct SCALED_CLOCK : CLOCK {
  // Both origins are read once from system_clock, so scaled and real time agree at construction
  // and only the distance from then on is stretched. With a scale of 10, wall_time() read 3 real
  // seconds later gives origin + 30.
  explicit SCALED_CLOCK(double s)
      : scale(s), origin(system_clock()->wall_time()), steady_origin(system_clock()->monotonic_time()) {}
  double wall_time() override { return origin + (system_clock()->wall_time() - origin) * scale; }
  double monotonic_time() override {
    return steady_origin + (system_clock()->monotonic_time() - steady_origin) * scale;
  }
  // Dividing keeps sleeps in step with the stretched clock: at scale 10 a sleep of 30 takes 3 real
  // seconds, in which wall_time() advances by 30. The scale must not be zero, which main ensures
  // by building this clock for positive factors only.
  void sleep_seconds(double seconds) override { system_clock()->sleep_seconds(seconds / scale); }
  double scale;
  double origin;
  double steady_origin;
};

// Clears o before reading the list, so a later --options replaces an earlier one instead of adding
// to it. For "defaults" the fields stay zero and only the flag is set, which makes the "start"
// action call tarvo_start_with_defaults. After a false return o may hold the names read before the
// unknown one.
bool parse_options(const char* list, RUNTIME_OPTIONS& o, bool& defaults) {
  o = RUNTIME_OPTIONS{};
  defaults = false;
  if (strcmp(list, "defaults") == 0) {
    defaults = true;
    return true;
  }
  struct NAMED {
    const char* name;
    // A pointer to member, so that one loop can set whichever field a name stands for; a new
    // option needs only a row in the table.
    int32_t RUNTIME_OPTIONS::*field;
  };
  static const NAMED names[] = {
      {"main", &RUNTIME_OPTIONS::is_main_program},
      {"heartbeat", &RUNTIME_OPTIONS::watch_heartbeat},
      {"trickle_up", &RUNTIME_OPTIONS::use_trickle_up},
      {"trickle_down", &RUNTIME_OPTIONS::use_trickle_down},
      {"control", &RUNTIME_OPTIONS::read_control_msgs},
      {"status", &RUNTIME_OPTIONS::timer_status_reports},
      {"act", &RUNTIME_OPTIONS::act_on_control_msgs},
      {"descendants", &RUNTIME_OPTIONS::manage_descendants},
  };
  std::string rest = list;
  size_t pos = 0;
  // The bound includes rest.size() so that an empty list or a trailing comma gives one last empty
  // item, which is accepted and sets nothing. For "main,act" the items start at 0 and 5, and the
  // missing second comma ends the loop.
  while (pos <= rest.size()) {
    size_t comma = rest.find(',', pos);
    std::string item = rest.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    bool found = item.empty();
    // Stands for three fields at once and can be combined: "driver,trickle_up" sets four.
    if (item == "driver") {
      // What the driver passes.
      o.is_main_program = o.watch_heartbeat = o.read_control_msgs = 1;
      found = true;
    }
    for (const NAMED& n : names) {
      if (item == n.name) {
        o.*(n.field) = 1;
        found = true;
      }
    }
    if (!found) {
      fprintf(stderr, "runtime_probe: unknown option %s\n", item.c_str());
      return false;
    }
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return true;
}

// Prints what differs from last, or everything when all is set, then stores s in last so that the
// next call compares with this one. Without that store a changed flag would be printed again on
// each poll.
void print_flags(const RUNTIME_STATUS& s, RUNTIME_STATUS& last, bool all) {
  struct ROW {
    const char* name;
    int now;
    int before;
  };
  const ROW rows[] = {
      {"no_heartbeat", s.no_heartbeat, last.no_heartbeat},
      {"suspended", s.suspended, last.suspended},
      {"quit_requested", s.quit_requested, last.quit_requested},
      {"abort_requested", s.abort_requested, last.abort_requested},
      {"reread_app_info", s.reread_app_info, last.reread_app_info},
      {"suspend_network", s.suspend_network, last.suspend_network},
  };
  for (const ROW& r : rows) {
    if (all || r.now != r.before) fprintf(stderr, "probe: flag %s=%d\n", r.name, r.now);
  }
  if (all || s.wss.load() != last.wss.load()) fprintf(stderr, "probe: wss=%g\n", s.wss.load());
  if (all || s.max_wss.load() != last.max_wss.load()) fprintf(stderr, "probe: max_wss=%g\n", s.max_wss.load());
  last = s;
}

// Gives -1 for a name that is not a flag, so a caller must test for a value above zero; a plain
// truth test would take an unknown name as set.
int flag_value(const RUNTIME_STATUS& s, const char* name) {
  if (!strcmp(name, "no_heartbeat")) return s.no_heartbeat;
  if (!strcmp(name, "suspended")) return s.suspended;
  if (!strcmp(name, "quit_requested")) return s.quit_requested;
  if (!strcmp(name, "abort_requested")) return s.abort_requested;
  if (!strcmp(name, "reread_app_info")) return s.reread_app_info;
  if (!strcmp(name, "suspend_network")) return s.suspend_network;
  return -1;
}

}  // namespace

// Outside the anonymous namespace, so that a crash report can name it.
volatile int probe_recursion_limit = 1 << 30;

// Built to use up the stack. The volatile array takes at least 512 bytes per call, and the
// addition after the inner call keeps this from being a tail call that could become a loop. The
// limit is volatile, so the compiler cannot reason from its value; at 1 << 30 levels the arrays
// alone would need 512 GiB, so the stack ends first.
int probe_recurse(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (depth >= probe_recursion_limit) return frame[0];
  return probe_recurse(depth + 1) + frame[0];
}

// Gives the recursion the argument-free form in which it is registered as a timer callback, so the
// overflow happens on the thread that runs the callback.
void probe_overflow_on_timer() { probe_recurse(0); }

int main(int argc, char** argv) {
  double scale = 1;
  RUNTIME_OPTIONS options{};
  bool defaults = false;
  // Sets the options used when --options is absent. The result can be ignored because "driver" is
  // a name the parser knows.
  parse_options("driver", options, defaults);
  int i = 1;
  for (; i < argc; i++) {
    // Options must come before the actions: the first other word ends this loop, and i stays on it
    // for the action loop. An option without its value also lands there and is then refused as an
    // unknown action.
    if (!strcmp(argv[i], "--time-scale") && i + 1 < argc) {
      scale = atof(argv[++i]);
    } else if (!strcmp(argv[i], "--options") && i + 1 < argc) {
      if (!parse_options(argv[++i], options, defaults)) return 125;
    } else {
      break;
    }
  }
  static SCALED_CLOCK* scaled = nullptr;
  // A factor of 1, a negative one, or text that atof reads as 0 leaves the system clock in place.
  // The replacement happens before any action runs, so the runtime is started with the scaled
  // clock already set, and the object is kept until the process ends.
  if (scale > 0 && scale != 1) {
    scaled = new SCALED_CLOCK(scale);
    set_clock(scaled);
  }
  // Shared by all "watch" actions, so a second one reports changes since the end of the first, not
  // since its own start.
  RUNTIME_STATUS last;
  // Must be called while i is still on the action's name, before any argument is read. With
  // "report 1 2" as the whole command line, i is 1 and argc is 4, so 1 + 3 >= 4 ends the program
  // instead of reading past the last argument.
  auto need = [&](int n) {
    if (i + n >= argc) {
      fprintf(stderr, "runtime_probe: %s needs %d arguments\n", argv[i], n);
      exit(125);
    }
  };
  for (; i < argc; i++) {
    const char* a = argv[i];
    if (!strcmp(a, "start")) {
      int rc = defaults ? tarvo_start_with_defaults() : tarvo_start_runtime(options);
      fprintf(stderr, "probe: start -> %d standalone=%d\n", rc, tarvo_running_standalone() ? 1 : 0);
    } else if (!strcmp(a, "sleep")) {
      need(1);
      sleep_seconds(atof(argv[++i]));
    } else if (!strcmp(a, "report")) {
      need(3);
      int rc = tarvo_report_status(atof(argv[i + 1]), atof(argv[i + 2]), atof(argv[i + 3]));
      i += 3;
      fprintf(stderr, "probe: report -> %d\n", rc);
    } else if (!strcmp(a, "report_full")) {
      need(6);
      int rc = tarvo_report_status_full(atof(argv[i + 1]), atof(argv[i + 2]), atof(argv[i + 3]),
                                        atoi(argv[i + 4]), atof(argv[i + 5]), atof(argv[i + 6]));
      i += 6;
      fprintf(stderr, "probe: report_full -> %d\n", rc);
    } else if (!strcmp(a, "network_bytes")) {
      need(2);
      tarvo_set_network_bytes(atof(argv[i + 1]), atof(argv[i + 2]));
      i += 2;
    } else if (!strcmp(a, "trickle_up")) {
      need(2);
      int rc = tarvo_send_trickle_up(argv[i + 1], argv[i + 2]);
      i += 2;
      fprintf(stderr, "probe: trickle_up -> %d\n", rc);
    } else if (!strcmp(a, "trickle_pending")) {
      fprintf(stderr, "probe: trickle_pending %d\n", tarvo_trickle_up_pending() ? 1 : 0);
    } else if (!strcmp(a, "upload")) {
      need(1);
      fprintf(stderr, "probe: upload -> %d\n", tarvo_upload_file(argv[++i]));
    } else if (!strcmp(a, "upload_status")) {
      need(1);
      // Advanced in a statement of its own because argv[i] appears twice in the call below, and
      // the order in which arguments are evaluated is not fixed.
      ++i;
      fprintf(stderr, "probe: upload_status %s -> %d\n", argv[i], tarvo_upload_status(argv[i]));
    } else if (!strcmp(a, "trickle_down")) {
      char name[256];
      if (tarvo_receive_trickle_down(name, sizeof(name))) {
        fprintf(stderr, "probe: trickle_down %s\n", name);
      } else {
        fprintf(stderr, "probe: trickle_down none\n");
      }
    } else if (!strcmp(a, "web_url")) {
      need(1);
      tarvo_set_web_graphics_url(argv[++i]);
    } else if (!strcmp(a, "rdp")) {
      need(1);
      tarvo_set_remote_desktop_addr(argv[++i]);
    } else if (!strcmp(a, "need_network")) {
      tarvo_need_network();
    } else if (!strcmp(a, "network_poll")) {
      fprintf(stderr, "probe: network_poll -> %d\n", tarvo_network_poll());
    } else if (!strcmp(a, "network_done")) {
      tarvo_network_done();
    } else if (!strcmp(a, "fraction")) {
      need(1);
      tarvo_fraction_done(atof(argv[++i]));
    } else if (!strcmp(a, "min_checkpoint")) {
      need(1);
      tarvo_set_min_checkpoint_period(atoi(argv[++i]));
    } else if (!strcmp(a, "begin_critical")) {
      tarvo_begin_critical();
    } else if (!strcmp(a, "end_critical")) {
      tarvo_end_critical();
      fprintf(stderr, "probe: end_critical returned\n");
    } else if (!strcmp(a, "checkpoints")) {
      need(1);
      // The end is taken from wall_time(), the clock that --time-scale speeds up, so S counts
      // scaled seconds: 60 at scale 10 lasts about 6 real seconds.
      double end = wall_time() + atof(argv[++i]);
      while (wall_time() < end) {
        if (tarvo_checkpoint_due()) {
          fprintf(stderr, "probe: checkpoint at %.0f\n", tarvo_elapsed_time());
          tarvo_checkpoint_done();
        }
        sleep_seconds(0.1);
      }
    } else if (!strcmp(a, "watch")) {
      need(1);
      double end = wall_time() + atof(argv[++i]);
      while (wall_time() < end) {
        // A fresh copy is compared on each round. A flag that goes up and down again between two
        // polls, 0.1 clock seconds apart, leaves no line.
        RUNTIME_STATUS now;
        tarvo_get_status(now);
        print_flags(now, last, false);
        sleep_seconds(0.1);
      }
    } else if (!strcmp(a, "wait_flag")) {
      need(2);
      const char* name = argv[i + 1];
      double end = wall_time() + atof(argv[i + 2]);
      i += 2;
      bool set = false;
      // The time is tested before the flag is read, so a wait of 0 seconds reports "timeout" even
      // for a flag that is already set. With a longer wait, a set flag ends the loop without a
      // sleep.
      while (!set && wall_time() < end) {
        // The comparison with zero also covers the -1 for an unknown name, so a misspelled flag
        // waits the full time and ends as "timeout".
        set = flag_value(tarvo_status(), name) > 0;
        if (!set) sleep_seconds(0.1);
      }
      fprintf(stderr, "probe: flag %s %s\n", name, set ? "set" : "timeout");
    } else if (!strcmp(a, "print_init")) {
      APP_INIT_DATA aid;
      tarvo_copy_init_data(aid);
      fprintf(stderr, "probe: init slot=%d result_name=%s client_pid=%d shm_key=%d ncpus=%g\n", aid.slot,
              aid.result_name, aid.client_pid, aid.shm_key, aid.ncpus);
    } else if (!strcmp(a, "finish")) {
      need(1);
      tarvo_finish(atoi(argv[++i]));
    } else if (!strcmp(a, "temporary_exit")) {
      need(3);
      int rc = tarvo_temporary_exit(atoi(argv[i + 1]), argv[i + 2], atoi(argv[i + 3]) != 0);
      i += 3;
      fprintf(stderr, "probe: temporary_exit -> %d\n", rc);
    } else if (!strcmp(a, "exit")) {
      need(1);
      tarvo_exit(atoi(argv[++i]));
    } else if (!strcmp(a, "overflow")) {
      probe_recurse(0);
      fprintf(stderr, "probe: survived the overflow\n");
    } else if (!strcmp(a, "overflow_timer")) {
      tarvo_register_timer_callback(probe_overflow_on_timer);
      // Keeps the main thread waiting so that the timer thread has time to call the callback; the
      // line after it appears only if the process outlives those 30 clock seconds.
      sleep_seconds(30);
      fprintf(stderr, "probe: survived the overflow\n");
    } else if (!strcmp(a, "crash")) {
      // The signal is delivered to the calling thread, through the handler if one is installed.
      // The next line is reached only when that handler returns or the signal is ignored.
      raise(SIGSEGV);
      fprintf(stderr, "probe: survived the crash\n");
    } else {
      // Actions are checked as they are reached, not up front, so those before a mistyped one have
      // already run when the program ends with 125.
      fprintf(stderr, "runtime_probe: unknown action %s\n", a);
      return 125;
    }
  }
  fprintf(stderr, "probe: done\n");
  return 0;
}
