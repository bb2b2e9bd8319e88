// Result codes read from VBoxManage output.
#include "vbox/vbm_output.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Feeds literal command output and log text to the parsing functions and compares the number or
// flag each gives back. No command runs and the tests share no state, so they can run in any
// order. Codes are compared as signed ints: a failure code has its top bit set and so is negative,
// while 0 means the text held no usable code. vbm_result_code looks at the text alone,
// vbm_command_result adds the exit status to that, and vbm_service_unreachable takes a code
// together with its text. Most checks are table rows whose name shows up when a row fails.
TEST(VbmOutput, ResultCodes) {
  struct ROW {
    const char* name;
    // A std::string and not a char pointer, since some rows hold NUL bytes and need an explicit
    // length to keep what follows them.
    std::string output;
    int code;
  };
  // The rows fix an order of choice. A code on the first Details line that has one on that same
  // line wins; otherwise the last failure code in the text counts. Only "(0x" with a small x
  // starts a code, and a positive value is no result: "(0x12zz)" reads as 0x12, which is 18, and
  // gives 0. Nine digits as in "(0x100000000)" would wrap to 0 in 32 bits and look like success,
  // so the value sticks at 0xFFFFFFFF, which is -1 as an int.
  const ROW rows[] = {
      {"empty", "", 0},
      {"success text", "Virtual machine 'vm1' is created and registered.\n", 0},
      {"failure without a code has no code in its text", "VBoxManage: error: something\n", 0},
      {"session lock (5.2 block)",
       "VBoxManage: error: The machine 'vm1' is already locked for a session (or being "
       "unlocked)\n"
       "VBoxManage: error: Details: code VBOX_E_INVALID_OBJECT_STATE (0x80bb0007), component "
       "MachineWrap, interface IMachine, callee nsISupports\n"
       "VBoxManage: error: Context: \"LockMachine(a->session, LockType_Write)\" at line 1048 of "
       "file VBoxManageStorageController.cpp\n",
       static_cast<int>(0x80BB0007u)},
      // A start whose VM process died: the exit code comes first, as (0x1).
      {"exit code before the Details line",
       "Waiting for VM \"vm1\" to power on...\n"
       "VBoxManage: error: The virtual machine 'vm1' has terminated unexpectedly during startup "
       "with exit code 1 (0x1).  More details may be available in '/home/u/VirtualBox "
       "VMs/vm1/Logs/VBox.log'\n"
       "VBoxManage: error: Details: code NS_ERROR_FAILURE (0x80004005), component MachineWrap, "
       "interface IMachine\n",
       static_cast<int>(0x80004005u)},
      {"exit code 0 never reads as success",
       "VBoxManage: error: The virtual machine 'vm1' has terminated unexpectedly during startup "
       "with exit code 0 (0x0)\n"
       "VBoxManage: error: Details: code NS_ERROR_FAILURE (0x80004005), component MachineWrap\n",
       static_cast<int>(0x80004005u)},
      {"exit code alone is no result",
       "VBoxManage: error: The virtual machine 'vm1' has terminated unexpectedly during startup "
       "with exit code 1 (0x1)\n",
       0},
      {"the Details line wins over a later code",
       "VBoxManage: error: Details: code VBOX_E_OBJECT_NOT_FOUND (0x80bb0001), component "
       "VirtualBoxWrap\nVBoxManage: error: (0x80bb0007)\n",
       static_cast<int>(0x80BB0001u)},
      {"the first Details line of two blocks",
       "VBoxManage: error: Details: code VBOX_E_FILE_ERROR (0x80bb0004), component MachineWrap\n"
       "VBoxManage: error: Details: code E_INVALIDARG (0x80070057), component MachineWrap\n",
       static_cast<int>(0x80BB0004u)},
      // Linux without its service: "Code", no Details line.
      {"no Details line: the last failure code",
       "VBoxManage: error: Failed to create the VirtualBox object!\n"
       "VBoxManage: error: Code NS_ERROR_FACTORY_NOT_REGISTERED (0x80040154) - Class not "
       "registered (extended info not available)\n"
       "VBoxManage: error: Most likely, the VirtualBox COM server is not running or failed to "
       "start.\n",
       static_cast<int>(0x80040154u)},
      {"no Details line: the last of two", "(0x80bb0001) then (0x80bb0007)",
       static_cast<int>(0x80BB0007u)},
      {"a Details line without a code falls back",
       "VBoxManage: error: Details: code unknown\nVBoxManage: error: (0x80bb0005)\n",
       static_cast<int>(0x80BB0005u)},
      {"a code on a later line is not the Details line's",
       "VBoxManage: error: Details: code\n(0x1) and (0x80bb0002)", static_cast<int>(0x80BB0002u)},
      {"power button of a paused VM (5.0)",
       "VBoxManage: error: Invalid machine state: Paused\n"
       "VBoxManage: error: Details: code VBOX_E_INVALID_VM_STATE (0x80bb0002), component ConsoleWrap, "
       "interface IConsole, callee nsISupports\n"
       "VBoxManage: error: Context: \"PowerButton()\" at line 252 of file VBoxManageControlVM.cpp\n",
       static_cast<int>(0x80BB0002u)},
      {"4.x block without the wrapper's name",
       "VBoxManage: error: Details: code VBOX_E_OBJECT_NOT_FOUND (0x80bb0001), component VirtualBox, "
       "interface IVirtualBox, callee nsISupports\n",
       static_cast<int>(0x80BB0001u)},
      {"upper-case digits", "(0x80BB0001)", static_cast<int>(0x80BB0001u)},
      {"no closing parenthesis", "Details: code E_FAIL (0x80004005", static_cast<int>(0x80004005u)},
      {"short code is no result", "(0x12zz)", 0},
      {"no digits", "(0x)", 0},
      {"positive code is no result", "(0x00000001)", 0},
      {"upper-case 0X is not a code", "Power up failed (rc=E_FAIL (0X80004005))", 0},
      {"bare 0x without parenthesis is not a code", "value 0x80bb0007", 0},
      {"too many digits saturate instead of wrapping to 0", "(0x100000000)", -1},
      {"code after NUL bytes", std::string("junk\0\0more (0x80080005)", 23),
       static_cast<int>(0x80080005u)},
      {"NUL inside the digits ends them", std::string("(0x80\0bb)", 9), 0},
  };
  for (const ROW& row : rows) {
    // Puts the row's name into the failure message, as the line number is the same for every row.
    SCOPED_TRACE(row.name);
    EXPECT_EQ(vbm_result_code(row.output), row.code);
  }
}

