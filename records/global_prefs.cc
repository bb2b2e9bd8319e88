// Computing preferences: defaults, the venue-aware reader with its value
// checks, and the full and subset writers.
#include "records/global_prefs.h"

#include <cstring>

#include "support/clock.h"
#include "support/error_codes.h"
#include "support/file_open.h"
#include "support/mio_stream.h"
#include "support/text_helpers.h"
#include "support/xml_line.h"
#include "support/xml_reader.h"

// Reads a preferences element into a record and writes the record back as XML. A PREFS_MASK
// travels beside the record: the reader flags the values it stored, and write_subset later prints
// just the flagged ones. parse empties the record first and then hands over to parse_override,
// which can also be called alone to lay a second element over values already held. A venue element
// that matches the host restarts both record and mask halfway through the read, so set_defaults
// and reset_bools serve the constructor path and the reader alike. Day entries go through
// parse_day and write_day_entries and have no flags.
void PREFS_MASK::clear() { *this = PREFS_MASK(); }

// Names each flag by hand, so a flag added to the struct must be added here too. Without that,
// write_subset would return early and write nothing when the new flag is the only one set.
bool PREFS_MASK::any_set() const {
  return battery_charge_min_pct || battery_max_temperature || confirm_before_connecting ||
         cpu_scheduling_period_minutes || cpu_usage_limit || daily_xfer_limit_mb ||
         daily_xfer_period_days || disk_interval || disk_max_used_gb || disk_max_used_pct ||
         disk_min_free_gb || dont_verify_images || end_hour || hangup_if_dialed ||
         idle_time_to_run || leave_apps_in_memory || max_bytes_sec_down || max_bytes_sec_up ||
         max_cpus || max_ncpus_pct || net_end_hour || net_start_hour || network_wifi_only ||
         ram_max_used_busy_pct || ram_max_used_idle_pct || run_if_user_active ||
         run_gpu_if_user_active || run_on_batteries || start_hour || suspend_cpu_usage ||
         suspend_if_no_recent_input || vm_max_used_pct || work_buf_additional_days ||
         work_buf_min_days;
}

GLOBAL_PREFS::GLOBAL_PREFS() {
  clear();
  // clear leaves this field alone, so the constructor has to give it its first value itself.
  override_file_present = false;
}

// Leaves mod_time, the source texts and host_specific untouched because parse_override calls this
// in the middle of a read, when a matching venue starts. Values of those fields read before the
// venue must survive that call.
void GLOBAL_PREFS::set_defaults() {
  battery_charge_min_pct = 90;
  battery_max_temperature = 40;
  confirm_before_connecting = true;
  cpu_scheduling_period_minutes = 60;
  // Drops the all-days window and the per-day entries together, so day entries read before a
  // matching venue do not outlive it.
  run_hours.clear();
  cpu_usage_limit = 100;
  daily_xfer_limit_mb = 0;
  daily_xfer_period_days = 0;
  disk_interval = 60;
  disk_max_used_gb = 0;
  disk_max_used_pct = 90;
  disk_min_free_gb = 0.1;
  dont_verify_images = false;
  hangup_if_dialed = false;
  idle_time_to_run = 3;
  leave_apps_in_memory = false;
  max_bytes_sec_down = 0;
  max_bytes_sec_up = 0;
  max_cpus = 0;
  max_ncpus_pct = 0;
  net_hours.clear();
  network_wifi_only = false;
  // Held as a fraction while the XML carries a percentage: 0.5 here is written as 50.000000, and
  // the reader divides by 100 on the way in.
  ram_max_used_busy_frac = 0.5;
  ram_max_used_idle_frac = 0.9;
  run_gpu_if_user_active = false;
  run_if_user_active = true;
  run_on_batteries = false;
  suspend_cpu_usage = 25;
  suspend_if_no_recent_input = 0;
  vm_max_used_frac = 0.75;
  work_buf_additional_days = 0.5;
  work_buf_min_days = 0.1;
}

