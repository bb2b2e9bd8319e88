// Tests of the start-up sequence against fake runtime and VM ports, with a
// fake clock for the pauses and the online wait.
#include "driver/startup.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/checkpoint_file.h"
#include "driver/requests.h"
#include "support/error_codes.h"
#include "testlib/driver_fixture.h"
#include "testlib/log_prefix.h"
#include "vbox/command_runner.h"

namespace {

// Runs the start-up sequence from the command line to the hand-over against fake ports, in a
// scratch directory that holds the job and checkpoint files. A test sets up the fakes, calls
// run(), then judges the returned step, the captured log, the calls the VM fake recorded and the
// way the runtime fake was ended. Many tests are tables whose rows share one fixture, so a row
// first resets whatever the row before it left in the fakes, the state and the files. The tests at
// the end call the checkpoint-offset and random-seed functions directly.
constexpr int kSessionLocked = static_cast<int>(0x80BB0007u);
// The cast wraps the unsigned value to the negative int in which a launch result is carried:
// 0x800706BA becomes -2147023174. Compared as unsigned it would not match the int code that the
// launch returns.
constexpr int kRpcUnavailable = static_cast<int>(0x800706BAu);

// As a struct it keeps its members public, which the table rows need: their setup lambdas reach
// t.vm and t.runtime through a plain StartupTest reference.
struct StartupTest : ::testing::Test, DRIVER_FIXTURE {
  // Sets the defaults of a start that succeeds. The result name and the slot feed the expected VM
  // and floppy names, and both live in runtime.init_data: a test that assigns a new
  // FAKE_RUNTIME_PORT loses them and must set again what it depends on.
  void SetUp() override {
    dir.write("vbox_job.xml", "<vbox_job>\n</vbox_job>\n");
    // Online at the first look, so the wait ends without a pause and the fake clock stands still.
    // Tests of the wait replace this hook.
    vm.on_poll = [](VBOX_MACHINE& m) { m.online = true; };
    strcpy(runtime.init_data.result_name, "job_17_0");
    runtime.init_data.slot = 3;
  }

