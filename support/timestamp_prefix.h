// The time stamp that begins every log line of the driver and the VM
// controller: local date and time, then the process id, as in
// "2026-12-22 14:19:02 (4242):".
#ifndef CORVANE_SUPPORT_TIMESTAMP_PREFIX_H_
#define CORVANE_SUPPORT_TIMESTAMP_PREFIX_H_

#include <cstddef>

// Writes the prefix for the current time (from the clock seam) into buf,
// cut to size - 1 bytes, and returns buf. When the clock cannot be turned
// into local time or formatted, buf holds "localtime() failed",
// "strftime() failed" or "sprintf() failed" instead. size must be at least
// 1. Safe from any thread.
char* timestamp_prefix(char* buf, size_t size);

// Writes one log line to standard error in a single write: the prefix, a
// blank, then the formatted message (which carries its own line end).
void log_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

#endif  // CORVANE_SUPPORT_TIMESTAMP_PREFIX_H_