// Does not touch override_file_present, so a record that is parsed again keeps the value its owner
// gave it.
void GLOBAL_PREFS::clear() {
  set_defaults();
  mod_time = 0;
  // Ends the string at its first byte, which is enough for the string readers and writers; the
  // rest of the buffer may still hold old text.
  source_project[0] = 0;
  source_scheduler[0] = 0;
  host_specific = false;
}

// Has to run after set_defaults, since it overrides some of the defaults. For example,
// run_if_user_active is true by default but ends up false when an element is parsed without that
// tag. run_gpu_if_user_active is not listed because its default is already false.
void GLOBAL_PREFS::reset_bools() {
  run_on_batteries = false;
  run_if_user_active = false;
  leave_apps_in_memory = false;
  confirm_before_connecting = false;
  hangup_if_dialed = false;
  dont_verify_images = false;
  network_wifi_only = true;
}

int GLOBAL_PREFS::parse(XML_READER& xml, const char* host_venue, bool& found_venue,
                        PREFS_MASK& mask) {
  // These two calls are what separates parse from parse_override: here nothing from an earlier
  // read remains, while a direct call to parse_override keeps every value whose tag is absent,
  // unless a matching venue resets the record.
  clear();
  reset_bools();
  return parse_override(xml, host_venue, found_venue, mask);
}

int GLOBAL_PREFS::parse_day(XML_READER& xml) {
  // An impossible day number stands for "no day_of_week seen", so the range check at the end
  // catches a missing tag as well as a bad one.
  int day = -1;
  // A window with just one end given gets 0 for the other. An entry with net_start_hour 8 and no
  // net_end_hour is stored as 8 to 0.
  double start = 0, end = 0, net_start = 0, net_end = 0;
  // Tell an hour that was given as 0 from one that was not given. An entry with only net hours
  // must leave the run schedule for that day unset, and the other way round.
  bool has_run = false, has_net = false;
  for (;;) {
    if (xml.get_tag()) return ERR_XML_PARSE;
    if (!xml.is_tag) continue;
    if (xml.match_tag("/day_prefs")) break;
    if (xml.parse_int("day_of_week", day)) continue;
    if (xml.parse_double("start_hour", start)) {
      has_run = true;
      continue;
    }
    if (xml.parse_double("end_hour", end)) {
      has_run = true;
      continue;
    }
    if (xml.parse_double("net_start_hour", net_start)) {
      has_net = true;
      continue;
    }
    if (xml.parse_double("net_end_hour", net_end)) {
      has_net = true;
      continue;
    }
    xml.skip_unexpected(true, "GLOBAL_PREFS::parse_day");
  }
  // Checked only after the end tag has been read, so a rejected entry is fully consumed and the
  // caller's loop carries on with the next tag. It also comes before both set_day calls, so a
  // negative number never reaches the cast to unsigned.
  if (day < 0 || day >= kDaysPerWeek) return ERR_XML_PARSE;
  if (has_run) run_hours.set_day(static_cast<unsigned>(day), start, end);
  if (has_net) net_hours.set_day(static_cast<unsigned>(day), net_start, net_end);
  return 0;
}