  // Builds a new STARTUP for the call but hands it the fixture's own ports, init data and state. A
  // second run() in one test therefore starts from the state and the checkpoint file the first one
  // left, unless the test resets them.
  STEP run(std::vector<const char*> args = {}) {
    std::vector<const char*> argv = {"corvane"};
    argv.insert(argv.end(), args.begin(), args.end());
    STARTUP startup(runtime, vm, aid, state);
    ::testing::internal::CaptureStderr();
    STEP step = startup.run(static_cast<int>(argv.size()), argv.data());
    // Replaces the log of the run before, so a check on log or logged() concerns the latest run
    // alone.
    log = ::testing::internal::GetCapturedStderr();
    return step;
  }
  // The fake keeps variants of a call under names of their own, such as "run" and "run restore" or
  // "poll" and "poll log". A test that means no launch at all has to ask for both launch names.
  bool called(const std::string& name) const { return vm.count(name) > 0; }
};

// Pins the whole normal path: the complete log, the order of the VM calls, the runtime options,
// the first report and the checkpoint. A new log line or VM call in start-up has to be added here
// as well.
TEST_F(StartupTest, CleanStartLogsCallsAndHandsOver) {
  runtime.standalone = true;
  ASSERT_EQ(STEP::CONTINUE, run());
  // One prefix serves for the whole log because no time passes on the fake clock in this run. A
  // pause anywhere in the normal path would give the later lines another time and break the
  // comparison.
  const std::string p = prefix_at(clock.now) + " ";
  char offset[96];
  // The offset comes from rand(), whose sequence depends on the C library, so the expected line is
  // built from the value start-up stored. The range is checked at the end of the test.
  snprintf(offset, sizeof offset, "Feature: Checkpoint interval offset (%d seconds)\n",
           static_cast<int>(state.random_checkpoint_offset));
  EXPECT_EQ(p + "corvane (7.5.26092): starting\n" + p + offset + p +
                "Detected: VirtualBox 4.3.12\n" + p + "Detected: Headless Mode Disabled\n" + p +
                "Detected: Minimum checkpoint interval (600.000000 seconds)\n" + p +
                "Reporting VM Process ID to TARVO.\n",
            log);
  // The plain "poll" is the look that sees the VM online; "poll log" is the second look, made
  // after the priority was lowered. The host checks come before "run", so a host that fails them
  // gets no VM.
  EXPECT_EQ((std::vector<std::string>{"initialize", "check_host_info", "check_kvm_host", "run",
                                      "poll", "lower_process_priority", "poll log",
                                      "confirm_remote_desktop"}),
            vm.calls);
  EXPECT_EQ(1, runtime.options.is_main_program);
  EXPECT_EQ(1, runtime.options.watch_heartbeat);
  EXPECT_EQ(1, runtime.options.read_control_msgs);
  EXPECT_EQ(0, runtime.options.use_trickle_up);
  // These two stay at the zero that memset gave them. The driver turns on the reading of control
  // messages but not the runtime's acting on them: start-up obeys requests itself, through
  // leave_for_request and leave_for_abort.
  EXPECT_EQ(0, runtime.options.timer_status_reports);
  EXPECT_EQ(0, runtime.options.act_on_control_msgs);
  EXPECT_EQ(FAKE_RUNTIME_PORT::NONE, runtime.end_kind);
  // A successful launch makes exactly one report, and it is the full kind because that one carries
  // the VM's process id.
  ASSERT_EQ(1u, runtime.reports.size());
  EXPECT_TRUE(runtime.reports[0].full);
  EXPECT_EQ(4321, runtime.reports[0].other_pid);
  // Elapsed time, CPU time and the two ports. No fifth number follows here, as the fraction is
  // zero; FractionOfTheCheckpointWithoutADuration shows the line with one.
  EXPECT_EQ("0.000000 0.000000 0 0\n", dir.read(kCheckpointFileName));
  EXPECT_EQ(1, runtime.flags.reread_app_info.load());
  // Cleared because the run is standalone, although no window was asked for in the init data.
  EXPECT_FALSE(vm.vm.headless);
  EXPECT_GE(state.random_checkpoint_offset, 0);
  EXPECT_LT(state.random_checkpoint_offset, 600);
}

TEST_F(StartupTest, NetworkCapKnownAtStartIsHandedToTheVmCreation) {
  // A VirtualBox without bandwidth groups takes the cap only when the VM is
  // created, so it must be known before run.
  runtime.init_data.global_prefs.max_bytes_sec_up = 2048 * 1024;
  runtime.init_data.global_prefs.max_bytes_sec_down = 512 * 1024;
  ASSERT_EQ(STEP::CONTINUE, run());
  // One number serves both directions, and the lower one wins: of 2048 and 512 KiB per second up
  // and down, 512 is handed over.
  EXPECT_EQ(512, vm.vm.network_throttle_at_creation);

  runtime.init_data.global_prefs.max_bytes_sec_up = 0;
  runtime.init_data.global_prefs.max_bytes_sec_down = 0;
  state = DRIVER_STATE();
  ASSERT_EQ(STEP::CONTINUE, run());
  // Zero in the preferences means no cap, and the second start must overwrite the 512 that the
  // first one left in the same machine record.
  EXPECT_EQ(0, vm.vm.network_throttle_at_creation);
}

TEST_F(StartupTest, TrickleOptionSwitchesTrickleUpsOn) {
  struct ROW {
    const char* name;
    const char* value;
    int use_trickle_up;
    const char* line;  // the whole trickle-up line, or none at all
  };
  const ROW rows[] = {
      {"positive", "3600", 1, "Feature: Enabling trickle-ups (Interval: 3600.000000)\n"},
      {"zero", "0", 0, nullptr},
      {"negative", "-5", 0, nullptr},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    state = DRIVER_STATE();
    ASSERT_EQ(STEP::CONTINUE, run({"--trickle", row.value}));
    EXPECT_EQ(row.use_trickle_up, runtime.options.use_trickle_up);
    // The period is stored as given, even -5. What keeps trickle-ups off is the test for a value
    // above zero, made once for the runtime option and once for the log line.
    EXPECT_DOUBLE_EQ(atof(row.value), state.trickle_period);
    // Exactly one line for a positive period, with its value; not a word
    // of trickle-ups otherwise (nor an "Interval: -5.000000").
    size_t at = log.find("trickle-ups");
    if (row.line) {
      EXPECT_TRUE(logged(row.line)) << log;
      EXPECT_EQ(std::string::npos, log.find("trickle-ups", at + 1)) << log;
    } else {
      EXPECT_EQ(std::string::npos, at) << log;
    }
  }
}

TEST_F(StartupTest, IncompatibleVersionIsReadFromTheVersionLineOnly) {
  struct ROW {
    const char* name;
    const char* output;
    bool refused;
  };
  // 4.3.0 and 4.2.6 are both on the refused list, so a search through the whole output would
  // refuse the first two hosts for their kernels. The 4.3.04 row guards against comparing text by
  // prefix: its release number is 4, not 0.
  const ROW rows[] = {
      {"a warning naming kernel 4.3.0 before a good version",
       "WARNING: The vboxdrv kernel module is not loaded. Either there is no module\n"
       "         available for the current kernel (4.3.0-1-amd64) or it failed to\n"
       "         load.\n6.1.26_Ubuntur145957\n",
       false},
      {"a warning naming kernel 4.2.6 before a good version",
       "WARNING: The character device /dev/vboxdrv does not exist.\n"
       "         Please install the virtualbox-dkms package and the appropriate\n"
       "         headers, most likely linux-headers-4.2.6-generic.\n\n"
       "         You will not be able to start VMs until this problem is fixed.\n"
       "5.2.34_Ubuntur133883\n",
       false},
      {"4.3.0 behind a warning", "WARNING: The vboxdrv kernel module is not loaded.\n4.3.0r91027\n",
       true},
      {"4.3.0 is not 4.3.04", "4.3.04r00001\n", false},
      {"4.2.18 with a tag", "4.2.18_OSEr88780\n", true},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    // A refused row leaves its temporary exit in the fake, so the next row begins with a new one.
    // The result name goes with it and is set again.
    runtime = FAKE_RUNTIME_PORT();
    strcpy(runtime.init_data.result_name, "job_17_0");
    vm.clear_calls();
    vm.version = row.output;
    // The returned step is not checked, as it differs from row to row; the refusal line and the
    // presence of a launch tell the two outcomes apart.
    run();
    EXPECT_EQ(logged("Incompatible version of VirtualBox detected. Please upgrade to a later "
                     "version.\n"),
              row.refused)
        << log;
    EXPECT_EQ(called("run"), !row.refused);
  }
}

// Covers the refusals made before the job file is read. They share one way out, a temporary exit
// of 86400 seconds, which is one day, and differ in the reason and in whether the user gets a
// notice.
TEST_F(StartupTest, HypervisorProblemsRescheduleTheTask) {
  struct ROW {
    const char* name;
    void (*setup)(StartupTest&);
    const char* message;
    const char* reason;
    // True for the refused versions alone, the one case here in which start-up asks for a notice
    // along with the reason.
    bool notice;
  };
  const ROW rows[] = {
      {"no VirtualBox", [](StartupTest& t) { t.vm.initialize_result = ERR_FOPEN; },
       "Could not detect VM Hypervisor. Rescheduling execution for a later date.\n",
       "Detection of VM Hypervisor failed.", false},
      {"sandbox with a window",
       [](StartupTest& t) {
         t.runtime.init_data.using_sandbox = true;
         t.runtime.init_data.vbox_window = true;
       },
       "Invalid configuration detected.\n", "Incompatible configuration detected.", false},
      {"4.2.6", [](StartupTest& t) { t.vm.version = "4.2.6"; },
       "Incompatible version of VirtualBox detected. Please upgrade to a later version.\n",
       "Incompatible version of VirtualBox detected; please upgrade.", true},
      {"4.2.18", [](StartupTest& t) { t.vm.version = "4.2.18"; },
       "Incompatible version of VirtualBox detected. Please upgrade to a later version.\n",
       "Incompatible version of VirtualBox detected; please upgrade.", true},
      {"4.3.0 with suffix", [](StartupTest& t) { t.vm.version = "4.3.0_OSEr91027"; },
       "Incompatible version of VirtualBox detected. Please upgrade to a later version.\n",
       "Incompatible version of VirtualBox detected; please upgrade.", true},
      {"no answer",
       [](StartupTest& t) {
         t.vm.host_info_ok = false;
         // This text goes to the client unchanged as the reason of the exit, while the log gets
         // the general line about the hypervisor.
         t.vm.host_info_message = "vboxdrv kernel module is not loaded.";
       },
       "Could not communicate with VM Hypervisor. Rescheduling execution for a later date.\n",
       "vboxdrv kernel module is not loaded.", false},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    runtime = FAKE_RUNTIME_PORT();
    strcpy(runtime.init_data.result_name, "job_17_0");
    vm.calls.clear();
    vm.version = "4.3.12";
    vm.initialize_result = 0;
    vm.host_info_ok = true;
    // Must come after the resets above, which would otherwise undo the row's problem and let the
    // start succeed.
    row.setup(*this);
    ASSERT_EQ(STEP::ENDED, run());
    EXPECT_TRUE(logged(row.message)) << log;
    EXPECT_EQ(FAKE_RUNTIME_PORT::TEMPORARY_EXIT, runtime.end_kind);
    EXPECT_EQ(86400, runtime.delay);
    EXPECT_EQ(row.reason, runtime.reason);
    EXPECT_EQ(row.notice, runtime.notice);
    EXPECT_FALSE(called("run"));
  }
}

// A window without the sandbox is allowed: the VM is started with one
// (headless cleared before run), and start-up goes on.
TEST_F(StartupTest, WindowWithoutSandboxStartsTheVmWithAWindow) {
  struct ROW {
    const char* name;
    bool window, standalone;
    bool headless;
  };
  const ROW rows[] = {
      {"window asked for", true, false, false},
      {"standalone", false, true, false},
      {"neither", false, false, true},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    runtime = FAKE_RUNTIME_PORT();
    strcpy(runtime.init_data.result_name, "job_17_0");
    runtime.init_data.vbox_window = row.window;
    runtime.standalone = row.standalone;
    // Start-up clears this flag but does not set it, so without the reset the "neither" row would
    // see the false left by the standalone row.
    vm.vm.headless = true;  // the default
    vm.clear_calls();
    vm.on_poll = [](VBOX_MACHINE& m) { m.online = true; };
    bool headless_at_run = true;
    // Sampled inside the launch, because the flag has to be cleared before the VM is started. A
    // check after run() would also pass if it were cleared too late.
    vm.on_run = [&headless_at_run](VBOX_MACHINE& m) { headless_at_run = m.headless; };
    ASSERT_EQ(STEP::CONTINUE, run());
    EXPECT_EQ(row.headless, headless_at_run);
    EXPECT_EQ(!row.headless, logged("Detected: Headless Mode Disabled\n"));
    EXPECT_EQ(FAKE_RUNTIME_PORT::NONE, runtime.end_kind);
  }
}

// The configuration is refused before the version: a sandbox with a window
// on a broken VirtualBox gets the configuration's reason, without notice.
TEST_F(StartupTest, InvalidConfigurationIsJudgedBeforeTheVersion) {
  runtime.init_data.using_sandbox = true;
  runtime.init_data.vbox_window = true;
  vm.version = "4.2.6";
  ASSERT_EQ(STEP::ENDED, run());
  EXPECT_EQ("Incompatible configuration detected.", runtime.reason);
  EXPECT_FALSE(runtime.notice);
  EXPECT_FALSE(logged("Incompatible version of VirtualBox detected."));
  // A refusal must leave the sequence at once. Had start-up gone on to the version check, 4.2.6
  // would have ended the task a second time and this count would be 2.
  EXPECT_EQ(1, runtime.ends);
}

// log_line puts a prefix before the first line of the message, and the message itself carries a
// second one for its NOTE line. The headless line still appears before the refusal, since the
// window is noted before the combination is judged.
TEST_F(StartupTest, InvalidConfigurationMessageCarriesTwoPrefixes) {
  runtime.init_data.using_sandbox = true;
  runtime.init_data.vbox_window = true;
  ASSERT_EQ(STEP::ENDED, run());
  const std::string p = prefix_at(clock.now);
  EXPECT_NE(std::string::npos,
            log.find(p + " Detected: Sandbox Configuration Enabled\n" + p +
                     " Detected: Headless Mode Disabled\n" + p +
                     " Invalid configuration detected.\n" + p +
                     " NOTE: TARVO cannot be installed as a service and run VirtualBox in "
                     "headfull mode at the same time.\n"))
      << log;
}

// Neighbours of the refused 4.3.0 and 4.2.18: the whole triple of major, minor and release has to
// match, so an equal major and minor alone refuse nothing.
TEST_F(StartupTest, CompatibleVersionsPass) {
  for (const char* version : {"4.3.2", "4.2.16", "4.3.12"}) {
    SCOPED_TRACE(version);
    vm.version = version;
    EXPECT_EQ(STEP::CONTINUE, run());
  }
}

// An app_info.xml in the project directory adds a log line and nothing else; the start goes on to
// the hand-over.
TEST_F(StartupTest, AnonymousPlatformIsOnlyReported) {
  ASSERT_EQ(0, mkdir("project", 0755));
  dir.write("project/app_info.xml", "<app_info/>");
  snprintf(runtime.init_data.project_dir, sizeof runtime.init_data.project_dir, "%s/project",
           dir.path().c_str());
  EXPECT_EQ(STEP::CONTINUE, run());
  EXPECT_TRUE(logged("Detected: Anonymous Platform Enabled\n"));
}

TEST_F(StartupTest, JobFileProblemsFinishTheTask) {
  struct ROW {
    const char* name;
    const char* content;  // null: no job file
    int code;
  };
  const ROW rows[] = {
      {"missing", nullptr, ERR_FOPEN},
      {"wrong root", "<other_job>\n</other_job>\n", ERR_XML_PARSE},
      {"no end tag", "<vbox_job>\n<job_duration>10</job_duration>\n", ERR_XML_PARSE},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    runtime = FAKE_RUNTIME_PORT();
    // Removes the job file from SetUp for the "missing" row, and the file of the row before for
    // the others.
    unlink("vbox_job.xml");
    if (row.content) dir.write("vbox_job.xml", row.content);
    ASSERT_EQ(STEP::ENDED, run());
    EXPECT_EQ(FAKE_RUNTIME_PORT::FINISH, runtime.end_kind);
    // The parser's code becomes the task's exit status as it is. The task is finished here rather
    // than rescheduled, unlike the hypervisor problems above.
    EXPECT_EQ(row.code, runtime.end_status);
    EXPECT_TRUE(logged("can't parse job file: " + std::to_string(row.code) + "\n")) << log;
  }
}

TEST_F(StartupTest, NamesOfTheVmAndItsFiles) {
  struct ROW {
    const char* name;
    bool standalone;
    bool floppy;
    std::vector<const char*> args;
    const char* vm_name;
    const char* description;
    const char* image;
    const char* floppy_image;
  };
  // A standalone run ignores --vmimage and leaves the slot out of the floppy's name. For a client
  // the VM's name ends in the first 16 hex digits of the MD5 of "job_17_0", the floppy takes slot
  // 3, and image index 2 turns vm_image.vdi into vm_image_2.vdi.
  const ROW rows[] = {
      {"standalone", true, true, {"--vmimage", "2"}, "tarvo_standalone", "standalone",
       "vm_image.vdi", "vm_floppy.img"},
      {"client", false, true, {}, "tarvo_e02e79dae3809be8", "job_17_0", "vm_image.vdi",
       "vm_floppy_3.img"},
      {"client with image index", false, false, {"--vmimage", "2"}, "tarvo_e02e79dae3809be8",
       "job_17_0", "vm_image_2.vdi", ""},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    runtime.standalone = row.standalone;
    dir.write("vbox_job.xml", std::string("<vbox_job>\n<enable_floppyio>") +
                                  (row.floppy ? "1" : "0") + "</enable_floppyio>\n</vbox_job>\n");
    // The floppy's name is assigned only when the job enables the floppy, so without this the last
    // row would still see vm_floppy_3.img from the row before.
    vm.vm.floppy_image_filename.clear();
    vm.vm.enable_floppyio = false;
    ASSERT_EQ(STEP::CONTINUE, run(row.args));
    EXPECT_EQ(row.vm_name, vm.vm.vm_master_name);
    EXPECT_EQ(row.description, vm.vm.vm_master_description);
    EXPECT_EQ(row.image, vm.vm.image_filename);
    EXPECT_EQ(row.floppy_image, vm.vm.floppy_image_filename);
  }
}

TEST_F(StartupTest, VirtualCpuCount) {
  struct ROW {
    const char* name;
    double nthreads, ncpus;
    const char* expected;
  };
  // Once either number is above 1, a non-zero option decides, rounded up, and otherwise the host's
  // count does. So 2.5 gives 3 and 1.5 cpus give 2, while an option of 1 beside 4 cpus gives 1:
  // the 4 opens the branch, but the option is what gets used. 1e300 does not fit an int and is
  // held at the largest one.
  const ROW rows[] = {
      {"one cpu, no option", 0, 1, "1"}, {"option rounded up", 2.5, 1, "3"},
      {"cpus of the host", 0, 4, "4"},   {"option wins once either is above one", 1, 4, "1"},
      {"fraction of cpus", 0, 1.5, "2"}, {"nothing", 0, 0, "1"},
      {"huge option held at the int range", 1e300, 1, "2147483647"},
      {"huge cpus held at the int range", 0, 1e300, "2147483647"},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.expected, vm_cpu_count_for(row.nthreads, row.ncpus));
  }
  runtime.init_data.ncpus = 4;
  // The same rule through the whole sequence: the option's 2.5 wins over the client's 4 cpus.
  ASSERT_EQ(STEP::CONTINUE, run({"--nthreads", "2.5"}));
  EXPECT_EQ("3", vm.vm.vm_cpu_count);
}

