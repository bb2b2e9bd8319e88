// Display texts. Whole seconds are taken as 64-bit values so times past
// 2038 still format on 32-bit hosts.
#include "support/display_format.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "support/error_codes.h"
#include "support/text_helpers.h"

namespace {

constexpr int kSecondsPerMinute = 60;
constexpr int kSecondsPerHour = 3600;
constexpr int kSecondsPerDay = 86400;
// The average year with leap days, so 400.5 days is about 1.097 years.
constexpr double kDaysPerYear = 365.25;
constexpr double kKilo = 1024.0;
// Units grow by 1024, not 1000, although the labels read KB, MB, GB and TB.
constexpr double kMega = kKilo * 1024.0;
constexpr double kGiga = kMega * 1024.0;
constexpr double kTera = kGiga * 1024.0;
// strftime output is limited to this many characters.
constexpr size_t kTimeTextSize = 100;

// Breaks a time down in the local zone after dropping its fraction. It returns the struct by value
// and uses localtime_r, so threads share no result buffer.
struct tm local_time_of(double t) {
  time_t whole = static_cast<time_t>(t);
  struct tm parts;
  // localtime_r fails when the year does not fit in struct tm; the epoch is used instead so that
  // parts is always filled in.
  if (!localtime_r(&whole, &parts)) {
    whole = 0;
    localtime_r(&whole, &parts);
  }
  return parts;
}

}  // namespace

// Splits the truncated whole seconds by division and remainder. Hours are not wrapped at 24, so
// 90061.25 gives "25h01m01s25". The seconds must be non-negative and fit in an int.
void format_hms_hundredths(double seconds, char* out, size_t size) {
  int s = static_cast<int>(seconds);
  // Truncated, so 59.999 gives 99 and can never carry into the seconds.
  unsigned hundredths = static_cast<unsigned>((seconds - s) * 100);
  snprintf(out, size, "%uh%02um%02us%02u", static_cast<unsigned>(s / kSecondsPerHour),
           static_cast<unsigned>((s % kSecondsPerHour) / kSecondsPerMinute),
           static_cast<unsigned>(s % kSecondsPerMinute), hundredths);
}

void format_compact_timestamp(double t, char* out, size_t size) {
  struct tm parts = local_time_of(t);
  // struct tm counts years from 1900 and months from 0, hence the two additions.
  snprintf(out, size, "%4d%02d%02d%02d%02d%02d", parts.tm_year + 1900,
           parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min,
           parts.tm_sec);
}

const char* format_time_precise(double t) {
  static thread_local char text[kTimeTextSize + 8];
  long long whole = static_cast<long long>(t);
  int fraction = static_cast<int>((t - static_cast<double>(whole)) * 10000);
  // A fraction of 10000 would print five digits after the point, so it is carried into the seconds
  // before they are broken down.
  if (fraction >= 10000) {
    whole += 1;
    fraction = 0;
  }
  struct tm parts = local_time_of(static_cast<double>(whole));
  size_t n = strftime(text, kTimeTextSize, "%Y-%m-%d %H:%M:%S", &parts);
  // strftime's count leaves out the terminator, so the fraction starts on top of it. The 8 extra
  // bytes hold the point, four digits and the new terminator.
  snprintf(text + n, sizeof(text) - n, ".%04d", fraction);
  return text;
}

const char* format_time(double t) {
  static thread_local char text[kTimeTextSize];
  // Only an exact zero counts as no time; 0.5 is formatted as the epoch second. This result is a
  // literal, not the thread's buffer.
  if (t == 0) return "---";
  struct tm parts = local_time_of(t);
  // When strftime returns 0 the buffer contents are unspecified, so the text is made empty.
  if (strftime(text, sizeof(text), "%d-%b-%Y %H:%M:%S", &parts) == 0) text[0] = 0;
  return text;
}

// Drops the fraction, then picks the form by size: 59.9 gives "00:00:59" and 3600 gives
// "01:00:00".
std::string format_elapsed_hms(double seconds) {
  int s = static_cast<int>(seconds);
  char text[kDisplayTextSize];
  if (s < kSecondsPerMinute) {
    snprintf(text, sizeof(text), "00:00:%02d", s);
  } else if (s < kSecondsPerHour) {
    snprintf(text, sizeof(text), "00:%02d:%02d", s / kSecondsPerMinute,
             s % kSecondsPerMinute);
  } else if (s < kSecondsPerDay) {
    snprintf(text, sizeof(text), "%02d:%02d:%02d", s / kSecondsPerHour,
             (s % kSecondsPerHour) / kSecondsPerMinute, s % kSecondsPerMinute);
  } else {
    // For 90061 the day remainder 3661 gives 1 hour. Minutes can use the full value modulo 3600,
    // which is 61, because a day is a whole number of hours.
    snprintf(text, sizeof(text), "%d days %02d:%02d:%02d", s / kSecondsPerDay,
             (s % kSecondsPerDay) / kSecondsPerHour,
             (s % kSecondsPerHour) / kSecondsPerMinute, s % kSecondsPerMinute);
  }
  return text;
}