// Works through the element tag by tag, with two states: in_venue says a venue element is open,
// in_correct_venue says it is the host's. Tags outside venues count as general values and are used
// unless a matching venue follows. host_venue must not be null, since it goes straight to strcmp.
// An error return leaves the record and mask holding what was read up to that point.
int GLOBAL_PREFS::parse_override(XML_READER& xml, const char* host_venue, bool& found_venue,
                                 PREFS_MASK& mask) {
  char attr[kStringSize];
  char venue_name[kStringSize];
  bool in_venue = false;
  bool in_correct_venue = false;
  double d;
  int n;
  found_venue = false;
  mask.clear();
  for (;;) {
    // Emptied on each pass so that attribute text left by an earlier tag cannot be taken for this
    // tag's name.
    attr[0] = 0;
    if (xml.get_tag(attr, sizeof(attr))) return ERR_XML_PARSE;
    if (!xml.is_tag) continue;
    // Skips the start tag when it is still ahead, as it is for parse_file, which begins at the top
    // of the file.
    if (xml.match_tag("global_preferences")) continue;
    // Tested before the venue state, so the end of the whole element stops the read even while a
    // venue is still open.
    if (xml.match_tag("/global_preferences")) return 0;
    if (in_venue) {
      if (xml.match_tag("/venue")) {
        // Ends the read at once, so general values placed after the host's venue are not applied.
        // The reader is then left just behind the venue and not behind the whole element.
        if (in_correct_venue) return 0;
        in_venue = false;
        continue;
      }
      // Passes over the contents of another host's venue one tag at a time until its end tag
      // closes it.
      if (!in_correct_venue) continue;
    } else if (strstr(xml.tag_buf, "venue")) {
      parse_line_attr(attr, "name", venue_name, sizeof(venue_name));
      in_venue = true;
      if (!strcmp(venue_name, host_venue)) {
        // The host's own venue replaces whatever came before it.
        set_defaults();
        // Follows set_defaults for the same reason as in parse: the venue's yes/no tags must start
        // from the reset state and not from the defaults.
        reset_bools();
        // Flags set by general values before the venue no longer describe the record, which now
        // holds defaults in those places.
        mask.clear();
        in_correct_venue = true;
        found_venue = true;
      } else {
        in_correct_venue = false;
      }
      continue;
    }

    if (xml.parse_str("source_project", source_project, sizeof(source_project))) continue;
    if (xml.parse_str("source_scheduler", source_scheduler, sizeof(source_scheduler))) continue;
    if (xml.parse_double("mod_time", d)) {
      double now = wall_time();
      // A time ahead of the local clock is lowered to the present. With the clock at 1700000000, a
      // value of 1800000000 is stored as 1700000000, while 1600000000.5 is kept as it is.
      mod_time = d > now ? now : d;
      continue;
    }
    if (xml.parse_double("battery_charge_min_pct", battery_charge_min_pct)) {
      mask.battery_charge_min_pct = true;
      continue;
    }
    if (xml.parse_double("battery_max_temperature", battery_max_temperature)) {
      mask.battery_max_temperature = true;
      continue;
    }
    if (xml.parse_bool("run_on_batteries", run_on_batteries)) {
      mask.run_on_batteries = true;
      continue;
    }
    if (xml.parse_bool("run_if_user_active", run_if_user_active)) {
      mask.run_if_user_active = true;
      continue;
    }
    if (xml.parse_bool("run_gpu_if_user_active", run_gpu_if_user_active)) {
      mask.run_gpu_if_user_active = true;
      continue;
    }
    if (xml.parse_double("idle_time_to_run", idle_time_to_run)) {
      mask.idle_time_to_run = true;
      continue;
    }
    if (xml.parse_double("suspend_if_no_recent_input", suspend_if_no_recent_input)) {
      mask.suspend_if_no_recent_input = true;
      continue;
    }
    if (xml.parse_double("suspend_cpu_usage", suspend_cpu_usage)) {
      mask.suspend_cpu_usage = true;
      continue;
    }
    // Outside a day_prefs element the hour tags set the window for all days. The same tag names
    // inside day_prefs are taken by parse_day and never get here.
    if (xml.parse_double("start_hour", run_hours.start_hour)) {
      mask.start_hour = true;
      continue;
    }
    if (xml.parse_double("end_hour", run_hours.end_hour)) {
      mask.end_hour = true;
      continue;
    }
    if (xml.parse_double("net_start_hour", net_hours.start_hour)) {
      mask.net_start_hour = true;
      continue;
    }
    if (xml.parse_double("net_end_hour", net_hours.end_hour)) {
      mask.net_end_hour = true;
      continue;
    }
    if (xml.match_tag("day_prefs")) {
      // A bad day entry is dropped; the rest of the element still counts.
      parse_day(xml);
      continue;
    }
    if (xml.parse_bool("leave_apps_in_memory", leave_apps_in_memory)) {
      mask.leave_apps_in_memory = true;
      continue;
    }
    if (xml.parse_bool("confirm_before_connecting", confirm_before_connecting)) {
      mask.confirm_before_connecting = true;
      continue;
    }
    if (xml.parse_bool("hangup_if_dialed", hangup_if_dialed)) {
      mask.hangup_if_dialed = true;
      continue;
    }
    if (xml.parse_bool("dont_verify_images", dont_verify_images)) {
      mask.dont_verify_images = true;
      continue;
    }
    if (xml.parse_double("work_buf_min_days", work_buf_min_days)) {
      // A negative value is corrected and still flagged, so write_subset will print the corrected
      // 0. The transfer limits and cpu_usage_limit further down instead drop a bad value and leave
      // the flag unset.
      if (work_buf_min_days < 0) work_buf_min_days = 0;
      mask.work_buf_min_days = true;
      continue;
    }
    if (xml.parse_double("work_buf_additional_days", work_buf_additional_days)) {
      if (work_buf_additional_days < 0) work_buf_additional_days = 0;
      mask.work_buf_additional_days = true;
      continue;
    }
    if (xml.parse_double("max_ncpus_pct", max_ncpus_pct)) {
      if (max_ncpus_pct < 0) max_ncpus_pct = 0;
      if (max_ncpus_pct > 100) max_ncpus_pct = 100;
      mask.max_ncpus_pct = true;
      continue;
    }
    if (xml.parse_int("max_cpus", max_cpus)) {
      if (max_cpus < 0) max_cpus = 0;
      mask.max_cpus = true;
      continue;
    }
    if (xml.parse_double("disk_interval", disk_interval)) {
      if (disk_interval < 0) disk_interval = 0;
      mask.disk_interval = true;
      continue;
    }
    if (xml.parse_double("cpu_scheduling_period_minutes", cpu_scheduling_period_minutes)) {
      // Zero, negative and tiny periods are replaced by the default instead of being raised to the
      // bound: 0.00001 becomes 60, not 0.0001.
      if (cpu_scheduling_period_minutes < 0.0001) cpu_scheduling_period_minutes = 60;
      mask.cpu_scheduling_period_minutes = true;
      continue;
    }
    if (xml.parse_double("disk_max_used_gb", disk_max_used_gb)) {
      mask.disk_max_used_gb = true;
      continue;
    }
    if (xml.parse_double("disk_max_used_pct", disk_max_used_pct)) {
      mask.disk_max_used_pct = true;
      continue;
    }
    if (xml.parse_double("disk_min_free_gb", disk_min_free_gb)) {
      mask.disk_min_free_gb = true;
      continue;
    }
    // Read into a local because the field holds a fraction: 80 is stored as 0.8. A 0 stays 0 here,
    // unlike in the two RAM limits below.
    if (xml.parse_double("vm_max_used_pct", d)) {
      vm_max_used_frac = d / 100;
      mask.vm_max_used_pct = true;
      continue;
    }
    if (xml.parse_double("ram_max_used_busy_pct", d)) {
      // A RAM limit of 0 is read as 100 percent, so the stored fraction is 1.0 and the writers
      // print 100.000000 where the input had 0.
      if (d == 0) d = 100;
      ram_max_used_busy_frac = d / 100;
      mask.ram_max_used_busy_pct = true;
      continue;
    }
    if (xml.parse_double("ram_max_used_idle_pct", d)) {
      if (d == 0) d = 100;
      ram_max_used_idle_frac = d / 100;
      mask.ram_max_used_idle_pct = true;
      continue;
    }
    if (xml.parse_double("max_bytes_sec_up", max_bytes_sec_up)) {
      if (max_bytes_sec_up < 0) max_bytes_sec_up = 0;
      mask.max_bytes_sec_up = true;
      continue;
    }
    if (xml.parse_double("max_bytes_sec_down", max_bytes_sec_down)) {
      if (max_bytes_sec_down < 0) max_bytes_sec_down = 0;
      mask.max_bytes_sec_down = true;
      continue;
    }
    if (xml.parse_double("cpu_usage_limit", d)) {
      // The value is tested in a local first, so an out-of-range number changes neither field nor
      // flag. An input of 150 or 0 leaves whatever limit was there, for example the default 100.
      if (d > 0 && d <= 100) {
        cpu_usage_limit = d;
        mask.cpu_usage_limit = true;
      }
      continue;
    }
    if (xml.parse_double("daily_xfer_limit_mb", d)) {
      // Zero is accepted and flagged; a negative number leaves both the earlier limit and its flag
      // alone.
      if (d >= 0) {
        daily_xfer_limit_mb = d;
        mask.daily_xfer_limit_mb = true;
      }
      continue;
    }
    if (xml.parse_int("daily_xfer_period_days", n)) {
      if (n >= 0) {
        daily_xfer_period_days = n;
        mask.daily_xfer_period_days = true;
      }
      continue;
    }
    if (xml.parse_bool("network_wifi_only", network_wifi_only)) {
      mask.network_wifi_only = true;
      continue;
    }
    if (xml.parse_bool("host_specific", host_specific)) continue;
    // Reached by any tag that no branch took. The unknown element is skipped together with its
    // children, so a known tag nested in it is not read as a preference.
    xml.skip_unexpected(false, "GLOBAL_PREFS::parse_override");
  }
}