TEST_F(StartupTest, FinishedJobReturnsWithoutTouchingTheVm) {
  dir.write("vbox_job.xml", "<vbox_job>\n<job_duration>3600</job_duration>\n</vbox_job>\n");
  // Half a second past the duration is enough, as the comparison is strictly greater. The CPU time
  // of 100 would make a launch a restoring one, which is why both launch names are checked below.
  dir.write(kCheckpointFileName, "3600.5 100 0 0\n");
  ASSERT_EQ(STEP::ENDED, run());
  EXPECT_EQ(197, state.exit_status);
  // This ending bypasses the runtime: the status waits in state.exit_status for the entry point to
  // return.
  EXPECT_EQ(FAKE_RUNTIME_PORT::NONE, runtime.end_kind);
  EXPECT_FALSE(called("run"));
  EXPECT_FALSE(called("run restore"));
}

TEST_F(StartupTest, RestoredTimesAndTheRestoreFlag) {
  struct ROW {
    const char* name;
    const char* checkpoint;  // null: none
    const char* run_call;
    double elapsed, cpu;
    int pf_port;
  };
  // The launch restores when the CPU time is above zero, not the elapsed time, so "10 0 0 0" runs
  // without a restore and still keeps its 10 seconds. At exactly 3600 the job is not yet past its
  // duration and is launched once more, with a fraction of 1.
  const ROW rows[] = {
      {"fresh", nullptr, "run", 0, 0, 0},
      {"ran before", "1234.5 678.25 5901 5902\n", "run restore", 1234.5, 678.25, 5901},
      {"no CPU time yet", "10 0 0 0\n", "run", 10, 0, 0},
      {"at the duration", "3600 50 0 0\n", "run restore", 3600, 50, 0},
  };
  dir.write("vbox_job.xml", "<vbox_job>\n<job_duration>3600</job_duration>\n</vbox_job>\n");
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    // A completed start writes a checkpoint of its own, which would otherwise become the next
    // row's input.
    unlink(kCheckpointFileName);
    if (row.checkpoint) dir.write(kCheckpointFileName, row.checkpoint);
    vm.calls.clear();
    runtime.reports.clear();
    state = DRIVER_STATE();
    ASSERT_EQ(STEP::CONTINUE, run());
    EXPECT_TRUE(called(row.run_call));
    EXPECT_EQ(row.elapsed, state.elapsed_time);
    EXPECT_EQ(row.cpu, state.cpu_time);
    EXPECT_EQ(row.cpu, state.starting_cpu_time);
    // The job's interval counts from the snapshot resumed, named after the
    // elapsed time, and the first report carries the checkpoint's fraction.
    EXPECT_EQ(row.elapsed, state.last_checkpoint_time);
    EXPECT_EQ(row.elapsed / 3600, state.fraction_done);
    EXPECT_EQ(row.elapsed, vm.vm.checkpoint_elapsed_time);
    ASSERT_FALSE(runtime.reports.empty());
    EXPECT_TRUE(runtime.reports[0].full);
    EXPECT_EQ(row.elapsed / 3600, runtime.reports[0].fraction_done);
    // Whatever the field's name says, it receives state.last_checkpoint_time, which is elapsed
    // time. In the "ran before" row it holds 1234.5 and not the CPU time 678.25.
    EXPECT_EQ(row.elapsed, runtime.reports[0].checkpoint_cpu_time);
    EXPECT_EQ(row.pf_port, vm.vm.pf_host_port);
  }
}

