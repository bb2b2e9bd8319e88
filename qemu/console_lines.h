// A guest's serial console made fit for log lines.
#ifndef CORVANE_QEMU_CONSOLE_LINES_H_
#define CORVANE_QEMU_CONSOLE_LINES_H_

#include <string>
#include <vector>

// Escape sequences and control characters dropped, tabs made blanks,
// carriage returns ignored, trailing blanks and empty lines dropped;
// complete lines are moved from pending to lines, a partial one stays.
void take_console_lines(std::string& pending, std::vector<std::string>& lines);

#endif  // CORVANE_QEMU_CONSOLE_LINES_H_
