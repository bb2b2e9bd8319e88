// The client simulator's schedule and report texts: parsing "TIME ACTION
// ARGS" event lines, the init data it writes, and the one-line escaping of
// texts in its report.
#ifndef CORVANE_TOOLS_CLIENT_SIM_SIM_SCRIPT_H_
#define CORVANE_TOOLS_CLIENT_SIM_SIM_SCRIPT_H_

#include <string>
#include <utility>
#include <vector>

// One scheduled action: at `time` seconds after the program started.
struct SIM_EVENT {
  double time;
  std::string action;             // "suspend", "control", "raw", ...
  std::vector<std::string> args;  // words after the action; the last may hold blanks
  std::string line;               // the event as written, for the report
};

// Parses one event line: a time, an action and its arguments. Actions that
// take a free text ("control", "heartbeat", "raw", ...) get the rest of the
// line as their last argument. Returns false with a reason in error for an
// unknown action, a bad time or missing arguments. Blank and '#' lines give
// true with an empty action.
bool parse_sim_event(const std::string& line, SIM_EVENT& event, std::string& error);

// Parses a whole script; events come back sorted by time (stable).
bool parse_sim_script(const std::string& text, std::vector<SIM_EVENT>& events, std::string& error);

// The control_in text of a named request ("suspend" -> "<suspend/>"), or
// empty when the name is not one.
std::string control_text(const std::string& name);

// Backslash, line feed, carriage return, tab and other control or high
// bytes written as \\, \n, \r, \t and \xHH, so a text fits on one line.
std::string escape_report_text(const std::string& text);
// The reverse, for tests that read reports.
std::string unescape_report_text(const std::string& text);

// init_data.xml as the simulator writes it: defaults, then each setting
// replacing the element of that name or appended, an element whose value is
// "@absent" left out; the preferences inside global_preferences.
std::string build_init_data(const std::vector<std::pair<std::string, std::string>>& settings,
                            const std::vector<std::pair<std::string, std::string>>& prefs);

#endif  // CORVANE_TOOLS_CLIENT_SIM_SIM_SCRIPT_H_
