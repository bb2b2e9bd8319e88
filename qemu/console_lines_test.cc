/*
 * Feeds in escape sequences, a blank line, a tab and an unfinished line, then completes that line,
 * to show that cleaning waits for the newline.
 */
#include "qemu/console_lines.h"

#include <gtest/gtest.h>

namespace {

TEST(ConsoleLines, BecomeCleanLogLines) {
  std::string pending = "\x1b[?7l\x1b[2JSeaBIOS (version 1)\r\n\r\nguest: step 1\tof 4\n\x1b" "cpartial";
  std::vector<std::string> lines;
  take_console_lines(pending, lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"SeaBIOS (version 1)", "guest: step 1 of 4"}));
  EXPECT_EQ(pending, "\x1b" "cpartial");
  pending += " line\n";
  lines.clear();
  take_console_lines(pending, lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"partial line"}));
}

}  // namespace
