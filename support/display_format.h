// Texts for people: times of day, elapsed times, durations and byte counts.
// Times are shown in local time.
#ifndef CORVANE_SUPPORT_DISPLAY_FORMAT_H_
#define CORVANE_SUPPORT_DISPLAY_FORMAT_H_

#include <cstddef>
#include <string>

// Room for every text below that goes into a caller's buffer.
constexpr size_t kDisplayTextSize = 256;

// "%uh%02um%02us%02u": hours, minutes, seconds and hundredths of the
// seconds, e.g. "1h01m01s50" for 3661.5.
void format_hms_hundredths(double seconds, char* out, size_t size);

// "YYYYMMDDhhmmss" of the time truncated to whole seconds.
void format_compact_timestamp(double t, char* out, size_t size);

// "%Y-%m-%d %H:%M:%S.ffff" with ten-thousandths of a second. The result is
// a buffer of the calling thread, overwritten by its next call.
const char* format_time_precise(double t);

// "---" for 0, else "%d-%b-%Y %H:%M:%S". Same buffer rule as above.
const char* format_time(double t);

// "00:00:ss", "00:mm:ss", "hh:mm:ss" below one day, else
// "%d days hh:mm:ss" (also for one day).
std::string format_elapsed_hms(double seconds);

// A duration in days as years, days, hours, minutes and seconds. precision
// names the smallest unit shown, with decimals (4 years, 3 days, 2 hours,
// 1 minutes, 0 seconds, below 0 whole seconds); larger units are shown as
// whole numbers only when above 1; 5 and more give an empty text. Returns
// ERR_NULL (-116) for negative days or a null out, else 0.
int format_duration_days(double days, int precision, char* out, size_t size);

// "done/total UNIT" with two decimals, the unit (KB, MB, GB, TB, or bytes
// without decimals) chosen by total; when total is 0 only done is shown,
// its unit chosen by itself. Cut to fit size.
void format_byte_counts(double done, double total, char* out, int size);

// Forms for a fixed-size array, whose size the compiler knows.
template <size_t N>
void format_hms_hundredths(double seconds, char (&out)[N]) {
  format_hms_hundredths(seconds, out, N);
}
template <size_t N>
void format_compact_timestamp(double t, char (&out)[N]) {
  format_compact_timestamp(t, out, N);
}
template <size_t N>
int format_duration_days(double days, int precision, char (&out)[N]) {
  return format_duration_days(days, precision, out, N);
}

#endif  // CORVANE_SUPPORT_DISPLAY_FORMAT_H_
