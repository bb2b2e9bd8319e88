// The kernel's per-thread children lists ("<pid>/task/<tid>/children") in
// fake /proc trees, for the CPU-time walk that follows them instead of
// reading every process.
#ifndef CORVANE_TESTLIB_PROC_CHILDREN_H_
#define CORVANE_TESTLIB_PROC_CHILDREN_H_

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "testlib/proc_fixture.h"

// Writes "<root>/<pid>/task/<tid>/children" as the kernel writes it: each
// id followed by one blank. Makes the directories as needed.
inline void add_task_children(PROC_FIXTURE& fx, int pid, int tid, const std::vector<int>& children) {
  std::string dir = std::to_string(pid);
  mkdir(fx.dir.file(dir).c_str(), 0755);
  dir += "/task";
  mkdir(fx.dir.file(dir).c_str(), 0755);
  dir += "/" + std::to_string(tid);
  mkdir(fx.dir.file(dir).c_str(), 0755);
  std::string text;
  for (int child : children) text += std::to_string(child) + " ";
  fx.dir.write(dir + "/children", text);
}

// Gives every listed process (pid, parent pid) a children list on its main
// thread holding the listed processes whose parent it is, ascending.
inline void add_children_lists(PROC_FIXTURE& fx, const std::vector<std::pair<int, int>>& processes) {
  std::map<int, std::vector<int>> children;
  for (const auto& p : processes) children[p.first];
  for (const auto& p : processes) {
    auto parent = children.find(p.second);
    if (parent != children.end()) parent->second.push_back(p.first);
  }
  for (auto& entry : children) {
    std::vector<int>& ids = entry.second;
    std::sort(ids.begin(), ids.end());
    add_task_children(fx, entry.first, entry.first, ids);
  }
}

#endif  // CORVANE_TESTLIB_PROC_CHILDREN_H_
