// When the supervision loop asks VirtualBox for the VM's state. Most
// passes learn nothing new from a showvminfo, and each one is a VBoxManage
// process that loads VirtualBox's libraries and talks to its service; the
// VM's own signs cost no process: whether its process is alive, and the
// lines its log gained, where the VM records every change of its state.
// The rule is written down in doc/state_polling.md.
#ifndef CORVANE_VBOX_STATE_WATCH_H_
#define CORVANE_VBOX_STATE_WATCH_H_

#include <string>

// Seconds of steady state after which the state is queried whatever the
// signs: a change the signs missed is seen this late at the latest.
constexpr double kStateQuerySafetyNetSeconds = 30;
// Further looks that query the state after the log showed a change: the
// VM logs a change before VirtualBox's service records it, so the first
// query may still see the old state.
constexpr int kStateSettleLooks = 2;

// What the VM log told on one look.
struct VM_LOG_SIGNS {
  // The log was read and is the same file as on the last look, grown or
  // not, and what it gained was examined. False when it is missing or
  // unreadable, or was rotated, replaced, cut short or rewritten.
  bool read_well = false;
  // What it gained since the last look (a new log: all of it), whoever
  // read it, holds a line of VirtualBox's of a state change, a guru
  // meditation or a power-off (vbox/vm_log_scan.h); never a guest's line.
  bool shows_change = false;
};

// Why a look queries the state; NONE when it does not.
enum class STATE_QUERY_REASON {
  NONE,
  PENDING,        // the first look, or the program changed the VM since the last query
  PROCESS_GONE,   // the VM process is no longer alive
  LOG_UNREADABLE, // the log did not read well (polling every look until it does)
  LOG_CHANGE,     // the log gained a state change
  SETTLING,       // a look shortly after a state change in the log
  SAFETY_NET,     // kStateQuerySafetyNetSeconds since the last query (or the clock went back)
};

// One per VM controller, main thread only.
struct STATE_WATCH {
  // The decision of one steady-state look at wall time now; settles and
  // the pending flag are taken by it.
  STATE_QUERY_REASON query_reason(double now, bool process_gone, const VM_LOG_SIGNS& log);
  // A query ran at now (the loop's own, or any full poll).
  void queried(double now);
  // The program changed the VM (pause, resume, snapshot, power-off) or
  // learnt its state without reporting it: the next look queries.
  void own_command() { pending = true; }

  bool pending = true;
  int settle_looks = 0;
  bool ever_queried = false;
  double last_query_time = 0;
};

// The name of a reason, for traces and tests.
const char* state_query_reason_name(STATE_QUERY_REASON reason);

#endif  // CORVANE_VBOX_STATE_WATCH_H_
