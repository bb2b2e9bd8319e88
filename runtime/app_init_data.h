// APP_INIT_DATA: the client's init_data.xml in memory (who the user and host
// are, which task this is, how to reach the client, the limits and
// preferences that apply), with its reader, writer and deep copy.
#ifndef CORVANE_RUNTIME_APP_INIT_DATA_H_
#define CORVANE_RUNTIME_APP_INIT_DATA_H_

#include <cstdio>

#include "records/global_prefs.h"
#include "records/host_info.h"
#include "records/proxy_info.h"
#include "support/limits.h"

constexpr size_t kGpuTypeSize = 64;

// The record owns its project_preferences text (malloc'ed, or null); copy
// construction and assignment give the destination its own duplicate. The
// record is about 50 KB: keep it off small thread stacks. Not thread-safe;
// one thread writes it while others at most read plain numbers.
struct APP_INIT_DATA {
  int major_version;  // client version
  int minor_version;
  int release;
  int app_version;
  char app_name[kStringSize];
  char symstore[kStringSize];
  char acct_mgr_url[kStringSize];
  // The whole project_preferences element as read, tag lines included.
  char* project_preferences;
  int userid;
  int teamid;
  int hostid;
  char user_name[kStringSize];
  char team_name[kStringSize];
  char project_dir[kStringSize];
  char tarvo_dir[kStringSize];
  char wu_name[kStringSize];
  char result_name[kStringSize];
  char authenticator[kStringSize];
  int slot;
  int client_pid;  // 0 = not given
  double user_total_credit;
  double user_expavg_credit;
  double host_total_credit;
  double host_expavg_credit;
  double resource_share_fraction;
  HOST_INFO host_info;
  PROXY_INFO proxy_info;
  GLOBAL_PREFS global_prefs;
  double starting_elapsed_time;
  bool using_sandbox;
  bool vm_extensions_disabled;
  double rsc_fpops_est;
  double rsc_fpops_bound;
  double rsc_memory_bound;
  double rsc_disk_bound;
  double computation_deadline;
  double fraction_done_start;
  double fraction_done_end;
  char gpu_type[kGpuTypeSize];
  int gpu_device_num;
  int gpu_opencl_dev_index;
  double gpu_usage;
  double ncpus;
  bool vbox_window;
  double checkpoint_period;
  int shm_key;  // -1 = the memory-mapped file
  double wu_cpu_time;

  // Cleared, with no project preferences.
  APP_INIT_DATA();
  APP_INIT_DATA(const APP_INIT_DATA& other);
  APP_INIT_DATA& operator=(const APP_INIT_DATA& other);
  ~APP_INIT_DATA();

  // Releases project_preferences, then sets every field to its cleared
  // value (gpu_device_num and gpu_opencl_dev_index -1, the preferences to
  // their defaults, coprocessors untouched).
  void clear();
  void release_project_preferences();
};

// Reads init_data.xml from an open stream positioned at its start. 0;
// ERR_XML_PARSE when the root tag is missing (record untouched) or the
// input ends before the end tag (values read so far stay); the error of the
// project preferences (ERR_XML_PARSE, ERR_MALLOC) or of the global
// preferences. Messages go to standard error.
int parse_init_data_file(FILE* f, APP_INIT_DATA& aid);

// Writes the record in the form the client writes. Returns 0.
int write_init_data_file(FILE* f, const APP_INIT_DATA& aid);

#endif  // CORVANE_RUNTIME_APP_INIT_DATA_H_
