// The steady-state query decision; the log lines that count as a change are
// found by vbox/vm_log_scan.cc.
#include "vbox/state_watch.h"

STATE_QUERY_REASON STATE_WATCH::query_reason(double now, bool process_gone,
                                             const VM_LOG_SIGNS& log) {
  // A change in the log also re-arms the settling looks when another
  // reason queries this look.
  if (log.shows_change) settle_looks = kStateSettleLooks + 1;
  bool settling = settle_looks > 0;
  if (settling) --settle_looks;

  if (pending || !ever_queried) return STATE_QUERY_REASON::PENDING;
  if (process_gone) return STATE_QUERY_REASON::PROCESS_GONE;
  if (!log.read_well) return STATE_QUERY_REASON::LOG_UNREADABLE;
  if (log.shows_change) return STATE_QUERY_REASON::LOG_CHANGE;
  if (settling) return STATE_QUERY_REASON::SETTLING;
  if (now < last_query_time || now - last_query_time >= kStateQuerySafetyNetSeconds) {
    return STATE_QUERY_REASON::SAFETY_NET;
  }
  return STATE_QUERY_REASON::NONE;
}

void STATE_WATCH::queried(double now) {
  pending = false;
  ever_queried = true;
  last_query_time = now;
}

const char* state_query_reason_name(STATE_QUERY_REASON reason) {
  switch (reason) {
    case STATE_QUERY_REASON::NONE: return "none";
    case STATE_QUERY_REASON::PENDING: return "pending";
    case STATE_QUERY_REASON::PROCESS_GONE: return "process gone";
    case STATE_QUERY_REASON::LOG_UNREADABLE: return "log unreadable";
    case STATE_QUERY_REASON::LOG_CHANGE: return "log change";
    case STATE_QUERY_REASON::SETTLING: return "settling";
    case STATE_QUERY_REASON::SAFETY_NET: return "safety net";
  }
  return "?";
}

