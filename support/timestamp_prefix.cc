// Log-line prefix of the driver and the VM controller.
#include "support/timestamp_prefix.h"

#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "support/clock.h"
#include "support/limits.h"
#include "support/text_helpers.h"

char* timestamp_prefix(char* buf, size_t size) {
  if (!buf || size == 0) return buf;
  // A clock reading that no time_t can hold is as unusable as one the
  // calendar cannot convert (and converting it would be undefined).
  double t = wall_time();
  bool representable = t > static_cast<double>(std::numeric_limits<time_t>::min()) &&
                       t < static_cast<double>(std::numeric_limits<time_t>::max());
  time_t now = representable ? static_cast<time_t>(t) : 0;
  struct tm local;
  if (!representable || !localtime_r(&now, &local)) {
    bounded_copy(buf, "localtime() failed", size);
    return buf;
  }
  char when[kStringSize - 1];
  if (strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local) == 0) {
    bounded_copy(buf, "strftime() failed", size);
    return buf;
  }
  if (snprintf(buf, size, "%s (%d):", when, static_cast<int>(getpid())) < 0) {
    bounded_copy(buf, "sprintf() failed", size);
    return buf;
  }
  buf[size - 1] = '\0';
  return buf;
}

void log_line(const char* format, ...) {
  char prefix[kStringSize];
  timestamp_prefix(prefix, sizeof prefix);
  std::string line = prefix;
  line += ' ';
  va_list ap;
  va_start(ap, format);
  va_list again;
  va_copy(again, ap);
  int n = vsnprintf(nullptr, 0, format, ap);
  va_end(ap);
  if (n > 0) {
    size_t start = line.size();
    line.resize(start + static_cast<size_t>(n) + 1);
    vsnprintf(&line[start], static_cast<size_t>(n) + 1, format, again);
    line.resize(start + static_cast<size_t>(n));
  }
  va_end(again);
  fwrite(line.data(), 1, line.size(), stderr);
}
