// Reading a result out of what a VBoxManage command printed and how it
// exited. Several commands print an error and still exit 0, so the text is
// read first; an exit status other than 0 is a failure whatever the text.
#ifndef CORVANE_VBOX_VBM_OUTPUT_H_
#define CORVANE_VBOX_VBM_OUTPUT_H_

#include <string>

// The result code in output, as a signed 32-bit value (0x80BB0007 is
// negative); 0 when it holds none. The code is the one in the first "(0x"
// of the first line holding "Details: code " (the error block's own line,
// "Details: code NAME (0x80bb0007), component ..."). Without such a line
// it is the last "(0x" code of eight digits or more whose value has the
// failure bit set (0x80000000 and above): a process's exit code printed as
// "exit code 1 (0x1)" or "(0x0)" is never the result. Digits run up to the
// first other character; more than eight saturate at 0xFFFFFFFF, so a
// failure never reads as success. Upper-case "(0X" is a log's spelling, not
// VBoxManage's, and is not read. The whole text is searched, NUL bytes
// included.
int vbm_result_code(const std::string& output);

// The result given to a command that exited with a status other than 0
// but printed no result code (a "Syntax error:" for an option this version
// does not know, exit status 2; 7.1's refusal of an unknown OS type):
// E_FAIL, the code VirtualBox itself gives a failure without a reason.
constexpr int kVboxFailedWithoutCode = static_cast<int>(0x80004005u);

// The result of one command that ran: the text's code (see above) when it
// has one; otherwise kVboxFailedWithoutCode when the exit status is not 0,
// else 0.
int vbm_command_result(const std::string& output, int exit_status);

// The text holds "RPC_S_SERVER_UNAVAILABLE" anywhere, NUL bytes included.
bool output_says_server_unavailable(const std::string& output);

// Linux's answer when VBoxManage cannot reach the VirtualBox service,
// "NS_ERROR_FACTORY_NOT_REGISTERED (0x80040154)" with "the VirtualBox COM
// server is not running or failed to start".
constexpr int kVboxFactoryNotRegistered = static_cast<int>(0x80040154u);

// The result (read from output) says the VirtualBox service could not be
// reached: Windows' CO_E_SERVER_EXEC_FAILURE (0x80080005), or Linux's
// 0x80040154 when the text says that the COM server is not running (the
// same code alone is a class that is not registered, which a retry does
// not mend).
bool vbm_service_unreachable(int result, const std::string& output);

// A power-up the VM log says has failed: the code of its last "Power up
// failed (vrc=VERR_..., rc=NAME (0X80004005))" line (7.0 writes "hrc="),
// kVboxFailedWithoutCode when that line holds no code of the failure
// kind; 0 when the log has no such line.
int vm_log_power_up_failure(const std::string& log);

#endif  // CORVANE_VBOX_VBM_OUTPUT_H_