// found_venue keeps the caller's value when the file cannot be opened, because it is first set
// inside parse_override. The mask is local and dropped, so callers that need the flags have to use
// parse.
int GLOBAL_PREFS::parse_file(const char* path, const char* host_venue, bool& found_venue) {
  FILE* f = open_file_retrying(path, "r");
  if (!f) return ERR_FOPEN;
  MIO_STREAM in;
  in.init_file(f);
  XML_READER xml(&in);
  PREFS_MASK mask;
  int retval = parse(xml, host_venue, found_venue, mask);
  // Closed on success and on a parse error alike; the stream and the reader are not used after
  // this.
  fclose(f);
  return retval;
}

namespace {

// Six decimals are written, so 0.1 comes out as 0.100000 and finer digits are lost when the text
// is read back.
void put_double(MIO_STREAM& out, const char* tag, double value) {
  out.printf("   <%s>%f</%s>\n", tag, value, tag);
}

// Also used for the bool fields, which convert to 0 or 1, so a false flag is written out
// explicitly. The reader depends on this: a missing network_wifi_only would be read as true.
void put_int(MIO_STREAM& out, const char* tag, int value) {
  out.printf("   <%s>%d</%s>\n", tag, value, tag);
}

}  // namespace

// Goes through the days in order from 0 and prints only the windows that are present, so that
// parse_day rebuilds the same entries. Hours carry two decimals: 17.25 is kept exactly, 8 is
// written as 8.00.
void GLOBAL_PREFS::write_day_entries(MIO_STREAM& out) const {
  for (int i = 0; i < kDaysPerWeek; i++) {
    const HOUR_SPAN& run = run_hours.days[i];
    const HOUR_SPAN& net = net_hours.days[i];
    if (!run.present && !net.present) continue;
    out.printf("   <day_prefs>\n      <day_of_week>%d</day_of_week>\n", i);
    if (run.present) {
      out.printf("      <start_hour>%.02f</start_hour>\n      <end_hour>%.02f</end_hour>\n",
                 run.start_hour, run.end_hour);
    }
    if (net.present) {
      out.printf(
          "      <net_start_hour>%.02f</net_start_hour>\n      "
          "<net_end_hour>%.02f</net_end_hour>\n",
          net.start_hour, net.end_hour);
    }
    out.printf("   </day_prefs>\n");
  }
}

