// UTC time zone scope and the expected log-line prefix.
#include "testlib/log_prefix.h"

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

SCOPED_UTC::SCOPED_UTC() {
  const char* tz = getenv("TZ");
  // An unset TZ and an empty one both leave previous empty, so this flag tells the destructor
  // whether to set or remove the variable.
  had_tz = tz != nullptr;
  if (tz) previous = tz;
  setenv("TZ", "UTC", 1);
  tzset();
}

SCOPED_UTC::~SCOPED_UTC() {
  if (had_tz) {
    setenv("TZ", previous.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

std::string prefix_at(double t) {
  // The cast drops the fraction: 59.9 gives 1970-01-01 00:00:59 before the process id.
  time_t when = static_cast<time_t>(t);
  struct tm utc;
  gmtime_r(&when, &utc);
  char date[64];
  strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &utc);
  char out[128];
  snprintf(out, sizeof out, "%s (%d):", date, static_cast<int>(getpid()));
  return out;
}
