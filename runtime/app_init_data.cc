// init_data.xml: reader, writer and deep copy of APP_INIT_DATA.
#include "runtime/app_init_data.h"

#include <cstdlib>
#include <cstring>

#include "support/error_codes.h"
#include "support/mio_stream.h"
#include "support/text_helpers.h"
#include "support/xml_element_text.h"
#include "support/xml_escape.h"
#include "support/xml_reader.h"

namespace {

// Escaped user and team names are formed in buffers of this size.
constexpr size_t kEscapedNameSize = 2048;

// Moves APP_INIT_DATA between memory and the init data XML file, and manages the one piece of heap
// memory the record owns, the project_preferences text. The reader clears the record, then loops
// over tags, giving nested elements to the record that holds them and matching plain fields by
// name. The writer prints the fields in a fixed order and lets the nested records print
// themselves. Copying duplicates the owned text, so two records never share it. The two constants
// are the tag lines by which the writer knows text that already carries its own element.
constexpr char kPrefsStart[] = "<project_preferences>\n";
constexpr char kPrefsEnd[] = "</project_preferences>\n";

// The length test comes first, because text + n - m would point before the text when the tail is
// longer. With text "ab" and tail "abc", n is 2 and m is 3, so the result is false without a
// comparison.
bool ends_with(const char* text, const char* tail) {
  size_t n = strlen(text), m = strlen(tail);
  return n >= m && !strcmp(text + n - m, tail);
}

}  // namespace

// The pointer must be null before the body runs, since clear starts by freeing it and would
// otherwise pass an indeterminate value to free.
APP_INIT_DATA::APP_INIT_DATA() : project_preferences(nullptr) { clear(); }

// Makes an empty record first and then assigns to it. Assignment frees the old text of its target,
// so the pointer has to be null here as well.
APP_INIT_DATA::APP_INIT_DATA(const APP_INIT_DATA& other) : project_preferences(nullptr) {
  clear();
  *this = other;
}

APP_INIT_DATA::~APP_INIT_DATA() { release_project_preferences(); }

// The text must come from the malloc family, as the strdup in the assignment does, because free
// releases it. The pointer is nulled afterwards, so a second call, or the destructor after a
// clear, does nothing.
void APP_INIT_DATA::release_project_preferences() {
  free(project_preferences);
  project_preferences = nullptr;
}

void APP_INIT_DATA::clear() {
  // Releasing here rather than leaving it to every caller means a clear can
  // never leak the text.
  release_project_preferences();
  major_version = 0;
  minor_version = 0;
  release = 0;
  app_version = 0;
  app_name[0] = 0;
  symstore[0] = 0;
  acct_mgr_url[0] = 0;
  userid = 0;
  teamid = 0;
  hostid = 0;
  user_name[0] = 0;
  team_name[0] = 0;
  project_dir[0] = 0;
  tarvo_dir[0] = 0;
  wu_name[0] = 0;
  result_name[0] = 0;
  authenticator[0] = 0;
  slot = 0;
  client_pid = 0;
  user_total_credit = 0;
  user_expavg_credit = 0;
  host_total_credit = 0;
  host_expavg_credit = 0;
  resource_share_fraction = 0;
  host_info.clear();
  proxy_info.clear();
  // The preferences start from their own defaults, not from zero as the plain numbers do.
  global_prefs.set_defaults();
  starting_elapsed_time = 0;
  using_sandbox = false;
  vm_extensions_disabled = false;
  rsc_fpops_est = 0;
  rsc_fpops_bound = 0;
  rsc_memory_bound = 0;
  rsc_disk_bound = 0;
  computation_deadline = 0;
  fraction_done_start = 0;
  // Zero here, although the file reader sets 1 before it reads, so a record that is merely cleared
  // differs from one read from a file without this element.
  fraction_done_end = 0;
  gpu_type[0] = 0;
  // The two device numbers start at -1, so that an unset one can be told from device 0.
  gpu_device_num = -1;
  gpu_opencl_dev_index = -1;
  gpu_usage = 0;
  ncpus = 0;
  vbox_window = false;
  checkpoint_period = 0;
  shm_key = 0;
  wu_cpu_time = 0;
}