// One row for each branch of end_task_after_launch_failure, plus a second code for the last
// branch. The exit codes are tested first; the rows with -1 are told apart only by what the VM
// port says about its log.
TEST_F(StartupTest, LaunchFailures) {
  struct ROW {
    const char* name;
    int code;
    void (*setup)(FAKE_VM_PORT&);
    bool temporary;
    // The status of a permanent end, which need not be the launch's own code: a crashed service
    // and disabled extensions both finish as ERR_EXEC. Temporary rows put 0 here and it is not
    // looked at.
    int final_code;
    // True for the permanent failures except the crashed service, which leaves the VM alone.
    // Temporary failures keep the VM for the restart.
    bool torn_down;
    bool logs_dumped;
    const char* message;  // the whole message after the prefix line; null: none
    const char* reason;
  };
  auto none = [](FAKE_VM_PORT&) {};
  const ROW rows[] = {
      {"already running", ERR_NOT_EXITED, none, true, 0, false, false,
       "   NOTE: VM was already running.\n"
       "    TARVO will be notified that it needs to clean up the environment.\n"
       "    This might be a temporary problem and so this job will be rescheduled for another "
       "time.\n",
       "VM environment needed to be cleaned up."},
      {"old client", ERR_INVALID_PARAM, none, true, 0, false, false, nullptr,
       "Please upgrade TARVO to the latest version."},
      {"service crashed in restore", kRpcUnavailable, none, false, ERR_EXEC, false, false,
       "    VboxSvc crashed while attempting to restore the current snapshot.  This is a critical\n"
       "    operation and this job cannot be recovered.\n",
       ""},
      {"acceleration disabled", -1, [](FAKE_VM_PORT& v) { v.extensions_disabled = true; }, false,
       ERR_EXEC, true, false,
       "   NOTE: TARVO has detected that your computer's processor supports hardware "
       "acceleration for\n"
       "    virtual machines but the hypervisor failed to successfully launch with this feature "
       "enabled.\n"
       "    This means that the hardware acceleration feature has been disabled in the computer's "
       "BIOS.\n"
       "    Please enable this feature in your computer's BIOS.\n"
       "    Intel calls it 'VT-x'\n"
       "    AMD calls it 'AMD-V'\n"
       "    More information can be found here: https://en.wikipedia.org/wiki/X86_virtualization\n"
       "    Error Code: ERR_CPU_VM_EXTENSIONS_DISABLED\n",
       ""},
      {"acceleration unsupported", -1, [](FAKE_VM_PORT& v) { v.extensions_unsupported = true; },
       false, -1, true, false,
       "   NOTE: VirtualBox has reported an improperly configured virtual machine. It was "
       "configured to require\n"
       "    hardware acceleration for virtual machines, but your processor does not support the "
       "required feature.\n"
       "    Please report this issue to the project so that it can be addresssed.\n",
       ""},
      {"acceleration in use", -1, [](FAKE_VM_PORT& v) { v.extensions_in_use = true; }, true, 0,
       false, false,
       "   NOTE: VirtualBox hypervisor reports that another hypervisor has locked the hardware "
       "acceleration\n    for virtual machines feature in exclusive mode.\n",
       "Forign VM Hypervisor locked hardware acceleration features."},
      {"kernel modules", -1, [](FAKE_VM_PORT& v) { v.kernel_driver_unusable = true; }, true, 0,
       false, false,
       "   NOTE: The VirtualBox kernel modules do not fit this VirtualBox or this kernel.\n"
       "    Please reinstall or rebuild them (with VirtualBox's own packages: sudo "
       "/sbin/vboxconfig).\n",
       "Please update/recompile VirtualBox kernel drivers."},
      {"host memory", -1, [](FAKE_VM_PORT& v) { v.host_out_of_memory = true; }, true, 0, false,
       false,
       "   NOTE: VirtualBox has failed to allocate enough memory to start the configured virtual "
       "machine.\n"
       "    This might be a temporary problem and so this job will be rescheduled for another "
       "time.\n",
       "VM Hypervisor was unable to allocate enough memory to start VM."},
      {"session lock", kSessionLocked, none, true, 0, false, false,
       "   NOTE: VM session lock error encountered.\n"
       "    TARVO will be notified that it needs to clean up the environment.\n"
       "    This might be a temporary problem and so this job will be rescheduled for another "
       "time.\n",
       "VM environment needed to be cleaned up."},
      // A command that ran out of time is no reason to delete the VM and
      // its disk, which hold the task's progress.
      {"time limit", ERR_TIMEOUT, none, true, 0, false, false,
       "   NOTE: VirtualBox did not complete the start of the VM in time.\n"
       "    This might be a temporary problem and so this job will be rescheduled for another "
       "time.\n",
       "VM Hypervisor did not start the VM in a timely fashion."},
      {"register only", ERR_FOPEN, none, false, ERR_FOPEN, true, true, nullptr, ""},
      {"unexplained", -1, none, false, -1, true, true, nullptr, ""},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    runtime = FAKE_RUNTIME_PORT();
    vm.calls.clear();
    // The setups only raise flags. One left up would be found before the last branch and give the
    // "unexplained" row the wrong cause.
    vm.extensions_disabled = vm.extensions_unsupported = vm.extensions_in_use = false;
    vm.host_out_of_memory = vm.kernel_driver_unusable = false;
    // With a process id the temporary way out would also report it and power the VM off;
    // TemporaryLaunchFailureEndsTheVmProcessItLeft covers that.
    vm.vm.vm_pid = 0;
    clock.sleeps.clear();
    vm.run_result = row.code;
    row.setup(vm);
    ASSERT_EQ(STEP::ENDED, run());
    if (row.temporary) {
      EXPECT_EQ(FAKE_RUNTIME_PORT::TEMPORARY_EXIT, runtime.end_kind);
      EXPECT_EQ(86400, runtime.delay);
      EXPECT_EQ(row.reason, runtime.reason);
      EXPECT_FALSE(runtime.notice);
      // The one pause on this path, kLaunchRetryPauseSeconds. A permanent failure ends without it.
      EXPECT_EQ((std::vector<double>{5}), clock.sleeps);
    } else {
      EXPECT_EQ(FAKE_RUNTIME_PORT::FINISH, runtime.end_kind);
      EXPECT_EQ(row.final_code, runtime.end_status);
      // A permanent end still saves the checkpoint before it finishes the task; the temporary one
      // writes none.
      EXPECT_EQ("0.000000 0.000000 0 0\n", dir.read(kCheckpointFileName));
    }
    EXPECT_EQ(row.torn_down, called("tear_down"));
    EXPECT_EQ(row.logs_dumped, called("report_vm_logs logs"));
    if (row.message) {
      // The prefix alone on its line, then the message, last in the log.
      const std::string tail = prefix_at(clock.now) + "\n" + row.message;
      // Guards the substr below: with a log shorter than the tail the unsigned subtraction would
      // wrap and substr would throw. On a temporary end the message is logged after the pause, so
      // its prefix carries the time at which the clock now stands.
      ASSERT_GE(log.size(), tail.size()) << log;
      EXPECT_EQ(tail, log.substr(log.size() - tail.size())) << log;
    } else {
      // A prefix ends in "):", so this text would be a prefix alone on its line, the opening of a
      // message block.
      EXPECT_EQ(std::string::npos, log.find("):\n")) << log;
    }
    // The next row must start without times and must not pass on a checkpoint that this row wrote.
    unlink(kCheckpointFileName);
  }
}

