// The journal: one JSON object per line in $VBOX_USER_HOME/journal.txt for
// every invocation, so tests can assert on what the program under test ran,
// from where, with which descriptors open, and what it was answered.
#ifndef CORVANE_TOOLS_VBOXMANAGE_STANDIN_JOURNAL_H_
#define CORVANE_TOOLS_VBOXMANAGE_STANDIN_JOURNAL_H_

#include <sys/types.h>

#include <string>
#include <vector>

struct JOURNAL_FD {
  int fd = 0;
  std::string target;  // readlink of /proc/self/fd/N
};

struct JOURNAL_RECORD {
  long long call = 0;  // global invocation number, from 1
  double time = 0;     // seconds since the epoch at start
  double duration = 0;
  pid_t pid = 0;
  pid_t ppid = 0;
  std::string parent;          // command name of the parent
  std::string parent_cmdline;  // its arguments joined by blanks
  std::string cwd;
  std::string vbox_user_home;  // the variable as inherited ("" when unset)
  std::string home;            // the user home the stand-in used
  std::vector<std::string> argv;
  std::vector<JOURNAL_FD> fds;
  std::string fault;  // the rule that fired, "" when none
  int exit_status = 0;
  int signal = 0;  // the signal it died from by a fault, 0 when none
  bool hung = false;
  std::string out, err;
};

// Descriptors open in this process right now.
std::vector<JOURNAL_FD> list_open_fds();

std::string journal_to_json(const JOURNAL_RECORD& r);
bool journal_from_json(const std::string& line, JOURNAL_RECORD& r);
// Appends one line (one write call).
bool append_journal(const std::string& path, const JOURNAL_RECORD& r);
// Every record of a journal file in order; unreadable lines are skipped.
std::vector<JOURNAL_RECORD> read_journal(const std::string& path);

std::string json_quote(const std::string& s);

#endif  // CORVANE_TOOLS_VBOXMANAGE_STANDIN_JOURNAL_H_