// A deep copy written out by hand, because a member-wise one would leave two records owning the
// same text and free it twice. A new field has to be added here as well as in clear, or copies
// will silently lack it.
APP_INIT_DATA& APP_INIT_DATA::operator=(const APP_INIT_DATA& o) {
  if (this == &o) return *this;
  // Duplicate before releasing, so a failed duplicate leaves no dangling
  // pointer behind.
  char* prefs = o.project_preferences ? strdup(o.project_preferences) : nullptr;
  release_project_preferences();
  // Null when the source has no text, and also when strdup runs out of memory. The other fields
  // are copied in either case.
  project_preferences = prefs;

  major_version = o.major_version;
  minor_version = o.minor_version;
  release = o.release;
  app_version = o.app_version;
  // Both arrays belong to the same type and have the same size, so a text that fits the source
  // fits here uncut.
  bounded_copy(app_name, o.app_name, sizeof(app_name));
  bounded_copy(symstore, o.symstore, sizeof(symstore));
  bounded_copy(acct_mgr_url, o.acct_mgr_url, sizeof(acct_mgr_url));
  userid = o.userid;
  teamid = o.teamid;
  hostid = o.hostid;
  bounded_copy(user_name, o.user_name, sizeof(user_name));
  bounded_copy(team_name, o.team_name, sizeof(team_name));
  bounded_copy(project_dir, o.project_dir, sizeof(project_dir));
  bounded_copy(tarvo_dir, o.tarvo_dir, sizeof(tarvo_dir));
  bounded_copy(wu_name, o.wu_name, sizeof(wu_name));
  bounded_copy(result_name, o.result_name, sizeof(result_name));
  bounded_copy(authenticator, o.authenticator, sizeof(authenticator));
  slot = o.slot;
  client_pid = o.client_pid;
  user_total_credit = o.user_total_credit;
  user_expavg_credit = o.user_expavg_credit;
  host_total_credit = o.host_total_credit;
  host_expavg_credit = o.host_expavg_credit;
  resource_share_fraction = o.resource_share_fraction;
  host_info = o.host_info;
  proxy_info = o.proxy_info;
  global_prefs = o.global_prefs;
  starting_elapsed_time = o.starting_elapsed_time;
  using_sandbox = o.using_sandbox;
  vm_extensions_disabled = o.vm_extensions_disabled;
  rsc_fpops_est = o.rsc_fpops_est;
  rsc_fpops_bound = o.rsc_fpops_bound;
  rsc_memory_bound = o.rsc_memory_bound;
  rsc_disk_bound = o.rsc_disk_bound;
  computation_deadline = o.computation_deadline;
  fraction_done_start = o.fraction_done_start;
  fraction_done_end = o.fraction_done_end;
  bounded_copy(gpu_type, o.gpu_type, sizeof(gpu_type));
  gpu_device_num = o.gpu_device_num;
  gpu_opencl_dev_index = o.gpu_opencl_dev_index;
  gpu_usage = o.gpu_usage;
  ncpus = o.ncpus;
  vbox_window = o.vbox_window;
  checkpoint_period = o.checkpoint_period;
  shm_key = o.shm_key;
  wu_cpu_time = o.wu_cpu_time;
  return *this;
}