TEST_F(StartupTest, AbortDuringAFailedLaunchEndsAsAnAbortWhateverTheFailure) {
  // However the launch failed (a temporary failure, a time limit, a
  // permanent one), the abort that came meanwhile decides: the VM goes and
  // the task ends with the abort's status.
  for (int code : std::vector<int>{kSessionLocked, ERR_TIMEOUT, -1}) {
    SCOPED_TRACE(code);
    runtime = FAKE_RUNTIME_PORT();
    vm.calls.clear();
    vm.run_result = code;
    // Raised inside the launch, after the earlier steps have passed: an abort that exists by the
    // time the failure is handled must be seen before the cause is looked up.
    vm.on_run = [this](VBOX_MACHINE&) { runtime.flags.abort_requested = 1; };
    ASSERT_EQ(STEP::ENDED, run());
    EXPECT_EQ(FAKE_RUNTIME_PORT::FINISH, runtime.end_kind);
    EXPECT_EQ(kExitAborted, runtime.end_status);
    // One removal, even for -1, whose own branch would tear the VM down too: the abort returns
    // before that branch is reached.
    EXPECT_EQ(1, vm.count("tear_down"));
  }
}

TEST_F(StartupTest, TemporaryLaunchFailureEndsTheVmProcessItLeft) {
  // The start failed after VirtualBox had launched the VM process, whose id
  // the start read from its log: the temporary exit does not leave it
  // running.
  for (int code : std::vector<int>{kSessionLocked, ERR_TIMEOUT}) {
    SCOPED_TRACE(code);
    runtime = FAKE_RUNTIME_PORT();
    vm.calls.clear();
    vm.run_result = code;
    // The id appears during the launch, and its being non-zero is what makes the way out restore
    // the priority and power the VM off. ERR_NOT_EXITED is absent from the codes, since that
    // failure skips the power-off.
    vm.on_run = [](VBOX_MACHINE& m) { m.vm_pid = 4242; };
    ASSERT_EQ(STEP::ENDED, run());
    EXPECT_EQ(FAKE_RUNTIME_PORT::TEMPORARY_EXIT, runtime.end_kind);
    EXPECT_EQ(1, vm.count("poweroff"));
    EXPECT_EQ(0, vm.count("tear_down"));
  }
}

TEST_F(StartupTest, LaunchFailureIsJudgedOnTheLogWrittenSinceThePowerUp) {
  vm.run_result = -1;
  // The power-up failure shows only in the log read after the launch.
  vm.on_refresh_vm_log = [](FAKE_VM_PORT& v) { v.extensions_in_use = true; };
  ASSERT_EQ(STEP::ENDED, run());
  EXPECT_EQ(FAKE_RUNTIME_PORT::TEMPORARY_EXIT, runtime.end_kind);
  EXPECT_EQ("Forign VM Hypervisor locked hardware acceleration features.", runtime.reason);
  EXPECT_EQ(0, vm.count("tear_down"));
}

// A host whose KVM holds the extensions for good is known before any VM
// is made: the task takes the way of a start that found them taken.
TEST_F(StartupTest, KvmHostThatBlocksEveryStartCreatesNoVm) {
  vm.kvm_reason = "KVM is loaded on kernel 6.14.0 with kvm.enable_virt_at_load=Y, so ...";
  ASSERT_EQ(STEP::ENDED, run());
  // The list ends at the check: no launch, and no power-off either, because there is no process
  // id.
  EXPECT_EQ((std::vector<std::string>{"initialize", "check_host_info", "check_kvm_host"}),
            vm.calls);
  EXPECT_EQ(FAKE_RUNTIME_PORT::TEMPORARY_EXIT, runtime.end_kind);
  EXPECT_EQ(86400, runtime.delay);
  EXPECT_EQ("Forign VM Hypervisor locked hardware acceleration features.", runtime.reason);
  EXPECT_EQ((std::vector<double>{5}), clock.sleeps);
  const std::string p = prefix_at(clock.now);
  // The first line is matched without its prefix, because it was logged before the five-second
  // pause and bears an earlier time. The prefix p, taken after the run, belongs to the message
  // block that follows the pause.
  const std::string tail =
      " NOTE: KVM is loaded on kernel 6.14.0 with kvm.enable_virt_at_load=Y, so ...\n" + p +
      "\n   NOTE: VirtualBox hypervisor reports that another hypervisor has locked the hardware "
      "acceleration\n    for virtual machines feature in exclusive mode.\n";
  ASSERT_GE(log.size(), tail.size()) << log;
  EXPECT_EQ(tail, log.substr(log.size() - tail.size())) << log;
}

TEST_F(StartupTest, ExtensionsInUseAfterTheStartLogTheAdvice) {
  vm.run_result = -1;
  vm.extensions_in_use = true;
  vm.extensions_advice = "VERR_SVM_HOST_SVME_NOT_ENABLED: another hypervisor holds AMD-V ...";
  ASSERT_EQ(STEP::ENDED, run());
  EXPECT_EQ("Forign VM Hypervisor locked hardware acceleration features.", runtime.reason);
  // Matched from the space after the prefix, as the advice is logged before the pause and
  // clock.now has moved on since. It comes in addition to the fixed message and does not replace
  // it.
  EXPECT_NE(std::string::npos,
            log.find(" NOTE: VERR_SVM_HOST_SVME_NOT_ENABLED: another hypervisor holds AMD-V ...\n"))
      << log;
  EXPECT_EQ(0, vm.count("tear_down"));
}