// Prints the values in a fixed order that the tests compare as exact text. source_scheduler and
// host_specific are read by the parser but not printed here.
int GLOBAL_PREFS::write(MIO_STREAM& out) const {
  out.printf("<global_preferences>\n   <source_project>%s</source_project>\n", source_project);
  put_double(out, "mod_time", mod_time);
  put_double(out, "battery_charge_min_pct", battery_charge_min_pct);
  put_double(out, "battery_max_temperature", battery_max_temperature);
  put_int(out, "run_on_batteries", run_on_batteries);
  put_int(out, "run_if_user_active", run_if_user_active);
  put_int(out, "run_gpu_if_user_active", run_gpu_if_user_active);
  put_double(out, "suspend_if_no_recent_input", suspend_if_no_recent_input);
  put_double(out, "suspend_cpu_usage", suspend_cpu_usage);
  put_double(out, "start_hour", run_hours.start_hour);
  put_double(out, "end_hour", run_hours.end_hour);
  put_double(out, "net_start_hour", net_hours.start_hour);
  put_double(out, "net_end_hour", net_hours.end_hour);
  put_int(out, "leave_apps_in_memory", leave_apps_in_memory);
  put_int(out, "confirm_before_connecting", confirm_before_connecting);
  put_int(out, "hangup_if_dialed", hangup_if_dialed);
  put_int(out, "dont_verify_images", dont_verify_images);
  put_double(out, "work_buf_min_days", work_buf_min_days);
  put_double(out, "work_buf_additional_days", work_buf_additional_days);
  put_double(out, "max_ncpus_pct", max_ncpus_pct);
  put_double(out, "cpu_scheduling_period_minutes", cpu_scheduling_period_minutes);
  put_double(out, "disk_interval", disk_interval);
  put_double(out, "disk_max_used_gb", disk_max_used_gb);
  put_double(out, "disk_max_used_pct", disk_max_used_pct);
  put_double(out, "disk_min_free_gb", disk_min_free_gb);
  // Turns the fraction back into the percentage that the tag carries: 0.75 gives 75.000000.
  put_double(out, "vm_max_used_pct", vm_max_used_frac * 100);
  put_double(out, "ram_max_used_busy_pct", ram_max_used_busy_frac * 100);
  put_double(out, "ram_max_used_idle_pct", ram_max_used_idle_frac * 100);
  put_double(out, "idle_time_to_run", idle_time_to_run);
  put_double(out, "max_bytes_sec_up", max_bytes_sec_up);
  put_double(out, "max_bytes_sec_down", max_bytes_sec_down);
  put_double(out, "cpu_usage_limit", cpu_usage_limit);
  put_double(out, "daily_xfer_limit_mb", daily_xfer_limit_mb);
  put_int(out, "daily_xfer_period_days", daily_xfer_period_days);
  put_int(out, "override_file_present", override_file_present);
  put_int(out, "network_wifi_only", network_wifi_only);
  // Left out when 0, which means not set. Reading the text back through parse gives 0 again,
  // because clear put it there.
  if (max_cpus) put_int(out, "max_cpus", max_cpus);
  write_day_entries(out);
  out.printf("</global_preferences>\n");
  return 0;
}

