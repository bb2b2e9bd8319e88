// Result codes in VBoxManage output.
#include "vbox/vbm_output.h"

#include <cstdint>

namespace {

// Turns hexadecimal codes found in text into signed 32-bit results, for command output and for the
// VM's log alike. Both searches read digits through code_at and convert them with as_result, but
// each decides for itself which code counts. The exit status matters only when the output yields
// no code other than 0.
constexpr uint64_t kFailureBit = 0x80000000u;
// Fewer digits are a small number such as an exit code, not a result.
constexpr size_t kResultDigits = 8;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code after the "(0x" at at; digits counts them.
uint64_t code_at(const std::string& output, size_t at, size_t& digits) {
  uint64_t code = 0;
  digits = 0;
  for (size_t i = at + 3; i < output.size(); ++i) {
    int d = hex_digit(output[i]);
    if (d < 0) break;
    ++digits;
    code = code * 16 + static_cast<uint64_t>(d);
    // Clamping at every digit also keeps the multiplication within 64 bits. Nine digits,
    // 800000000, become 0xFFFFFFFF; cut to 32 bits they would read as 0.
    if (code > 0xFFFFFFFFu) code = 0xFFFFFFFFu;
  }
  return code;
}

// 0x80004005 becomes -2147467259.
int as_result(uint64_t code) { return static_cast<int>(static_cast<uint32_t>(code)); }

}  // namespace

int vbm_result_code(const std::string& output) {
  size_t details = output.find("Details: code ");
  if (details != std::string::npos) {
    size_t eol = output.find('\n', details);
    size_t at = output.find("(0x", details);
    // The search for "(0x" may run on into a later line, whose code is not this error's.
    if (at != std::string::npos && (eol == std::string::npos || at < eol)) {
      size_t digits = 0;
      uint64_t code = code_at(output, at, digits);
      // Any digit count is accepted here, and "(0x0)" returns 0 without trying the scan below.
      if (digits > 0) return as_result(code);
    }
  }
  int result = 0;
  for (size_t at = output.find("(0x"); at != std::string::npos; at = output.find("(0x", at + 1)) {
    size_t digits = 0;
    uint64_t code = code_at(output, at, digits);
    // Overwriting lets the last match win.
    if (digits >= kResultDigits && code >= kFailureBit) result = as_result(code);
  }
  return result;
}

int vbm_command_result(const std::string& output, int exit_status) {
  int code = vbm_result_code(output);
  if (code != 0) return code;
  return exit_status != 0 ? kVboxFailedWithoutCode : 0;
}

bool output_says_server_unavailable(const std::string& output) {
  return output.find("RPC_S_SERVER_UNAVAILABLE") != std::string::npos;
}

bool vbm_service_unreachable(int result, const std::string& output) {
  if (result == static_cast<int>(0x80080005u)) return true;
  return result == kVboxFactoryNotRegistered &&
         output.find("COM server is not running") != std::string::npos;
}

int vm_log_power_up_failure(const std::string& log) {
  size_t at = log.rfind("Power up failed (");
  if (at == std::string::npos) return 0;
  size_t eol = log.find('\n', at);
  // The log spells the code with an upper-case 0X.
  for (size_t code = log.find("(0", at); code != std::string::npos && (eol == std::string::npos || code < eol);
       code = log.find("(0", code + 1)) {
    // "(0" also matches text such as "(0)"; the length test covers a log ending right there.
    if (code + 2 >= log.size() || (log[code + 2] != 'x' && log[code + 2] != 'X')) continue;
    size_t digits = 0;
    uint64_t value = code_at(log, code, digits);
    // Here the first qualifying code on the line wins.
    if (digits >= kResultDigits && value >= kFailureBit) return as_result(value);
  }
  return kVboxFailedWithoutCode;
}