TEST_F(StartupTest, AccelerationMessageEndsWithTheErrorCode) {
  vm.run_result = -1;
  vm.extensions_disabled = true;
  ASSERT_EQ(STEP::ENDED, run());
  // Ties the message to the constant in the header, so a changed address stays on its own line
  // with the error code directly after it.
  EXPECT_NE(std::string::npos,
            log.find("    More information can be found here: " +
                     std::string(kVirtualizationInfoUrl) +
                     "\n    Error Code: ERR_CPU_VM_EXTENSIONS_DISABLED\n"));
}

TEST_F(StartupTest, AlreadyRunningReportsTheVmProcessBeforeThePause) {
  vm.run_result = ERR_NOT_EXITED;
  vm.on_poll = nullptr;
  vm.vm.vm_pid = 777;  // learnt while the launch was tried
  ASSERT_EQ(STEP::ENDED, run());
  // The report comes from restart_after_pause; the usual one is made only after a launch that
  // succeeded.
  ASSERT_EQ(1u, runtime.reports.size());
  EXPECT_TRUE(runtime.reports[0].full);
  EXPECT_EQ(777, runtime.reports[0].other_pid);
  EXPECT_EQ((std::vector<double>{5}), clock.sleeps);
}

// With a process id of zero the temporary exit has nothing to tell the client and skips the
// report.
TEST_F(StartupTest, NoProcessReportWithoutAProcess) {
  vm.run_result = ERR_NOT_EXITED;
  ASSERT_EQ(STEP::ENDED, run());
  EXPECT_TRUE(runtime.reports.empty());
}

TEST_F(StartupTest, OnlineWait) {
  struct ROW {
    const char* name;
    double online_after;  // seconds after the wait began; negative: never
    bool accepted;
    double poll_seconds;  // how long each look at the VM takes
  };
  // Looks are a second apart, so one begins at 299 s and is accepted. One also begins at 300 s,
  // since the loop runs up to and including the deadline, but a VM first seen there is refused. In
  // the last row a look takes 15 s and the pause 1 s, so they begin at 0, 16, 32 and so on: the
  // one begun at 288 s ends at 303 s with the VM up, and counts by its beginning.
  const ROW rows[] = {
      {"at once", 0, true, 0},
      {"after 299 s", 299, true, 0},
      {"after 300 s", 300, false, 0},
      {"never", -1, false, 0},
      // A loaded machine: the poll that sees the VM up ends past the
      // deadline, and the one after it later still.
      {"seen by a poll ending past the deadline", 290, true, 15},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    runtime = FAKE_RUNTIME_PORT();
    vm.calls.clear();
    vm.vm.online = false;
    double begin = clock.now;
    double online_after = row.online_after;
    double poll_seconds = row.poll_seconds;
    FAKE_CLOCK* c = &clock;
    vm.on_poll = [c, begin, online_after, poll_seconds](VBOX_MACHINE& m) {
      c->now += poll_seconds;
      // Evaluated after the look's own duration has been added, so a slow look sees the VM as it
      // is at the look's end.
      m.online = online_after >= 0 && c->now - begin >= online_after;
    };
    STEP step = run();
    EXPECT_EQ(row.accepted ? STEP::CONTINUE : STEP::ENDED, step);
    if (!row.accepted) {
      EXPECT_EQ(FAKE_RUNTIME_PORT::TEMPORARY_EXIT, runtime.end_kind);
      EXPECT_EQ("VM Hypervisor failed to enter an online state in a timely fashion.",
                runtime.reason);
      EXPECT_GE(clock.now - begin, 300);
      // The VM found at 300 s ends the wait there; the one that stays down is last looked at then,
      // and the pause after it brings the clock to 301 s.
      EXPECT_LT(clock.now - begin, 302);
      EXPECT_TRUE(logged("NOTE: VM failed to enter an online state within the timeout "
                         "period.\n"));
      EXPECT_NE(std::string::npos,
                log.find(prefix_at(clock.now) + "   This might be a temporary problem and so this "
                                                "job will be rescheduled for another time.\n"));
      size_t tail = vm.calls.size();
      ASSERT_GE(tail, 4u);
      // Even a wait that failed lowers the priority and reads the log first. The priority is then
      // restored before the power-off, and this order is part of what is checked.
      EXPECT_EQ((std::vector<std::string>{"lower_process_priority", "poll log",
                                          "restore_process_priority", "poweroff"}),
                std::vector<std::string>(vm.calls.end() - 4, vm.calls.end()));
    }
  }
}

TEST_F(StartupTest, AbortAsTheOnlineWaitTimesOutEndsAsAnAbort) {
  // The VM never comes up and the abort arrives at the last look: the task
  // ends as aborted with the VM removed, not with the wait's temporary exit.
  vm.vm.online = false;
  double begin = clock.steady;
  FAKE_CLOCK* c = &clock;
  vm.on_poll = [this, c, begin](VBOX_MACHINE&) {
    // Measured on the steady clock, the one that decides the wait's deadline. From 299 s on the
    // looks find the abort raised, just before time runs out.
    if (c->steady - begin >= 299) runtime.flags.abort_requested = 1;
  };
  EXPECT_EQ(STEP::ENDED, run());
  EXPECT_EQ(FAKE_RUNTIME_PORT::FINISH, runtime.end_kind);
  EXPECT_EQ(kExitAborted, runtime.end_status);
  EXPECT_EQ(1, vm.count("tear_down"));
}

TEST_F(StartupTest, OnlineWaitIsNotShortenedByAWallClockStep) {
  // The wall clock jumps a day ahead at the first look; the VM comes up
  // ten seconds later, well within the wait.
  vm.vm.online = false;
  double begin = clock.steady;
  FAKE_CLOCK* c = &clock;
  bool stepped = false;
  vm.on_poll = [c, begin, &stepped](VBOX_MACHINE& m) {
    // Jumps once and moves the wall clock alone. A deadline kept in wall time would be a day past
    // after the first look, and the VM, up at 10 s, would be refused.
    if (!stepped) c->step_wall(86400);
    stepped = true;
    m.online = c->steady - begin >= 10;
  };
  EXPECT_EQ(STEP::CONTINUE, run());
  EXPECT_EQ(FAKE_RUNTIME_PORT::NONE, runtime.end_kind);
  EXPECT_FALSE(logged("NOTE: VM failed to enter an online state within the timeout period.\n"));
}

// A quit that comes while the VM is brought up is obeyed the usual way when
// the VM comes up within the request's grace: side files written, then the
// loop's first pass powers it off. Only a wait longer than the grace is cut
// short, and a launch failure before it is the launch's own.
struct StartupRequestTest : StartupTest {
  void SetUp() override {
    StartupTest::SetUp();
    // Must follow the base SetUp. The watch keeps a pointer to this fixture's runtime, which is
    // what lets the launch and the online wait notice a request.
    watch_requests(&runtime);
  }
  // Drops the pointer before the fixture is destroyed, so the next test does not inherit a watch
  // on a runtime that is gone.
  void TearDown() override { watch_requests(nullptr); }
  // The quit arrives while run works, and the runner asks the watch then.
  void quit_during_run(int result, double run_seconds) {
    vm.run_result = result;
    // The hook runs after this helper has returned, so it captures pointers by value; a reference
    // to a local would dangle by then.
    FAKE_CLOCK* c = &clock;
    FAKE_RUNTIME_PORT* r = &runtime;
    vm.on_run = [c, r, run_seconds](VBOX_MACHINE&) {
      r->flags.quit_requested = 1;
      // The order matters: the watch is asked while the quit is new, and only then does time pass.
      // With run_seconds above the grace the launch counts as cut short, with less it does not.
      command_cut_off();
      c->advance(run_seconds);
    };
  }
};

