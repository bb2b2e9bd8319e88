// init_data.xml: the client's full file, bad input, the exact text written,
// and the deep copy of the project preferences.
#include "runtime/app_init_data.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/error_codes.h"
#include "support/mio_stream.h"
#include "testlib/fake_clock.h"
#include "testlib/fixture_file.h"
#include "testlib/xml_test_io.h"

namespace {

// Checks the init_data.xml reader, writer and deep copy by running text through real stdio streams
// and comparing the resulting record or text. parse_text feeds a string to the reader and collects
// its return code together with what it printed, while written turns a record back into a string,
// so a whole record can be compared in one assertion. The tests share a fixed clock from the
// fixture class and otherwise build their own records. Several reuse one record across parses on
// purpose, since each parse that finds the root tag must start from cleared values.
const char kFixture[] = "init_data_full.xml";

// retval keeps its initial 1 and err stays empty when no stream could be made, so a test expecting
// 0 fails instead of passing on a parse that never ran.
struct PARSE_RESULT {
  int retval;
  std::string err;
};

PARSE_RESULT parse_text(const std::string& text, APP_INIT_DATA& aid) {
  PARSE_RESULT r{1, ""};
  FILE* f = file_with(text);
  if (!f) return r;
  // The capture spans only the parse call, so err holds the reader's messages and nothing printed
  // by the helpers around it.
  testing::internal::CaptureStderr();
  r.retval = parse_init_data_file(f, aid);
  r.err = testing::internal::GetCapturedStderr();
  fclose(f);
  return r;
}

// Returns exactly the bytes the writer produces, which lets the copy and round-trip tests compare
// records without listing their fields.
std::string written(const APP_INIT_DATA& aid) {
  return capture_file([&](FILE* f) { write_init_data_file(f, aid); });
}

class AppInitDataTest : public ::testing::Test {
 protected:
  // clock_ must be declared before scoped_, which holds its address: members are built in order
  // and destroyed in reverse, so the clock outlives the object that points to it.
  FAKE_CLOCK clock_{1700000000.0};
  SCOPED_CLOCK scoped_{&clock_};
};

TEST_F(AppInitDataTest, ClientFileParsesToTheRightRecord) {
  std::string text = read_fixture(kFixture);
  // Stops here with the path when the fixture can't be read; otherwise the empty text would show
  // up as a misleading missing-root error.
  ASSERT_FALSE(text.empty()) << fixture_path(kFixture);
  APP_INIT_DATA aid;
  PARSE_RESULT r = parse_text(text, aid);
  ASSERT_EQ(0, r.retval);
  EXPECT_EQ("", r.err);  // the comment and the unknown element pass silently

  EXPECT_EQ(7, aid.major_version);
  EXPECT_EQ(4, aid.minor_version);
  EXPECT_EQ(22, aid.release);
  EXPECT_EQ(2614, aid.app_version);
  EXPECT_STREQ("corvane_job", aid.app_name);
  EXPECT_EQ(81234, aid.userid);
  EXPECT_EQ(4021, aid.teamid);
  EXPECT_EQ(1290331, aid.hostid);
  EXPECT_STREQ("Ann <3 Science", aid.user_name);
  EXPECT_STREQ("R&D Volunteers", aid.team_name);
  EXPECT_STREQ("/var/lib/tarvo-client/projects/lhc.example.org", aid.project_dir);
  EXPECT_STREQ("/var/lib/tarvo-client", aid.tarvo_dir);
  EXPECT_STREQ("Theory_2279-3050135-21_0", aid.wu_name);
  EXPECT_STREQ("Theory_2279-3050135-21_0_1", aid.result_name);
  EXPECT_STREQ("7f4e2b9c1d0a6e3f8b5c2a9d7e1f0b3c", aid.authenticator);
  EXPECT_EQ(3, aid.slot);
  EXPECT_EQ(1512, aid.client_pid);
  EXPECT_EQ(123456.789012, aid.user_total_credit);
  EXPECT_EQ(0.75, aid.resource_share_fraction);
  EXPECT_EQ(600, aid.checkpoint_period);
  EXPECT_EQ(1, aid.fraction_done_end);
  EXPECT_EQ(-1, aid.gpu_device_num);
  EXPECT_EQ(2, aid.ncpus);
  EXPECT_EQ(1048576000.0, aid.rsc_memory_bound);
  EXPECT_EQ(1700600000.0, aid.computation_deadline);
  EXPECT_FALSE(aid.vbox_window);
  // Clearing leaves 0 in shm_key, so -1 here must have been read from the file.
  EXPECT_EQ(-1, aid.shm_key);
  EXPECT_EQ(1234.5, aid.wu_cpu_time);
  EXPECT_EQ(1500.25, aid.starting_elapsed_time);
  EXPECT_TRUE(aid.using_sandbox);
  EXPECT_FALSE(aid.vm_extensions_disabled);
  ASSERT_NE(nullptr, aid.project_preferences);
  // The text is kept raw, so the entity in the colour scheme stays encoded. The blank line arises
  // because the reader supplies a newline after the start tag and then also keeps the one that
  // followed the tag in the file.
  EXPECT_STREQ(
      "<project_preferences>\n"
      "\n"
      "<max_jobs>2</max_jobs>\n"
      "<color_scheme>Tahiti &amp; Co</color_scheme>\n"
      "<max_ncpus>4</max_ncpus>\n"
      "</project_preferences>\n",
      aid.project_preferences);

  const HOST_INFO& h = aid.host_info;
  EXPECT_EQ(3600, h.timezone);
  EXPECT_EQ(8, h.p_ncpus);
  // The surrounding spaces make this a whole-word match, so a longer feature name that merely
  // contains vmx would not satisfy it.
  EXPECT_NE(nullptr, strstr(h.p_features, " vmx "));
  EXPECT_EQ(nullptr, strstr(h.p_features, "VMX"));
  EXPECT_STREQ("4.3.12", h.virtualbox_version);
  EXPECT_EQ(1, h.coprocs.cuda.count);
  EXPECT_STREQ("GeForce GTX 770", h.coprocs.cuda.name);
  EXPECT_EQ(1024, h.coprocs.cuda.maxThreadsDim[0]);
  EXPECT_EQ(64, h.coprocs.cuda.maxThreadsDim[2]);
  EXPECT_EQ(110, h.coprocs.cuda.opencl_prop.opencl_device_version_int);
  EXPECT_EQ(1, h.coprocs.intel_gpu.count);
  EXPECT_EQ(120, h.coprocs.intel_gpu.opencl_prop.opencl_device_version_int);
  EXPECT_EQ(396050, h.coprocs.intel_gpu.opencl_prop.opencl_driver_revision);
  // The product is 2e11. EXPECT_DOUBLE_EQ accepts a difference of a few units in the last place,
  // so the order of the multiplications doesn't matter.
  EXPECT_DOUBLE_EQ(20.0 * 1250 * 8 * 1e6, h.coprocs.intel_gpu.peak_flops);
  EXPECT_EQ(1705111552.0, h.coprocs.intel_gpu.available_ram);
  EXPECT_EQ(0, h.coprocs.ati.count);
  EXPECT_EQ(3, h.coprocs.entry_count);
  // This has to be an ASSERT, because the next check reads element 0.
  ASSERT_EQ(1, h.num_opencl_cpu_props);
  EXPECT_STREQ("Intel(R) Corporation", h.opencl_cpu_props[0].platform_vendor);

  const PROXY_INFO& p = aid.proxy_info;
  EXPECT_TRUE(p.present);
  EXPECT_TRUE(p.use_http_proxy);
  EXPECT_TRUE(p.use_http_auth);
  EXPECT_FALSE(p.use_socks_proxy);
  EXPECT_STREQ("proxy.lab.example", p.http_server_name);
  EXPECT_EQ(3128, p.http_server_port);
  // The proxy texts are decoded as well: the record holds plain ampersands and angle brackets, not
  // entities.
  EXPECT_STREQ("lab&ops <night>", p.http_user_name);
  EXPECT_STREQ("pa&ss", p.http_user_passwd);

  const GLOBAL_PREFS& g = aid.global_prefs;
  // The "home" venue is not this host's (the init data reader asks for no
  // venue), so the values outside it stay.
  EXPECT_EQ(80, g.cpu_usage_limit);
  EXPECT_EQ(100000, g.max_bytes_sec_down);
  EXPECT_EQ(25000, g.max_bytes_sec_up);
  EXPECT_STREQ("http://lhc.example.org/", g.source_project);
  EXPECT_EQ(1699000000.0, g.mod_time);
  EXPECT_TRUE(g.leave_apps_in_memory);
  EXPECT_FALSE(g.network_wifi_only);
  // The field holds a percentage, so 50 in the record becomes 0.5, which a double represents
  // exactly.
  EXPECT_EQ(0.5, g.disk_max_used_pct / 100);
  EXPECT_TRUE(g.run_hours.days[0].present);
  EXPECT_EQ(10, g.run_hours.days[0].start_hour);
  EXPECT_FALSE(g.net_hours.days[0].present);
  EXPECT_TRUE(g.net_hours.days[6].present);
  EXPECT_EQ(22, g.net_hours.days[6].start_hour);
  // An end hour of 24 is kept as it is and not wrapped to 0, so a span can run up to midnight.
  EXPECT_EQ(24, g.run_hours.days[6].end_hour);
}

// Compares the first written text with the second and not with the fixture, because the fixture's
// comment and unknown element are not carried into the record. A difference between the two texts
// means that some value changes on its way through the writer and the reader.
TEST_F(AppInitDataTest, WrittenClientFileIsStable) {
  APP_INIT_DATA a;
  ASSERT_EQ(0, parse_text(read_fixture(kFixture), a).retval);
  std::string first = written(a);
  APP_INIT_DATA b;
  ASSERT_EQ(0, parse_text(first, b).retval);
  std::string second = written(b);
  EXPECT_EQ(first, second);
  // The project preferences come back as the client wrote them, not
  // wrapped in a second pair of tags.
  EXPECT_STREQ(a.project_preferences, b.project_preferences);
  // The writer leaves out the blank line that the parsed text has after its start tag. Reading
  // this output adds it again, which is why both records still hold equal preferences while the
  // file doesn't grow by a line on each pass.
  EXPECT_NE(std::string::npos,
            first.find("<project_preferences>\n<max_jobs>2</max_jobs>\n"
                       "<color_scheme>Tahiti &amp; Co</color_scheme>\n<max_ncpus>4</max_ncpus>\n"
                       "</project_preferences>\n<team_name>"));
  // The writer escapes the name once but the reader decodes it twice. This name survives because
  // after the first pass it reads "Ann <3 Science", which has no entity left for the second pass
  // to change.
  EXPECT_STREQ("Ann <3 Science", b.user_name);
  EXPECT_STREQ("lab&ops <night>", b.proxy_info.http_user_name);
}

TEST_F(AppInitDataTest, EmptyRootGivesTheClearedRecord) {
  APP_INIT_DATA aid;
  // A stale value planted before the parse: it must be gone afterwards, which shows that the
  // reader clears the record itself and callers may reuse one.
  aid.slot = 9;
  PARSE_RESULT r = parse_text("<app_init_data>\n</app_init_data>\n", aid);
  ASSERT_EQ(0, r.retval);
  EXPECT_EQ("", r.err);
  EXPECT_EQ(0, aid.slot);
  EXPECT_EQ(0, aid.fraction_done_start);
  // The cleared range runs from 0 to 1, so a task without these elements covers the whole of its
  // progress.
  EXPECT_EQ(1, aid.fraction_done_end);
  EXPECT_EQ(0, aid.checkpoint_period);
  EXPECT_EQ(0, aid.shm_key);
  // The cleared index is -1 because 0 is a usable device number, as WriteText shows.
  EXPECT_EQ(-1, aid.gpu_device_num);
  EXPECT_EQ(-1, aid.gpu_opencl_dev_index);
  EXPECT_EQ(nullptr, aid.project_preferences);
  EXPECT_EQ(100, aid.global_prefs.cpu_usage_limit);
}

TEST_F(AppInitDataTest, FailuresAndTheirMessages) {
  struct Row {
    const char* name;
    std::string text;
    int retval;
    const char* err;
    // The probe for how far the reader got. 7 means the root was never found and the record was
    // left alone, 3 means the slot element was read before the parse ended, and 0 means the record
    // was cleared but the slot element was never reached. The last happens in the unclosed host
    // row, where the host reader consumes the root's end tag and the slot while looking for its
    // own end tag.
    int slot;  // what slot holds afterwards (7 before the parse)
  } rows[] = {
      {"no start tag", "<other>\n<slot>3</slot>\n</other>\n", ERR_XML_PARSE,
       "no start tag in app init data\n", 7},
      {"empty file", "", ERR_XML_PARSE, "no start tag in app init data\n", 7},
      {"ends before the end tag", "<app_init_data>\n<slot>3</slot>\n<result_name>r", ERR_XML_PARSE,
       "parse_init_data_file: no end tag\n", 3},
      {"text between elements", "<app_init_data>\nstray words\n<slot>3</slot>\n</app_init_data>\n",
       0, "unexpected text in init_data.xml: stray words\n", 3},
      {"project preferences without end tag",
       "<app_init_data>\n<slot>3</slot>\n<project_preferences>\n<a>1</a>\n", ERR_XML_PARSE, "", 3},
      {"broken global preferences",
       "<app_init_data>\n<slot>3</slot>\n<global_preferences>\n<cpu_usage_limit>5", ERR_XML_PARSE,
       "", 3},
      {"unclosed host element swallows the rest",
       "<app_init_data>\n<host_info><p_ncpus>2</p_ncpus></app_init_data>\n<slot>3</slot>\n",
       ERR_XML_PARSE, "parse_init_data_file: no end tag\n", 0},
      {"declaration before the root",
       "<?xml version=\"1.0\"?>\n<app_init_data>\n<slot>3</slot>\n</app_init_data>\n", 0, "", 3},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // A fresh record for each row, so that the 7 set below can't be mixed up with a value from an
    // earlier row.
    APP_INIT_DATA aid;
    aid.slot = 7;
    PARSE_RESULT got = parse_text(r.text, aid);
    EXPECT_EQ(r.retval, got.retval);
    // One side is a std::string, so this compares the characters and not the pointers. An empty
    // expected text also requires silence: failures inside the two preference elements come back
    // as a code without a message.
    EXPECT_EQ(r.err, got.err);
    EXPECT_EQ(r.slot, aid.slot);
  }
}

// The second parse reuses the record holding -1, so the 0 shows that an absent key falls back to
// the cleared value and not to the previous one. The input has no line breaks, so tags need not
// stand on lines of their own.
TEST_F(AppInitDataTest, SharedMemoryKey) {
  APP_INIT_DATA aid;
  ASSERT_EQ(0, parse_text("<app_init_data><shm_key>-1</shm_key></app_init_data>", aid).retval);
  EXPECT_EQ(-1, aid.shm_key);
  ASSERT_EQ(0, parse_text("<app_init_data><slot>1</slot></app_init_data>", aid).retval);
  EXPECT_EQ(0, aid.shm_key);
}

// User and team names go through two rounds of entity decoding: "&amp;lt;" becomes "&lt;" and then
// "<", and "&amp;#65;BC" becomes "&#65;BC" and then "ABC". In "Tom & Jerry" the second round finds
// a bare ampersand and leaves it. The work unit name gets a single round, so the same input stops
// at "&lt;".
TEST_F(AppInitDataTest, NamesAreDecodedTwice) {
  struct Row {
    const char* name;
    const char* xml;
    const char* user;
  } rows[] = {
      {"entity of an entity", "&amp;lt;", "<"},
      {"plain ampersand", "Tom &amp; Jerry", "Tom & Jerry"},
      {"numeric", "&amp;#65;BC", "ABC"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    APP_INIT_DATA aid;
    std::string text = std::string("<app_init_data><user_name>") + r.xml +
                       "</user_name><team_name>" + r.xml + "</team_name><wu_name>" + r.xml +
                       "</wu_name></app_init_data>";
    ASSERT_EQ(0, parse_text(text, aid).retval);
    EXPECT_STREQ(r.user, aid.user_name);
    EXPECT_STREQ(r.user, aid.team_name);
  }
  APP_INIT_DATA aid;
  ASSERT_EQ(0,
            parse_text("<app_init_data><wu_name>&amp;lt;</wu_name></app_init_data>", aid).retval);
  EXPECT_STREQ("&lt;", aid.wu_name);  // other texts once
}

// The 100 characters for gpu_type exceed its 64 bytes, so at most 63 can stay beside the
// terminator. A length below the array size shows that the terminator lies inside the array. The
// slot that follows must still be read, so cutting a text must not make the reader lose its place.
TEST_F(AppInitDataTest, OverlongTextsAreCut) {
  APP_INIT_DATA aid;
  std::string text = "<app_init_data><result_name>" + std::string(400, 'r') +
                     "</result_name><gpu_type>" + std::string(100, 'g') +
                     "</gpu_type><slot>2</slot></app_init_data>";
  ASSERT_EQ(0, parse_text(text, aid).retval);
  EXPECT_LT(strlen(aid.result_name), sizeof(aid.result_name));
  EXPECT_LT(strlen(aid.gpu_type), sizeof(aid.gpu_type));
  EXPECT_EQ(2, aid.slot);
}

TEST_F(AppInitDataTest, ProjectPreferencesKeepTheirTagLines) {
  APP_INIT_DATA aid;
  ASSERT_EQ(0, parse_text("<app_init_data>\n"
                          "<project_preferences><a>1</a>\n"
                          "<b>2</b>\n"
                          "</project_preferences>\n"
                          "<slot>4</slot>\n"
                          "</app_init_data>\n",
                          aid)
                   .retval);
  ASSERT_NE(nullptr, aid.project_preferences);
  // Here the first preference follows the start tag on the same line, so only the newline supplied
  // by the reader appears and there is no blank line.
  EXPECT_STREQ("<project_preferences>\n<a>1</a>\n<b>2</b>\n</project_preferences>\n",
               aid.project_preferences);
  // Reading resumes right after the preferences' end tag, so elements behind it are not lost.
  EXPECT_EQ(4, aid.slot);

  // A second element replaces the first; nothing leaks.
  ASSERT_EQ(0,
            parse_text("<app_init_data>\n<project_preferences>\n<a>1</a>\n</project_preferences>\n"
                       "<project_preferences>\n<c>3</c>\n</project_preferences>\n"
                       "</app_init_data>\n",
                       aid)
                .retval);
  // This start tag ends its line in the input, so its own newline joins the supplied one and
  // leaves a blank line. The <c> text stands alone: the later element replaces the earlier one and
  // is not appended to it.
  EXPECT_STREQ("<project_preferences>\n\n<c>3</c>\n</project_preferences>\n",
               aid.project_preferences);
}

// Pins the exact text, including element order, escaping and six-decimal doubles, so 1e12 appears
// as 1000000000000.000000. app_name and acct_mgr_url stay empty here, and the expected text has no
// element for either.
TEST_F(AppInitDataTest, WriteText) {
  APP_INIT_DATA aid;
  aid.major_version = 7;
  aid.minor_version = 4;
  aid.release = 22;
  aid.app_version = 2614;
  aid.userid = 1;
  aid.teamid = 2;
  aid.hostid = 3;
  snprintf(aid.symstore, sizeof(aid.symstore), "http://sym.example/");
  snprintf(aid.user_name, sizeof(aid.user_name), "Ann <3");
  snprintf(aid.team_name, sizeof(aid.team_name), "R&D");
  snprintf(aid.project_dir, sizeof(aid.project_dir), "/p");
  snprintf(aid.tarvo_dir, sizeof(aid.tarvo_dir), "/b");
  snprintf(aid.authenticator, sizeof(aid.authenticator), "key");
  snprintf(aid.wu_name, sizeof(aid.wu_name), "wu");
  snprintf(aid.result_name, sizeof(aid.result_name), "wu_0");
  aid.shm_key = -1;
  aid.slot = 5;
  aid.client_pid = 1512;
  aid.wu_cpu_time = 1.5;
  aid.starting_elapsed_time = 2.5;
  aid.using_sandbox = true;
  aid.vm_extensions_disabled = true;
  aid.user_total_credit = 10;
  aid.user_expavg_credit = 11;
  aid.host_total_credit = 12;
  aid.host_expavg_credit = 13;
  aid.resource_share_fraction = 0.5;
  aid.checkpoint_period = 300;
  aid.fraction_done_start = 0.25;
  aid.fraction_done_end = 0.75;
  snprintf(aid.gpu_type, sizeof(aid.gpu_type), "NVIDIA");
  aid.gpu_device_num = 0;
  aid.gpu_opencl_dev_index = 1;
  aid.gpu_usage = 0.5;
  aid.ncpus = 2;
  aid.rsc_fpops_est = 1e12;
  aid.rsc_fpops_bound = 1e13;
  aid.rsc_memory_bound = 1e9;
  aid.rsc_disk_bound = 2e9;
  aid.computation_deadline = 1700600000;
  aid.vbox_window = true;
  // The text must come from malloc, as strdup's does, because the record frees it. It carries no
  // tag lines, so the writer has to add them; text that already has them is not wrapped again.
  aid.project_preferences = strdup("<max_jobs>2</max_jobs>\n");
  // The three nested records are written by their own methods, so this test fixes only their order
  // and their place at the end. The arguments given to the host record must match those the init
  // data writer uses, or the texts differ.
  std::string nested = capture_mio([&](MIO_STREAM& out) {
    aid.host_info.write(out, true, true);
    aid.proxy_info.write(out);
    aid.global_prefs.write(out);
  });
  EXPECT_EQ(
      "<app_init_data>\n"
      "<major_version>7</major_version>\n"
      "<minor_version>4</minor_version>\n"
      "<release>22</release>\n"
      "<app_version>2614</app_version>\n"
      "<userid>1</userid>\n"
      "<teamid>2</teamid>\n"
      "<hostid>3</hostid>\n"
      "<symstore>http://sym.example/</symstore>\n"
      "<project_preferences>\n<max_jobs>2</max_jobs>\n</project_preferences>\n"
      "<team_name>R&amp;D</team_name>\n"
      "<user_name>Ann &lt;3</user_name>\n"
      "<project_dir>/p</project_dir>\n"
      "<tarvo_dir>/b</tarvo_dir>\n"
      "<authenticator>key</authenticator>\n"
      "<wu_name>wu</wu_name>\n"
      "<result_name>wu_0</result_name>\n"
      "<shm_key>-1</shm_key>\n"
      "<slot>5</slot>\n"
      "<client_pid>1512</client_pid>\n"
      "<wu_cpu_time>1.500000</wu_cpu_time>\n"
      "<starting_elapsed_time>2.500000</starting_elapsed_time>\n"
      "<using_sandbox>1</using_sandbox>\n"
      "<vm_extensions_disabled>1</vm_extensions_disabled>"
      "<user_total_credit>10.000000</user_total_credit>\n"
      "<user_expavg_credit>11.000000</user_expavg_credit>\n"
      "<host_total_credit>12.000000</host_total_credit>\n"
      "<host_expavg_credit>13.000000</host_expavg_credit>\n"
      "<resource_share_fraction>0.500000</resource_share_fraction>\n"
      "<checkpoint_period>300.000000</checkpoint_period>\n"
      "<fraction_done_start>0.250000</fraction_done_start>\n"
      "<fraction_done_end>0.750000</fraction_done_end>\n"
      "<gpu_type>NVIDIA</gpu_type>\n"
      "<gpu_device_num>0</gpu_device_num>\n"
      "<gpu_opencl_dev_index>1</gpu_opencl_dev_index>\n"
      "<gpu_usage>0.500000</gpu_usage>\n"
      "<ncpus>2.000000</ncpus>\n"
      "<rsc_fpops_est>1000000000000.000000</rsc_fpops_est>\n"
      "<rsc_fpops_bound>10000000000000.000000</rsc_fpops_bound>\n"
      "<rsc_memory_bound>1000000000.000000</rsc_memory_bound>\n"
      "<rsc_disk_bound>2000000000.000000</rsc_disk_bound>\n"
      "<computation_deadline>1700600000.000000</computation_deadline>\n"
      "<vbox_window>1</vbox_window>\n" +
          nested + "</app_init_data>\n",
      written(aid));

  // An empty text writes no element.
  aid.project_preferences[0] = 0;
  // Only the first character was zeroed, so the pointer is still non-null and the record still
  // owns the buffer. The writer must therefore look at the text as well as at the pointer.
  EXPECT_EQ(std::string::npos, written(aid).find("project_preferences"));
}

TEST_F(AppInitDataTest, CopiesOwnTheirProjectPreferences) {
  APP_INIT_DATA a;
  ASSERT_EQ(0, parse_text(read_fixture(kFixture), a).retval);
  const std::string text = written(a);

  APP_INIT_DATA b(a);
  ASSERT_NE(nullptr, b.project_preferences);
  // Equal pointers would mean two owners of one buffer, which both destructors would then free.
  EXPECT_NE(a.project_preferences, b.project_preferences);
  EXPECT_EQ(text, written(b));

  APP_INIT_DATA c;
  // Gives the target a buffer of its own, so the assignment has an old text to release before it
  // takes the duplicate.
  c.project_preferences = strdup("old text that must be released");
  c = a;
  EXPECT_NE(a.project_preferences, c.project_preferences);
  EXPECT_EQ(text, written(c));

  // Changing the source leaves the copies alone.
  a.project_preferences[1] = 'X';
  a.slot = 99;
  // b still matches the text taken before the source was edited, so neither its preferences nor
  // its slot depend on a.
  EXPECT_EQ(text, written(b));

  // Self-assignment through a reference. An assignment that released the target's text before
  // duplicating the source would lose it here, since both are the same buffer.
  APP_INIT_DATA& self = c;
  c = self;
  EXPECT_EQ(text, written(c));

  APP_INIT_DATA none;
  // A null source must leave the target null too, although c held text until now.
  c = none;
  EXPECT_EQ(nullptr, c.project_preferences);
  APP_INIT_DATA d(none);
  EXPECT_EQ(nullptr, d.project_preferences);
  EXPECT_EQ(-1, d.gpu_device_num);
}

TEST_F(AppInitDataTest, ClearReleasesTheText) {
  APP_INIT_DATA a;
  a.project_preferences = strdup("<x/>\n");
  // clear has to null the pointer after freeing it, because the destructor releases the text again
  // when the record goes out of scope.
  a.clear();
  EXPECT_EQ(nullptr, a.project_preferences);
}

}  // namespace