// The flags decide which lines appear, not the values, so a flagged value equal to its default is
// still printed. With the mask from parse_override, this gives back just the preferences that
// element supplied.
int GLOBAL_PREFS::write_subset(MIO_STREAM& out, const PREFS_MASK& mask) const {
  if (!mask.any_set()) return 0;
  out.printf("<global_preferences>\n");
  if (mask.run_on_batteries) put_int(out, "run_on_batteries", run_on_batteries);
  if (mask.run_if_user_active) put_int(out, "run_if_user_active", run_if_user_active);
  if (mask.run_gpu_if_user_active) {
    put_int(out, "run_gpu_if_user_active", run_gpu_if_user_active);
  }
  if (mask.idle_time_to_run) put_double(out, "idle_time_to_run", idle_time_to_run);
  if (mask.suspend_if_no_recent_input) {
    put_double(out, "suspend_if_no_recent_input", suspend_if_no_recent_input);
  }
  if (mask.suspend_cpu_usage) put_double(out, "suspend_cpu_usage", suspend_cpu_usage);
  if (mask.start_hour) put_double(out, "start_hour", run_hours.start_hour);
  if (mask.end_hour) put_double(out, "end_hour", run_hours.end_hour);
  if (mask.net_start_hour) put_double(out, "net_start_hour", net_hours.start_hour);
  if (mask.net_end_hour) put_double(out, "net_end_hour", net_hours.end_hour);
  if (mask.leave_apps_in_memory) put_int(out, "leave_apps_in_memory", leave_apps_in_memory);
  if (mask.battery_charge_min_pct) {
    put_double(out, "battery_charge_min_pct", battery_charge_min_pct);
  }
  if (mask.battery_max_temperature) {
    put_double(out, "battery_max_temperature", battery_max_temperature);
  }
  if (mask.confirm_before_connecting) {
    put_int(out, "confirm_before_connecting", confirm_before_connecting);
  }
  if (mask.hangup_if_dialed) put_int(out, "hangup_if_dialed", hangup_if_dialed);
  if (mask.dont_verify_images) put_int(out, "dont_verify_images", dont_verify_images);
  if (mask.work_buf_min_days) put_double(out, "work_buf_min_days", work_buf_min_days);
  if (mask.work_buf_additional_days) {
    put_double(out, "work_buf_additional_days", work_buf_additional_days);
  }
  if (mask.max_ncpus_pct) put_double(out, "max_ncpus_pct", max_ncpus_pct);
  // Unlike write, this prints a 0, because the flag shows that the value was given on purpose.
  if (mask.max_cpus) put_int(out, "max_cpus", max_cpus);
  if (mask.cpu_scheduling_period_minutes) {
    put_double(out, "cpu_scheduling_period_minutes", cpu_scheduling_period_minutes);
  }
  if (mask.disk_interval) put_double(out, "disk_interval", disk_interval);
  if (mask.disk_max_used_gb) put_double(out, "disk_max_used_gb", disk_max_used_gb);
  if (mask.disk_max_used_pct) put_double(out, "disk_max_used_pct", disk_max_used_pct);
  if (mask.disk_min_free_gb) put_double(out, "disk_min_free_gb", disk_min_free_gb);
  if (mask.vm_max_used_pct) put_double(out, "vm_max_used_pct", vm_max_used_frac * 100);
  if (mask.ram_max_used_busy_pct) {
    put_double(out, "ram_max_used_busy_pct", ram_max_used_busy_frac * 100);
  }
  if (mask.ram_max_used_idle_pct) {
    put_double(out, "ram_max_used_idle_pct", ram_max_used_idle_frac * 100);
  }
  if (mask.max_bytes_sec_up) put_double(out, "max_bytes_sec_up", max_bytes_sec_up);
  if (mask.max_bytes_sec_down) put_double(out, "max_bytes_sec_down", max_bytes_sec_down);
  if (mask.cpu_usage_limit) put_double(out, "cpu_usage_limit", cpu_usage_limit);
  if (mask.daily_xfer_limit_mb) put_double(out, "daily_xfer_limit_mb", daily_xfer_limit_mb);
  if (mask.daily_xfer_period_days) {
    put_int(out, "daily_xfer_period_days", daily_xfer_period_days);
  }
  if (mask.network_wifi_only) put_int(out, "network_wifi_only", network_wifi_only);
  // Day entries have no flag, so they come along with any flagged value but cannot cause an
  // element to be written by themselves.
  write_day_entries(out);
  out.printf("</global_preferences>\n");
  return 0;
}
