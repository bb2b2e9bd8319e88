// Result codes read from VBoxManage output.
#include "vbox/vbm_output.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks both text readers on plain strings, without running a command. The code reader is driven
// by a table of texts and expected values, and SCOPED_TRACE puts the row's name in a failure
// message. The session lock code and the server-unavailable text have tests of their own.
TEST(VbmOutput, ResultCodes) {
  struct ROW {
    const char* name;
    std::string output;
    int code;
  };
  // Rows with NUL bytes give std::string an explicit length, since the constructor without one
  // would stop at the first NUL.
  const ROW rows[] = {
      {"empty", "", 0},
      {"success text", "Virtual machine 'vm1' is created and registered.\n", 0},
      {"failure without a code counts as success", "VBoxManage: error: something\n", 0},
      {"session lock",
       "VBoxManage: error: Details: code VBOX_E_INVALID_OBJECT_STATE (0x80bb0007), component "
       "SessionMachine\n",
       static_cast<int>(0x80BB0007u)},
      {"upper-case digits", "(0x80BB0001)", static_cast<int>(0x80BB0001u)},
      {"first code wins", "(0x80bb0001) then (0x80bb0007)", static_cast<int>(0x80BB0001u)},
      {"no closing parenthesis", "Details: code E_FAIL (0x80004005", static_cast<int>(0x80004005u)},
      {"digits stop at the first other character", "(0x12zz)", 0x12},
      {"no digits", "(0x)", 0},
      {"positive code", "(0x00000001)", 1},
      {"upper-case 0X is not a code", "Power up failed (rc=E_FAIL (0X80004005))", 0},
      {"bare 0x without parenthesis is not a code", "value 0x80bb0007", 0},
      {"too many digits saturate instead of wrapping to 0", "(0x100000000)", -1},
      {"code after NUL bytes", std::string("junk\0\0more (0x80080005)", 23),
       static_cast<int>(0x80080005u)},
      {"NUL inside the digits ends them", std::string("(0x80\0bb)", 9), 0x80},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(vbm_result_code(row.output), row.code);
  }
}

TEST(VbmOutput, SessionLockPrintsAsNegativeDecimal) {
  // 0x80bb0007 is 2159738887 unsigned; less 2^32 (4294967296) that is -2135228409, the form the
  // logs print with %d.
  EXPECT_EQ(vbm_result_code("(0x80bb0007)"), -2135228409);
}

TEST(VbmOutput, ServerUnavailableAnywhere) {
  EXPECT_FALSE(output_says_server_unavailable(""));
  EXPECT_TRUE(output_says_server_unavailable("RPC_S_SERVER_UNAVAILABLE"));
  EXPECT_TRUE(output_says_server_unavailable(std::string("a\0b RPC_S_SERVER_UNAVAILABLE", 28)));
  // One letter short of the marker, so a partial match must not count.
  EXPECT_FALSE(output_says_server_unavailable("RPC_S_SERVER_UNAVAILABL"));
}

}  // namespace
