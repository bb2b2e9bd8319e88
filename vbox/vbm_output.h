// Reading a result out of the text a VBoxManage command printed. The
// process exit status is not trusted (several commands print an error and
// still exit 0), so the text decides.
#ifndef CORVANE_VBOX_VBM_OUTPUT_H_
#define CORVANE_VBOX_VBM_OUTPUT_H_

#include <string>

// The code after the first "(0x" in output, read as hexadecimal digits up to
// the first other character (normally the closing parenthesis; the end of
// the text when there is none) and returned as a signed 32-bit value, so
// 0x80BB0007 is negative. 0 when there is no "(0x" or no digit follows it.
// A code with more than eight digits saturates at 0xFFFFFFFF rather than
// wrapping, so a failure never reads as success. The whole text is
// searched, NUL bytes included.
int vbm_result_code(const std::string& output);

// The text holds "RPC_S_SERVER_UNAVAILABLE" anywhere, NUL bytes included.
bool output_says_server_unavailable(const std::string& output);

#endif  // CORVANE_VBOX_VBM_OUTPUT_H_
