// Result codes in VBoxManage output.
#include "vbox/vbm_output.h"

#include <cstdint>

namespace {

// Turns VBoxManage text into a code or a yes/no; hex_digit's -1 for a non-digit is what ends the
// loop in vbm_result_code.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int vbm_result_code(const std::string& output) {
  size_t at = output.find("(0x");
  if (at == std::string::npos) return 0;
  uint64_t code = 0;
  for (size_t i = at + 3; i < output.size(); ++i) {
    int d = hex_digit(output[i]);
    if (d < 0) break;
    code = code * 16 + static_cast<uint64_t>(d);
    // Clamping inside the loop keeps code below 2^32, so the next step's multiplication by 16 fits
    // in 64 bits.
    if (code > 0xFFFFFFFFu) code = 0xFFFFFFFFu;
  }
  return static_cast<int>(static_cast<uint32_t>(code));
}

bool output_says_server_unavailable(const std::string& output) {
  return output.find("RPC_S_SERVER_UNAVAILABLE") != std::string::npos;
}
