// The controller record's life: initial values, ownership of the floppy
// channel, and the guest log time stamp it compares.
#include "vbox/vbox_machine.h"

#include <cctype>
#include <climits>
#include <tuple>

namespace {

// One "%d" of scanf: blanks, an optional sign, at least one digit. Values
// past the int range are clamped instead of overflowing.
bool scan_int(const char*& p, int& out) {
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  long long v = 0;
  while (std::isdigit(static_cast<unsigned char>(*p))) {
    if (v < INT_MAX) v = v * 10 + (*p - '0');
    ++p;
  }
  if (v > INT_MAX) v = INT_MAX;
  out = static_cast<int>(negative ? -v : v);
  return true;
}

}  // namespace

bool GUEST_LOG_TIME::parse(const char* text) {
  if (!text) return false;
  int v[4];
  const char* p = text;
  const char separators[3] = {':', ':', '.'};
  for (int i = 0; i < 4; ++i) {
    if (!scan_int(p, v[i])) return false;
    if (i < 3) {
      if (*p != separators[i]) return false;
      ++p;
    }
  }
  hours = v[0];
  minutes = v[1];
  seconds = v[2];
  milliseconds = v[3];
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
