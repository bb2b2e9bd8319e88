// Writes fake /proc trees.
#include "testlib/proc_fixture.h"

#include <sys/stat.h>

#include <cstdio>

// Builds each process entry as a directory with a stat file, whose line is joined from a head up
// to field 15 and a tail from field 16. Both ways of adding a numbered process format that line
// first, then go through add_raw, which makes the directory before writing into it.
std::string PROC_FIXTURE::stat_line(int pid, int parent_pid, unsigned long utime_ticks,
                                    unsigned long stime_ticks, const std::string& name) {
  char rest[1024];
  // Fields 16 onwards of a sleeping process on a current kernel.
  snprintf(rest, sizeof(rest),
           "0 0 20 0 1 0 12345 10485760 500 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 "
           "17 1 0 0 0 0 0 0 0 0 0 0 0 0 0\n");
  char head[1024];
  // The pid is repeated as process group and session; the ticks land in fields 14 and 15, and the
  // closing blank separates them from the tail.
  snprintf(head, sizeof(head), "%d (%s) S %d %d %d 0 -1 4194304 100 0 0 0 %lu %lu ", pid,
           name.c_str(), parent_pid, pid, pid, utime_ticks, stime_ticks);
  return std::string(head) + rest;
}

void PROC_FIXTURE::add(int pid, int parent_pid, unsigned long utime_ticks,
                       unsigned long stime_ticks, const std::string& name) {
  add_raw(std::to_string(pid), stat_line(pid, parent_pid, utime_ticks, stime_ticks, name));
}

void PROC_FIXTURE::add_raw(const std::string& entry, const std::string& contents) {
  add_empty(entry);
  dir.write(entry + "/stat", contents);
}

void PROC_FIXTURE::add_started(int pid, unsigned long start_ticks,
                               const std::vector<std::string>& arguments, const std::string& name) {
  char rest[1024];
  // The tail begins at field 16, so its seventh value, start_ticks, is field 22.
  snprintf(rest, sizeof(rest),
           "0 0 20 0 1 0 %lu 10485760 500 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 "
           "17 1 0 0 0 0 0 0 0 0 0 0 0 0 0\n",
           start_ticks);
  char head[1024];
  snprintf(head, sizeof(head), "%d (%s) S 1 %d %d 0 -1 4194304 100 0 0 0 10 5 ", pid,
           name.c_str(), pid, pid);
  add_raw(std::to_string(pid), std::string(head) + rest);
  std::string cmdline;
  for (const std::string& a : arguments) {
    cmdline += a;
    // Arguments "a" and "b" give four bytes, a NUL b NUL; no arguments give an empty file.
    cmdline += '\0';
  }
  dir.write(std::to_string(pid) + "/cmdline", cmdline);
}

// The result is ignored, so adding an entry again keeps its directory and add_raw replaces the
// stat file.
void PROC_FIXTURE::add_empty(const std::string& entry) { mkdir(dir.file(entry).c_str(), 0755); }
