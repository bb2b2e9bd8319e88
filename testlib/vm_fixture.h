// A hermetic setting for controller tests: a slot directory as the current
// directory, UTC log prefixes, the fake clock, the fake command runner, fake
// VM process operations, init data written and loaded on request, and
// captured standard error.
#ifndef CORVANE_TESTLIB_VM_FIXTURE_H_
#define CORVANE_TESTLIB_VM_FIXTURE_H_

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/init_data_access.h"
#include "testlib/fake_clock.h"
#include "testlib/fake_command_runner.h"
#include "testlib/fake_vm_process.h"
#include "testlib/log_prefix.h"
#include "testlib/temp_dir.h"

// Client facts written into init_data.xml.
struct CLIENT_FACTS {
  int major = 7;
  int minor = 4;
  int release = 0;
  int slot = 3;
  const char* p_features = "fpu vme sse2 vmx";
  bool vm_extensions_disabled = false;
};

// init_data.xml holding the facts.
inline std::string client_facts_xml(const CLIENT_FACTS& f) {
  std::ostringstream xml;
  xml << "<app_init_data>\n<major_version>" << f.major << "</major_version>\n<minor_version>"
      << f.minor << "</minor_version>\n<release>" << f.release << "</release>\n<slot>" << f.slot
      << "</slot>\n<vm_extensions_disabled>" << (f.vm_extensions_disabled ? 1 : 0)
      << "</vm_extensions_disabled>\n<host_info>\n<p_features>" << f.p_features
      << "</p_features>\n</host_info>\n</app_init_data>\n";
  return xml.str();
}

struct VM_FIXTURE {
  TEMP_DIR dir;
  SCOPED_CHDIR cd{dir.path()};
  SCOPED_UTC utc;
  FAKE_CLOCK clock;
  SCOPED_CLOCK clock_scope{&clock};
  FAKE_COMMAND_RUNNER runner;
  SCOPED_COMMAND_RUNNER runner_scope{&runner};
  FAKE_VM_PROCESS process;
  SCOPED_VM_PROCESS process_scope{&process};

  // Writes init_data.xml with the facts and loads it into the runtime, whose
  // copy the controller's operations take.
  void load_init_data(const CLIENT_FACTS& f) {
    dir.write("init_data.xml", client_facts_xml(f));
    ::testing::internal::CaptureStderr();
    int r = tarvo_load_init_data();
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, 0) << log;
  }

  // The log-line prefix at the fake clock's current time.
  std::string prefix() { return prefix_at(clock.wall_time()); }

  // The command texts in vbox_replay.txt (traced commands only), one per
  // line, then the file is emptied.
  std::vector<std::string> replay_lines() {
    std::vector<std::string> lines;
    std::istringstream in(dir.read("vbox_replay.txt"));
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    dir.write("vbox_replay.txt", "");
    return lines;
  }
};

// Standard error captured for the life of the scope; take() ends it early.
struct CAPTURED_LOG {
  CAPTURED_LOG() { ::testing::internal::CaptureStderr(); }
  ~CAPTURED_LOG() {
    if (!taken) ::testing::internal::GetCapturedStderr();
  }
  std::string take() {
    taken = true;
    return ::testing::internal::GetCapturedStderr();
  }
  bool taken = false;
};

#endif  // CORVANE_TESTLIB_VM_FIXTURE_H_
