// Computing preferences: defaults, value checks, venues, day entries and
// the exact text of both writers.
#include "records/global_prefs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "support/error_codes.h"
#include "support/mio_stream.h"
#include "support/xml_reader.h"
#include "testlib/fake_clock.h"
#include "testlib/temp_dir.h"
#include "testlib/xml_test_io.h"

namespace {

// What a record with every default writes.
const char kDefaultsText[] =
    "<global_preferences>\n"
    "   <source_project></source_project>\n"
    "   <mod_time>0.000000</mod_time>\n"
    "   <battery_charge_min_pct>90.000000</battery_charge_min_pct>\n"
    "   <battery_max_temperature>40.000000</battery_max_temperature>\n"
    "   <run_on_batteries>0</run_on_batteries>\n"
    "   <run_if_user_active>1</run_if_user_active>\n"
    "   <run_gpu_if_user_active>0</run_gpu_if_user_active>\n"
    "   <suspend_if_no_recent_input>0.000000</suspend_if_no_recent_input>\n"
    "   <suspend_cpu_usage>25.000000</suspend_cpu_usage>\n"
    "   <start_hour>0.000000</start_hour>\n"
    "   <end_hour>0.000000</end_hour>\n"
    "   <net_start_hour>0.000000</net_start_hour>\n"
    "   <net_end_hour>0.000000</net_end_hour>\n"
    "   <leave_apps_in_memory>0</leave_apps_in_memory>\n"
    "   <confirm_before_connecting>1</confirm_before_connecting>\n"
    "   <hangup_if_dialed>0</hangup_if_dialed>\n"
    "   <dont_verify_images>0</dont_verify_images>\n"
    "   <work_buf_min_days>0.100000</work_buf_min_days>\n"
    "   <work_buf_additional_days>0.500000</work_buf_additional_days>\n"
    "   <max_ncpus_pct>0.000000</max_ncpus_pct>\n"
    "   <cpu_scheduling_period_minutes>60.000000</cpu_scheduling_period_minutes>\n"
    "   <disk_interval>60.000000</disk_interval>\n"
    "   <disk_max_used_gb>0.000000</disk_max_used_gb>\n"
    "   <disk_max_used_pct>90.000000</disk_max_used_pct>\n"
    "   <disk_min_free_gb>0.100000</disk_min_free_gb>\n"
    "   <vm_max_used_pct>75.000000</vm_max_used_pct>\n"
    "   <ram_max_used_busy_pct>50.000000</ram_max_used_busy_pct>\n"
    "   <ram_max_used_idle_pct>90.000000</ram_max_used_idle_pct>\n"
    "   <idle_time_to_run>3.000000</idle_time_to_run>\n"
    "   <max_bytes_sec_up>0.000000</max_bytes_sec_up>\n"
    "   <max_bytes_sec_down>0.000000</max_bytes_sec_down>\n"
    "   <cpu_usage_limit>100.000000</cpu_usage_limit>\n"
    "   <daily_xfer_limit_mb>0.000000</daily_xfer_limit_mb>\n"
    "   <daily_xfer_period_days>0</daily_xfer_period_days>\n"
    "   <override_file_present>0</override_file_present>\n"
    "   <network_wifi_only>0</network_wifi_only>\n"
    "</global_preferences>\n";

// Everything one parse produces, returned by value so that a test can check the result code,
// venue, flags and record side by side.
struct PARSED {
  // Starts as a value that is not success, so a test whose input never reached the parser fails
  // its check for 0.
  int retval = 1;
  bool found_venue = false;
  PREFS_MASK mask;
  GLOBAL_PREFS prefs;
};

// Parses a whole global_preferences element.
PARSED parse_text(const std::string& text, const char* venue = "") {
  PARSED p;
  XML_INPUT in(text);
  // parse expects the reader to stand just after the start tag. If that tag is not found, the
  // result goes back with retval still 1.
  if (!in.open("global_preferences")) return p;
  p.retval = p.prefs.parse(in.reader, venue, p.found_venue, p.mask);
  return p;
}

// Wraps the given lines in the outer element, so tests list only the preferences. Tests for
// cut-off input call parse_text instead, because the end tag added here would complete their text.
PARSED parse_body(const std::string& body, const char* venue = "") {
  return parse_text("<global_preferences>\n" + body + "</global_preferences>\n", venue);
}

// The return value of write is not checked, since the tests compare the captured text.
std::string written(const GLOBAL_PREFS& p) {
  return capture_mio([&](MIO_STREAM& out) { p.write(out); });
}

std::string written_subset(const GLOBAL_PREFS& p, const PREFS_MASK& m) {
  return capture_mio([&](MIO_STREAM& out) { p.write_subset(out, m); });
}

// Fixes the time for every test, because parse_override compares mod_time with the clock. With
// real time, the result for a future date would depend on when the test runs.
class GlobalPrefsTest : public ::testing::Test {
 protected:
  FAKE_CLOCK clock_{1700000000.0};
  // Declared after clock_ because it takes that member's address. Members are destroyed in reverse
  // order, so this one goes first and never outlives the clock it points to.
  SCOPED_CLOCK scoped_{&clock_};
};

// Uses a constructed record and no parse, so run_if_user_active is written as 1 here. After
// parsing an empty element it would be 0, because of reset_bools.
TEST_F(GlobalPrefsTest, NewRecordWritesTheDefaults) {
  GLOBAL_PREFS p;
  EXPECT_EQ(kDefaultsText, written(p));
}

// Covers the split between the two resets: set_defaults must keep the fields that identify a
// record, because the reader calls it when a venue matches, while clear empties them.
TEST_F(GlobalPrefsTest, SetDefaultsKeepsIdentityFieldsAndClearEmptiesThem) {
  GLOBAL_PREFS p;
  p.mod_time = 5;
  snprintf(p.source_project, sizeof(p.source_project), "http://proj.example/");
  p.host_specific = true;
  p.override_file_present = true;
  // This value and the day entry below are ordinary preferences, set so that the test can see
  // set_defaults replace them while the identity fields stay.
  p.cpu_usage_limit = 10;
  p.run_hours.set_day(3, 1, 2);
  p.set_defaults();
  EXPECT_EQ(5, p.mod_time);
  EXPECT_STREQ("http://proj.example/", p.source_project);
  EXPECT_TRUE(p.host_specific);
  EXPECT_TRUE(p.override_file_present);
  EXPECT_EQ(100, p.cpu_usage_limit);
  EXPECT_FALSE(p.run_hours.days[3].present);
  p.clear();
  EXPECT_EQ(0, p.mod_time);
  EXPECT_STREQ("", p.source_project);
  EXPECT_FALSE(p.host_specific);
  // Still true after clear as well; only the constructor sets this field to false.
  EXPECT_TRUE(p.override_file_present);
}

// Each row gives a body and a check of the value together with its flag. The flag matters as much
// as the value, since it shows whether a bad input was corrected and kept or dropped altogether.
TEST_F(GlobalPrefsTest, ValueChecks) {
  using CHECK = std::function<void(const GLOBAL_PREFS&, const PREFS_MASK&)>;
  // The check is a function and not an expected number, because the rows look at different fields
  // and some look at several.
  struct Row {
    const char* name;
    const char* body;
    CHECK check;
  } rows[] = {
      {"cpu_usage_limit absent stays 100", "",
       [](const GLOBAL_PREFS& p, const PREFS_MASK& m) {
         EXPECT_EQ(100, p.cpu_usage_limit);
         EXPECT_FALSE(m.cpu_usage_limit);
       }},
      {"cpu_usage_limit 0 ignored", "<cpu_usage_limit>0</cpu_usage_limit>\n",
       [](const GLOBAL_PREFS& p, const PREFS_MASK& m) {
         EXPECT_EQ(100, p.cpu_usage_limit);
         // The flag is what shows that the 0 was ignored: the value alone would also be 100 if the
         // tag had been replaced by the default.
         EXPECT_FALSE(m.cpu_usage_limit);
       }},
      {"cpu_usage_limit 150 ignored", "<cpu_usage_limit>150</cpu_usage_limit>\n",
       [](const GLOBAL_PREFS& p, const PREFS_MASK& m) {
         // Dropped and not lowered to the limit. The stored number would be the same either way,
         // so the flag check that follows settles which one happened.
         EXPECT_EQ(100, p.cpu_usage_limit);
         EXPECT_FALSE(m.cpu_usage_limit);
       }},
      {"cpu_usage_limit 50 stored", "<cpu_usage_limit>50</cpu_usage_limit>\n",
       [](const GLOBAL_PREFS& p, const PREFS_MASK& m) {
         EXPECT_EQ(50, p.cpu_usage_limit);
         EXPECT_TRUE(m.cpu_usage_limit);
         EXPECT_TRUE(m.any_set());
       }},
      {"cpu_usage_limit 100 stored", "<cpu_usage_limit>100</cpu_usage_limit>\n",
       [](const GLOBAL_PREFS& p, const PREFS_MASK& m) {
         // The upper bound is included. The value equals the default, so only the flag proves that
         // it was read.
         EXPECT_EQ(100, p.cpu_usage_limit);
         EXPECT_TRUE(m.cpu_usage_limit);
       }},
      {"ram busy 0 reads as 100", "<ram_max_used_busy_pct>0</ram_max_used_busy_pct>\n",
       [](const GLOBAL_PREFS& p, const PREFS_MASK& m) {
         // 0 becomes 100 and is then divided by 100, which gives exactly 1.0, so a plain equality
         // check is enough.
         EXPECT_EQ(1.0, p.ram_max_used_busy_frac);
         EXPECT_TRUE(m.ram_max_used_busy_pct);
       }},
      {"ram idle 0 reads as 100", "<ram_max_used_idle_pct>0</ram_max_used_idle_pct>\n",
       [](const GLOBAL_PREFS& p, const PREFS_MASK&) { EXPECT_EQ(1.0, p.ram_max_used_idle_frac); }},
      {"vm pct kept as fraction", "<vm_max_used_pct>80</vm_max_used_pct>\n",
       [](const GLOBAL_PREFS& p, const PREFS_MASK& m) {
         // 80 / 100 has no exact binary form, hence the comparison that allows for rounding.
         EXPECT_DOUBLE_EQ(0.8, p.vm_max_used_frac);
         EXPECT_TRUE(m.vm_max_used_pct);
       }},
      {"negative work buffers become 0",
       "<work_buf_min_days>-1</work_buf_min_days>\n"
       "<work_buf_additional_days>-2</work_buf_additional_days>\n",
       [](const GLOBAL_PREFS& p, const PREFS_MASK& m) {
         EXPECT_EQ(0, p.work_buf_min_days);
         EXPECT_EQ(0, p.work_buf_additional_days);
         // Corrected values count as supplied, so both flags are set although the inputs were
         // negative.
         EXPECT_TRUE(m.work_buf_min_days && m.work_buf_additional_days);
       }},
      {"max_ncpus_pct above 100", "<max_ncpus_pct>150</max_ncpus_pct>\n",
       [](const GLOBAL_PREFS& p, const PREFS_MASK&) { EXPECT_EQ(100, p.max_ncpus_pct); }},
      {"max_ncpus_pct negative", "<max_ncpus_pct>-5</max_ncpus_pct>\n",
       [](const GLOBAL_PREFS& p, const PREFS_MASK&) { EXPECT_EQ(0, p.max_ncpus_pct); }},
      {"max_cpus negative", "<max_cpus>-2</max_cpus>\n",
       [](const GLOBAL_PREFS& p, const PREFS_MASK& m) {
         // 0 is also the default, so the flag in the next check is what shows that -2 was read and
         // corrected.
         EXPECT_EQ(0, p.max_cpus);
         EXPECT_TRUE(m.max_cpus);
       }},
      {"disk_interval negative", "<disk_interval>-1</disk_interval>\n",
       [](const GLOBAL_PREFS& p, const PREFS_MASK&) { EXPECT_EQ(0, p.disk_interval); }},
      {"tiny scheduling period",
       "<cpu_scheduling_period_minutes>0.00001</cpu_scheduling_period_minutes>\n",
       [](const GLOBAL_PREFS& p, const PREFS_MASK& m) {
         // 0.00001 lies under the 0.0001 bound and is replaced by the default of 60.
         EXPECT_EQ(60, p.cpu_scheduling_period_minutes);
         EXPECT_TRUE(m.cpu_scheduling_period_minutes);
       }},
      {"negative bandwidth",
       "<max_bytes_sec_up>-5</max_bytes_sec_up>\n<max_bytes_sec_down>-1</max_bytes_sec_down>\n",
       [](const GLOBAL_PREFS& p, const PREFS_MASK& m) {
         // Negative rates turn into 0, which means unlimited.
         EXPECT_EQ(0, p.max_bytes_sec_up);
         EXPECT_EQ(0, p.max_bytes_sec_down);
         EXPECT_TRUE(m.max_bytes_sec_up && m.max_bytes_sec_down);
       }},
      {"bandwidth stored", "<max_bytes_sec_down>250000</max_bytes_sec_down>\n",
       [](const GLOBAL_PREFS& p, const PREFS_MASK&) { EXPECT_EQ(250000, p.max_bytes_sec_down); }},
      {"negative transfer limits ignored",
       "<daily_xfer_limit_mb>-1</daily_xfer_limit_mb>\n"
       "<daily_xfer_period_days>-3</daily_xfer_period_days>\n",
       [](const GLOBAL_PREFS& p, const PREFS_MASK& m) {
         EXPECT_EQ(0, p.daily_xfer_limit_mb);
         EXPECT_EQ(0, p.daily_xfer_period_days);
         // Neither flag may be set. This is where these two differ from the bandwidth limits
         // above, whose negative values are corrected and flagged.
         EXPECT_FALSE(m.daily_xfer_limit_mb || m.daily_xfer_period_days);
       }},
      {"transfer limits stored",
       "<daily_xfer_limit_mb>0</daily_xfer_limit_mb>\n"
       "<daily_xfer_period_days>7</daily_xfer_period_days>\n",
       [](const GLOBAL_PREFS& p, const PREFS_MASK& m) {
         EXPECT_EQ(7, p.daily_xfer_period_days);
         // A daily limit of 0 is a valid input, and its flag is the only sign that it was stored,
         // because the default is 0 as well.
         EXPECT_TRUE(m.daily_xfer_limit_mb && m.daily_xfer_period_days);
       }},
      {"wifi only true without its tag", "",
       [](const GLOBAL_PREFS& p, const PREFS_MASK& m) {
         // The default is false, but reset_bools turns it to true before the read, so an element
         // without the tag gives true with no flag.
         EXPECT_TRUE(p.network_wifi_only);
         EXPECT_FALSE(m.network_wifi_only);
         EXPECT_FALSE(m.any_set());
       }},
      {"wifi only false when its tag says 0", "<network_wifi_only>0</network_wifi_only>\n",
       [](const GLOBAL_PREFS& p, const PREFS_MASK& m) {
         // An explicit 0 has to win over the true that reset_bools put there.
         EXPECT_FALSE(p.network_wifi_only);
         EXPECT_TRUE(m.network_wifi_only);
       }},
      {"reset bools are false without their tags", "",
       [](const GLOBAL_PREFS& p, const PREFS_MASK&) {
         // Two of these three, run_if_user_active and confirm_before_connecting, are true by
         // default, so they show that reset_bools ran after set_defaults.
         EXPECT_FALSE(p.run_if_user_active);
         EXPECT_FALSE(p.confirm_before_connecting);
         EXPECT_FALSE(p.run_on_batteries);
       }},
      {"empty-element bools read true", "<run_if_user_active/>\n<leave_apps_in_memory/>\n",
       [](const GLOBAL_PREFS& p, const PREFS_MASK& m) {
         EXPECT_TRUE(p.run_if_user_active);
         EXPECT_TRUE(p.leave_apps_in_memory);
         EXPECT_TRUE(m.run_if_user_active && m.leave_apps_in_memory);
       }},
      {"hours go to the all-days windows",
       "<start_hour>8</start_hour>\n<end_hour>17.5</end_hour>\n"
       "<net_start_hour>1</net_start_hour>\n<net_end_hour>6</net_end_hour>\n",
       [](const GLOBAL_PREFS& p, const PREFS_MASK& m) {
         // Hour tags outside day_prefs fill the window for all days and set flags, while hours
         // inside a day entry do neither.
         EXPECT_EQ(8, p.run_hours.start_hour);
         EXPECT_EQ(17.5, p.run_hours.end_hour);
         EXPECT_EQ(1, p.net_hours.start_hour);
         EXPECT_EQ(6, p.net_hours.end_hour);
         EXPECT_TRUE(m.start_hour && m.end_hour && m.net_start_hour && m.net_end_hour);
       }},
      {"source texts and host_specific carry no flag",
       "<source_project>http://a.example/</source_project>\n"
       "<source_scheduler>http://a.example/cgi</source_scheduler>\n"
       "<host_specific>1</host_specific>\n",
       [](const GLOBAL_PREFS& p, const PREFS_MASK& m) {
         EXPECT_STREQ("http://a.example/", p.source_project);
         EXPECT_STREQ("http://a.example/cgi", p.source_scheduler);
         EXPECT_TRUE(p.host_specific);
         // These tags were read, yet a mask from such an element makes write_subset print nothing.
         EXPECT_FALSE(m.any_set());
       }},
      {"unknown element skipped with its children",
       "<future_pref><cpu_usage_limit>20</cpu_usage_limit></future_pref>\n"
       "<idle_time_to_run>7</idle_time_to_run>\n",
       [](const GLOBAL_PREFS& p, const PREFS_MASK& m) {
         // The nested limit of 20 must not leak out of the unknown element. The idle time that
         // follows it shows that reading resumed right after the end tag.
         EXPECT_EQ(100, p.cpu_usage_limit);
         EXPECT_FALSE(m.cpu_usage_limit);
         EXPECT_EQ(7, p.idle_time_to_run);
       }},
      {"bad number leaves the value", "<suspend_cpu_usage>lots</suspend_cpu_usage>\n",
       [](const GLOBAL_PREFS& p, const PREFS_MASK& m) {
         // The text is not a number, so the default of 25 stays, no flag is set and the parse as a
         // whole still succeeds.
         EXPECT_EQ(25, p.suspend_cpu_usage);
         EXPECT_FALSE(m.suspend_cpu_usage);
       }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row gets a fresh record and mask, so no row depends on the ones before it.
    PARSED p = parse_body(r.body);
    // Holds for every row: bad values and unknown tags are dealt with one by one and never fail
    // the whole element.
    ASSERT_EQ(0, p.retval);
    EXPECT_FALSE(p.found_venue);
    r.check(p.prefs, p.mask);
  }
}

// The fixture's clock stands at 1700000000. The first time lies ahead of it and is cut to that
// value; the second lies behind it and keeps its fraction.
TEST_F(GlobalPrefsTest, ModTimeInTheFutureIsLoweredToNow) {
  PARSED p = parse_body("<mod_time>1800000000</mod_time>\n");
  ASSERT_EQ(0, p.retval);
  EXPECT_EQ(1700000000.0, p.prefs.mod_time);
  p = parse_body("<mod_time>1600000000.5</mod_time>\n");
  EXPECT_EQ(1600000000.5, p.prefs.mod_time);
}

// The general values come before the venue and one more comes after it, so the test sees both the
// reset at the start of the venue and the stop at its end.
TEST_F(GlobalPrefsTest, UnnamedVenueMatchesAnEmptyHostVenue) {
  PARSED p = parse_body(
      "<cpu_usage_limit>40</cpu_usage_limit>\n"
      "<run_if_user_active>1</run_if_user_active>\n"
      "<venue>\n"
      "<idle_time_to_run>9</idle_time_to_run>\n"
      "</venue>\n"
      "<disk_interval>5</disk_interval>\n");
  ASSERT_EQ(0, p.retval);
  EXPECT_TRUE(p.found_venue);
  // Reset to defaults at the venue, then reset_bools again.
  EXPECT_EQ(100, p.prefs.cpu_usage_limit);
  // The limit of 40 was read and flagged before the venue. A flag left over here would make
  // write_subset print 100 as if the user had chosen it.
  EXPECT_FALSE(p.mask.cpu_usage_limit);
  // Given as 1 before the venue and not repeated in it. The default is true, so false proves that
  // reset_bools followed set_defaults.
  EXPECT_FALSE(p.prefs.run_if_user_active);
  EXPECT_TRUE(p.prefs.network_wifi_only);
  EXPECT_EQ(9, p.prefs.idle_time_to_run);
  EXPECT_TRUE(p.mask.idle_time_to_run);
  // The first end of venue ended the read.
  EXPECT_EQ(60, p.prefs.disk_interval);
}

// One body is read for three hosts: one matching neither venue, one matching the second and one
// matching the first.
TEST_F(GlobalPrefsTest, OtherVenuesAreIgnored) {
  const std::string body =
      "<cpu_usage_limit>40</cpu_usage_limit>\n"
      "<venue name=\"home\">\n"
      "<cpu_usage_limit>70</cpu_usage_limit>\n"
      "</venue>\n"
      "<venue name=\"work\">\n"
      "<cpu_usage_limit>20</cpu_usage_limit>\n"
      "</venue>\n"
      "<disk_interval>5</disk_interval>\n";
  PARSED none = parse_body(body, "school");
  ASSERT_EQ(0, none.retval);
  EXPECT_FALSE(none.found_venue);
  // With no match, the general value stands, and neither 70 nor 20 from the venues gets through.
  EXPECT_EQ(40, none.prefs.cpu_usage_limit);
  // This tag comes after both venues, so reading must have gone back to general values once each
  // ignored venue closed.
  EXPECT_EQ(5, none.prefs.disk_interval);

  PARSED work = parse_body(body, "work");
  ASSERT_EQ(0, work.retval);
  EXPECT_TRUE(work.found_venue);
  // The home venue is passed over first, so 20 also shows that a venue that does not match has no
  // effect on a later one that does.
  EXPECT_EQ(20, work.prefs.cpu_usage_limit);
  // The 5 comes after the matching venue and is never read, so the default of 60 remains.
  EXPECT_EQ(60, work.prefs.disk_interval);

  PARSED home = parse_body(body, "home");
  EXPECT_TRUE(home.found_venue);
  // The read stops at the end of the first venue, so the 20 in the second cannot replace this
  // value.
  EXPECT_EQ(70, home.prefs.cpu_usage_limit);
}

// Checks which windows each entry creates and that a rejected entry does no harm to the rest of
// the element.
TEST_F(GlobalPrefsTest, DayEntries) {
  struct Row {
    const char* name;
    const char* body;
    // Indexed by day number. Entries not listed in an initializer are false, so {false, false,
    // true} expects day 2 alone and {} expects none.
    bool run_present[7];
    bool net_present[7];
  } rows[] = {
      {"day 7 is dropped",
       "<day_prefs><day_of_week>7</day_of_week><start_hour>1</start_hour></day_prefs>\n",
       {},
       {}},
      {"negative day is dropped",
       "<day_prefs><day_of_week>-1</day_of_week><start_hour>1</start_hour></day_prefs>\n",
       {},
       {}},
      {"missing day is dropped", "<day_prefs><start_hour>1</start_hour></day_prefs>\n", {}, {}},
      {"net only",
       "<day_prefs><day_of_week>2</day_of_week><net_start_hour>8</net_start_hour></day_prefs>\n",
       {},
       {false, false, true}},
      {"run only",
       "<day_prefs><day_of_week>0</day_of_week><end_hour>4</end_hour></day_prefs>\n",
       {true},
       {}},
      {"both on Saturday",
       "<day_prefs><day_of_week>6</day_of_week><start_hour>1</start_hour>"
       "<net_end_hour>3</net_end_hour></day_prefs>\n",
       {false, false, false, false, false, false, true},
       {false, false, false, false, false, false, true}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // A preference is placed behind every entry to show that the reader stands at the right spot
    // afterwards, above all when the entry was rejected.
    PARSED p = parse_body(std::string(r.body) + "<idle_time_to_run>4</idle_time_to_run>\n");
    ASSERT_EQ(0, p.retval);
    EXPECT_EQ(4, p.prefs.idle_time_to_run);  // the parse went on after the entry
    // All seven days are checked, so an entry stored under the wrong day fails as well as a
    // missing one.
    for (int d = 0; d < 7; d++) {
      EXPECT_EQ(r.run_present[d], p.prefs.run_hours.days[d].present) << "day " << d;
      EXPECT_EQ(r.net_present[d], p.prefs.net_hours.days[d].present) << "day " << d;
    }
  }
}

// Follows a half-given window from input to output: the missing end is stored as 0 and then
// written as a real value.
TEST_F(GlobalPrefsTest, NetOnlyDayWindowAndItsBlock) {
  PARSED p = parse_body(
      "<day_prefs>\n<day_of_week>2</day_of_week>\n<net_start_hour>8</net_start_hour>\n"
      "</day_prefs>\n");
  ASSERT_EQ(0, p.retval);
  EXPECT_EQ(8, p.prefs.net_hours.days[2].start_hour);
  EXPECT_EQ(0, p.prefs.net_hours.days[2].end_hour);
  std::string text = written(p.prefs);
  // The block has no run hours because that window is not present. The searched text starts at
  // network_wifi_only and runs to the end tag, so it also fixes the place of the day entries and
  // shows that max_cpus is left out when it is 0.
  EXPECT_NE(std::string::npos, text.find("   <network_wifi_only>1</network_wifi_only>\n"
                                         "   <day_prefs>\n"
                                         "      <day_of_week>2</day_of_week>\n"
                                         "      <net_start_hour>8.00</net_start_hour>\n"
                                         "      <net_end_hour>0.00</net_end_hour>\n"
                                         "   </day_prefs>\n"
                                         "</global_preferences>\n"))
      << text;
}

TEST_F(GlobalPrefsTest, UnknownTagInsideADayIsReported) {
  // The message goes to stderr, so capturing must begin before the parse and be ended before the
  // checks.
  testing::internal::CaptureStderr();
  PARSED p = parse_body(
      "<day_prefs><day_of_week>1</day_of_week><color>red</color>"
      "<start_hour>2</start_hour></day_prefs>\n");
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(0, p.retval);
  // The unknown tag sits between the day and its start hour, so a stored window shows that parsing
  // of the entry went on after the skip.
  EXPECT_TRUE(p.prefs.run_hours.days[1].present);
  EXPECT_EQ(2, p.prefs.run_hours.days[1].start_hour);
  EXPECT_EQ("Unrecognized XML tag '<color>' in GLOBAL_PREFS::parse_day; skipping\n", err);
}

// Calls parse_day directly, because parse_override ignores its result and would not show this
// error by itself.
TEST_F(GlobalPrefsTest, ParseDayFailsAtEndOfInput) {
  GLOBAL_PREFS p;
  XML_INPUT in("<day_prefs><day_of_week>1</day_of_week><start_hour>2</start_hour>");
  // Moves the reader past the day_prefs start tag, which is where parse_day expects to begin.
  ASSERT_TRUE(in.open("day_prefs"));
  EXPECT_EQ(ERR_XML_PARSE, p.parse_day(in.reader));
  // Day and hour had both been read when the input ended, but set_day is called only after the end
  // tag, so nothing was stored.
  EXPECT_FALSE(p.run_hours.days[1].present);
}

// Every text has the limit of 30 complete before the break. An error must not undo it, since the
// reader writes straight into the record as it goes.
TEST_F(GlobalPrefsTest, TruncatedElementKeepsWhatWasRead) {
  struct Row {
    const char* name;
    const char* text;
  } rows[] = {
      {"ends after a value", "<global_preferences>\n<cpu_usage_limit>30</cpu_usage_limit>\n"},
      {"ends inside a later element",
       "<global_preferences>\n<cpu_usage_limit>30</cpu_usage_limit>\n<disk_interval>4"},
      {"ends inside a day entry",
       "<global_preferences>\n<cpu_usage_limit>30</cpu_usage_limit>\n<day_prefs><day_of_week>1"},
      {"ends inside a venue",
       "<global_preferences>\n<cpu_usage_limit>30</cpu_usage_limit>\n<venue name=\"x\">"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    PARSED p = parse_text(r.text);
    EXPECT_EQ(ERR_XML_PARSE, p.retval);
    // Holds for the venue row too, because its name differs from the host's. A matching venue
    // would have reset the limit to 100.
    EXPECT_EQ(30, p.prefs.cpu_usage_limit);
  }
}

// Builds the expected text from the defaults by replacing only what was changed, so any other
// difference in the output also fails the test.
TEST_F(GlobalPrefsTest, WriteGivesEveryFieldDayEntriesAndMaxCpus) {
  GLOBAL_PREFS p;
  snprintf(p.source_project, sizeof(p.source_project), "http://proj.example/");
  p.mod_time = 1699999000;
  p.max_cpus = 3;
  p.run_hours.set_day(1, 8, 17.25);
  // The two windows of day 1 must share one block. This one runs from 22 to 6 and is written just
  // as it was set, with no reordering of its ends.
  p.net_hours.set_day(1, 22, 6);
  // Day 5 has only run hours, so its block must not contain any net lines.
  p.run_hours.set_day(5, 9.5, 10);
  std::string text = written(p);
  std::string expected = kDefaultsText;
  expected.replace(expected.find("<source_project></source_project>"),
                   strlen("<source_project></source_project>"),
                   "<source_project>http://proj.example/</source_project>");
  expected.replace(expected.find("<mod_time>0.000000"), strlen("<mod_time>0.000000"),
                   "<mod_time>1699999000.000000");
  // max_cpus and the day blocks come last, so they are inserted by replacing the end tag and
  // adding it again behind them.
  expected.replace(expected.find("</global_preferences>\n"), strlen("</global_preferences>\n"),
                   "   <max_cpus>3</max_cpus>\n"
                   "   <day_prefs>\n"
                   "      <day_of_week>1</day_of_week>\n"
                   "      <start_hour>8.00</start_hour>\n"
                   "      <end_hour>17.25</end_hour>\n"
                   "      <net_start_hour>22.00</net_start_hour>\n"
                   "      <net_end_hour>6.00</net_end_hour>\n"
                   "   </day_prefs>\n"
                   "   <day_prefs>\n"
                   "      <day_of_week>5</day_of_week>\n"
                   "      <start_hour>9.50</start_hour>\n"
                   "      <end_hour>10.00</end_hour>\n"
                   "   </day_prefs>\n"
                   "</global_preferences>\n");
  EXPECT_EQ(expected, text);
}

// The input 0 does not come back as 0: it was stored as the fraction 1.0, and the writer prints
// that as a percentage.
TEST_F(GlobalPrefsTest, RamPercentZeroWritesAHundred) {
  PARSED p = parse_body("<ram_max_used_busy_pct>0</ram_max_used_busy_pct>\n");
  EXPECT_NE(
      std::string::npos,
      written(p.prefs).find("   <ram_max_used_busy_pct>100.000000</ram_max_used_busy_pct>\n"));
}

TEST_F(GlobalPrefsTest, WriteSubsetWritesOnlyFlaggedLines) {
  GLOBAL_PREFS p;
  PREFS_MASK mask;
  // With no flag set even the outer element is left out, so the result is empty text and not an
  // empty element.
  EXPECT_EQ("", written_subset(p, mask));
  // Day entries alone do not make a subset.
  p.run_hours.set_day(4, 1, 2);
  EXPECT_EQ("", written_subset(p, mask));

  p.cpu_usage_limit = 55;
  // write would leave this 0 out; here the flag alone decides, so the line is expected below.
  p.max_cpus = 0;
  p.vm_max_used_frac = 0.5;
  mask.cpu_usage_limit = true;
  mask.max_cpus = true;
  mask.vm_max_used_pct = true;
  // The two yes/no values are false in the record. They are flagged to show that a false value is
  // printed as 0 and not dropped.
  mask.run_on_batteries = true;
  mask.network_wifi_only = true;
  EXPECT_TRUE(mask.any_set());
  // The lines follow the writer's own order, not the order in which the flags were set. The day
  // entry from earlier now appears, because flagged values are there to carry it.
  EXPECT_EQ(
      "<global_preferences>\n"
      "   <run_on_batteries>0</run_on_batteries>\n"
      "   <max_cpus>0</max_cpus>\n"
      "   <vm_max_used_pct>50.000000</vm_max_used_pct>\n"
      "   <cpu_usage_limit>55.000000</cpu_usage_limit>\n"
      "   <network_wifi_only>0</network_wifi_only>\n"
      "   <day_prefs>\n"
      "      <day_of_week>4</day_of_week>\n"
      "      <start_hour>1.00</start_hour>\n"
      "      <end_hour>2.00</end_hour>\n"
      "   </day_prefs>\n"
      "</global_preferences>\n",
      written_subset(p, mask));
  mask.clear();
  EXPECT_FALSE(mask.any_set());
}

// Ties reader and writer together through the mask. After the parse network_wifi_only is true but
// has no flag, so it must not show up in the output.
TEST_F(GlobalPrefsTest, ParsedMaskWritesTheParsedLinesBack) {
  PARSED p = parse_body(
      "<idle_time_to_run>6</idle_time_to_run>\n<max_bytes_sec_up>1000</max_bytes_sec_up>\n");
  ASSERT_EQ(0, p.retval);
  EXPECT_EQ(
      "<global_preferences>\n"
      "   <idle_time_to_run>6.000000</idle_time_to_run>\n"
      "   <max_bytes_sec_up>1000.000000</max_bytes_sec_up>\n"
      "</global_preferences>\n",
      written_subset(p.prefs, p.mask));
}

// Gives nearly every written field a value that differs from its default, so a tag name that
// differs between writer and reader shows up as a changed value.
TEST_F(GlobalPrefsTest, WrittenRecordReadsBackTheSame) {
  GLOBAL_PREFS a;
  snprintf(a.source_project, sizeof(a.source_project), "http://proj.example/");
  // Earlier than the fixture's clock, so the reader does not lower it.
  a.mod_time = 1690000000;
  a.battery_charge_min_pct = 80;
  a.battery_max_temperature = 45;
  a.run_on_batteries = true;
  a.run_if_user_active = false;
  a.run_gpu_if_user_active = true;
  a.suspend_if_no_recent_input = 30;
  a.suspend_cpu_usage = 50;
  a.run_hours.start_hour = 7;
  a.run_hours.end_hour = 23;
  a.net_hours.start_hour = 1;
  a.net_hours.end_hour = 5;
  a.leave_apps_in_memory = true;
  a.confirm_before_connecting = false;
  a.hangup_if_dialed = true;
  a.dont_verify_images = true;
  a.work_buf_min_days = 0.25;
  a.work_buf_additional_days = 1.5;
  a.max_ncpus_pct = 75;
  a.cpu_scheduling_period_minutes = 30;
  a.disk_interval = 120;
  a.disk_max_used_gb = 20;
  a.disk_max_used_pct = 60;
  a.disk_min_free_gb = 2;
  // The three fractions are chosen so that multiplying by 100 and dividing again is exact, and
  // rounding cannot disturb the comparison.
  a.vm_max_used_frac = 0.5;
  a.ram_max_used_busy_frac = 0.25;
  a.ram_max_used_idle_frac = 0.75;
  a.idle_time_to_run = 5;
  a.max_bytes_sec_up = 10000;
  a.max_bytes_sec_down = 20000;
  a.cpu_usage_limit = 60;
  a.daily_xfer_limit_mb = 500;
  a.daily_xfer_period_days = 3;
  // Written as an explicit 0. If the writer left it out, the reader would come back with true.
  a.network_wifi_only = false;
  a.max_cpus = 2;
  a.run_hours.set_day(0, 9, 17);
  a.net_hours.set_day(0, 2, 3.5);
  a.net_hours.set_day(3, 22, 6);
  std::string text = written(a);
  PARSED b = parse_text(text);
  ASSERT_EQ(0, b.retval);
  // Comparing the two texts covers every written field at once. source_scheduler and host_specific
  // are not in that text, so they are not covered here.
  EXPECT_EQ(text, written(b.prefs));
  EXPECT_STREQ(a.source_project, b.prefs.source_project);
  EXPECT_EQ(a.cpu_usage_limit, b.prefs.cpu_usage_limit);
  EXPECT_EQ(a.max_bytes_sec_down, b.prefs.max_bytes_sec_down);
}

// Goes through the three outcomes of parse_file: no such file, a complete read with a venue, and a
// file that breaks off.
TEST_F(GlobalPrefsTest, ParseFile) {
  TEMP_DIR dir;
  bool found = true;
  GLOBAL_PREFS p;
  // Fails before any parsing, so the record is still as constructed.
  EXPECT_EQ(ERR_FOPEN, p.parse_file(dir.file("missing.xml").c_str(), "", found));
  dir.write("prefs.xml",
            "<global_preferences>\n"
            "<venue name=\"home\"><cpu_usage_limit>25</cpu_usage_limit></venue>\n"
            "</global_preferences>\n");
  EXPECT_EQ(0, p.parse_file(dir.file("prefs.xml").c_str(), "home", found));
  EXPECT_TRUE(found);
  // The limit is given only inside the venue, so 25 shows that host_venue was passed all the way
  // through to the reader.
  EXPECT_EQ(25, p.cpu_usage_limit);
  dir.write("broken.xml", "<global_preferences>\n<cpu_usage_limit>25");
  // The file opens but ends inside a value, so the error from the parser must come back and not
  // ERR_FOPEN.
  EXPECT_EQ(ERR_XML_PARSE, p.parse_file(dir.file("broken.xml").c_str(), "", found));
}

}  // namespace
