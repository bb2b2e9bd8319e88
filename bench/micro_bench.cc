// Micro-benchmarks of the work the wrapper repeats or does at start-up:
// reading the client's init data, the job file and a large preferences
// document, walking process tables, one slot message each way, MD5.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/job_file.h"
#include "records/global_prefs.h"
#include "runtime/app_init_data.h"
#include "runtime/msg_slot.h"
#include "support/md5.h"
#include "support/mio_stream.h"
#include "support/process_table.h"
#include "support/xml_reader.h"
#include "testlib/fixture_file.h"
#include "testlib/proc_fixture.h"
#include "vbox/vbox_machine.h"

namespace {

// The client's init data as a busy host writes it (coprocessors, proxy,
// preferences with venues and day schedules).
const std::string& init_data_text() {
  static const std::string text = read_fixture("init_data_full.xml");
  return text;
}

// A job file that sets every option the wrapper knows.
const char kJobFile[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<vbox_job>\n"
    "  <vm_disk_controller_type>sata</vm_disk_controller_type>\n"
    "  <vm_disk_controller_model>IntelAhci</vm_disk_controller_model>\n"
    "  <os_name>Linux26_64</os_name>\n"
    "  <memory_size_mb>2048</memory_size_mb>\n"
    "  <job_duration>86400</job_duration>\n"
    "  <minimum_checkpoint_interval>1200.5</minimum_checkpoint_interval>\n"
    "  <fraction_done_filename>progress.txt</fraction_done_filename>\n"
    "  <enable_vorn_dataformat/>\n"
    "  <enable_network>1</enable_network>\n"
    "  <enable_shared_directory/>\n"
    "  <enable_floppyio>1</enable_floppyio>\n"
    "  <enable_remotedesktop/>\n"
    "  <pf_guest_port>80</pf_guest_port>\n"
    "  <pf_host_port>8080</pf_host_port>\n"
    "  <copy_to_shared>input.dat</copy_to_shared>\n"
    "  <copy_to_shared>params.txt</copy_to_shared>\n"
    "  <copy_to_shared>model.bin</copy_to_shared>\n"
    "  <trickle_trigger_file>trickle_a</trickle_trigger_file>\n"
    "  <trickle_trigger_file>trickle_b</trickle_trigger_file>\n"
    "  <completion_trigger_file>done</completion_trigger_file>\n"
    "</vbox_job>\n";

// Every preference, a full week of day schedules and four venues that
// repeat them: about 20 KB, the largest document a client writes.
std::string large_prefs_text() {
  static const char kBody[] =
      "   <source_project>http://project.example.org/</source_project>\n"
      "   <mod_time>1699000000.000000</mod_time>\n"
      "   <battery_charge_min_pct>90.000000</battery_charge_min_pct>\n"
      "   <battery_max_temperature>40.000000</battery_max_temperature>\n"
      "   <run_on_batteries>0</run_on_batteries>\n"
      "   <run_if_user_active>1</run_if_user_active>\n"
      "   <run_gpu_if_user_active>0</run_gpu_if_user_active>\n"
      "   <suspend_if_no_recent_input>0.000000</suspend_if_no_recent_input>\n"
      "   <suspend_cpu_usage>25.000000</suspend_cpu_usage>\n"
      "   <start_hour>8.000000</start_hour>\n"
      "   <end_hour>23.000000</end_hour>\n"
      "   <net_start_hour>0.000000</net_start_hour>\n"
      "   <net_end_hour>0.000000</net_end_hour>\n"
      "   <leave_apps_in_memory>1</leave_apps_in_memory>\n"
      "   <confirm_before_connecting>0</confirm_before_connecting>\n"
      "   <hangup_if_dialed>0</hangup_if_dialed>\n"
      "   <dont_verify_images>0</dont_verify_images>\n"
      "   <work_buf_min_days>0.100000</work_buf_min_days>\n"
      "   <work_buf_additional_days>0.500000</work_buf_additional_days>\n"
      "   <max_ncpus_pct>75.000000</max_ncpus_pct>\n"
      "   <cpu_scheduling_period_minutes>60.000000</cpu_scheduling_period_minutes>\n"
      "   <disk_interval>60.000000</disk_interval>\n"
      "   <disk_max_used_gb>20.000000</disk_max_used_gb>\n"
      "   <disk_max_used_pct>50.000000</disk_max_used_pct>\n"
      "   <disk_min_free_gb>1.000000</disk_min_free_gb>\n"
      "   <vm_max_used_pct>75.000000</vm_max_used_pct>\n"
      "   <ram_max_used_busy_pct>50.000000</ram_max_used_busy_pct>\n"
      "   <ram_max_used_idle_pct>90.000000</ram_max_used_idle_pct>\n"
      "   <idle_time_to_run>3.000000</idle_time_to_run>\n"
      "   <max_bytes_sec_up>25000.000000</max_bytes_sec_up>\n"
      "   <max_bytes_sec_down>100000.000000</max_bytes_sec_down>\n"
      "   <cpu_usage_limit>80.000000</cpu_usage_limit>\n"
      "   <daily_xfer_limit_mb>2000.000000</daily_xfer_limit_mb>\n"
      "   <daily_xfer_period_days>7</daily_xfer_period_days>\n"
      "   <network_wifi_only>0</network_wifi_only>\n";
  std::string days;
  for (int d = 0; d < 7; ++d) {
    days += "   <day_prefs>\n      <day_of_week>" + std::to_string(d) +
            "</day_of_week>\n      <start_hour>9.00</start_hour>\n      <end_hour>17.00</end_hour>\n"
            "      <net_start_hour>22.00</net_start_hour>\n      <net_end_hour>6.00</net_end_hour>\n"
            "   </day_prefs>\n";
  }
  std::string text = "<global_preferences>\n" + std::string(kBody) + days;
  for (const char* venue : {"home", "work", "school", "lab"}) {
    text += "   <venue name=\"" + std::string(venue) + "\">\n" + kBody + days + "   </venue>\n";
  }
  text += "</global_preferences>\n";
  return text;
}

void BM_ParseInitData(benchmark::State& state) {
  const std::string& text = init_data_text();
  if (text.empty()) {
    state.SkipWithError("testlib/fixtures/init_data_full.xml not found");
    return;
  }
  std::unique_ptr<APP_INIT_DATA> aid(new APP_INIT_DATA);
  for (auto _ : state) {
    FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    int r = parse_init_data_file(f, *aid);
    fclose(f);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseInitData);

void BM_ParseJobFile(benchmark::State& state) {
  for (auto _ : state) {
    MIO_STREAM stream;
    stream.init_buf_read(kJobFile);
    XML_READER xp(&stream);
    VBOX_MACHINE vm;
    int r = parse_job_file(xp, vm);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(sizeof kJobFile - 1));
}
BENCHMARK(BM_ParseJobFile);

void BM_ParseLargeGlobalPrefs(benchmark::State& state) {
  const std::string text = large_prefs_text();
  for (auto _ : state) {
    MIO_STREAM stream;
    stream.init_buf_read(text.c_str());
    XML_READER xml(&stream);
    GLOBAL_PREFS prefs;
    PREFS_MASK mask;
    bool found = false;
    xml.parse_start("global_preferences");
    int r = prefs.parse(xml, "work", found, mask);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseLargeGlobalPrefs);

// A host's process table: init, a few long-lived services, and the VM's
// tree (the process asked about, two children, one grandchild) somewhere
// in the middle of it.
constexpr int kVmPid = 40000;

void fill_table(PROC_FIXTURE& fx, int count) {
  fx.add(1, 0, 500, 300, "init");
  int pid = 2;
  for (int i = 1; i < count - 4; ++i, ++pid) {
    if (pid == kVmPid) ++pid;
    // Every twentieth process is a service under init, the others its
    // children, as shells and workers are.
    int parent = (i % 20 == 0) ? 1 : pid - (i % 20);
    fx.add(pid, parent, static_cast<unsigned long>(i % 97), static_cast<unsigned long>(i % 13), "worker");
  }
  fx.add(kVmPid, 1, 360000, 4000, "VBoxHeadless");
  fx.add(kVmPid + 1, kVmPid, 1200, 50, "VBoxXPCOMIPCD");
  fx.add(kVmPid + 2, kVmPid, 900, 40, "VBoxSVC");
  fx.add(kVmPid + 3, kVmPid + 2, 100, 5, "helper");
}

// Reading the fixture tree and walking it: what one CPU-time sample costs
// (apart from the real /proc being a kernel file system).
void BM_ProcessTreeCpuTime(benchmark::State& state) {
  PROC_FIXTURE fx;
  fill_table(fx, static_cast<int>(state.range(0)));
  double t = 0;
  for (auto _ : state) {
    PROCESS_TABLE table;
    procinfo_setup(table, fx.root().c_str());
    t = process_tree_cpu_time(table, kVmPid);
    benchmark::DoNotOptimize(t);
  }
  state.counters["processes"] = static_cast<double>(state.range(0));
  state.counters["vm_seconds"] = t;
}
BENCHMARK(BM_ProcessTreeCpuTime)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);

// The walk alone, over a table already built.
void BM_ProcessTreeWalk(benchmark::State& state) {
  PROC_FIXTURE fx;
  fill_table(fx, static_cast<int>(state.range(0)));
  PROCESS_TABLE table;
  procinfo_setup(table, fx.root().c_str());
  for (auto _ : state) {
    for (auto& entry : table) entry.second.visited = false;
    double t = process_tree_cpu_time(table, kVmPid);
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_ProcessTreeWalk)->Arg(100)->Arg(1000)->Arg(5000);

// The live /proc of this machine, for scale.
void BM_ProcessTreeCpuTimeLive(benchmark::State& state) {
  for (auto _ : state) {
    double t = process_tree_cpu_time(1);
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_ProcessTreeCpuTimeLive)->Unit(benchmark::kMicrosecond);

// A status report out and a control request in, as one round of the two
// sides of the slot protocol.
void BM_SlotSendReceive(benchmark::State& state) {
  std::unique_ptr<SHMEM_AREA> area(new SHMEM_AREA);
  clear_all(area.get());
  static const char kStatus[] =
      "<current_cpu_time>1.234560e+03</current_cpu_time>\n"
      "<checkpoint_cpu_time>1.200000e+03</checkpoint_cpu_time>\n"
      "<fraction_done>4.500000e-01</fraction_done>\n";
  char buf[kMsgTextSize];
  for (auto _ : state) {
    bool sent = send_msg(&area->status_out, kStatus);
    bool got = get_msg(&area->status_out, buf);
    benchmark::DoNotOptimize(sent && got);
  }
}
BENCHMARK(BM_SlotSendReceive);

// The timer thread's tick with nothing waiting: three flag tests.
void BM_SlotIdleTick(benchmark::State& state) {
  std::unique_ptr<SHMEM_AREA> area(new SHMEM_AREA);
  clear_all(area.get());
  char buf[kMsgTextSize];
  for (auto _ : state) {
    // All three are tested every tick, whatever the first answers.
    int any = static_cast<int>(get_msg(&area->heartbeat_in, buf));
    any += static_cast<int>(get_msg(&area->trickle_down_in, buf));
    any += static_cast<int>(get_msg(&area->control_in, buf));
    benchmark::DoNotOptimize(any);
  }
}
BENCHMARK(BM_SlotIdleTick);

void BM_Md5(benchmark::State& state) {
  std::string data(static_cast<size_t>(state.range(0)), '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131u + 7u);
  char out[kMd5TextSize];
  for (auto _ : state) {
    md5_hex(data.data(), data.size(), out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Md5)->Arg(64)->Arg(4096)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
