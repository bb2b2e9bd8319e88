// Fault rules of the stand-in.
#include "tools/vboxmanage/standin_faults.h"

#include <fnmatch.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sstream>

// Splits one line into words at spaces, tabs and carriage returns, so a line ending in CRLF gives
// the same words as one ending in LF. Nothing is thrown: an unclosed quote is reported through ok,
// and the words read so far are still returned.
std::vector<std::string> tokenize_rule_line(const std::string& line, bool& ok) {
  std::vector<std::string> tokens;
  ok = true;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    if (i >= line.size()) break;
    // A # starts a comment only where a word would begin; in a#b it is an ordinary character.
    if (line[i] == '#') break;
    std::string tok;
    if (line[i] == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char c = line[i++];
        // The closing quote ends the word even with no blank after it, so "a"b gives two words, a
        // and b.
        if (c == '"') {
          closed = true;
          break;
        }
        if (c == '\\' && i < line.size()) {
          char e = line[i++];
          switch (e) {
            case 'n': tok += '\n'; break;
            case 't': tok += '\t'; break;
            case 'r': tok += '\r'; break;
            case '0': tok += '\0'; break;
            default: tok += e;
          }
        } else {
          tok += c;
        }
      }
      if (!closed) ok = false;
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') tok += line[i++];
    }
    // A quoted "" is pushed as an empty word, so a rule can give an empty value explicitly.
    tokens.push_back(tok);
  }
  return tokens;
}

static bool parse_count(const std::string& s, long long& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  out = strtoll(s.c_str(), &end, 10);
  // The end check refuses trailing characters such as 12x. out has already been overwritten by
  // then, so callers must use it only after a true result.
  return end && *end == '\0' && out >= 0;
}

static bool parse_number(const std::string& s, double& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  out = strtod(s.c_str(), &end);
  // The comparison also turns away NaN, since NaN >= 0 is false.
  return end && *end == '\0' && out >= 0;
}

// Takes a name with or without the SIG prefix, or a number from 1 to 64. SIGTERM is cut to TERM
// and found in the table; 9 misses the table and is read as a number. Zero means not recognised.
static int parse_signal(const std::string& s) {
  static const struct {
    const char* name;
    int value;
  } kSignals[] = {{"KILL", SIGKILL}, {"TERM", SIGTERM}, {"SEGV", SIGSEGV}, {"ABRT", SIGABRT},
                  {"INT", SIGINT},   {"HUP", SIGHUP},   {"BUS", SIGBUS},   {"PIPE", SIGPIPE}};
  std::string n = s.compare(0, 3, "SIG") == 0 ? s.substr(3) : s;
  for (const auto& k : kSignals) {
    if (n == k.name) return k.value;
  }
  long long v = 0;
  if (parse_count(s, v) && v > 0 && v < 65) return static_cast<int>(v);
  return 0;
}