// Computes every unit first, then fills one piece per unit that the precision allows and joins
// them. Rejected input leaves out untouched.
int format_duration_days(double days, int precision, char* out, size_t size) {
  if (days < 0 || !out) return ERR_NULL;
  double years = days / kDaysPerYear;
  double day = std::fmod(days, kDaysPerYear);
  // Hours, minutes and seconds are each the whole duration in that unit, modulo the next larger
  // one. For 1.5703125 days that is 37.6875 mod 24 = 13.6875 hours, 41.25 minutes and 15 seconds.
  double hours = std::fmod(days * 24, 24);
  double minutes = std::fmod(days * 24 * 60, 60);
  double secs = std::fmod(days * 24 * 60 * 60, 60);

  char year_piece[kDisplayTextSize] = "";
  char day_piece[kDisplayTextSize] = "";
  char hour_piece[kDisplayTextSize] = "";
  char minute_piece[kDisplayTextSize] = "";
  char second_piece[kDisplayTextSize] = "";

  // The unit named by the precision is shown with decimals; each larger
  // one as a whole number when it is above 1; smaller ones not at all.
  if (precision == 4) {
    snprintf(year_piece, sizeof(year_piece), "%.3f yr ", years);
  } else if (precision < 4 && years > 1) {
    snprintf(year_piece, sizeof(year_piece), "%d yr ", static_cast<int>(years));
  }
  if (precision == 3) {
    snprintf(day_piece, sizeof(day_piece), "%.2f day%s ", day, day > 1 ? "s" : "");
  } else if (precision < 3 && day > 1) {
    snprintf(day_piece, sizeof(day_piece), "%d day%s ", static_cast<int>(day),
             day > 1 ? "s" : "");
  }
  if (precision == 2) {
    snprintf(hour_piece, sizeof(hour_piece), "%.2f hr ", hours);
  } else if (precision < 2 && hours > 1) {
    snprintf(hour_piece, sizeof(hour_piece), "%d hr ", static_cast<int>(hours));
  }
  if (precision == 1) {
    snprintf(minute_piece, sizeof(minute_piece), "%.2f min ", minutes);
  } else if (precision < 1 && minutes > 1) {
    snprintf(minute_piece, sizeof(minute_piece), "%d min ", static_cast<int>(minutes));
  }
  if (precision == 0) {
    snprintf(second_piece, sizeof(second_piece), "%.2f sec ", secs);
  } else if (precision < 0 && secs > 1) {
    snprintf(second_piece, sizeof(second_piece), "%d sec ", static_cast<int>(secs));
  }
  // Unused pieces are empty and the others end in a space, so no separators are needed, but a
  // non-empty text keeps a trailing space.
  snprintf(out, size, "%s%s%s%s%s", year_piece, day_piece, hour_piece,
           minute_piece, second_piece);
  return 0;
}

// A total of 0 selects the form without a total. The text is built in a local buffer first and cut
// only when copied out.
void format_byte_counts(double done, double total, char* out, int size) {
  char text[kDisplayTextSize];
  if (total != 0) {
    // Both numbers use the unit of the total so that they compare directly: 512 of 2048 reads
    // "0.50/2.00 KB", not 512 bytes.
    if (total >= kTera) {
      snprintf(text, sizeof(text), "%0.2f/%0.2f TB", done / kTera, total / kTera);
    } else if (total >= kGiga) {
      snprintf(text, sizeof(text), "%0.2f/%0.2f GB", done / kGiga, total / kGiga);
    } else if (total >= kMega) {
      snprintf(text, sizeof(text), "%0.2f/%0.2f MB", done / kMega, total / kMega);
    } else if (total >= kKilo) {
      snprintf(text, sizeof(text), "%0.2f/%0.2f KB", done / kKilo, total / kKilo);
    } else {
      snprintf(text, sizeof(text), "%0.0f/%0.0f bytes", done, total);
    }
  } else {
    if (done >= kTera) {
      snprintf(text, sizeof(text), "%0.2f TB", done / kTera);
    } else if (done >= kGiga) {
      snprintf(text, sizeof(text), "%0.2f GB", done / kGiga);
    } else if (done >= kMega) {
      snprintf(text, sizeof(text), "%0.2f MB", done / kMega);
    } else if (done >= kKilo) {
      snprintf(text, sizeof(text), "%0.2f KB", done / kKilo);
    } else {
      snprintf(text, sizeof(text), "%0.0f bytes", done);
    }
  }
  // With a size of zero or less there is no room even for a terminator, so out is not touched.
  if (size > 0) bounded_copy(out, text, static_cast<size_t>(size));
}