// Returns 0 only at the end tag. A missing start or end tag gives ERR_XML_PARSE, and a failure in
// either preferences element returns that reader's own code. On an error after the start tag, aid
// keeps what was read up to then.
int parse_init_data_file(FILE* f, APP_INIT_DATA& aid) {
  MIO_STREAM in;
  in.init_file(f);
  XML_READER xml(&in);
  if (!xml.parse_start("app_init_data")) {
    fprintf(stderr, "no start tag in app init data\n");
    return ERR_XML_PARSE;
  }
  // Cleared only once the start tag is found, so a file of another kind leaves the caller's record
  // as it was.
  aid.clear();
  aid.fraction_done_start = 0;
  // A file without the fraction elements thus stands for the whole range, 0 to 1. Must follow
  // clear, which sets the end to 0.
  aid.fraction_done_end = 1;

  for (;;) {
    if (xml.get_tag()) {
      fprintf(stderr, "parse_init_data_file: no end tag\n");
      return ERR_XML_PARSE;
    }
    // Stray text between elements is reported and passed over. It does not fail the read.
    if (!xml.is_tag) {
      fprintf(stderr, "unexpected text in init_data.xml: %s\n", xml.tag_buf);
      continue;
    }
    if (xml.match_tag("/app_init_data")) return 0;
    if (xml.match_tag("project_preferences")) {
      // A second element replaces the first.
      aid.release_project_preferences();
      // The text is taken from f itself, not through the XML reader, so it is kept as text instead
      // of being split into tags. Both work on the same FILE, so this must run right after the
      // start tag has been matched. The record owns the result.
      int retval = read_element_text(f, "project_preferences", aid.project_preferences);
      if (retval) return retval;
      continue;
    }
    if (xml.match_tag("global_preferences")) {
      // Filled because the preferences reader asks for them, then dropped: only its return value
      // matters here.
      PREFS_MASK mask;
      bool found_venue;
      int retval = aid.global_prefs.parse(xml, "", found_venue, mask);
      if (retval) return retval;
      continue;
    }
    if (xml.match_tag("host_info")) {
      aid.host_info.parse(xml, false);
      continue;
    }
    if (xml.match_tag("proxy_info")) {
      // Calls parse, not derive_flags, so the use_ flags hold just what the file says.
      aid.proxy_info.parse(xml);
      continue;
    }
    // From here on each call compares the current tag with one name and returns true when it has
    // handled it. The names differ, so the order of these lines does not change the result, and
    // elements may come in any order in the file.
    if (xml.parse_int("major_version", aid.major_version)) continue;
    if (xml.parse_int("minor_version", aid.minor_version)) continue;
    if (xml.parse_int("release", aid.release)) continue;
    if (xml.parse_int("app_version", aid.app_version)) continue;
    if (xml.parse_str("app_name", aid.app_name, sizeof(aid.app_name))) continue;
    if (xml.parse_str("symstore", aid.symstore, sizeof(aid.symstore))) continue;
    if (xml.parse_str("acct_mgr_url", aid.acct_mgr_url, sizeof(aid.acct_mgr_url))) continue;
    if (xml.parse_int("userid", aid.userid)) continue;
    if (xml.parse_int("teamid", aid.teamid)) continue;
    if (xml.parse_int("hostid", aid.hostid)) continue;
    // These two names arrive escaped twice, so they are decoded once more.
    if (xml.parse_str("user_name", aid.user_name, sizeof(aid.user_name))) {
      xml_unescape(aid.user_name);
      continue;
    }
    if (xml.parse_str("team_name", aid.team_name, sizeof(aid.team_name))) {
      xml_unescape(aid.team_name);
      continue;
    }
    if (xml.parse_str("project_dir", aid.project_dir, sizeof(aid.project_dir))) continue;
    if (xml.parse_str("tarvo_dir", aid.tarvo_dir, sizeof(aid.tarvo_dir))) continue;
    if (xml.parse_str("authenticator", aid.authenticator, sizeof(aid.authenticator))) continue;
    if (xml.parse_str("wu_name", aid.wu_name, sizeof(aid.wu_name))) continue;
    if (xml.parse_str("result_name", aid.result_name, sizeof(aid.result_name))) continue;
    if (xml.parse_int("shm_key", aid.shm_key)) continue;
    if (xml.parse_int("slot", aid.slot)) continue;
    if (xml.parse_int("client_pid", aid.client_pid)) continue;
    if (xml.parse_double("user_total_credit", aid.user_total_credit)) continue;
    if (xml.parse_double("user_expavg_credit", aid.user_expavg_credit)) continue;
    if (xml.parse_double("host_total_credit", aid.host_total_credit)) continue;
    if (xml.parse_double("host_expavg_credit", aid.host_expavg_credit)) continue;
    if (xml.parse_double("resource_share_fraction", aid.resource_share_fraction)) continue;
    if (xml.parse_double("rsc_fpops_est", aid.rsc_fpops_est)) continue;
    if (xml.parse_double("rsc_fpops_bound", aid.rsc_fpops_bound)) continue;
    if (xml.parse_double("rsc_memory_bound", aid.rsc_memory_bound)) continue;
    if (xml.parse_double("rsc_disk_bound", aid.rsc_disk_bound)) continue;
    if (xml.parse_double("computation_deadline", aid.computation_deadline)) continue;
    if (xml.parse_double("wu_cpu_time", aid.wu_cpu_time)) continue;
    if (xml.parse_double("starting_elapsed_time", aid.starting_elapsed_time)) continue;
    if (xml.parse_bool("using_sandbox", aid.using_sandbox)) continue;
    if (xml.parse_bool("vm_extensions_disabled", aid.vm_extensions_disabled)) continue;
    if (xml.parse_double("checkpoint_period", aid.checkpoint_period)) continue;
    if (xml.parse_str("gpu_type", aid.gpu_type, sizeof(aid.gpu_type))) continue;
    if (xml.parse_int("gpu_device_num", aid.gpu_device_num)) continue;
    if (xml.parse_int("gpu_opencl_dev_index", aid.gpu_opencl_dev_index)) continue;
    if (xml.parse_double("gpu_usage", aid.gpu_usage)) continue;
    if (xml.parse_double("ncpus", aid.ncpus)) continue;
    if (xml.parse_double("fraction_done_start", aid.fraction_done_start)) continue;
    if (xml.parse_double("fraction_done_end", aid.fraction_done_end)) continue;
    if (xml.parse_bool("vbox_window", aid.vbox_window)) continue;
    // Reached only by tags that nothing above claimed, so a new element must be matched before
    // this line.
    xml.skip_unexpected(false, "parse_init_data_file");
  }
}