// Turns each usable line into a rule, in file order. A bad line adds one message to errors and no
// rule, and parsing goes on with the next line.
std::vector<FAULT_RULE> parse_fault_rules(const std::string& text, std::vector<std::string>& errors) {
  std::vector<FAULT_RULE> rules;
  std::istringstream in(text);
  std::string line;
  int lineno = 0;
  while (std::getline(in, line)) {
    // Counted before blank and comment lines are skipped, so the number in an error matches the
    // line in the text.
    ++lineno;
    bool ok = true;
    std::vector<std::string> t = tokenize_rule_line(line, ok);
    if (t.empty()) continue;
    FAULT_RULE r;
    r.text = line;
    r.pattern = t[0];
    std::string bad;
    // Fetches the value after the current word and moves the loop's own index onto it, so the next
    // pass starts beyond the value. At the end of the line it sets bad instead.
    auto need = [&](size_t& i, std::string& v) {
      if (i + 1 >= t.size()) {
        bad = "'" + t[i] + "' needs a value";
        return false;
      }
      v = t[++i];
      return true;
    };
    // The first problem ends the loop, so later words cannot replace its message.
    for (size_t i = 1; ok && bad.empty() && i < t.size(); ++i) {
      const std::string& k = t[i];
      std::string v;
      long long n = 0;
      double d = 0;
      struct WHEN_WORD {
        const char* word;
        FAULT_WHEN when;
      };
      static const WHEN_WORD kWhen[] = {{"first", FAULT_WHEN::FIRST},         {"call", FAULT_WHEN::ONLY},
                                        {"from", FAULT_WHEN::FROM},           {"gfirst", FAULT_WHEN::GLOBAL_FIRST},
                                        {"gcall", FAULT_WHEN::GLOBAL_ONLY},   {"gfrom", FAULT_WHEN::GLOBAL_FROM}};
      bool handled = false;
      for (const auto& w : kWhen) {
        if (k == w.word) {
          // Set before the value is checked; otherwise a bad count would fall through and be
          // reported as an unknown word.
          handled = true;
          if (!need(i, v)) break;
          if (!parse_count(v, n)) {
            bad = "bad count '" + v + "'";
            break;
          }
          // There is a single when and count per rule, so if a line has several of these words the
          // last one wins.
          r.when = w.when;
          r.count = n;
        }
      }
      if (handled) continue;
      if (k == "code") {
        if (need(i, v)) r.code = v;
      } else if (k == "text") {
        if (need(i, v)) r.message = v;
      } else if (k == "component") {
        if (need(i, v)) r.component = v;
      } else if (k == "interface") {
        if (need(i, v)) r.interface = v;
      } else if (k == "context") {
        if (need(i, v)) r.context = v;
      } else if (k == "progress-fail") {
        if (need(i, v)) r.progress_code = v;
      } else if (k == "rpc") {
        r.rpc = true;
      } else if (k == "svcfail") {
        r.svc_fail = true;
      } else if (k == "empty") {
        r.empty = true;
      } else if (k == "output") {
        if (need(i, v)) {
          r.has_output = true;
          r.output = v;
        }
      } else if (k == "append") {
        if (need(i, v)) r.append = v;
      } else if (k == "hang") {
        r.hang = true;
      } else if (k == "quiet") {
        r.quiet = true;
      } else if (k == "nul") {
        r.nul = true;
      } else if (k == "signal" || k == "signal-after") {
        if (need(i, v)) {
          int s = parse_signal(v);
          // A zero still gets stored below, but bad makes the whole rule be dropped.
          if (s == 0) bad = "bad signal '" + v + "'";
          (k == "signal" ? r.signal_before : r.signal_after) = s;
        }
      } else if (k == "notready") {
        if (need(i, v)) {
          if (parse_count(v, n)) r.notready_lines = static_cast<int>(n);
          else bad = "bad line count '" + v + "'";
        }
      } else if (k == "hold-pipe") {
        if (need(i, v) && !parse_number(v, r.hold_pipe)) bad = "bad hold-pipe '" + v + "'";
      } else if (k == "delay") {
        if (need(i, v) && !parse_number(v, r.delay)) bad = "bad delay '" + v + "'";
      } else if (k == "exit") {
        if (need(i, v)) {
          if (parse_count(v, n) && n < 256) r.exit_status = static_cast<int>(n);
          else bad = "bad exit status '" + v + "'";
        }
      } else if (k == "pieces") {
        std::string size_text, delay_text;
        if (need(i, size_text) && need(i, delay_text)) {
          if (!parse_count(size_text, n) || n == 0 || !parse_number(delay_text, d)) {
            bad = "bad pieces";
          } else {
            r.piece_size = static_cast<size_t>(n);
            r.piece_delay = d;
          }
        }
      } else if (k == "stick") {
        if (need(i, v)) {
          r.stick_state = v;
          // The count is optional, so the next word is consumed only if it parses as one. In
          // "stick x 3 hang" the 3 is taken; in "stick x hang" stick_calls is left alone and hang
          // is read as the next keyword.
          if (i + 1 < t.size() && parse_count(t[i + 1], n)) {
            r.stick_calls = static_cast<int>(n);
            ++i;
          }
        }
      } else if (k == "lock") {
        if (need(i, v)) {
          if (parse_count(v, n) && n > 0) r.lock_calls = static_cast<int>(n);
          else bad = "bad lock count '" + v + "'";
        }
      } else if (k == "inaccessible") {
        r.inaccessible = true;
      } else {
        bad = "unknown word '" + k + "'";
      }
    }
    if (!ok) bad = "unterminated quote";
    if (!bad.empty()) {
      errors.push_back("line " + std::to_string(lineno) + ": " + bad);
      continue;
    }
    rules.push_back(r);
  }
  return rules;
}

// A non-empty setting is used as the whole path and home is ignored.
std::string fault_file_path(const std::string& home, const std::string& setting) {
  if (!setting.empty()) return setting;
  return home + "/faults.txt";
}

// The pattern must cover the entire args string. With no flags set, * also matches slashes, so
// "show*" matches "show a/b" while "show" alone does not.
bool fault_pattern_matches(const std::string& pattern, const std::string& args) {
  return fnmatch(pattern.c_str(), args.c_str(), 0) == 0;
}

// Keeps no counters itself; the caller passes in both. With a count of 3, FIRST fires for hits up
// to 3, ONLY at exactly 3, and FROM at 3 and above. The GLOBAL forms apply the same tests to
// global_call.
bool fault_fires(const FAULT_RULE& rule, long long rule_hits, long long global_call) {
  switch (rule.when) {
    case FAULT_WHEN::ALWAYS: return true;
    case FAULT_WHEN::FIRST: return rule_hits <= rule.count;
    case FAULT_WHEN::ONLY: return rule_hits == rule.count;
    case FAULT_WHEN::FROM: return rule_hits >= rule.count;
    case FAULT_WHEN::GLOBAL_FIRST: return global_call <= rule.count;
    case FAULT_WHEN::GLOBAL_ONLY: return global_call == rule.count;
    case FAULT_WHEN::GLOBAL_FROM: return global_call >= rule.count;
  }
  return false;
}
