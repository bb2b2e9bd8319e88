// The stop-signal handlers: nothing but a store, since the main thread may
// be anywhere (inside malloc, inside stdio) when the signal comes.
#include "driver/stop_signals.h"

#include <signal.h>

#include <atomic>
#include <cstring>

#include "runtime/diagnostics.h"
#include "support/clock.h"
#include "support/error_codes.h"

namespace {

std::atomic<int> received{0};
std::atomic<double> received_at{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler stores into it");
static_assert(std::atomic<double>::is_always_lock_free, "the handler stores into it");

void record_stop_signal(int signal_number) {
  // The time goes first, so that whoever sees the signal finds its time.
  if (received.load() == 0) received_at.store(monotonic_time_in_signal_handler());
  int none = 0;
  received.compare_exchange_strong(none, signal_number);
}

int install(int signal_number, void (*handler)(int)) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  // Interrupted calls carry on; the main thread looks at the flag between
  // steps and while a command runs.
  sa.sa_flags = SA_RESTART;
  return sigaction(signal_number, &sa, nullptr) == 0 ? 0 : ERR_SIGNAL_OP;
}

}  // namespace

int install_stop_signal_handlers() {
  if (install(SIGTERM, record_stop_signal)) return ERR_SIGNAL_OP;
  if (install(SIGINT, record_stop_signal)) return ERR_SIGNAL_OP;
  return install(SIGHUP, tarvo_catch_signal);
}

int stop_signal_received() { return received.load(); }

double stop_signal_time() { return received.load() ? received_at.load() : 0; }

const char* stop_signal_name(int signal_number) {
  switch (signal_number) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    default: return "signal";
  }
}

void clear_stop_signal() {
  received.store(0);
  received_at.store(0);
}