// The text is asked first and the exit status only settles what it leaves open. A code in the text
// is returned whatever the status, even 0; without one, status 0 gives 0 and a non-zero status
// gives kVboxFailedWithoutCode, so a caller that tests for 0 still sees the failure.
TEST(VbmOutput, ExitStatusDecidesWhereTheTextHasNoCode) {
  struct ROW {
    const char* name;
    std::string output;
    // Follows the shell's convention for signals: 128 + 9 = 137 stands for a process ended by
    // signal 9, which may leave no output at all.
    int exit_status;
    int result;
  };
  const ROW rows[] = {
      {"success", "Virtual machine 'vm1' is created and registered.\n", 0, 0},
      {"syntax error for an option this version does not know",
       "Oracle VM VirtualBox Command Line Management Interface Version 5.2.44\n"
       "(C) 2005-2020 Oracle Corporation\nAll rights reserved.\n\n"
       "Usage:\n\nVBoxManage modifyvm         <uuid|vmname>\n\n"
       "Syntax error: Invalid parameter '--audio-enabled'\n",
       2, kVboxFailedWithoutCode},
      {"7.1 refusing an unknown OS type",
       "VBoxManage: error: Guest OS type 'Linux27' is invalid\n", 1, kVboxFailedWithoutCode},
      {"killed by a signal", "", 128 + 9, kVboxFailedWithoutCode},
      {"the text's code is kept", "VBoxManage: error: Details: code VBOX_E_INVALID_OBJECT_STATE "
       "(0x80bb0007), component MachineWrap\n", 1, static_cast<int>(0x80BB0007u)},
      {"an error block with exit status 0 is still a failure",
       "VBoxManage: error: Details: code E_FAIL (0x80004005), component ConsoleWrap\n", 0,
       static_cast<int>(0x80004005u)},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(vbm_command_result(row.output, row.exit_status), row.result);
  }
}