TEST_F(StartupRequestTest, QuitWhileTheVmComesUpWithinTheGraceGoesTheUsualWay) {
  quit_during_run(0, 0);
  vm.vm.online = false;
  double begin = clock.now;
  FAKE_CLOCK* c = &clock;
  // Up after three seconds, before the grace runs out, so the wait finishes normally with the quit
  // still pending for the loop.
  vm.on_poll = [c, begin](VBOX_MACHINE& m) { m.online = c->now - begin >= 3; };
  ASSERT_EQ(STEP::CONTINUE, run());
  EXPECT_EQ(FAKE_RUNTIME_PORT::NONE, runtime.end_kind);
  EXPECT_EQ(0, vm.count("poweroff"));
  EXPECT_EQ(1, vm.count("lower_process_priority"));
  EXPECT_EQ("0.000000 0.000000 0 0\n", dir.read(kCheckpointFileName));
}

TEST_F(StartupRequestTest, QuitWhileTheVmNeverComesUpEndsAfterTheGrace) {
  quit_during_run(0, 0);
  vm.vm.online = false;
  vm.on_poll = [](VBOX_MACHINE& m) { m.online = false; };
  double begin = clock.now;
  ASSERT_EQ(STEP::ENDED, run());
  EXPECT_EQ(FAKE_RUNTIME_PORT::TEMPORARY_EXIT, runtime.end_kind);
  // A quit leaves without a reason. The time-out of the online wait would have given one, so this
  // tells the two temporary exits apart.
  EXPECT_FALSE(runtime.has_reason);
  EXPECT_GE(clock.now - begin, kRequestGraceSeconds);
  // The wait looks once a second, so the end of the grace is noticed within a few seconds, long
  // before the 300 s limit.
  EXPECT_LT(clock.now - begin, kRequestGraceSeconds + 3);
  EXPECT_EQ(1, vm.count("poweroff"));
}

TEST_F(StartupRequestTest, LaunchFailureBeforeTheGraceIsTheLaunchsOwn) {
  // VM already running: the failure table's temporary exit with its reason,
  // not the quit's bare one.
  quit_during_run(ERR_NOT_EXITED, 1);
  ASSERT_EQ(STEP::ENDED, run());
  EXPECT_EQ(FAKE_RUNTIME_PORT::TEMPORARY_EXIT, runtime.end_kind);
  // One second of launch lies within the grace, so the failure table decides although a quit is
  // pending.
  EXPECT_EQ("VM environment needed to be cleaned up.", runtime.reason);
  EXPECT_NE(std::string::npos, log.find("   NOTE: VM was already running.\n")) << log;
}

TEST_F(StartupRequestTest, LaunchCutShortForAQuitLeavesByTheQuitsPath) {
  quit_during_run(ERR_TIMEOUT, kRequestGraceSeconds + 1);
  ASSERT_EQ(STEP::ENDED, run());
  EXPECT_EQ(FAKE_RUNTIME_PORT::TEMPORARY_EXIT, runtime.end_kind);
  // ERR_TIMEOUT has a reason in the failure table; its absence shows that the launch was taken as
  // cut short and the table was not consulted.
  EXPECT_FALSE(runtime.has_reason);
  EXPECT_EQ(1, vm.count("poweroff"));
}

// A creation the quit cut short would leave a VM that the next start runs
// without its disk or floppy: it is removed before the quit's way out.
TEST_F(StartupRequestTest, CreationCutShortRemovesTheHalfMadeVm) {
  for (bool cut_in_creation : {true, false}) {
    SCOPED_TRACE(cut_in_creation ? "cut in the creation" : "cut after it");
    vm.calls.clear();
    runtime = FAKE_RUNTIME_PORT();
    strcpy(runtime.init_data.result_name, "job_17_0");
    watch_requests(&runtime);
    quit_during_run(ERR_TIMEOUT, kRequestGraceSeconds + 1);
    // Copied before on_run is replaced, so the new hook can raise the quit first and then set the
    // flag without calling itself.
    auto quit = vm.on_run;
    vm.on_run = [quit, cut_in_creation](VBOX_MACHINE& m) {
      quit(m);
      // Assigned in both passes, since the machine record is shared and the true of the first
      // would carry over into the second.
      m.creation_cut_short = cut_in_creation;
    };
    ASSERT_EQ(STEP::ENDED, run());
    EXPECT_EQ(FAKE_RUNTIME_PORT::TEMPORARY_EXIT, runtime.end_kind);
    EXPECT_EQ(cut_in_creation ? 1 : 0, vm.count("remove_unusable_vm"));
    EXPECT_EQ(cut_in_creation,
              logged("NOTE: The VM's creation was cut short: removing the half-made VM.\n"));
    EXPECT_EQ(0, vm.count("tear_down"));  // the job's disk stays
  }
}

// The times follow what the restart actually resumes.
TEST_F(StartupTest, TimesOfTheSnapshotRestored) {
  struct ROW {
    const char* name;
    double restored;  // restored_elapsed_time run leaves
    bool afresh;
    double elapsed, cpu, last_checkpoint;
  };
  // A negative value means that no other snapshot than the file's was restored. A newer or older
  // one moves the elapsed time and the last checkpoint to 1800 or 600 but keeps the file's CPU
  // time of 600; a VM made afresh sets the times to zero.
  const ROW rows[] = {
      {"the file's snapshot", -1, false, 1200.5, 600, 1200.5},
      {"a newer one", 1800, false, 1800, 600, 1800},
      {"an older one", 600, false, 600, 600, 600},
      {"VM made afresh", -1, true, 0, 0, 0},
  };
  dir.write("vbox_job.xml", "<vbox_job>\n<job_duration>3600</job_duration>\n</vbox_job>\n");
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    // Written again for each row, because the run before saved its own corrected times over it.
    dir.write(kCheckpointFileName, "1200.5 600 0 0\n");
    state = DRIVER_STATE();
    runtime.reports.clear();
    vm.on_run = [row](VBOX_MACHINE& m) {
      m.restored_elapsed_time = row.restored;
      m.vm_made_afresh = row.afresh;
    };
    ASSERT_EQ(STEP::CONTINUE, run());
    EXPECT_EQ(row.elapsed, state.elapsed_time);
    EXPECT_EQ(row.cpu, state.cpu_time);
    EXPECT_EQ(row.cpu, state.starting_cpu_time);
    EXPECT_EQ(row.last_checkpoint, state.last_checkpoint_time);
    // Recomputed from the corrected time and not kept from the file: 1800 of 3600 gives 0.5, where
    // the checkpoint's 1200.5 would have given about 0.33.
    EXPECT_EQ(row.elapsed / 3600, state.fraction_done);
    ASSERT_FALSE(runtime.reports.empty());
    EXPECT_EQ(row.elapsed / 3600, runtime.reports[0].fraction_done);
    char line[96];
    snprintf(line, sizeof line, "%f %f 0 0\n", row.elapsed, row.cpu);
    // The corrected times reach the file before the hand-over, so a later restart counts from the
    // point the guest really resumed at.
    EXPECT_EQ(line, dir.read(kCheckpointFileName));
  }
}

// Without a duration the fraction comes from the guest's file: the
// checkpoint keeps it for the first report after a restart.
TEST_F(StartupTest, FractionOfTheCheckpointWithoutADuration) {
  dir.write("vbox_job.xml",
            "<vbox_job>\n<fraction_done_filename>shared/fraction</fraction_done_filename>\n"
            "</vbox_job>\n");
  dir.write(kCheckpointFileName, "1200 600 0 0 0.347000\n");
  ASSERT_EQ(STEP::CONTINUE, run());
  // With no duration nothing recomputes the fraction, so the fifth number of the file comes
  // through unchanged. The exact comparison holds because file and literal give the same decimal
  // value.
  EXPECT_EQ(0.347, state.fraction_done);
  ASSERT_FALSE(runtime.reports.empty());
  EXPECT_EQ(0.347, runtime.reports[0].fraction_done);
  EXPECT_EQ("1200.000000 600.000000 0 0 0.347000\n", dir.read(kCheckpointFileName));
}

