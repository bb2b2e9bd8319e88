// The controller record's life: initial values, ownership of the floppy
// channel, and the guest log time stamp it compares.
#include "vbox/vbox_machine.h"

#include <cstdio>
#include <tuple>

bool GUEST_LOG_TIME::parse(const char* text) {
  int h, m, s, f;
  if (!text || std::sscanf(text, "%d:%d:%d.%d", &h, &m, &s, &f) != 4) return false;
  hours = h;
  minutes = m;
  seconds = s;
  milliseconds = f;
  return true;
}

bool operator<(const GUEST_LOG_TIME& a, const GUEST_LOG_TIME& b) {
  return std::tie(a.hours, a.minutes, a.seconds, a.milliseconds) <
         std::tie(b.hours, b.minutes, b.seconds, b.milliseconds);
}

bool operator>(const GUEST_LOG_TIME& a, const GUEST_LOG_TIME& b) { return b < a; }

bool operator==(const GUEST_LOG_TIME& a, const GUEST_LOG_TIME& b) {
  return !(a < b) && !(b < a);
}

VBOX_MACHINE::VBOX_MACHINE() = default;

VBOX_MACHINE::~VBOX_MACHINE() = default;
