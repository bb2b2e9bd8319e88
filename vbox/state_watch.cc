// The steady-state query decision and the log lines that count as a change.
#include "vbox/state_watch.h"

namespace {

// Every transition of the VM's state machine (guest power-off, guru
// meditation, a pause from the GUI or by the host going to sleep, an
// abort) is logged by the VM process with the first text; the console
// line and the guru banner are looked for as well, in case a version
// words the transition differently.
const char* const kStateChangeMarkers[] = {
    "Changing the VM state from '",
    "Console: Machine state changed to '",
    "Guru Meditation",
};

}  // namespace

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

bool log_text_shows_state_change(const std::string& text, size_t from) {
  for (const char* marker : kStateChangeMarkers) {
    if (text.find(marker, from) != std::string::npos) return true;
  }
  return false;
}