TEST_F(StartupTest, RestoringVmIsNotOnlineYet) {
  int polls = 0;
  vm.on_poll = [&polls](VBOX_MACHINE& m) {
    ++polls;
    m.online = true;
    // Online from the first look but still restoring for three. The wait needs both conditions, so
    // it pauses three times and goes on at the fourth look.
    m.restoring = polls < 4;
  };
  ASSERT_EQ(STEP::CONTINUE, run());
  EXPECT_EQ((std::vector<double>{1, 1, 1}), clock.sleeps);
}

TEST_F(StartupTest, SideFilesWrittenOnceOnlineInOrder) {
  dir.write("vbox_job.xml",
            "<vbox_job>\n<enable_floppyio/>\n<enable_vorn_dataformat/>\n"
            "<pf_guest_port>80</pf_guest_port>\n</vbox_job>\n");
  dir.write(kCheckpointFileName, "100 50 52001 5902\n");
  ASSERT_EQ(STEP::CONTINUE, run());
  // The remote desktop is confirmed before its address is published.
  ASSERT_GE(vm.calls.size(), 2u);
  EXPECT_EQ("write_floppy", vm.calls[vm.calls.size() - 2]);
  EXPECT_EQ("confirm_remote_desktop", vm.calls.back());
  // The address uses the host port 52001 from the checkpoint, not the job's guest port 80. The
  // remote desktop's port comes from the same file.
  EXPECT_EQ("http://localhost:52001", runtime.web_graphics_url);
  EXPECT_EQ("localhost:5902", runtime.remote_desktop_addr);
  // The port forward is published before the remote desktop.
  EXPECT_EQ((std::vector<std::string>{"web_graphics_url", "remote_desktop_addr"}),
            runtime.handed_over);
  EXPECT_EQ("100.000000 50.000000 52001 5902\n", dir.read(kCheckpointFileName));
}

// Takes one name through each outcome: copied, source missing, already there, and refused. None of
// them stops the start.
TEST_F(StartupTest, SharedDirectoryAndCopies) {
  dir.write("vbox_job.xml",
            "<vbox_job>\n<enable_shared_directory/>\n<copy_to_shared>input.dat</copy_to_shared>\n"
            "<copy_to_shared>absent.dat</copy_to_shared>\n"
            "<copy_to_shared>kept.dat</copy_to_shared>\n"
            "<copy_to_shared>../escape</copy_to_shared>\n</vbox_job>\n");
  dir.write("input.dat", "payload");
  dir.write("kept.dat", "new");
  ASSERT_EQ(0, mkdir("shared", 0755));
  dir.write("shared/kept.dat", "old");
  ASSERT_EQ(STEP::CONTINUE, run());
  EXPECT_EQ("payload", dir.read("shared/input.dat"));
  // A name that already exists is passed over without a log line, so a restart does not overwrite
  // what the guest has made of its copy.
  EXPECT_EQ("old", dir.read("shared/kept.dat"));
  EXPECT_TRUE(logged("successfully copied 'input.dat' to the shared directory.\n"));
  EXPECT_TRUE(logged("failed to copy 'absent.dat' to the shared directory.\n"));
  EXPECT_FALSE(logged("successfully copied 'kept.dat'"));
  EXPECT_FALSE(logged("failed to copy 'kept.dat'"));
  EXPECT_TRUE(logged("NOTE: ignoring copy_to_shared '../escape' of the job file: the name holds "
                     "a '/'\n"));
}

TEST_F(StartupTest, SharedDirectoryIsCreated) {
  dir.write("vbox_job.xml", "<vbox_job>\n<enable_shared_directory/>\n</vbox_job>\n");
  ASSERT_EQ(STEP::CONTINUE, run());
  struct stat st;
  // lstat, so a link to a directory would not pass for the directory itself.
  ASSERT_EQ(0, lstat("shared", &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(StartupTest, SharedNameTakenByAFileIsReportedAndStartUpGoesOn) {
  dir.write("vbox_job.xml",
            "<vbox_job>\n<enable_shared_directory/>\n<copy_to_shared>input.dat</copy_to_shared>\n"
            "</vbox_job>\n");
  dir.write("input.dat", "payload");
  dir.write("shared", "a file");
  ASSERT_EQ(STEP::CONTINUE, run());
  EXPECT_TRUE(logged("'shared' exists but is not a directory.\n"));
  // The copy that could not be made is reported, as a failed copy is.
  EXPECT_TRUE(logged("failed to copy 'input.dat' to the shared directory.\n"));
  // The file is neither replaced nor removed. As "shared" cannot be opened as a directory, the
  // names on the copy list are logged as failed and start-up goes on.
  EXPECT_EQ("a file", dir.read("shared"));
}

TEST_F(StartupTest, CopyNeverWritesThroughALinkInShared) {
  dir.write("vbox_job.xml",
            "<vbox_job>\n<enable_shared_directory/>\n<copy_to_shared>input.dat</copy_to_shared>\n"
            "</vbox_job>\n");
  dir.write("input.dat", "payload");
  dir.write("host_file", "precious");
  ASSERT_EQ(0, mkdir("shared", 0755));
  // The target is an absolute path because a relative one would be resolved from inside "shared".
  // Start-up looks at the name without following it, finds the link and skips the copy.
  ASSERT_EQ(0, symlink((dir.path() + "/host_file").c_str(), "shared/input.dat"));
  ASSERT_EQ(STEP::CONTINUE, run());
  EXPECT_EQ("precious", dir.read("host_file"));
  // A dangling link is an existing destination too.
  unlink("shared/input.dat");
  ASSERT_EQ(0, symlink((dir.path() + "/new_host_file").c_str(), "shared/input.dat"));
  ASSERT_EQ(STEP::CONTINUE, run());
  // A check that followed the link would find nothing at its end and take the name for free, and
  // the copy might then create new_host_file outside the directory.
  EXPECT_NE(0, access("new_host_file", F_OK));
}

TEST_F(StartupTest, RandomCheckpointOffset) {
  struct ROW {
    const char* name;
    int random_value;
    int expected;
  };
  // The value is scaled to 0..100000, cut to a whole number and reduced modulo 600. The largest
  // rand() value gives exactly 100000, which leaves 400, and half of it gives 50000, which leaves
  // 200.
  const ROW rows[] = {
      {"zero", 0, 0},
      {"largest", 2147483647, 400},  // 100000 % 600
      {"middle", 1073741824, 200},   // 50000 % 600
      {"fraction cut off", 25770, 1},  // 1.19999...
      {"wraps at 600", 12884902, 0},   // 600.0000...
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    int offset = checkpoint_offset(row.random_value);
    EXPECT_EQ(row.expected, offset);
    EXPECT_GE(offset, 0);
    EXPECT_LT(offset, 600);
  }
}

TEST_F(StartupTest, RandomSeedFromTheImageTimeAndTheClock) {
  // Without an image the seed is the time alone, with its fraction cut off.
  EXPECT_EQ(1700000000u, random_seed("vm_image.vdi", 1700000000.7));
  dir.write("vm_image.vdi", "");
  // The first entry is the access time and the second the modification time; the seed depends on
  // the second.
  struct timeval times[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(0, utimes("vm_image.vdi", times));
  // The product wraps at 32 bits.
  EXPECT_EQ(static_cast<unsigned int>(1000ull * 1700000000ull % 4294967296ull),
            random_seed("vm_image.vdi", 1700000000));
}

}  // namespace
