// Fuzz target for reading results out of VBoxManage output: arbitrary bytes
// as what a command printed, checked against a plain restatement of the
// rule, then run through the whole runner (retries, notes, error block)
// with a runner that prints the bytes and a clock that never waits.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_clock.h"
#include "support/clock.h"
#include "vbox/command_runner.h"
#include "vbox/vbm_output.h"
#include "vbox/vbox_machine.h"

namespace {

struct ECHO_RUNNER : COMMAND_RUNNER {
  int run(const std::vector<std::string>&, std::string& output, int* start_errno,
          int* exit_status) override {
    if (exit_status) *exit_status = exit;
    ++calls;
    *start_errno = 0;
    output = text;
    return 0;
  }
  std::string text;
  int exit = 0;
  int calls = 0;
};

void check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "vbm output fuzz: %s\n", what);
    abort();
  }
}

// The hexadecimal digits after position i ("(0x" there), saturating at
// eight digits' worth; digits counts them.
uint64_t digits_at(const std::string& s, size_t i, size_t& digits) {
  uint64_t v = 0;
  digits = 0;
  for (size_t j = i + 3; j < s.size() && isxdigit(static_cast<unsigned char>(s[j])); ++j) {
    v = v * 16 + static_cast<uint64_t>(strtol(std::string(1, s[j]).c_str(), nullptr, 16));
    if (v > 0xFFFFFFFFu) v = 0xFFFFFFFFu;
    ++digits;
  }
  return v;
}

// The rule said once more, the slow way: the first code on the first
// "Details: code " line, else the last code of eight digits or more with
// the failure bit.
uint32_t expected_code(const std::string& s) {
  size_t details = s.find("Details: code ");
  if (details != std::string::npos) {
    for (size_t i = details; i < s.size() && s[i] != '\n'; ++i) {
      if (s.compare(i, 3, "(0x") != 0) continue;
      size_t digits = 0;
      uint64_t v = digits_at(s, i, digits);
      if (digits > 0) return static_cast<uint32_t>(v);
      break;
    }
  }
  uint32_t last = 0;
  for (size_t i = 0; i + 3 <= s.size(); ++i) {
    if (s.compare(i, 3, "(0x") != 0) continue;
    size_t digits = 0;
    uint64_t v = digits_at(s, i, digits);
    if (digits >= 8 && v >= 0x80000000u) last = static_cast<uint32_t>(v);
  }
  return last;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static INSTANT_CLOCK clock;
  static ECHO_RUNNER runner;
  std::string text(reinterpret_cast<const char*>(data), size);

  int code = vbm_result_code(text);
  check(static_cast<uint32_t>(code) == expected_code(text), "code differs from the rule");
  int exit_status = size > 1 ? data[1] & 3 : 0;
  int result = vbm_command_result(text, exit_status);
  check(result == (code ? code : exit_status ? kVboxFailedWithoutCode : 0), "exit status not judged");
  int powerup = vm_log_power_up_failure(text);
  check((powerup != 0) == (text.find("Power up failed (") != std::string::npos), "power-up failure misread");
  bool rpc = output_says_server_unavailable(text);
  check(rpc == (text.find("RPC_S_SERVER_UNAVAILABLE") != std::string::npos),
        "server-unavailable test differs");

  CLOCK* old_clock = set_clock(&clock);
  COMMAND_RUNNER* old_runner = set_command_runner(&runner);
  runner.text = text;
  runner.exit = exit_status;
  runner.calls = 0;
  VBOX_MACHINE vm;
  VBM_COMMAND command;
  command.fixed("showvminfo \"").value(text.substr(0, 32)).fixed("\" ");
  std::string output;
  bool retry_failures = size > 0 && (data[0] & 1);
  // The error block goes to standard error; keep it for a few inputs only.
  bool log_error = size > 0 && (data[0] & 6) == 6;
  int r = vm.vbm_popen(command, output, "fuzz", log_error, retry_failures, false);
  set_command_runner(old_runner);
  set_clock(old_clock);

  int expected = rpc ? static_cast<int>(0x800706BAu) : result;
  check(r == expected, "runner result differs from the output's code");
  check(runner.calls >= 1 && runner.calls <= 6, "attempt count out of range");
  if (r == 0) check(runner.calls == 1, "success was retried");
  check(output.compare(0, text.size(), text) == 0, "output lost bytes");
  return 0;
}