// Writes the whole record as one app_init_data element and returns 0. Of the texts printed here,
// only the team and user names are escaped; the others go out as held.
int write_init_data_file(FILE* f, const APP_INIT_DATA& aid) {
  MIO_STREAM out;
  out.init_file(f);
  out.printf(
      "<app_init_data>\n"
      "<major_version>%d</major_version>\n"
      "<minor_version>%d</minor_version>\n"
      "<release>%d</release>\n"
      "<app_version>%d</app_version>\n"
      "<userid>%d</userid>\n"
      "<teamid>%d</teamid>\n"
      "<hostid>%d</hostid>\n",
      aid.major_version, aid.minor_version, aid.release, aid.app_version, aid.userid, aid.teamid,
      aid.hostid);
  // These three are left out when empty. Reading such a file gives the same record, since clear
  // has already emptied them.
  if (aid.app_name[0]) out.printf("<app_name>%s</app_name>\n", aid.app_name);
  if (aid.symstore[0]) out.printf("<symstore>%s</symstore>\n", aid.symstore);
  if (aid.acct_mgr_url[0]) out.printf("<acct_mgr_url>%s</acct_mgr_url>\n", aid.acct_mgr_url);
  const char* prefs = aid.project_preferences;
  if (prefs && prefs[0]) {
    // Both tag lines must match, line feeds included, before the text counts as already wrapped.
    // For a stored "<project_preferences>\n\n<a/>\n</project_preferences>\n" the first 22
    // characters are skipped and the tag is printed without a line feed, so one of the two line
    // feeds goes away.
    if (!strncmp(prefs, kPrefsStart, strlen(kPrefsStart)) && ends_with(prefs, kPrefsEnd)) {
      // Text kept by the reader already holds its tag lines, plus a line
      // feed after the start tag that the file did not have: write it back
      // as the file held it, so reading and writing does not nest the
      // element once more each time.
      out.printf("<project_preferences>%s", prefs + strlen(kPrefsStart));
    } else {
      // Bare text, such as a caller may set, gets the element put around it. An empty text writes
      // no element at all.
      out.printf("<project_preferences>\n%s</project_preferences>\n", prefs);
    }
  }
  // One buffer serves both names, so the team name has to be printed before the user name is
  // escaped over it.
  char buf[kEscapedNameSize];
  xml_escape(aid.team_name, buf, sizeof(buf));
  out.printf("<team_name>%s</team_name>\n", buf);
  xml_escape(aid.user_name, buf, sizeof(buf));
  out.printf("<user_name>%s</user_name>\n", buf);
  out.printf(
      "<project_dir>%s</project_dir>\n"
      "<tarvo_dir>%s</tarvo_dir>\n"
      "<authenticator>%s</authenticator>\n"
      "<wu_name>%s</wu_name>\n"
      "<result_name>%s</result_name>\n",
      aid.project_dir, aid.tarvo_dir, aid.authenticator, aid.wu_name, aid.result_name);
  out.printf("<shm_key>%d</shm_key>\n", aid.shm_key);
  // The arguments must keep the order of the format lines, as each value is matched to its element
  // by position alone. %f keeps six decimals, so 0.1234567 is written as 0.123457 and reads back
  // as that. Flags are written as 1 or 0.
  out.printf(
      "<slot>%d</slot>\n"
      "<client_pid>%d</client_pid>\n"
      "<wu_cpu_time>%f</wu_cpu_time>\n"
      "<starting_elapsed_time>%f</starting_elapsed_time>\n"
      "<using_sandbox>%d</using_sandbox>\n"
      "<vm_extensions_disabled>%d</vm_extensions_disabled>"
      "<user_total_credit>%f</user_total_credit>\n"
      "<user_expavg_credit>%f</user_expavg_credit>\n"
      "<host_total_credit>%f</host_total_credit>\n"
      "<host_expavg_credit>%f</host_expavg_credit>\n"
      "<resource_share_fraction>%f</resource_share_fraction>\n"
      "<checkpoint_period>%f</checkpoint_period>\n"
      "<fraction_done_start>%f</fraction_done_start>\n"
      "<fraction_done_end>%f</fraction_done_end>\n"
      "<gpu_type>%s</gpu_type>\n"
      "<gpu_device_num>%d</gpu_device_num>\n"
      "<gpu_opencl_dev_index>%d</gpu_opencl_dev_index>\n"
      "<gpu_usage>%f</gpu_usage>\n"
      "<ncpus>%f</ncpus>\n"
      "<rsc_fpops_est>%f</rsc_fpops_est>\n"
      "<rsc_fpops_bound>%f</rsc_fpops_bound>\n"
      "<rsc_memory_bound>%f</rsc_memory_bound>\n"
      "<rsc_disk_bound>%f</rsc_disk_bound>\n"
      "<computation_deadline>%f</computation_deadline>\n"
      "<vbox_window>%d</vbox_window>\n",
      aid.slot, aid.client_pid, aid.wu_cpu_time, aid.starting_elapsed_time,
      aid.using_sandbox ? 1 : 0, aid.vm_extensions_disabled ? 1 : 0, aid.user_total_credit,
      aid.user_expavg_credit, aid.host_total_credit, aid.host_expavg_credit,
      aid.resource_share_fraction, aid.checkpoint_period, aid.fraction_done_start,
      aid.fraction_done_end, aid.gpu_type, aid.gpu_device_num, aid.gpu_opencl_dev_index,
      aid.gpu_usage, aid.ncpus, aid.rsc_fpops_est, aid.rsc_fpops_bound, aid.rsc_memory_bound,
      aid.rsc_disk_bound, aid.computation_deadline, aid.vbox_window ? 1 : 0);
  aid.host_info.write(out, true, true);
  // Written whatever present says: a record with no proxy still gives an element with empty names
  // and zero ports.
  aid.proxy_info.write(out);
  aid.global_prefs.write(out);
  out.printf("</app_init_data>\n");
  return 0;
}