// The decision needs both arguments. The Linux code also occurs when some other class is not
// registered, so the surrounding text has to confirm it, and the text in turn does not count
// without a matching code.
TEST(VbmOutput, ServiceUnreachableOnWindowsAndLinux) {
  const std::string linux_text =
      "VBoxManage: error: Failed to create the VirtualBox object!\n"
      "VBoxManage: error: Code NS_ERROR_FACTORY_NOT_REGISTERED (0x80040154) - Class not "
      "registered (extended info not available)\n"
      "VBoxManage: error: Most likely, the VirtualBox COM server is not running or failed to "
      "start.\n";
  // The program name is "VBoxManage.exe:" here, so a match must not depend on the "VBoxManage:"
  // prefix of the Linux text.
  const std::string windows_text =
      "VBoxManage.exe: error: Failed to create the VirtualBox object!\n"
      "VBoxManage.exe: error: Code CO_E_SERVER_EXEC_FAILURE (0x80080005) - Server execution "
      "failed (extended info not available)\n";
  // The code is taken from the same text by vbm_result_code, as vbm_popen does through
  // vbm_command_result, so this also covers the two functions working together.
  EXPECT_TRUE(vbm_service_unreachable(vbm_result_code(linux_text), linux_text));
  EXPECT_TRUE(vbm_service_unreachable(vbm_result_code(windows_text), windows_text));
  // The Linux code alone is a class that is not registered, not the service.
  EXPECT_FALSE(vbm_service_unreachable(kVboxFactoryNotRegistered,
                                       "VBoxManage: error: Code NS_ERROR_FACTORY_NOT_REGISTERED "
                                       "(0x80040154) - Class not registered\n"));
  // Same text as the Linux case that holds, but with a general failure code: the wording alone
  // must not turn another failure into an unreachable service, which vbm_popen would then retry.
  EXPECT_FALSE(vbm_service_unreachable(static_cast<int>(0x80004005u), linux_text));
  EXPECT_FALSE(vbm_service_unreachable(0, linux_text));
}

// The log differs from command output in two ways that the rows pin down. The code may be written
// with 0X as well as 0x, though vbm_result_code refuses 0X, and it must stand on the "Power up
// failed" line itself.
TEST(VbmOutput, PowerUpFailureInTheVmLog) {
  struct ROW {
    const char* name;
    std::string log;
    int code;
  };
  // In the row without a code, the 0x80bb0001 on the next line is not borrowed: the failure is
  // known but its code is not, hence kVboxFailedWithoutCode and not 0. With two failure lines the
  // later one counts, so 0X80070005 followed by 0X80004005 gives the second.
  const ROW rows[] = {
      {"no failure", "00:00:01.918203 Changing the VM state from 'POWERING_ON' to 'RUNNING'\n", 0},
      {"4.3, Linux",
       "00:00:00.038726 Power up failed (vrc=VINF_SUCCESS, rc=NS_ERROR_FAILURE (0X80004005))\n",
       static_cast<int>(0x80004005u)},
      {"7.x writes hrc=",
       "00:00:01.601120 Power up failed (vrc=VERR_VMX_MSR_ALL_VMX_DISABLED, hrc=E_FAIL "
       "(0X80004005))\n",
       static_cast<int>(0x80004005u)},
      {"another code", "Power up failed (vrc=VERR_ACCESS_DENIED, rc=E_ACCESSDENIED (0x80070005))\n",
       static_cast<int>(0x80070005u)},
      {"no code on the line", "Power up failed (vrc=VERR_INTERNAL_ERROR)\nnext (0x80bb0001)\n",
       kVboxFailedWithoutCode},
      {"the last of two", "Power up failed (rc=E_ACCESSDENIED (0X80070005))\n"
                          "Power up failed (rc=E_FAIL (0X80004005))\n",
       static_cast<int>(0x80004005u)},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(vm_log_power_up_failure(row.log), row.code);
  }
}

TEST(VbmOutput, SessionLockPrintsAsNegativeDecimal) {
  // 0x80bb0007 is 2159738887 unsigned; less 2^32 = 4294967296 that is -2135228409, the number that
  // the error block and the trace file print with %d.
  EXPECT_EQ(vbm_result_code("(0x80bb0007)"), -2135228409);
}

// Looks for the bare word with no code or parenthesis around it, so it catches output that
// vbm_result_code reads as 0.
TEST(VbmOutput, ServerUnavailableAnywhere) {
  EXPECT_FALSE(output_says_server_unavailable(""));
  EXPECT_TRUE(output_says_server_unavailable("RPC_S_SERVER_UNAVAILABLE"));
  // The length 28 is 4 bytes of "a\0b " plus the 24 of the word. A search that stopped at the
  // first NUL would miss it.
  EXPECT_TRUE(output_says_server_unavailable(std::string("a\0b RPC_S_SERVER_UNAVAILABLE", 28)));
  // One letter short, so a partial word does not match.
  EXPECT_FALSE(output_says_server_unavailable("RPC_S_SERVER_UNAVAILABL"));
}

}  // namespace
