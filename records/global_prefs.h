// The volunteer's computing preferences as the client passes them in
// init_data.xml (element global_preferences): the record with its defaults,
// the reader with its venue rule and value checks, and the two writers.
#ifndef CORVANE_RECORDS_GLOBAL_PREFS_H_
#define CORVANE_RECORDS_GLOBAL_PREFS_H_

#include "records/hour_schedule.h"
#include "support/limits.h"

struct MIO_STREAM;
struct XML_READER;

// One flag per preference tag the subset writer can write, alphabetical by
// tag. mod_time, the source texts, host_specific and the day entries have
// none.
struct PREFS_MASK {
  bool battery_charge_min_pct = false;
  bool battery_max_temperature = false;
  bool confirm_before_connecting = false;
  bool cpu_scheduling_period_minutes = false;
  bool cpu_usage_limit = false;
  bool daily_xfer_limit_mb = false;
  bool daily_xfer_period_days = false;
  bool disk_interval = false;
  bool disk_max_used_gb = false;
  bool disk_max_used_pct = false;
  bool disk_min_free_gb = false;
  bool dont_verify_images = false;
  bool end_hour = false;
  bool hangup_if_dialed = false;
  bool idle_time_to_run = false;
  bool leave_apps_in_memory = false;
  bool max_bytes_sec_down = false;
  bool max_bytes_sec_up = false;
  bool max_cpus = false;
  bool max_ncpus_pct = false;
  bool net_end_hour = false;
  bool net_start_hour = false;
  bool network_wifi_only = false;
  bool ram_max_used_busy_pct = false;
  bool ram_max_used_idle_pct = false;
  bool run_if_user_active = false;
  bool run_gpu_if_user_active = false;
  bool run_on_batteries = false;
  bool start_hour = false;
  bool suspend_cpu_usage = false;
  bool suspend_if_no_recent_input = false;
  bool vm_max_used_pct = false;
  bool work_buf_additional_days = false;
  bool work_buf_min_days = false;

  void clear();
  bool any_set() const;
};

// Percentages kept as fractions (vm_max_used_frac, ram_max_used_*_frac) are
// written back multiplied by 100. Plain record, safe to copy.
struct GLOBAL_PREFS {
  double mod_time;
  double battery_charge_min_pct;
  double battery_max_temperature;
  bool confirm_before_connecting;
  double cpu_scheduling_period_minutes;
  HOUR_SCHEDULE run_hours;
  double cpu_usage_limit;  // percent of CPU time, 0 < value <= 100
  double daily_xfer_limit_mb;
  int daily_xfer_period_days;
  double disk_interval;
  double disk_max_used_gb;
  double disk_max_used_pct;
  double disk_min_free_gb;
  bool dont_verify_images;
  bool hangup_if_dialed;
  double idle_time_to_run;
  bool leave_apps_in_memory;
  double max_bytes_sec_down;  // 0 = unlimited
  double max_bytes_sec_up;    // 0 = unlimited
  int max_cpus;               // 0 = not set
  double max_ncpus_pct;
  HOUR_SCHEDULE net_hours;
  bool network_wifi_only;
  double ram_max_used_busy_frac;
  double ram_max_used_idle_frac;
  bool run_gpu_if_user_active;
  bool run_if_user_active;
  bool run_on_batteries;
  double suspend_cpu_usage;
  double suspend_if_no_recent_input;
  double vm_max_used_frac;
  double work_buf_additional_days;
  double work_buf_min_days;
  char source_project[kStringSize];
  char source_scheduler[kStringSize];
  bool host_specific;
  bool override_file_present;  // written, never read

  // Cleared, with override_file_present false.
  GLOBAL_PREFS();

  // The default of every preference and both schedules cleared; mod_time,
  // the source texts, host_specific and override_file_present stay.
  void set_defaults();
  // set_defaults plus mod_time 0, empty source texts, host_specific false.
  void clear();
  // The flags that are true after a parse only when their tag said so
  // become false; network_wifi_only becomes true.
  void reset_bools();

  // xml is positioned just after the global_preferences start tag. clear,
  // reset_bools, then parse_override. 0, or ERR_XML_PARSE when the input
  // is broken or ends before the end tag (values read so far stay).
  int parse(XML_READER& xml, const char* host_venue, bool& found_venue, PREFS_MASK& mask);
  // Reads tags into the record without clearing it. A venue element whose
  // name attribute equals host_venue resets the record to its defaults,
  // supplies the values and ends the read at its end tag; other venues are
  // ignored. Sets found_venue and the mask flags of the values stored.
  int parse_override(XML_READER& xml, const char* host_venue, bool& found_venue, PREFS_MASK& mask);
  // Reads one day_prefs element (xml just after its start tag) into the
  // day entries. ERR_XML_PARSE for a broken element or a day_of_week that
  // is missing or not 0 to 6 (nothing is stored then).
  int parse_day(XML_READER& xml);
  // Opens path for reading and parses it. ERR_FOPEN when it cannot be
  // opened.
  int parse_file(const char* path, const char* host_venue, bool& found_venue);

  // The whole element. Returns 0.
  int write(MIO_STREAM& out) const;
  // Only the flagged lines and the day entries, inside the element; nothing
  // at all when no flag is set. Returns 0.
  int write_subset(MIO_STREAM& out, const PREFS_MASK& mask) const;

 private:
  void write_day_entries(MIO_STREAM& out) const;
};

#endif  // CORVANE_RECORDS_GLOBAL_PREFS_H_
