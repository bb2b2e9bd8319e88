// Faults on demand: rules read from a file, each matching a command line by
// a glob over the arguments and firing on chosen calls (counted per rule or
// over all invocations) with a chosen misbehaviour.
#ifndef CORVANE_TOOLS_VBOXMANAGE_STANDIN_FAULTS_H_
#define CORVANE_TOOLS_VBOXMANAGE_STANDIN_FAULTS_H_

#include <string>
#include <vector>

enum class FAULT_WHEN { ALWAYS, FIRST, ONLY, FROM, GLOBAL_FIRST, GLOBAL_ONLY, GLOBAL_FROM };

struct FAULT_RULE {
  std::string text;     // the rule line, for the journal
  std::string pattern;  // glob over the blank-joined arguments
  FAULT_WHEN when = FAULT_WHEN::ALWAYS;
  long long count = 0;

  // Replacing the command: nothing of it runs.
  std::string code;  // result-code name or 0x hex: error block
  std::string message, component, interface, context;
  std::string progress_code;  // the operation's progress fails with this code
  bool rpc = false;        // RPC_S_SERVER_UNAVAILABLE, no extended info
  bool svc_fail = false;   // the service could not be created
  bool empty = false;      // no output at all
  bool has_output = false; // fixed output text
  std::string output;
  bool hang = false;
  int signal_before = 0;
  int notready_lines = -1;  // showvminfo: this many lines, then "not ready"

  // Around the command.
  double delay = 0;
  int exit_status = -1;  // override
  size_t piece_size = 0;
  double piece_delay = 0;
  bool nul = false;
  bool quiet = false;
  std::string append;
  int signal_after = 0;
  double hold_pipe = 0;  // a left-behind process keeps the output open this long
  std::string stick_state;
  int stick_calls = 0;
  int lock_calls = 0;
  bool inaccessible = false;

  // True when the command itself is not run.
  bool replaces_command() const {
    return !code.empty() || !progress_code.empty() || rpc || svc_fail || empty || has_output || hang || signal_before != 0;
  }
};

// Parses the rules text; lines that do not parse are reported in errors
// (one message per bad line) and skipped.
std::vector<FAULT_RULE> parse_fault_rules(const std::string& text, std::vector<std::string>& errors);

// The rules file: setting "faults", else $home/faults.txt.
std::string fault_file_path(const std::string& home, const std::string& setting);

// Glob match without path semantics: '*' also matches '/' and blanks.
bool fault_pattern_matches(const std::string& pattern, const std::string& args);

// Decides whether a rule fires, given its hit count (already including
// this call) and the global call number.
bool fault_fires(const FAULT_RULE& rule, long long rule_hits, long long global_call);

// Splits a line into tokens; double quotes group, with \" \\ \n \t \0 \r.
std::vector<std::string> tokenize_rule_line(const std::string& line, bool& ok);

#endif  // CORVANE_TOOLS_VBOXMANAGE_STANDIN_FAULTS_H_
