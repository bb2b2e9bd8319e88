// Schedule parsing and report texts of the client simulator.
#include "tools/client_sim/sim_script.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace {

// Turns schedule text into events ordered by time and builds the texts the simulator sends or
// writes. parse_sim_script passes each line to parse_sim_event, which finds the action in a
// constant table and learns from its entry how many words to take and whether the rest of the line
// follows as one argument. Arguments are checked for presence, not meaning, so numbers among them
// stay text for the caller to interpret. The control, escaping and init data functions work on
// their parameters alone and can be called in any order.
struct ACTION_SHAPE {
  const char* name;
  int fixed;       // words before the free text
  bool free_text;  // the rest of the line is one more argument
};

// An action has to be listed here to be accepted. After a successful parse, args holds exactly
// `fixed` entries, plus one if free_text is set: three for raw, one for control, none for suspend.
const ACTION_SHAPE kActions[] = {
    {"suspend", 0, false},          {"resume", 0, false},
    {"quit", 0, false},             {"abort", 0, false},
    {"reread", 0, false},           {"network_available", 0, false},
    {"control", 0, true},           {"heartbeat", 0, true},
    {"suspend_network", 0, false},  {"resume_network", 0, false},
    {"wss", 1, false},              {"max_wss", 1, false},
    {"stop_heartbeats", 0, false},  {"start_heartbeats", 0, false},
    {"stop_draining", 0, true},     {"start_draining", 0, true},
    {"vanish", 0, false},           {"trickle_down", 1, true},
    {"upload_status", 2, false},    {"raw", 2, true},
    {"raw_unterminated", 2, true},  {"storm", 2, true},
    {"signal", 1, false},           {"drain_now", 0, false},
};

const ACTION_SHAPE* find_action(const std::string& name) {
  for (const ACTION_SHAPE& a : kActions) {
    if (name == a.name) return &a;
  }
  return nullptr;
}

}  // namespace

// Knows fewer names than the action table: suspend_network and vanish are valid actions yet give
// an empty text, so empty does not mean an unknown action.
std::string control_text(const std::string& name) {
  if (name == "suspend") return "<suspend/>";
  if (name == "resume") return "<resume/>";
  if (name == "quit") return "<quit/>";
  if (name == "abort") return "<abort/>";
  if (name == "reread") return "<reread_app_info/>";
  if (name == "network_available") return "<network_available/>";
  return "";
}

bool parse_sim_event(const std::string& raw, SIM_EVENT& event, std::string& error) {
  // Clears whatever a reused event held. Blank and comment lines return right after this, and
  // their empty action is what parse_sim_script tests to skip them.
  event = SIM_EVENT{};
  std::string line = raw;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  size_t start = line.find_first_not_of(" \t");
  if (start == std::string::npos || line[start] == '#') return true;
  event.line = line.substr(start);
  std::istringstream in(event.line);
  std::string when;
  in >> when >> event.action;
  char* end = nullptr;
  event.time = strtod(when.c_str(), &end);
  // The whole word must be used up by strtod: "1.5s" stops at the s and is refused. A line with
  // only "suspend" fails here too, since its first word is taken as the time.
  if (when.empty() || *end != 0 || event.time < 0) {
    error = "bad time in event: " + event.line;
    return false;
  }
  const ACTION_SHAPE* shape = find_action(event.action);
  if (!shape) {
    error = "unknown action in event: " + event.line;
    return false;
  }
  for (int i = 0; i < shape->fixed; i++) {
    std::string word;
    if (!(in >> word)) {
      error = "missing argument in event: " + event.line;
      return false;
    }
    event.args.push_back(word);
  }
  if (shape->free_text) {
    std::string rest;
    // Reading goes on right after the last word taken, so for "0 raw control_in 7 <abort/>" the
    // rest is " <abort/>" and its leading blank is cut below. Blanks inside the text stay. A
    // missing text becomes an empty argument rather than an error.
    std::getline(in, rest);
    size_t first = rest.find_first_not_of(" \t");
    event.args.push_back(first == std::string::npos ? "" : rest.substr(first));
  }
  return true;
}

bool parse_sim_script(const std::string& text, std::vector<SIM_EVENT>& events, std::string& error) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    SIM_EVENT e;
    // Stops at the first bad line, leaving the events before it in the vector, still unsorted.
    if (!parse_sim_event(line, e, error)) return false;
    if (!e.action.empty()) events.push_back(e);
  }
  // Events of equal time must keep their script order, or a suspend and resume written for the
  // same second could swap.
  std::stable_sort(events.begin(), events.end(),
                   [](const SIM_EVENT& a, const SIM_EVENT& b) { return a.time < b.time; });
  return true;
}

std::string escape_report_text(const std::string& text) {
  std::string out;
  // The unsigned type matters: as a signed char, 0xff would be -1 and print as ffffffff instead of
  // ff.
  for (unsigned char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c >= 0x7f) {
          char hex[8];
          snprintf(hex, sizeof(hex), "\\x%02x", c);
          out += hex;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

std::string unescape_report_text(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); i++) {
    // A backslash at the very end has nothing to escape and is kept as it is.
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    char n = text[++i];
    if (n == 'n') {
      out += '\n';
    } else if (n == 'r') {
      out += '\r';
    } else if (n == 't') {
      out += '\t';
    } else if (n == 'x' && i + 2 < text.size()) {
      out += static_cast<char>(strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
      // Passes the two hex digits; the loop's own step then moves on to the next character.
      i += 2;
    } else {
      // Handles the doubled backslash, and also drops the backslash of an escape not known here.
      out += n;
    }
  }
  return out;
}

std::string build_init_data(const std::vector<std::pair<std::string, std::string>>& settings,
                            const std::vector<std::pair<std::string, std::string>>& prefs) {
  std::vector<std::pair<std::string, std::string>> fields = {
      {"major_version", "7"},        {"minor_version", "0"},
      {"release", "0"},              {"app_version", "100"},
      {"app_name", "client_sim_app"}, {"user_name", "sim_user"},
      {"team_name", ""},             {"project_dir", "."},
      {"tarvo_dir", "."},            {"authenticator", "sim_authenticator"},
      {"wu_name", "sim_wu"},         {"result_name", "sim_result_0"},
      {"shm_key", "0"},              {"slot", "0"},
      {"client_pid", "0"},           {"wu_cpu_time", "0"},
      {"checkpoint_period", "300"},  {"fraction_done_start", "0"},
      {"fraction_done_end", "1"},    {"ncpus", "1"},
  };
  for (const auto& s : settings) {
    // The search covers elements appended by earlier settings too, so when a name is given twice
    // the last value wins and the element appears once.
    auto it = std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.first == s.first; });
    if (it != fields.end()) {
      it->second = s.second;
    } else {
      fields.push_back(s);
    }
  }
  std::string out = "<app_init_data>\n";
  for (const auto& f : fields) {
    // Dropping happens only on output, so a later setting of the same name can still bring the
    // element back.
    if (f.second == "@absent") continue;
    out += "<" + f.first + ">" + f.second + "</" + f.first + ">\n";
  }
  out += "<global_preferences>\n";
  // Preferences have no defaults and are not merged: each pair is written in the order given,
  // repeats included, and "@absent" is not special here.
  for (const auto& p : prefs) out += "   <" + p.first + ">" + p.second + "</" + p.first + ">\n";
  out += "</global_preferences>\n</app_init_data>\n";
  return out;
}
